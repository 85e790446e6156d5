// The toolbox's exception: a narrow message and the id of the failing CUDA,
// cuBLAS or cuFFT status (999 when there is none).
#ifndef ZELVAN_GPU_ERROR_HXX
#define ZELVAN_GPU_ERROR_HXX

#include <exception>
#include <string>

class GpuError : public std::exception {
public:
    GpuError(std::string message, int id);
    GpuError(const GpuError& other);
    GpuError& operator=(const GpuError& other);
    virtual ~GpuError();

    const char* what() const noexcept override;
    int getId() const;

private:
    int id;
    std::string message;
};

#endif
