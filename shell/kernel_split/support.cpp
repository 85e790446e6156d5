// The support code of split kernels, compiled into the user's module after
// the device's kernel header.
#include "kernel_split/split.hxx"

namespace zelvan {
namespace kernel_split {

// Hands out, as one string constant, the C++ source that split kernels rely on at run time. In
// that source a Frame stores each thread's value of the locals that live across barriers and
// records which threads have returned. Threads, or Turns for a whole one-dimensional block, walks
// the running threads through a region in the order Frame gives. Frame::cross() sets the order for
// the next region, and Vote checks that the threads agree on a condition around a barrier. A frame
// needs its calls in order: need() for each local, then allocate() once, then take() for each slot
// array.
const char* supportCode()
{
    // The first count_ bytes hold the returned flags, and each local adds an array plus alignof(V)
    // bytes for padding: 4 threads and one 8-byte double need 4 + 32 + 8 = 44 bytes, and take()
    // puts the array at [8, 40). Offsets are aligned relative to base_, so the local buffer must
    // itself be aligned. end() clears the flags on first use, which is why ended() tests anyEnded_
    // before reading them. With 4 running threads the order 0 1 2 3 becomes 3 0 1 2 after one
    // cross() and 2 3 0 1 after the next.
    return R"zelvan(#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
namespace zelvan_split {

// The threads of the running block: their locals that live across
// barriers, and which threads have returned.
class Frame {
public:
    Frame() : count_(blockDim.x * blockDim.y * blockDim.z), live_(count_), bx_(blockDim.x), by_(blockDim.y) {}
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    template <class T>
    void need()
    {
        using V = std::remove_cv_t<T>;
        static_assert(std::is_trivially_copyable<V>::value && std::is_trivially_destructible<V>::value,
                      "a local living across barriers must be trivially copyable");
        static_assert(alignof(V) <= alignof(std::max_align_t), "over-aligned local");
        bytes_ += static_cast<std::size_t>(count_) * sizeof(V) + alignof(V);
    }

    void allocate(unsigned char* local, std::size_t localBytes)
    {
        bytes_ += count_;
        if (bytes_ <= localBytes) {
            base_ = local;
        } else {
            heap_.reset(new unsigned char[bytes_]);
            base_ = heap_.get();
        }
        ended_ = base_;
        cursor_ = count_;
    }

    template <class T>
    std::remove_cv_t<T>* take()
    {
        using V = std::remove_cv_t<T>;
        cursor_ = (cursor_ + alignof(V) - 1) / alignof(V) * alignof(V);
        V* slots = reinterpret_cast<V*>(base_ + cursor_);
        cursor_ += static_cast<std::size_t>(count_) * sizeof(V);
        return slots;
    }

    void end(unsigned thread)
    {
        if (!anyEnded_) {
            std::memset(ended_, 0, count_);
            anyEnded_ = true;
        }
        if (ended_[thread] == 0) --live_;
        ended_[thread] = 1;
    }

    // Past a barrier the fibers go on with the last thread to arrive, the
    // last of the order since the previous one; when that one has returned,
    // with the first of that order still running. The threads then take
    // their turns in thread order from there, around the block.
    void cross()
    {
        if (live_ == 0) return;
        unsigned next = last_;
        if (ended(next)) {
            next = start_;
            while (ended(next)) next = next + 1 == count_ ? 0 : next + 1;
        }
        start_ = next;
        last_ = start_ == 0 ? count_ - 1 : start_ - 1;
        while (ended(last_)) last_ = last_ == 0 ? count_ - 1 : last_ - 1;
    }

    unsigned start() const { return start_; }
    unsigned count() const { return count_; }
    bool live() const { return live_ != 0; }
    bool oneDimensional() const { return count_ == bx_; }
    // One-dimensional, and no thread has returned: the threads take their
    // turns start, start + 1... around the block, threadIdx.x their number.
    bool whole() const { return count_ == bx_ && !anyEnded_; }
    bool ended(unsigned thread) const { return anyEnded_ && ended_[thread] != 0; }
    unsigned bx() const { return bx_; }
    unsigned by() const { return by_; }

private:
    unsigned count_;
    unsigned live_;
    unsigned start_ = 0;
    unsigned last_ = count_ - 1;
    unsigned bx_;
    unsigned by_;
    std::size_t bytes_ = 0;
    std::size_t cursor_ = 0;
    unsigned char* base_ = nullptr;
    unsigned char* ended_ = nullptr;
    bool anyEnded_ = false;
    std::unique_ptr<unsigned char[]> heap_;
};

// The threads that have not returned, in the order the fibers take: thread
// order (x fastest) from the frame's start, around the block; threadIdx
// follows, and is 0 again at the end.
class Threads {
public:
    explicit Threads(const Frame& frame) : frame_(frame) {}

    bool next()
    {
        do {
            if (position_ == ~0u) {
                position_ = 0;
                thread_ = frame_.start();
                x_ = thread_ % frame_.bx();
                y_ = thread_ / frame_.bx() % frame_.by();
                z_ = thread_ / frame_.bx() / frame_.by();
            } else if (++position_ >= frame_.count()) {
                threadIdx.x = threadIdx.y = threadIdx.z = 0;
                return false;
            } else if (++thread_ == frame_.count()) {
                thread_ = x_ = y_ = z_ = 0;
            } else if (++x_ == frame_.bx()) {
                x_ = 0;
                if (++y_ == frame_.by()) {
                    y_ = 0;
                    ++z_;
                }
            }
        } while (frame_.ended(thread_));
        threadIdx.x = x_;
        threadIdx.y = y_;
        threadIdx.z = z_;
        return true;
    }

    // Goes on at thread 0 when the order has not come round to it yet:
    // false when it has.
    bool wrap()
    {
        if (frame_.start() == 0 || thread_ < frame_.start()) return false;
        position_ = frame_.count() - frame_.start() - 1;
        thread_ = frame_.count() - 1;
        return true;
    }

    unsigned thread() const { return thread_; }

private:
    const Frame& frame_;
    unsigned position_ = ~0u;
    unsigned thread_ = 0;
    unsigned x_ = 0;
    unsigned y_ = 0;
    unsigned z_ = 0;
};

// The turns of a whole block (see Frame::whole) as two counted runs of
// thread numbers: from the start to the end, then from 0 to the start.
class Turns {
public:
    explicit Turns(const Frame& frame) : from_(frame.start()), to_(frame.count()), start_(frame.start()) {}
    bool more() const { return part_ < 2; }
    void next()
    {
        ++part_;
        from_ = 0;
        to_ = start_;
    }
    void stop() { part_ = 2; }
    unsigned from() const { return from_; }
    unsigned to() const { return to_; }

private:
    unsigned from_;
    unsigned to_;
    unsigned start_;
    int part_ = 0;
};

// The condition of a loop or if around a barrier: every thread still running
// must take the same way, or the block fails as at different barriers.
class Vote {
public:
    void note(bool value)
    {
        if (!seen_) {
            seen_ = true;
            value_ = value;
        } else if (value != value_) {
            split_ = true;
        }
    }

    bool result() const
    {
        if (split_)
            ::simdevice::detail::divergentBarrier();
        return value_;
    }

private:
    bool seen_ = false;
    bool value_ = false;
    bool split_ = false;
};

// The address, computed once: the compiler cannot fold the reference bound
// to it back into the thread-local variable (one call per access).
template <class T>
inline T* opaque(T* address)
{
    asm("" : "+r"(address));
    return address;
}

// Default-initialization, as a declaration without initializer.
template <class T>
inline void defaultInit(T* slot)
{
    ::new (static_cast<void*>(slot)) T;
}

// Copy-initialization, as the declaration it stands for.
template <class T>
inline std::remove_cv_t<T> init(std::remove_cv_t<T> value)
{
    return value;
}

}  // namespace zelvan_split
)zelvan";
}

}  // namespace kernel_split
}  // namespace zelvan
