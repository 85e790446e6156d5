// The extents of a value: a short list of ints kept inside the object up to
// four dimensions, so that making a matrix or a scalar does not allocate for
// its shape; more dimensions go to the heap.
#ifndef ZELVAN_HOST_DIMENSIONS_HXX
#define ZELVAN_HOST_DIMENSIONS_HXX

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <vector>

namespace types {

class Dimensions {
public:
    Dimensions() = default;
    Dimensions(std::size_t count, int extent) { assign(count, extent); }
    Dimensions(std::initializer_list<int> extents) { assign(extents.begin(), extents.end()); }

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    int* data() { return onHeap() ? heap_.data() : fixed_; }
    const int* data() const { return onHeap() ? heap_.data() : fixed_; }
    int& operator[](std::size_t d) { return data()[d]; }
    int operator[](std::size_t d) const { return data()[d]; }
    int* begin() { return data(); }
    int* end() { return data() + count_; }
    const int* begin() const { return data(); }
    const int* end() const { return data() + count_; }
    int& back() { return data()[count_ - 1]; }
    int back() const { return data()[count_ - 1]; }

    void assign(std::size_t count, int extent)
    {
        if (count <= kFixed) {
            heap_.clear();
            std::fill(fixed_, fixed_ + count, extent);
        } else {
            heap_.assign(count, extent);
        }
        count_ = count;
    }

    // [first, last) may lie inside this list.
    void assign(const int* first, const int* last)
    {
        const std::size_t count = static_cast<std::size_t>(last - first);
        if (count <= kFixed && !onHeap()) {
            // A source inside fixed_ starts at or after it: a forward copy is safe.
            for (std::size_t d = 0; d < count; ++d) {
                fixed_[d] = first[d];
            }
        } else if (count <= kFixed) {
            // Copied before heap_ lets go of them.
            int copy[kFixed];
            for (std::size_t d = 0; d < count; ++d) {
                copy[d] = first[d];
            }
            heap_.clear();
            for (std::size_t d = 0; d < count; ++d) {
                fixed_[d] = copy[d];
            }
        } else {
            std::vector<int> copy(first, last);
            heap_.swap(copy);
        }
        count_ = count;
    }

    void push_back(int extent)
    {
        if (!onHeap() && count_ == kFixed) {
            heap_.assign(fixed_, fixed_ + kFixed);
        }
        if (onHeap()) {
            heap_.push_back(extent);
        } else {
            fixed_[count_] = extent;
        }
        ++count_;
    }

    void pop_back()
    {
        --count_;
        if (!onHeap()) {
            return;
        }
        heap_.pop_back();
        if (count_ <= kFixed) {
            std::copy(heap_.begin(), heap_.end(), fixed_);
            heap_.clear();
        }
    }

    // For the code that takes a vector (the display of a value).
    operator std::vector<int>() const { return std::vector<int>(begin(), end()); }

private:
    static constexpr std::size_t kFixed = 4;

    // Every extent lives in heap_ when there are more than kFixed of them.
    bool onHeap() const { return !heap_.empty(); }

    int fixed_[kFixed] = {};
    std::vector<int> heap_;
    std::size_t count_ = 0;
};

}  // namespace types

#endif
