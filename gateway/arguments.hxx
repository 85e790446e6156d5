// GPU-matrix arguments of the gateways: a GPU matrix held by the interpreter
// is used as it is, a host double matrix is copied into a temporary one.
#ifndef ZELVAN_GATEWAY_ARGUMENTS_HXX
#define ZELVAN_GATEWAY_ARGUMENTS_HXX

#include "GpuPointer.hxx"
#include "function.hxx"
#include "internal.hxx"

// Stores in out the GPU matrix for value. False: out is the interpreter's own
// value (never delete it); true: out is a new temporary the caller deletes.
// Throws the message text for any other value, an empty host matrix or a GPU
// matrix of another back end or of a released GPU context; GpuError when the
// copy to the device fails.
bool getGpuPointerArgument(types::InternalType* value, GpuPointer*& out, const char* name, int position);

// Throws the message text when value is not of the selected back end.
void checkGpuPointerBackend(GpuPointer* value, const char* name, int position);

// Throws the message text when value lost its device memory with an earlier
// GPU context.
void checkGpuPointerAlive(GpuPointer* value, const char* name, int position);

// A user type whose type string is "DeviceDataType".
bool isDeviceMatrix(types::InternalType* value);

// The GPU matrix behind a device-matrix value (isDeviceMatrix is true), or
// null when it is not one of ours.
GpuPointer* asGpuPointer(types::InternalType* value);

// The GPU matrix that gpuSize and gpuPtrInfo describe (argument #1): throws
// the message text for a value that is not a user type, not a GPU matrix, of
// another back end or of a released GPU context.
GpuPointer* describedGpuPointer(types::InternalType* value, const char* name);

// Reports a failed argument check at once: Orvaneerror(999) with the
// translated format filled with name and position; returns Error.
types::Function::ReturnValue reportArgumentError(const char* format, const char* name, int position);

// True when a and b can be combined element by element: same rows, columns
// and element count (pages of N-D arrays), or one of them a single element.
// An operand without elements pairs only with another one.
bool elementwiseOperands(GpuPointer* a, GpuPointer* b);

// Value of a host scalar: its first real element, 0 when it has none.
double hostScalarValue(types::InternalType* value);

// Integer conversion of a double argument: truncation toward zero, limited
// to the int range (NaN gives 0).
int truncateToInt(double value);

// getGpuPointerArgument with the temporary owned: deleted with the argument,
// on every path.
class GpuArgument {
public:
    GpuArgument(types::InternalType* value, const char* name, int position)
        : temporary(getGpuPointerArgument(value, pointer, name, position))
    {
    }
    GpuArgument(const GpuArgument&) = delete;
    GpuArgument& operator=(const GpuArgument&) = delete;
    ~GpuArgument()
    {
        if (temporary) {
            delete pointer;
        }
    }

    GpuPointer* get() const { return pointer; }
    GpuPointer* operator->() const { return pointer; }
    // True when the matrix is a copy of a host argument.
    bool isTemporary() const { return temporary; }

private:
    GpuPointer* pointer = nullptr;
    bool temporary;
};

#endif
