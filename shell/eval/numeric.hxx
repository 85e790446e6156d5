// Numeric views of host values and constructors of results, shared by the
// operators, indexing and builtins.
#ifndef ZELVAN_SHELL_NUMERIC_HXX
#define ZELVAN_SHELL_NUMERIC_HXX

#include <string>
#include <vector>

#include "orvane_host.hxx"

namespace zelvan::num {

using Dims = std::vector<int>;

// A Double, Bool or integer value seen as double data (bool and integer
// values are converted into the view's own buffers).
struct View {
    Dims dims;
    int size = 0;
    bool complex = false;
    const double* re = nullptr;
    const double* im = nullptr;
    bool isBool = false;
    bool isInt = false;
    types::InternalType::OrvaneType intType = types::InternalType::OrvaneDouble;
    std::vector<double> ownRe;
    std::vector<double> ownIm;
    double scalarRe = 0;
    double scalarIm = 0;

    bool isScalar() const { return size == 1; }
    double imAt(int i) const { return im ? im[i] : 0.0; }
};

bool isNumeric(types::InternalType* v);
// Throws ShellError(message) when v is not numeric.
View view(types::InternalType* v, const std::string& message);
View scalarView(double re, double im = 0.0);

Dims dimsOf(types::InternalType* v);
// Element count; an error when it does not fit an int.
int sizeOf(const Dims& dims);
// a * b for extents, an error when the product does not fit an int.
int extentProduct(long long a, long long b);
// "2x3", "2x3x4".
std::string dimsText(const Dims& dims);

types::Double* newDouble(const Dims& dims, bool complex);
// Empty 0 x 0 matrix.
types::Double* emptyDouble();
// Drops an imaginary part that is zero everywhere.
void simplifyComplex(types::Double* d);

// New integer matrix of the given type with elements converted from doubles.
types::InternalType* newInt(types::InternalType::OrvaneType type, const Dims& dims, const double* data);
bool isIntType(types::InternalType::OrvaneType type);
// Element i of any integer matrix as a double.
double intElement(types::InternalType* v, int i);

// New empty value of the same kind as v (Double, Bool, String, integer) with dims.
types::InternalType* newLike(types::InternalType* v, const Dims& dims, bool complex);

// A real scalar argument; throws ShellError(message) otherwise.
double realScalar(types::InternalType* v, const std::string& message);

std::string typeName(types::InternalType* v);

}  // namespace zelvan::num

#endif
