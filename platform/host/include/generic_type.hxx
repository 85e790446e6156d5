// Values with dimensions (matrices and user types).
#ifndef ZELVAN_HOST_GENERIC_TYPE_HXX
#define ZELVAN_HOST_GENERIC_TYPE_HXX

#include "dimensions.hxx"
#include "internal.hxx"

namespace types {

class GenericType : public InternalType {
public:
    bool isGenericType() override { return true; }

    virtual int getRows() { return m_dims[0]; }
    virtual int getCols() { return m_dims[1]; }
    virtual int getSize() { return m_size; }
    virtual int getDims() { return static_cast<int>(m_dims.size()); }
    // Points into the value; valid until the value is resized or deleted.
    virtual int* getDimsArray() { return m_dims.data(); }
    virtual bool isScalar() { return getSize() == 1; }
    virtual bool isEmpty() { return getSize() == 0; }
    virtual bool isVector();

protected:
    GenericType();
    // At least two dimensions are kept; trailing singleton dimensions beyond
    // the second are dropped; negative extents count as 0.
    void setDimensions(int dims, const int* dimsArray);

    Dimensions m_dims;
    int m_size;
};

}  // namespace types

#endif
