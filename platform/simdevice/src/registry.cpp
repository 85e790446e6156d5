// Registration of kernels and device variables at module load and unload.
#include "registry.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace simdevice {

namespace {

template <class Entry>
class Table {
public:
    // Registering a key again replaces its record. Holders of the old shared pointer keep a valid
    // record until they let go of it.
    void add(const void* key, std::shared_ptr<const Entry> entry)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_[key] = std::move(entry);
        // Raised after the map has changed and before the lock is released, so a caller that reads
        // the new version and then calls find() sees at least this change.
        version_.fetch_add(1, std::memory_order_release);
    }
    void remove(const void* key)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.erase(key);
        // Moves on even when erase() found nothing: a new version means that the table may have
        // changed, not that it did.
        version_.fetch_add(1, std::memory_order_release);
    }
    std::uint64_t version() const { return version_.load(std::memory_order_acquire); }
    std::shared_ptr<const Entry> find(const void* key)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = entries_.find(key);
        // The shared pointer is copied under the lock, so the record outlives a remove() that
        // follows at once.
        return found == entries_.end() ? nullptr : found->second;
    }

private:
    std::mutex mutex_;
    std::unordered_map<const void*, std::shared_ptr<const Entry>> entries_;
    // Atomic so that version() needs no lock. It starts at 1, which leaves 0 free to mean that no
    // version has been read.
    std::atomic<std::uint64_t> version_{1};
};

// Function-local statics: modules register from their own static
// initialisers, whose order against ours is not fixed.
Table<KernelEntry>& kernels()
{
    static Table<KernelEntry> table;
    return table;
}

Table<VariableEntry>& variables()
{
    static Table<VariableEntry> table;
    return table;
}

}  // namespace

void registerKernel(const void* entry, const char* module, const char* name, KernelThunk thunk, KernelMode mode)
{
    // The record copies module and name into strings of its own, so neither has to outlive the
    // call, but neither may be null.
    kernels().add(entry, std::make_shared<const KernelEntry>(KernelEntry{entry, module, name, thunk, mode}));
}

void unregisterKernel(const void* entry)
{
    kernels().remove(entry);
}

void registerVariable(const void* address, const char* module, const char* name, std::size_t bytes)
{
    variables().add(address, std::make_shared<const VariableEntry>(VariableEntry{address, module, name, bytes}));
}

void unregisterVariable(const void* address)
{
    variables().remove(address);
}

std::shared_ptr<const KernelEntry> findKernel(const void* entry)
{
    return kernels().find(entry);
}

std::uint64_t kernelRegistryVersion()
{
    return kernels().version();
}

std::shared_ptr<const VariableEntry> findVariable(const void* address)
{
    return variables().find(address);
}

}  // namespace simdevice
