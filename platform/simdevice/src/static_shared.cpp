// Static shared memory read from the ELF symbol table of a kernel's module.
#include "static_shared.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace simdevice {
namespace {

// What visitModule() learns about one loaded module. Subtracting bias from a run-time address
// gives the address used in the module's symbol table.
struct Module {
    std::uintptr_t bias = 0;
    std::string path;
    std::size_t tlsBytes = 0;
    void* tlsData = nullptr;  // the calling thread's block
};

// Carries the address into the walk over loaded modules and the result out of it; found is filled
// in only when ok is true.
struct FindModule {
    std::uintptr_t address;
    Module* found;
    bool ok;
};

// Callback for dl_iterate_phdr(): looks for the module with a loaded segment that contains the
// address. Returning 1 ends the walk, 0 goes on to the next module.
int visitModule(dl_phdr_info* info, std::size_t, void* data)
{
    auto* search = static_cast<FindModule*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (search->address >= start && search->address < start + segment.p_memsz) {
            search->found->bias = info->dlpi_addr;
            const char* name = info->dlpi_name;
            // The main program is listed with an empty name, so its file is reached through
            // /proc/self/exe.
            search->found->path = name != nullptr && name[0] != '\0' ? name : "/proc/self/exe";
            // The size in memory is used, which includes zero-initialised variables that take no
            // room in the file. A module without a TLS segment keeps tlsBytes at 0.
            for (int j = 0; j < info->dlpi_phnum; ++j) {
                if (info->dlpi_phdr[j].p_type == PT_TLS)
                    search->found->tlsBytes = info->dlpi_phdr[j].p_memsz;
            }
            search->found->tlsData = info->dlpi_tls_data;
            search->ok = true;
            return 1;
        }
    }
    return 0;
}

// A read-only mapping of a whole file.
class MappedFile {
public:
    // Any failure leaves data_ null instead of throwing; at() then returns null for every request,
    // so callers need no separate check for an open file.
    explicit MappedFile(const std::string& path)
    {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_size > 0) {
            void* data = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (data != MAP_FAILED) {
                data_ = static_cast<const unsigned char*>(data);
                size_ = static_cast<std::size_t>(st.st_size);
            }
        }
        // The mapping stays valid after the descriptor is closed.
        close(fd);
    }
    ~MappedFile()
    {
        if (data_ != nullptr)
            munmap(const_cast<unsigned char*>(data_), size_);
    }
    // A copy would unmap the same pages a second time.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // A pointer to count objects of T at offset, or null when out of the file.
    template <class T>
    const T* at(std::uint64_t offset, std::uint64_t count = 1) const
    {
        // Dividing the remaining bytes avoids a product that could overflow. With a size of 100,
        // offset 90 and two 8-byte objects, 10 / 8 leaves room for 1, so the result is null.
        if (data_ == nullptr || offset > size_ || count > (size_ - offset) / sizeof(T))
            return nullptr;
        return reinterpret_cast<const T*>(data_ + offset);
    }

private:
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

// The symbols of one module that matter here.
struct SymbolTable {
    // Ordered by start address, which lets layoutOf() find the function around an address and not
    // just one that starts there.
    std::map<std::uint64_t, std::pair<std::uint64_t, std::string>> functions;  // start -> size, name
    struct Local {
        std::string name;
        std::uint64_t offset;  // in the module's TLS block
        std::uint64_t size;
    };
    std::vector<Local> localStatics;  // TLS "_ZZ..."
};

// Returns an empty table when the file cannot be mapped, is of the wrong format or has no full
// symbol table. Names are copied into strings because the mapping ends with this function.
SymbolTable readSymbols(const std::string& path)
{
    SymbolTable table;
    const MappedFile file(path);
    const auto* header = file.at<ElfW(Ehdr)>(0);
    // The ElfW types follow the pointer size of this process, so a file of the other class, or one
    // with section headers of another size, would be read at wrong offsets.
    if (header == nullptr || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
        header->e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
        header->e_shentsize != sizeof(ElfW(Shdr)))
        return table;
    const auto* sections = file.at<ElfW(Shdr)>(header->e_shoff, header->e_shnum);
    if (sections == nullptr)
        return table;
    const ElfW(Shdr)* symtab = nullptr;
    for (unsigned i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type == SHT_SYMTAB)
            symtab = &sections[i];
    }
    // The symbol table's sh_link is the section index of the string table that holds its names.
    if (symtab == nullptr || symtab->sh_link >= header->e_shnum || symtab->sh_entsize != sizeof(ElfW(Sym)))
        return table;
    const ElfW(Shdr)& strtab = sections[symtab->sh_link];
    const auto* symbols = file.at<ElfW(Sym)>(symtab->sh_offset, symtab->sh_size / sizeof(ElfW(Sym)));
    const auto* strings = file.at<char>(strtab.sh_offset, strtab.sh_size);
    if (symbols == nullptr || strings == nullptr)
        return table;
    const std::size_t count = symtab->sh_size / sizeof(ElfW(Sym));
    for (std::size_t i = 0; i < count; ++i) {
        const ElfW(Sym)& symbol = symbols[i];
        if (symbol.st_name >= strtab.sh_size)
            continue;
        const char* name = strings + symbol.st_name;
        // The length is capped at the end of the string table, in case the last name has no
        // terminator.
        const std::size_t length = strnlen(name, strtab.sh_size - symbol.st_name);
        const int type = ELF64_ST_TYPE(symbol.st_info);
        // Imported functions have no address in this module and are listed with value 0, so they
        // are left out.
        if (type == STT_FUNC && symbol.st_value != 0) {
            table.functions[symbol.st_value] = {symbol.st_size, std::string(name, length)};
        } else if (type == STT_TLS && length > 3 && std::strncmp(name, "_ZZ", 3) == 0) {
            // For a TLS symbol the value is an offset into the module's TLS block, not an address.
            table.localStatics.push_back({std::string(name, length), symbol.st_value, symbol.st_size});
        }
    }
    return table;
}

// One mutex guards both maps. Symbols are kept by module path, so that several kernels of one
// module share a single read of its file.
struct Cache {
    std::mutex mutex;
    std::map<std::string, SymbolTable> modules;
    std::map<const void*, StaticSharedLayout> kernels;
};

Cache& cache()
{
    // Never deleted, so it stays usable for code that still runs while static objects are being
    // destroyed.
    static Cache* c = new Cache;
    return *c;
}

}  // namespace

namespace {

// Under the cache's lock.
const StaticSharedLayout& layoutOf(Cache& c, const void* entry)
{
    // Empty results are kept too: an entry without a module or without symbols is not looked up
    // again.
    const auto known = c.kernels.find(entry);
    if (known != c.kernels.end())
        return known->second;

    StaticSharedLayout layout;
    Module module;
    FindModule search{reinterpret_cast<std::uintptr_t>(entry), &module, false};
    dl_iterate_phdr(&visitModule, &search);
    if (search.ok) {
        layout.segmentBytes = module.tlsBytes;
        auto loaded = c.modules.find(module.path);
        if (loaded == c.modules.end())
            loaded = c.modules.emplace(module.path, readSymbols(module.path)).first;
        const SymbolTable& table = loaded->second;
        // With bias 0x7f0000000000, an entry at 0x7f0000001240 has offset 0x1240, which is
        // comparable with the symbol values.
        const std::uint64_t offset = reinterpret_cast<std::uintptr_t>(entry) - module.bias;
        // Finds the first function that starts after offset; the one before it is the only
        // candidate. With functions at 0x1200 and 0x1300, offset 0x1240 stops at 0x1300 and steps
        // back to 0x1200.
        auto function = table.functions.upper_bound(offset);
        if (function != table.functions.begin()) {
            --function;
            const std::string& name = function->second.second;
            // The entry must lie inside the candidate and not in a gap behind it. A symbol of size
            // 0 counts as one byte, so that its own start still matches.
            if (offset < function->first + std::max<std::uint64_t>(function->second.first, 1)) {
                // Local statics of F are "_ZZ" + F's encoding + "E" + the variable.
                const std::string encoding =
                    name.compare(0, 2, "_Z") == 0 ? name.substr(2) : std::to_string(name.size()) + name;
                // The function _Z4stepPf gives _ZZ4stepPfE, which matches _ZZ4stepPfE3buf. A plain
                // C name such as run is first encoded as 3run and gives _ZZ3runE.
                const std::string prefix = "_ZZ" + encoding + "E";
                for (const auto& local : table.localStatics) {
                    if (local.name.compare(0, prefix.size(), prefix) == 0) {
                        // Adds up the variables' sizes alone; alignment gaps between them are not
                        // counted.
                        layout.bytes += local.size;
                        layout.variables.emplace_back(local.offset, local.size);
                    }
                }
                // Pairs compare by their first member, which gives the order by offset that the
                // header promises.
                std::sort(layout.variables.begin(), layout.variables.end());
            }
        }
    }
    return c.kernels.emplace(entry, layout).first->second;
}

}  // namespace

StaticSharedLayout staticSharedLayout(const void* entry)
{
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    // Returned by value, so the copy is complete before the lock is released.
    return layoutOf(c, entry);
}

std::size_t staticSharedBytes(const void* entry)
{
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    return layoutOf(c, entry).bytes;
}

// Walks the modules on every call and keeps nothing, because the block belongs to the calling
// thread and a cached pointer would be wrong for another one.
unsigned char* threadTlsBlock(const void* entry)
{
    Module module;
    FindModule search{reinterpret_cast<std::uintptr_t>(entry), &module, false};
    dl_iterate_phdr(&visitModule, &search);
    return search.ok ? static_cast<unsigned char*>(module.tlsData) : nullptr;
}

}  // namespace simdevice
