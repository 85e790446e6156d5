/*
 * Turns script values into GPU matrices for gateways and rejects those that do not fit. A value
 * that is already a GPU matrix is passed through after checks on its back end and on whether its
 * context was released, while a host matrix of doubles becomes a new GPU matrix. The checks throw
 * a formatted message; reportArgumentError instead reports to the host and returns the error
 * status.
 */
#include "arguments.hxx"

#include <cmath>
#include <limits>
#include <typeinfo>

#include "checks.hxx"
#include "double.hxx"
#include "gpu_backend.h"
#include "localization.h"

bool isDeviceMatrix(types::InternalType* value)
{
    return value->isUserType() && value->getTypeStr() == L"DeviceDataType";
}

GpuPointer* asGpuPointer(types::InternalType* value)
{
    return dynamic_cast<GpuPointer*>(value);
}

types::Function::ReturnValue reportArgumentError(const char* format, const char* name, int position)
{
    Orvaneerror(999, gettext(format), name, position);
    return types::Function::Error;
}

// The caller must have checked that value is a Double, since the cast is not verified. An empty
// matrix gives 0, and a larger one its first real element.
double hostScalarValue(types::InternalType* value)
{
    types::Double* host = static_cast<types::Double*>(value);
    return host->getSize() > 0 ? host->get(0) : 0.0;
}

// Limits are tested before the cast because converting an out-of-range double to int is undefined.
// 2.9 gives 2, -2.9 gives -2, 1e10 gives 2147483647 and NaN gives 0.
int truncateToInt(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    if (value >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(value);
}

void checkGpuPointerBackend(GpuPointer* value, const char* name, int position)
{
    if (useCuda() != 0 && value->getGpuType() != GpuPointer::Cuda) {
        throw formatMessage(gettext("%s: Wrong type for input argument #%d: A Cuda pointer expected.\n"), name,
                            position);
    }
}

// Only a PointerCuda can be stale here; a matrix of another class passes.
void checkGpuPointerAlive(GpuPointer* value, const char* name, int position)
{
    const PointerCuda* cuda = dynamic_cast<PointerCuda*>(value);
    if (cuda != nullptr && cuda->isStale()) {
        throw formatMessage(
            gettext("%s: Wrong value for input argument #%d: GPU matrix of a released GPU context.\n"), name,
            position);
    }
}

GpuPointer* describedGpuPointer(types::InternalType* value, const char* name)
{
    if (!value->isUserType()) {
        throw formatMessage(gettext("%s: Wrong type for input argument #%d: Device Datatype matrix expected.\n"),
                            name, 1);
    }
    GpuPointer* gpu = isDeviceMatrix(value) ? asGpuPointer(value) : nullptr;
    if (gpu == nullptr) {
        throw formatMessage(gettext("%s: Wrong type for input argument #%d: Device Datatype expected.\n"), name, 1);
    }
    checkGpuPointerBackend(gpu, name, 1);
    checkGpuPointerAlive(gpu, name, 1);
    return gpu;
}

namespace {

// A GPU matrix of the toolbox's own class, told without building its type
// string ("DeviceDataType", which the class does not change); null for any
// other value.
PointerCuda* ownGpuMatrix(types::InternalType* value)
{
    // typeid matches the exact class, so a derived class gives null and takes the longer route
    // through its type string.
    return typeid(*value) == typeid(PointerCuda) ? static_cast<PointerCuda*>(value) : nullptr;
}

}  // namespace

// Returns true when out was newly made from host data and false when it is the script's own
// matrix, so the caller can tell the two apart.
bool getGpuPointerArgument(types::InternalType* value, GpuPointer*& out, const char* name, int position)
{
    if (PointerCuda* own = ownGpuMatrix(value)) {
        out = own;
        checkGpuPointerBackend(own, name, position);
        // Testing isStale() first spares a live matrix the dynamic_cast inside
        // checkGpuPointerAlive, which is called here only to throw.
        if (own->isStale()) {
            checkGpuPointerAlive(own, name, position);
        }
        return false;
    }
    if (value->isUserType()) {
        GpuPointer* gpu = isDeviceMatrix(value) ? asGpuPointer(value) : nullptr;
        if (gpu == nullptr) {
            throw formatMessage(gettext("%s: Wrong type for input argument #%d: Device Datatype expected.\n"), name,
                                position);
        }
        out = gpu;
        checkGpuPointerBackend(gpu, name, position);
        checkGpuPointerAlive(gpu, name, position);
        return false;
    }
    if (value->isDouble()) {
        types::Double* host = static_cast<types::Double*>(value);
        if (host->isEmpty()) {
            throw formatMessage(gettext("%s: Wrong size for input argument #%d: Non empty matrix expected.\n"),
                                name, position);
        }
        // Complex data is passed as separate real and imaginary arrays.
        out = host->isComplex()
                  ? createGpuPointer(host->get(), host->getImg(), host->getDims(), host->getDimsArray())
                  : createGpuPointer(host->get(), host->getDims(), host->getDimsArray());
        return true;
    }
    throw formatMessage(
        gettext("%s: Wrong type for input argument #%d: Matrix or Device Datatype matrix expected.\n"), name,
        position);
}

bool elementwiseOperands(GpuPointer* a, GpuPointer* b)
{
    const int sa = a->getSize();
    const int sb = b->getSize();
    // An empty matrix goes only with another empty one, so a scalar with an empty matrix is
    // refused.
    if ((sa == 0) != (sb == 0)) {
        return false;
    }
    // A single element combines with any non-empty size. Otherwise the shapes must agree: 2 x 3
    // with 3 x 2 fails although both hold 6 elements.
    return sa <= 1 || sb <= 1 || (a->getCols() == b->getCols() && a->getRows() == b->getRows() && sa == sb);
}
