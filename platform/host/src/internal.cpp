/*
 * Keeps the shape and element count that array types share, and supplies fallbacks that refuse a
 * call, an extraction or an insertion. setDimensions updates m_dims and m_size together, so the
 * count stays the product of the extents. A user type's call goes through extract, and a null from
 * it becomes a false return with the output list untouched.
 */
#include "internal.hxx"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>

#include "generic_type.hxx"
#include "user.hxx"

namespace types {

InternalType::~InternalType() = default;

bool InternalType::invoke(typed_list&, optional_list&, int, typed_list&)
{
    return false;
}

GenericType::GenericType() : m_dims(2, 0), m_size(0) {}

// Negative extents become 0, a single extent n becomes n x 1, and trailing extents of 1 beyond the
// second are dropped: {2,3,1,1} is stored as 2x3, while {2,1,4} stays 2x1x4.
void GenericType::setDimensions(int dims, const int* dimsArray)
{
    if (dims == 2) {
        // The common shape, without the general path's passes.
        const int rows = std::max(0, dimsArray[0]);
        const int cols = std::max(0, dimsArray[1]);
        const long long size = static_cast<long long>(rows) * cols;
        if (size <= INT_MAX) {
            m_dims.assign(2, rows);
            m_dims[1] = cols;
            m_size = static_cast<int>(size);
            return;
        }
    }
    m_dims.assign(2, 1);
    for (int d = 0; d < dims; ++d) {
        const int extent = std::max(0, dimsArray[d]);
        if (d < 2) {
            m_dims[static_cast<size_t>(d)] = extent;
        } else {
            m_dims.push_back(extent);
        }
    }
    if (dims == 0) {
        m_dims.assign(2, 0);
    }
    while (m_dims.size() > 2 && m_dims.back() == 1) {
        m_dims.pop_back();
    }
    // The element count is an int: a shape whose product does not fit is
    // refused before anything is sized from it.
    long long size = 1;
    for (int extent : m_dims) {
        // Both factors are at most INT_MAX here, so the product fits a long long before it is
        // tested.
        size *= extent;
        if (size > INT_MAX) {
            std::string shape;
            for (size_t d = 0; d < m_dims.size(); ++d) {
                shape += (d ? "x" : "") + std::to_string(m_dims[d]);
            }
            // The message text is built before this reset erases the extents; a caller that
            // catches the exception finds a consistent 0x0 array.
            m_dims.assign(2, 0);
            m_size = 0;
            throw std::length_error("Array too large: " + shape + " exceeds " + std::to_string(INT_MAX) +
                                    " elements");
        }
    }
    m_size = static_cast<int>(size);
}

bool GenericType::isVector()
{
    return getDims() == 2 && (getRows() == 1 || getCols() == 1);
}

bool UserType::invoke(typed_list& in, optional_list&, int, typed_list& out)
{
    InternalType* result = extract(&in);
    if (result == nullptr) {
        return false;
    }
    out.push_back(result);
    return true;
}

InternalType* UserType::extract(typed_list*)
{
    return nullptr;
}

InternalType* UserType::insert(typed_list*, InternalType*)
{
    return nullptr;
}

}  // namespace types
