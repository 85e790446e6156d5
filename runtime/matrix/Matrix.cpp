#include "gpu_matrix.hxx"

#include <cstdint>
#include <memory>

#include "GpuError.hxx"
#include "checkGpuStatus.hxx"
#include "gpu_runtime.hxx"

using CudaMatrix = Matrix<ModeDefinition<0>, double>;

CudaMatrix::Matrix(int count, const double* hostData) : count(count), generation(gpuContextGeneration())
{
    checkGpuStatus(cuMemAlloc(&address, bytes()), GPU_STATUS_CUDA);
    if (hostData != nullptr) {
        const CUresult status = cuMemcpyHtoD(address, hostData, bytes());
        if (status != CUDA_SUCCESS) {
            // The destructor does not run for an abandoned construction.
            cuMemFree(address);
            address = 0;
            checkGpuStatus(status, GPU_STATUS_CUDA);
        }
    }
}

CudaMatrix::~Matrix()
{
    if (address != 0 && !isStale()) {
        try {
            checkGpuStatus(cuMemFree(address), GPU_STATUS_CUDA);
        } catch (const GpuError&) {
            // A destructor must not throw; the block is lost to the driver anyway.
        }
    }
}

void CudaMatrix::setPtr(CUdeviceptr newAddress)
{
    // Own the new block first, so that it is not lost when the release fails.
    const CUdeviceptr old = address;
    const bool oldIsStale = isStale();
    address = newAddress;
    generation = gpuContextGeneration();
    if (old != 0 && !oldIsStale) {
        checkGpuStatus(cuMemFree(old), GPU_STATUS_CUDA);
    }
}

void CudaMatrix::setPtr(CUdeviceptr newAddress, int newCount)
{
    count = newCount;
    setPtr(newAddress);
}

void CudaMatrix::getData(double* hostData) const
{
    checkGpuStatus(cuMemcpyDtoH(hostData, address, bytes()), GPU_STATUS_CUDA);
}

int CudaMatrix::getCount() const
{
    return count;
}

unsigned CudaMatrix::getGeneration() const
{
    return generation;
}

bool CudaMatrix::isStale() const
{
    return generation != gpuContextGeneration();
}

std::size_t CudaMatrix::bytes() const
{
    // Sign-extended count, times eight, in 64 bits.
    return static_cast<std::size_t>(static_cast<std::int64_t>(count) * 8);
}

std::shared_ptr<CudaMatrix> Context<ModeDefinition<0>>::createMatrix(QueueType /*queue*/, int count,
                                                                      const double* hostData)
{
    // Object and reference count in one allocation.
    return std::make_shared<CudaMatrix>(count, hostData);
}
