// The defaults of the abstract GPU matrix value.
#include "GpuPointer.hxx"

GpuPointer::GpuPointer() = default;

GpuPointer::~GpuPointer() = default;

// Null means that this base has no copy to offer; a concrete matrix type has to supply one.
GpuPointer* GpuPointer::clone()
{
    return nullptr;
}

std::wstring GpuPointer::getTypeStr()
{
    return L"DeviceDataType";
}

std::wstring GpuPointer::getShortTypeStr()
{
    return L"ddt";
}

GpuPointer* GpuPointer::extract(GpuPointer* /*positions*/)
{
    return nullptr;
}

int GpuPointer::insert(GpuPointer* /*data*/, GpuPointer* /*positions*/, int /*isScalar*/)
{
    return 0;
}

void GpuPointer::initMatrix(double /*value*/)
{
}

// The row count is held twice, and both places must change together. Only the shape is updated; no
// device data is moved or resized.
void GpuPointer::setRows(int newRows)
{
    rows = newRows;
    dimsArray[0] = newRows;
}

void GpuPointer::setCols(int newCols)
{
    cols = newCols;
    dimsArray[1] = newCols;
}

int GpuPointer::getSizeOfElem()
{
    return 0;
}

void GpuPointer::getData(double* /*re*/, double* /*im*/)
{
}

// marshal passes this address to the kernel as its argument.
double* GpuPointer::getGpuPtr()
{
    return nullptr;
}
