// GPU matrices as interpreter values: the abstract GpuPointer, its CUDA
// implementation PointerCuda and the createGpuPointer factories.
//
// A GpuPointer belongs to whoever created it until it is handed to the
// interpreter, which deletes it through the virtual destructor. Failures of
// device work leave as GpuError.
#ifndef ZELVAN_GPU_POINTER_HXX
#define ZELVAN_GPU_POINTER_HXX

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "GpuError.hxx"
#include "gpu_device.hxx"
#include "gpu_matrix.hxx"
#include "user.hxx"

class GpuPointer : public types::UserType {
public:
    // Back end a value lives in.
    enum GpuType { Cuda = 0, OpenCL = 1 };

    ~GpuPointer() override;

    // Host slots.
    GpuPointer* clone() override;  // null
    std::wstring getTypeStr() override;  // "DeviceDataType"
    std::wstring getShortTypeStr() override;  // "ddt"
    // Indexing with interpreter arguments keeps the host's answer.
    using types::UserType::extract;
    using types::UserType::insert;

    // Gather / scatter by linear positions (null and 0 here).
    virtual GpuPointer* extract(GpuPointer* positions);
    virtual int insert(GpuPointer* data, GpuPointer* positions, int isScalar);
    // Writes value into every element of a real value (nothing here).
    virtual void initMatrix(double value);
    // Change the recorded shape only; the device data stay where they are.
    virtual void setRows(int rows);
    virtual void setCols(int cols);
    // Bytes per element (0 here).
    virtual int getSizeOfElem();
    // Raw copy of the buffer (size doubles of a real value) to the host.
    virtual void getData(double* re) = 0;
    // Complex read-back into two host arrays of size doubles (nothing here).
    virtual void getData(double* re, double* im);
    // Device address of the elements (null here).
    virtual double* getGpuPtr();
    // isScalar (size == 1) comes from the host.
    int getRows() override = 0;
    int getCols() override = 0;
    int getDims() override = 0;
    // The value's own array of getDims() ints; the caller must not free it.
    int* getDimsArray() override = 0;
    int getSize() override = 0;
    virtual bool isGpuComplex() = 0;
    // What the host asks of any value: the same as isGpuComplex.
    bool isComplex() override { return isGpuComplex(); }
    virtual GpuType getGpuType() = 0;

protected:
    GpuPointer();

    int rows = 0;
    int cols = 0;
    int dims = 0;
    int size = 0;
    types::Dimensions dimsArray;
    bool complex = false;
};

class PointerCuda : public GpuPointer {
public:
    using CudaMatrix = Matrix<ModeDefinition<0>, double>;

    // No shape and no buffer.
    PointerCuda();
    // Uninitialised buffer of size doubles, or 2*size when complex.
    PointerCuda(int rows, int cols, bool complex);
    PointerCuda(int dims, int* dimsArray, bool complex);
    // Real value filled from size host doubles.
    PointerCuda(double* re, int rows, int cols);
    PointerCuda(double* re, int dims, int* dimsArray);
    // Complex value packed on the device from two host arrays of size doubles.
    PointerCuda(double* re, double* im, int rows, int cols);
    PointerCuda(double* re, double* im, int dims, int* dimsArray);
    ~PointerCuda() override;

    bool hasToString() override;  // true
    // Header line with the dimensions, an empty line, then the host display
    // of the elements.
    bool toString(std::wostringstream& ostr) override;
    // Deep copy in a new buffer; throws GpuError (also for a stale value).
    GpuPointer* clone() override;

    // a(args): a new GPU matrix, or null when the indices are not accepted
    // (more than two, a kind the type does not take) or a position is below 1.
    // Invalid indices and device failures leave as ast::InternalError.
    types::InternalType* extract(types::typed_list* args) override;
    // a(args) = source, in place; answers this value, or null when the
    // indices or the source are not accepted. Widens this value to complex
    // when complex data go in. Errors as for extract.
    types::InternalType* insert(types::typed_list* args, types::InternalType* source) override;
    // Gather into a new matrix shaped like positions; null when a position is
    // outside 1 .. getSize() after truncation. Throws GpuError.
    GpuPointer* extract(GpuPointer* positions) override;
    // Scatter data (one element repeated when isScalar) into positions; the
    // kernel's flag: 0, or -1 when a position was invalid. Throws GpuError.
    int insert(GpuPointer* data, GpuPointer* positions, int isScalar) override;

    void initMatrix(double value) override;
    void setRows(int rows) override;
    void setCols(int cols) override;
    int getSizeOfElem() override;
    void getData(double* re) override;
    void getData(double* re, double* im) override;
    double* getGpuPtr() override;
    int getRows() override;
    int getCols() override;
    int getDims() override;
    int* getDimsArray() override;
    int getSize() override;
    bool isGpuComplex() override;
    GpuType getGpuType() override;

    // True when the buffer was allocated in a GPU context that has since
    // been released: its device memory went with that context, so the value
    // must not be used any more (deleting it is safe and touches nothing).
    bool isStale() const;
    // Records a new shape of any number of dimensions with the same element
    // count; like setRows/setCols it never touches the device data.
    void setShape(int dims, const int* dimsArray);

private:
    // The 1-based linear positions (a new real matrix) addressed by one index
    // (s x 1) or two (m x n); null when one of two indices is below 1 after
    // truncation. whole[p] marks an index of the call's own known to hold
    // whole positions only (it needs no truncation). Throws for positions
    // beyond the extents.
    GpuPointer* computeArgs(std::vector<PointerCuda*> args, const bool* whole);
    // Deletes the entries flagged as temporaries of the call, then empties args.
    void deleteArgs(std::vector<PointerCuda*>& args, bool* temporaries);
    // Throws GpuError for a value whose context has been released.
    void requireLive() const;
    void recomputeSize();
    void allocate(const double* hostData);

    // Held in the value itself: one allocation less per matrix.
    std::optional<CudaMatrix> matrix;
    int status = 0;
};

// The factories: null when CUDA is not the selected back end, else a new
// PointerCuda made by the matching constructor.
GpuPointer* createGpuPointer(int rows, int cols, bool complex);
GpuPointer* createGpuPointer(int dims, int* dimsArray, bool complex);
GpuPointer* createGpuPointer(double* re, int rows, int cols);
GpuPointer* createGpuPointer(double* re, int dims, int* dimsArray);
GpuPointer* createGpuPointer(double* re, double* im, int rows, int cols);
GpuPointer* createGpuPointer(double* re, double* im, int dims, int* dimsArray);

#endif
