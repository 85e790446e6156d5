// How a display of a large value reaches its reader while it is made, and how
// it can be ended early. A matrix of millions of elements takes seconds to
// format and its text runs to hundreds of megabytes: the reader takes it in
// pieces, row by row, and may stop it between rows.
#ifndef ZELVAN_HOST_DISPLAY_OUTPUT_HXX
#define ZELVAN_HOST_DISPLAY_OUTPUT_HXX

#include <cstddef>
#include <exception>
#include <functional>
#include <sstream>
#include <string>

namespace orvane {
namespace display {

// Says whether a display under way should end now. Asked between rows and
// every few thousand elements while elements are formatted.
using DisplayStop = std::function<bool()>;

// Installs the stop test for every display and returns the previous one; an
// empty one never stops.
DisplayStop setDisplayStop(DisplayStop stop);

// Thrown out of toString by a display that the stop test ended; what it wrote
// so far stays in its stream (or went to the pieces' sink).
class DisplayStopped : public std::exception {
public:
    const char* what() const noexcept override { return "display stopped"; }
};

using DisplaySink = std::function<void(const std::wstring& piece)>;

// While it lives, a display written into target hands its text to sink as
// soon as at least pieceSize characters have gathered (at the end of a row)
// and empties target, so that the whole text is never held at once.
// finish() hands over what remains. Scopes nest; the innermost one counts.
class DisplayPieces {
public:
    static constexpr std::size_t kDefaultPieceSize = std::size_t(1) << 16;

    DisplayPieces(std::wostringstream& target, DisplaySink sink, std::size_t pieceSize = kDefaultPieceSize);
    ~DisplayPieces();
    DisplayPieces(const DisplayPieces&) = delete;
    DisplayPieces& operator=(const DisplayPieces&) = delete;

    // Hands what target holds to the sink, if anything.
    void finish();

private:
    friend void passPieces(std::wostringstream& ostr);

    std::wostringstream& m_target;
    DisplaySink m_sink;
    std::size_t m_pieceSize;
    DisplayPieces* m_outer;
};

// For the displays themselves: passes ostr's text on when a DisplayPieces
// scope wants it, then throws DisplayStopped when the stop test says so.
void passPieces(std::wostringstream& ostr);
// Throws DisplayStopped when the stop test says so.
void checkDisplayStop();

}  // namespace display
}  // namespace orvane

#endif
