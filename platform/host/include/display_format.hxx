// Settings shared by the displays of every host value (and of the values
// that display through them): the number format and the line width.
#ifndef ZELVAN_HOST_DISPLAY_FORMAT_HXX
#define ZELVAN_HOST_DISPLAY_FORMAT_HXX

namespace orvane {
namespace display {

// Significant digits of the short format (the default) and the long one.
constexpr int kShortDigits = 5;
constexpr int kLongDigits = 16;
// Width a display splits wide matrices to when no terminal says otherwise.
constexpr int kDefaultLineWidth = 80;

void setLongFormat(bool on);
bool longFormat();
// 5 or 16.
int significantDigits();
// Columns of the output; values below 20 count as 20.
void setLineWidth(int columns);
int lineWidth();

}  // namespace display
}  // namespace orvane

#endif
