// The one header through which the toolbox reaches the CUDA platform (driver,
// runtime, legacy cuBLAS, cuFFT): the simulated device by default, the real
// toolkit in the CUDA build.
#ifndef ZELVAN_DEVICE_API_H
#define ZELVAN_DEVICE_API_H

#ifdef ZELVAN_REAL_CUDA
#include <cuda.h>
#include <cuda_runtime.h>
#include <cublas.h>
#include <cufft.h>
#include "cuda_compat.h"
#else
#include "simdevice/cuda_driver.h"
#include "simdevice/cuda_runtime.h"
#include "simdevice/cublas.h"
#include "simdevice/cufft.h"
#endif

#endif
