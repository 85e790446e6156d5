// Host references for the interpolation tests: the bicubic coefficients of a
// cell from values and derivatives at its corners (the layout the kernels
// read), and evaluations written another way than the kernels': Hermite basis
// functions instead of nested polynomials.
#ifndef ZELVAN_TESTS_INTERP_REFERENCE_H
#define ZELVAN_TESTS_INTERP_REFERENCE_H

#include <cstddef>
#include <vector>

namespace interp_reference {

// Cubic Hermite basis on [0, h] at u (0 <= u <= h, or beyond for an
// extension): value and derivatives 0..3 of the four functions that carry
// y0, y1 (values at 0 and h) and d0, d1 (slopes there).
struct Basis {
    double v0[4], v1[4], s0[4], s1[4];  // [order]
};

inline Basis hermiteBasis(double u, double h)
{
    const double s = u / h;
    Basis b{};
    // h00 = 2s^3 - 3s^2 + 1, h01 = -2s^3 + 3s^2, h10 = (s^3 - 2s^2 + s) h, h11 = (s^3 - s^2) h.
    b.v0[0] = 2 * s * s * s - 3 * s * s + 1;
    b.v0[1] = (6 * s * s - 6 * s) / h;
    b.v0[2] = (12 * s - 6) / (h * h);
    b.v0[3] = 12 / (h * h * h);
    b.v1[0] = -2 * s * s * s + 3 * s * s;
    b.v1[1] = -b.v0[1];
    b.v1[2] = -b.v0[2];
    b.v1[3] = -b.v0[3];
    b.s0[0] = (s * s * s - 2 * s * s + s) * h;
    b.s0[1] = 3 * s * s - 4 * s + 1;
    b.s0[2] = (6 * s - 4) / h;
    b.s0[3] = 6 / (h * h);
    b.s1[0] = (s * s * s - s * s) * h;
    b.s1[1] = 3 * s * s - 2 * s;
    b.s1[2] = (6 * s - 2) / h;
    b.s1[3] = 6 / (h * h);
    return b;
}

// Derivative `order` (0..3) at t of the cubic of interval i (evaluated at t
// even outside the interval).
inline double hermite(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& d,
                      std::size_t i, double t, int order)
{
    const double h = x[i + 1] - x[i];
    const Basis b = hermiteBasis(t - x[i], h);
    return y[i] * b.v0[order] + y[i + 1] * b.v1[order] + d[i] * b.s0[order] + d[i + 1] * b.s1[order];
}

// Values z, derivatives p = dz/dx, q = dz/dy and r = d2z/dxdy on an nx x ny
// grid, element i + nx * j.
struct GridData {
    std::vector<double> x, y, z, p, q, r;
    int nx() const { return static_cast<int>(x.size()); }
    int ny() const { return static_cast<int>(y.size()); }
    std::size_t at(int i, int j) const { return static_cast<std::size_t>(i + nx() * j); }
};

// 16 coefficients per cell, cell (i, j) at 16 * (i + j * (nx - 1)); c[a + 4b]
// multiplies dx^a dy^b. The unique bicubic with the given corner data.
inline std::vector<double> bicubicCoefficients(const GridData& g)
{
    const int nx = g.nx();
    const int ny = g.ny();
    std::vector<double> coef(static_cast<std::size_t>(16) * (nx - 1) * (ny - 1));
    for (int j = 0; j + 1 < ny; ++j) {
        for (int i = 0; i + 1 < nx; ++i) {
            const std::size_t k00 = g.at(i, j), k10 = g.at(i + 1, j), k01 = g.at(i, j + 1), k11 = g.at(i + 1, j + 1);
            const double z00 = g.z[k00], z10 = g.z[k10], z01 = g.z[k01], z11 = g.z[k11];
            const double p00 = g.p[k00], p10 = g.p[k10], p01 = g.p[k01], p11 = g.p[k11];
            const double q00 = g.q[k00], q10 = g.q[k10], q01 = g.q[k01], q11 = g.q[k11];
            const double r00 = g.r[k00], r10 = g.r[k10], r01 = g.r[k01], r11 = g.r[k11];
            const double u = 1 / (g.x[i + 1] - g.x[i]);
            const double v = 1 / (g.y[j + 1] - g.y[j]);
            double* c = &coef[static_cast<std::size_t>(16) * (i + j * (nx - 1))];
            c[0] = z00;
            c[1] = p00;
            c[4] = q00;
            c[5] = r00;
            const double sx = (z10 - z00) * u;
            c[2] = (3 * sx - 2 * p00 - p10) * u;
            c[3] = (p10 + p00 - 2 * sx) * u * u;
            const double sy = (z01 - z00) * v;
            c[8] = (3 * sy - 2 * q00 - q01) * v;
            c[12] = (q01 + q00 - 2 * sy) * v * v;
            const double tx = (q10 - q00) * u;
            c[6] = (3 * tx - 2 * r00 - r10) * u;
            c[7] = (r10 + r00 - 2 * tx) * u * u;
            const double ty = (p01 - p00) * v;
            c[9] = (3 * ty - 2 * r00 - r01) * v;
            c[13] = (r01 + r00 - 2 * ty) * v * v;
            const double e1 = (z11 + z00 - z10 - z01) * u * u * v * v - (p01 - p00) * u * v * v -
                              (q10 - q00) * u * u * v + r00 * u * v;
            const double e2 = (p11 + p00 - p10 - p01) * u * v * v - (r10 - r00) * u * v;
            const double e3 = (q11 + q00 - q10 - q01) * u * u * v - (r01 - r00) * u * v;
            const double e4 = (r11 + r00 - r10 - r01) * u * v;
            c[10] = 9 * e1 - 3 * e2 - 3 * e3 + e4;
            c[14] = (-6 * e1 + 2 * e2 + 3 * e3 - e4) * v;
            c[11] = (-6 * e1 + 3 * e2 + 2 * e3 - e4) * u;
            c[15] = (4 * e1 - 2 * e2 - 2 * e3 + e4) * u * v;
        }
    }
    return coef;
}

// Derivative (ox, oy) (each 0..2) at (s, t) of the tensor Hermite patch of
// cell (i, j), from the corner data directly.
inline double bicubicHermite(const GridData& g, int i, int j, double s, double t, int ox, int oy)
{
    const Basis bx = hermiteBasis(s - g.x[i], g.x[i + 1] - g.x[i]);
    const Basis by = hermiteBasis(t - g.y[j], g.y[j + 1] - g.y[j]);
    double sum = 0;
    for (int a = 0; a < 2; ++a) {
        for (int b = 0; b < 2; ++b) {
            const std::size_t k = g.at(i + a, j + b);
            const double vx = a == 0 ? bx.v0[ox] : bx.v1[ox];
            const double sx = a == 0 ? bx.s0[ox] : bx.s1[ox];
            const double vy = b == 0 ? by.v0[oy] : by.v1[oy];
            const double sy = b == 0 ? by.s0[oy] : by.s1[oy];
            sum += g.z[k] * vx * vy + g.p[k] * sx * vy + g.q[k] * vx * sy + g.r[k] * sx * sy;
        }
    }
    return sum;
}

}  // namespace interp_reference

#endif
