// Numbers as text, independent of the process locale: always '.' as the
// decimal separator, the digits printf gives in the "C" locale.
#ifndef ZELVAN_HOST_NUMBER_TEXT_HXX
#define ZELVAN_HOST_NUMBER_TEXT_HXX

#include <string>

namespace orvane {
namespace numtext {

// printf's %.<precision>f, %.<precision>e and %.<precision>g ("inf", "-inf",
// "nan", "-nan" for non-finite values).
std::string fixed(double value, int precision);
std::string scientific(double value, int precision);
std::string general(double value, int precision);
// The shortest text that reads back as the same double ("0.1", "1e+20").
std::string shortest(double value);

}  // namespace numtext
}  // namespace orvane

#endif
