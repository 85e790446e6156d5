// Fiber stacks and context switches.
#include "fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <utility>

#include <boost/context/detail/fcontext.hpp>

#if defined(__SANITIZE_ADDRESS__)
extern "C" {
void __sanitizer_start_switch_fiber(void** fake_stack_save, const void* bottom, std::size_t size);
void __sanitizer_finish_switch_fiber(void* fake_stack_save, const void** bottom_old, std::size_t* size_old);
}
#endif

namespace simdevice {

namespace {

namespace ctx = boost::context::detail;

std::size_t pageSize()
{
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// Passed with every jump: the resumed side records where the jump came from.
struct Transfer {
    ExecutionContext* from;
    ExecutionContext* to;
};

void beginSwitch(void** fakeStackSave, const ExecutionContext& to)
{
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_start_switch_fiber(fakeStackSave, to.stackBottom, to.stackSize);
#else
    (void)fakeStackSave;
    (void)to;
#endif
}

// Runs first on the resumed side of every switch.
void endSwitch(ctx::transfer_t transfer, void* fakeStack)
{
    const void* bottom = nullptr;
    std::size_t size = 0;
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_finish_switch_fiber(fakeStack, &bottom, &size);
#else
    (void)fakeStack;
#endif
    auto* record = static_cast<Transfer*>(transfer.data);
    if (record != nullptr && record->from != nullptr) {
        record->from->handle = transfer.fctx;
        if (bottom != nullptr) {
            record->from->stackBottom = bottom;
            record->from->stackSize = size;
        }
    }
}

void fiberEntry(ctx::transfer_t transfer)
{
    FiberMain main = static_cast<Transfer*>(transfer.data)->to->main;
    endSwitch(transfer, nullptr);
    main();  // ends with exitTo, never returns here
}

}  // namespace

FiberStack::FiberStack(std::size_t usableBytes, std::size_t topOffset)
{
    const std::size_t page = pageSize();
    const std::size_t usable = (usableBytes + page - 1) / page * page;
    void* mapping = mmap(nullptr, usable + page, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED)
        throw std::bad_alloc();
    if (mprotect(mapping, page, PROT_NONE) != 0) {
        munmap(mapping, usable + page);
        throw std::bad_alloc();
    }
    mapping_ = mapping;
    usable_ = usable;
    offset_ = topOffset % (usable / 2) / 64 * 64;
}

FiberStack::~FiberStack()
{
    if (mapping_ != nullptr)
        munmap(mapping_, usable_ + pageSize());
}

FiberStack::FiberStack(FiberStack&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      usable_(std::exchange(other.usable_, 0)),
      offset_(std::exchange(other.offset_, 0))
{
}

FiberStack& FiberStack::operator=(FiberStack&& other) noexcept
{
    if (this != &other) {
        FiberStack dropped(std::move(*this));
        mapping_ = std::exchange(other.mapping_, nullptr);
        usable_ = std::exchange(other.usable_, 0);
        offset_ = std::exchange(other.offset_, 0);
    }
    return *this;
}

void* FiberStack::bottom() const
{
    return mapping_ == nullptr ? nullptr : static_cast<char*>(mapping_) + pageSize();
}

StackPool::StackPool(std::size_t stackBytes) : stackBytes_(stackBytes) {}

std::size_t StackPool::defaultStackBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return 256 * 1024;  // instrumented frames are several times larger
#else
    return 64 * 1024;
#endif
}

FiberStack StackPool::acquire()
{
    if (free_.empty()) {
        // 64-byte steps over a 61-line cycle spread the stack tops over the cache sets.
        const std::size_t color = created_++ % 61;
        return FiberStack(stackBytes_, color * 64);
    }
    FiberStack stack = std::move(free_.back());
    free_.pop_back();
    return stack;
}

void StackPool::release(FiberStack stack)
{
    if (!stack.empty())
        free_.push_back(std::move(stack));
}

void makeFiber(ExecutionContext& context, const FiberStack& stack, FiberMain main)
{
    context.handle = ctx::make_fcontext(stack.top(), stack.size(), &fiberEntry);
    context.main = main;
    context.stackBottom = stack.bottom();
    context.stackSize = stack.size();
    context.fakeStack = nullptr;
}

void switchTo(ExecutionContext& from, ExecutionContext& to)
{
    Transfer record{&from, &to};
    beginSwitch(&from.fakeStack, to);
    ctx::transfer_t back = ctx::jump_fcontext(to.handle, &record);
    endSwitch(back, from.fakeStack);
}

void exitTo(ExecutionContext& to)
{
    Transfer record{nullptr, &to};
    beginSwitch(nullptr, to);
    ctx::jump_fcontext(to.handle, &record);
    __builtin_unreachable();
}

}  // namespace simdevice
