/* Vector types shared by host code and kernels of the simulated device. */
#ifndef ZELVAN_SIMDEVICE_VECTOR_TYPES_H
#define ZELVAN_SIMDEVICE_VECTOR_TYPES_H

/* Small value types usable from C and C++; a complex number is a double2 with the real part in x
   and the imaginary part in y. */
typedef struct double2 {
    double x;
    double y;
} double2;

typedef double2 cuDoubleComplex;

typedef struct uint3 {
    unsigned int x, y, z;
} uint3;

#ifdef __cplusplus
struct dim3 {
    unsigned int x, y, z;
    /* Omitted extents become 1, so dim3(5) spans 5 x 1 x 1. */
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
};
#else
typedef struct dim3 {
    unsigned int x, y, z;
} dim3;
#endif

static inline double2 make_double2(double x, double y)
{
    double2 v;
    v.x = x;
    v.y = y;
    return v;
}

static inline cuDoubleComplex make_cuDoubleComplex(double re, double im)
{
    return make_double2(re, im);
}

#endif
