/* Codes of the keyword options of the interpolations and the bicubic spline,
 * chosen by the gateways and passed unchanged through the runtime to the
 * kernel library. */
#ifndef ZELVAN_INTERP_CODES_H
#define ZELVAN_INTERP_CODES_H

/* What the interpolations do at a point outside the grid. */
enum InterpOutOfRange {
    INTERP_NATURAL = 1,  /* the end cubic (or edge patch) is extended */
    INTERP_PERIODIC = 3, /* the point is brought back into the grid by the period */
    INTERP_BY_ZERO = 7,  /* every output is 0 */
    INTERP_C0 = 8,       /* the nearest end value; the default */
    INTERP_LINEAR = 9,   /* the tangent line at the nearest end (one dimension only) */
    INTERP_BY_NAN = 10   /* every output is NaN */
};

/* How the bicubic spline computes its derivatives at the grid points. */
enum SplineType {
    SPLINE_NOT_A_KNOT = 1, /* the default */
    SPLINE_NATURAL = 2,
    SPLINE_PERIODIC = 4,
    SPLINE_MONOTONE = 5,
    SPLINE_FAST = 6,
    SPLINE_FAST_PERIODIC = 7
};

#endif
