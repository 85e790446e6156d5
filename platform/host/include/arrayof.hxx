// N-d column-major array of elements, with an optional imaginary part.
#ifndef ZELVAN_HOST_ARRAYOF_HXX
#define ZELVAN_HOST_ARRAYOF_HXX

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "generic_type.hxx"

namespace types {

// Elements made without a value are left as they come (no pass over fresh
// memory to zero it); every constructor below still gives T() unless told
// that the caller writes every element itself.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <typename U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* p) noexcept(noexcept(::new (static_cast<void*>(p)) U))
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Tag of the constructors that leave the elements unset.
struct Uninitialised {};

template <typename T>
class ArrayOf : public GenericType {
public:
    T* get() { return m_real.data(); }
    const T* get() const { return m_real.data(); }
    const T& get(int i) const { return m_real[static_cast<size_t>(i)]; }
    // Null when the value has no imaginary part.
    T* getImg() { return m_complex ? m_img.data() : nullptr; }
    const T& getImg(int i) const { return m_img[static_cast<size_t>(i)]; }

    // Element setters answer false for an index outside 0 .. size-1
    // (setImg also when the value is real).
    bool set(int i, const T& value)
    {
        if (i < 0 || i >= m_size) {
            return false;
        }
        m_real[static_cast<size_t>(i)] = value;
        return true;
    }
    bool setImg(int i, const T& value)
    {
        if (!m_complex || i < 0 || i >= m_size) {
            return false;
        }
        m_img[static_cast<size_t>(i)] = value;
        return true;
    }
    // Whole-array setters copy getSize() elements.
    void set(const T* data) { m_real.assign(data, data + m_size); }
    void setImg(const T* data)
    {
        setComplex(true);
        m_img.assign(data, data + m_size);
    }

    bool isComplex() override { return m_complex; }
    // Turning complex adds a zero imaginary part; turning real drops it.
    void setComplex(bool complex)
    {
        m_complex = complex;
        m_img.assign(complex ? m_real.size() : 0, T());
    }

    // New shape; elements keep their N-d positions, new ones are T().
    void resize(int dims, const int* dimsArray)
    {
        const Dimensions oldDims = m_dims;
        Storage oldReal;
        Storage oldImg;
        oldReal.swap(m_real);
        oldImg.swap(m_img);
        setDimensions(dims, dimsArray);
        m_real.assign(static_cast<size_t>(m_size), T());
        if (m_complex) {
            m_img.assign(static_cast<size_t>(m_size), T());
        }
        const size_t oldSize = oldReal.size();
        for (size_t k = 0; k < oldSize; ++k) {
            // Decompose the old linear index and recompose it in the new shape.
            size_t rest = k;
            size_t target = 0;
            size_t stride = 1;
            bool inside = true;
            for (size_t d = 0; d < oldDims.size(); ++d) {
                const size_t extent = static_cast<size_t>(oldDims[d]);
                const size_t pos = rest % extent;
                rest /= extent;
                const size_t newExtent = d < m_dims.size() ? static_cast<size_t>(m_dims[d]) : 1;
                if (pos >= newExtent) {
                    inside = false;
                    break;
                }
                target += pos * stride;
                stride *= newExtent;
            }
            if (inside) {
                m_real[target] = oldReal[k];
                if (m_complex) {
                    m_img[target] = oldImg[k];
                }
            }
        }
    }
    void resize(int rows, int cols)
    {
        const int dims[2] = {rows, cols};
        resize(2, dims);
    }

protected:
    using Storage = std::vector<T, DefaultInitAllocator<T>>;

    ArrayOf(int dims, const int* dimsArray, bool complex) : m_complex(complex)
    {
        setDimensions(dims, dimsArray);
        m_real.assign(static_cast<size_t>(m_size), T());
        if (complex) {
            m_img.assign(static_cast<size_t>(m_size), T());
        }
    }
    // Elements unset (default-initialised): the caller writes every one.
    ArrayOf(int dims, const int* dimsArray, bool complex, Uninitialised) : m_complex(complex)
    {
        setDimensions(dims, dimsArray);
        m_real.resize(static_cast<size_t>(m_size));
        if (complex) {
            m_img.resize(static_cast<size_t>(m_size));
        }
    }

    Storage m_real;
    Storage m_img;
    bool m_complex;
};

}  // namespace types

#endif
