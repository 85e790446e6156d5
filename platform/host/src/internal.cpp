#include "internal.hxx"

#include <algorithm>

#include "generic_type.hxx"
#include "user.hxx"

namespace types {

InternalType::~InternalType() = default;

bool InternalType::invoke(typed_list&, optional_list&, int, typed_list&)
{
    return false;
}

GenericType::GenericType() : m_dims{0, 0}, m_size(0) {}

void GenericType::setDimensions(int dims, const int* dimsArray)
{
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
    m_size = 1;
    for (int extent : m_dims) {
        m_size *= extent;
    }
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
