# The CUDA variant: the toolbox built against the real CUDA toolkit instead of
# the simulated device. Included from the top-level CMakeLists.txt before any
# library is added.

# The toolbox was written for compute capability 2.0, which current toolkits
# no longer target; the kernels are compiled for an architecture this nvcc
# supports (override with -DCMAKE_CUDA_ARCHITECTURES=...).
if(NOT DEFINED CMAKE_CUDA_ARCHITECTURES)
  set(CMAKE_CUDA_ARCHITECTURES 75 CACHE STRING "GPU architectures the kernels are compiled for")
endif()
set(CMAKE_CUDA_STANDARD 17)
set(CMAKE_CUDA_STANDARD_REQUIRED ON)
set(CMAKE_CUDA_EXTENSIONS OFF)
# One CUDA runtime in the process: the kernels register with the same cudart
# that the runtime library calls.
set(CMAKE_CUDA_RUNTIME_LIBRARY Shared)
enable_language(CUDA)
find_package(CUDAToolkit REQUIRED)

# nvcc does not take the host compiler's warning and sanitizer options
# directly: hand them to the host compiler for CUDA sources. -Xcompiler splits
# at commas, so -fsanitize=a,b goes over as -fsanitize=a and -fsanitize=b.
get_directory_property(_zelvan_options COMPILE_OPTIONS)
set(_zelvan_cuda_options "")
foreach(_option IN LISTS _zelvan_options)
  list(APPEND _zelvan_cuda_options "$<$<NOT:$<COMPILE_LANGUAGE:CUDA>>:${_option}>")
  set(_values "${_option}")
  set(_prefix "")
  if(_option MATCHES "^(-[^=]+=)(.*,.*)$")
    set(_prefix "${CMAKE_MATCH_1}")
    string(REPLACE "," ";" _values "${CMAKE_MATCH_2}")
  endif()
  foreach(_value IN LISTS _values)
    list(APPEND _zelvan_cuda_options "$<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=${_prefix}${_value}>")
  endforeach()
endforeach()
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_zelvan_cuda_options}")
unset(_zelvan_options)
unset(_zelvan_cuda_options)
unset(_values)
unset(_prefix)

# The platform the toolbox reaches through include/device_api.h.
add_library(zelvan_device INTERFACE)
target_compile_definitions(zelvan_device INTERFACE ZELVAN_REAL_CUDA)
target_include_directories(zelvan_device INTERFACE ${CMAKE_SOURCE_DIR}/platform/cuda)
target_link_libraries(zelvan_device INTERFACE
  CUDA::cudart CUDA::cuda_driver CUDA::cublas CUDA::cufft)

# The test suite and the benchmarks run on the simulated device only.
if(ZELVAN_BUILD_TESTS OR ZELVAN_BUILD_BENCH)
  message(STATUS "ZELVAN_DEVICE=cuda: tests and benchmarks need the simulated device; not built")
endif()
set(ZELVAN_BUILD_TESTS OFF)
set(ZELVAN_BUILD_BENCH OFF)
