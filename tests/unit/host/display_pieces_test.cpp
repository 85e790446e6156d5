/*
 * Checks that a display handed out in pieces, or stopped halfway, still shows the right text. Each
 * parameter builds a value and takes its whole text from a plain stream as the reference. The
 * value is then displayed again with a display::DisplayPieces object on the stream, whose callback
 * collects the rows. One suite expects the joined pieces to equal the reference, the other expects
 * a prefix of it after the stop test says stop. Line width and stop test outlast a test, so the
 * fixtures reset them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display_output.hxx"
#include "orvane_host.hxx"

namespace {

namespace display = orvane::display;

// Values of every kind the displays lay out in rows, each filled from a
// simple sequence so that rows differ.
std::unique_ptr<types::Double> doubles(std::vector<int> dims, bool complex)
{
    auto d = std::make_unique<types::Double>(static_cast<int>(dims.size()), dims.data(), complex);
    for (int i = 0; i < d->getSize(); ++i) {
        // Runs from -2.5 to 16 * 0.37 - 2.5 = 3.42, so rows mix signs and fractions.
        d->get()[i] = (i % 17) * 0.37 - 2.5;
        if (complex) {
            d->getImg()[i] = (i % 5) - 1.25;
        }
    }
    return d;
}

std::unique_ptr<types::InternalType> bools(int rows, int cols)
{
    auto b = std::make_unique<types::Bool>(rows, cols);
    for (int i = 0; i < b->getSize(); ++i) {
        b->set(i, i % 3 == 0);
    }
    return b;
}

std::unique_ptr<types::InternalType> ints(std::vector<int> dims)
{
    auto v = std::make_unique<types::Int32>(static_cast<int>(dims.size()), dims.data());
    for (int i = 0; i < v->getSize(); ++i) {
        // Scatters the values over -1000 to 1000, so cell widths vary: i = 1 gives 7919 % 2001 -
        // 1000 = 916.
        v->set(i, (i * 7919) % 2001 - 1000);
    }
    return v;
}

std::unique_ptr<types::InternalType> strings(int rows, int cols)
{
    auto s = std::make_unique<types::String>(rows, cols);
    for (int i = 0; i < s->getSize(); ++i) {
        // One to four copies of a letter: i = 5 gives "ff". The temporary string lives until set
        // has returned, which keeps the c_str() pointer valid for the call.
        s->set(i, std::string(static_cast<size_t>(i % 4 + 1), static_cast<char>('a' + i % 26)).c_str());
    }
    return s;
}

struct Shape {
    const char* what;
    std::function<std::unique_ptr<types::InternalType>()> make;
    int lineWidth = display::kDefaultLineWidth;
};

// GoogleTest finds this overload by argument-dependent lookup and names the parameter with it
// instead of dumping its bytes.
void PrintTo(const Shape& s, std::ostream* os)
{
    *os << s.what;
}

// The narrow widths force column groups. The empty value and the scalar give a single line, for
// which the test below demands neither a stop question nor several pieces.
const Shape kShapes[] = {
    {"real matrix", [] { return doubles({40, 5}, false); }},
    {"complex matrix", [] { return doubles({30, 3}, true); }},
    {"wide matrix in column groups", [] { return doubles({12, 30}, false); }, 40},
    {"complex in column groups", [] { return doubles({6, 9}, true); }, 50},
    {"n-d pages", [] { return doubles({5, 4, 3, 2}, false); }},
    {"n-d pages in column groups", [] { return doubles({3, 12, 2}, false); }, 30},
    {"empty", [] { return doubles({0, 3}, false); }},
    {"scalar", [] { return doubles({1, 1}, false); }},
    {"bool matrix", [] { return bools(20, 45); }},
    {"int n-d", [] { return ints({6, 25, 2}); }},
    {"string matrix", [] { return strings(15, 30); }},
};

std::wstring fullText(types::InternalType& value)
{
    std::wostringstream ostr;
    EXPECT_TRUE(value.toString(ostr));
    return ostr.str();
}

class DisplayPieces : public ::testing::TestWithParam<Shape> {
protected:
    // Set before the body runs, because the reference text and the pieces must be laid out for the
    // same width.
    void SetUp() override { display::setLineWidth(GetParam().lineWidth); }
    void TearDown() override
    {
        // The counting stop test refers to a variable of the finished test body, so it must go
        // before anything else is displayed.
        display::setDisplayStop({});
        display::setLineWidth(display::kDefaultLineWidth);
    }
};

TEST_P(DisplayPieces, JoinedEqualTheWholeText)
{
    std::unique_ptr<types::InternalType> value = GetParam().make();
    const std::wstring whole = fullText(*value);
    // Goes into the bound on a piece below: with width 40 and piece size 1 a piece may have at
    // most 1 + 4 * 41 = 165 characters, the extra one per line being its newline.
    const size_t width = static_cast<size_t>(GetParam().lineWidth);
    // Size 1 is reached by any row, so rows go out singly; 200 lets short rows gather first.
    for (size_t pieceSize : {size_t(1), size_t(200)}) {
        int asked = 0;
        display::setDisplayStop([&asked] {
            ++asked;
            return false;
        });
        std::vector<std::wstring> pieces;
        std::wostringstream ostr;
        {
            display::DisplayPieces scope(ostr, [&pieces](const std::wstring& piece) { pieces.push_back(piece); },
                                         pieceSize);
            ASSERT_TRUE(value->toString(ostr));
            // Hands over the rows still gathered below the piece size; without it the joined text
            // could lack its end.
            scope.finish();
        }
        EXPECT_TRUE(ostr.str().empty()) << "finish leaves nothing behind";
        std::wstring joined;
        for (const std::wstring& piece : pieces) {
            EXPECT_FALSE(piece.empty());
            EXPECT_EQ(piece.back(), L'\n') << "pieces end at the end of a row";
            // a piece: what had gathered, then a row with the titles before it
            EXPECT_LE(piece.size(), pieceSize + 4 * (width + 1));
            joined += piece;
        }
        EXPECT_EQ(joined, whole) << "piece size " << pieceSize;
        const size_t lines = static_cast<size_t>(std::count(whole.begin(), whole.end(), L'\n'));
        if (lines > 1) {
            EXPECT_GT(asked, 0) << "a display of rows asks whether to stop";
            if (pieceSize == 1) {
                EXPECT_GT(pieces.size(), 1u) << "rows go out one by one";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, DisplayPieces, ::testing::ValuesIn(kShapes));

struct StopCase {
    const char* what;
    std::function<std::unique_ptr<types::InternalType>()> make;
};

void PrintTo(const StopCase& s, std::ostream* os)
{
    *os << s.what;
}

// Large enough that the stop test is asked while cells are made and then
// between many rows.
const StopCase kStopCases[] = {
    {"real", [] { return doubles({120, 100}, false); }},
    {"complex", [] { return doubles({120, 100}, true); }},
    {"n-d", [] { return doubles({60, 50, 4}, false); }},
    {"bool", [] { return bools(120, 100); }},
    {"int", [] { return ints({120, 100}); }},
    {"string", [] { return strings(120, 100); }},
};

class DisplayStop : public ::testing::TestWithParam<StopCase> {
protected:
    // A stop test left behind would also be asked by the displays of later tests.
    void TearDown() override { display::setDisplayStop({}); }
};

TEST_P(DisplayStop, EndsEarlyWithAPrefix)
{
    std::unique_ptr<types::InternalType> value = GetParam().make();
    // Taken while no stop test is installed, since one that says stop would end this display with
    // an exception.
    const std::wstring whole = fullText(*value);
    for (int allowed : {0, 1, 7, 40}) {
        int asked = 0;
        // Says go on allowed times and then stop. With allowed = 1 the first question compares 0
        // >= 1, the second 1 >= 1, and asked ends at 2.
        display::setDisplayStop([&asked, allowed] { return asked++ >= allowed; });
        std::wstring shown;
        std::wostringstream ostr;
        {
            display::DisplayPieces scope(ostr, [&shown](const std::wstring& piece) { shown += piece; }, 1);
            EXPECT_THROW(value->toString(ostr), display::DisplayStopped) << "after " << allowed;
        }
        // The exception skips finish(), so text still in the stream is added to what the callback
        // received before the comparison.
        shown += ostr.str();
        EXPECT_EQ(asked, allowed + 1) << "not asked again once it said stop";
        EXPECT_LT(shown.size(), whole.size());
        EXPECT_EQ(whole.compare(0, shown.size(), shown), 0) << "a prefix of the whole text, after " << allowed;
        // With fewer questions allowed the stop may come while cells are still being made, before
        // any row is out, so only 40 must show something.
        if (allowed == 40) {
            EXPECT_FALSE(shown.empty()) << "rows shown before the stop";
        }
        if (!shown.empty()) {
            EXPECT_EQ(shown.back(), L'\n') << "stopped between rows";
        }
    }
    // and a stop test that never says stop leaves the text whole
    display::setDisplayStop([] { return false; });
    // Also shows that the displays cut short above left the value itself intact.
    EXPECT_EQ(fullText(*value), whole);
}

INSTANTIATE_TEST_SUITE_P(Values, DisplayStop, ::testing::ValuesIn(kStopCases));

}  // namespace
