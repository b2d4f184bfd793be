// The auxiliary pieces of the dialog layer that need no terminal: the
// password filter, the layout of the compact button bar, and the line
// prompt on the standard streams.
#include <climits>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <newt.h>
#include <stdio_ext.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/log.h"
#include "exec/file_operations.h"
#include "test_support.h"
#include "tui/compact_button_bar.h"
#include "tui/line_prompt.h"
#include "tui/proxy_dialogs.h"

namespace {

// --- passwdfilter -------------------------------------------------------------------

TEST(Passwdfilter, StoresPrintableCharactersUpTo31AndShowsAsterisks)
{
    // stored_at is the one buffer index expected to receive ch.
    struct Case {
        const char* name;
        int ch;
        int cursor;
        int returned;
        int stored_at;  // -1: the buffer stays as it was
    };
    // Cursor 30 is the last place that is stored. At 31 and beyond the filter returns 0 and writes
    // nothing. Control keys, delete, cursor keys and bytes above 127 come back unchanged and are
    // not stored.
    const std::vector<Case> cases = {
        {"a letter at the start", 'a', 0, '*', 0},
        {"a blank", ' ', 5, '*', 5},
        {"a tilde at the last place", '~', 30, '*', 30},
        {"a letter beyond the last place", 'a', 31, 0, -1},
        {"far beyond", 'b', 200, 0, -1},
        {"a control key", '\t', 0, '\t', -1},
        {"delete", 127, 3, 127, -1},
        {"a cursor key", NEWT_KEY_LEFT, 3, NEWT_KEY_LEFT, -1},
        {"a byte above ASCII", 0xe9, 3, 0xe9, -1},
    };
    for (const Case& c : cases) {
        char buffer[40];
        // Filling all 40 bytes with '.' makes any stray write visible, including writes past index
        // 31.
        std::memset(buffer, '.', sizeof buffer);
        EXPECT_EQ(passwdfilter(nullptr, buffer, c.ch, c.cursor), c.returned) << c.name;
        for (int i = 0; i < static_cast<int>(sizeof buffer); ++i)
            EXPECT_EQ(buffer[i], i == c.stored_at ? static_cast<char>(c.ch) : '.') << c.name << " at " << i;
    }
}

// --- newtCompactButtonBar --------------------------------------------------------------

struct Laid {
    int width = 0;
    int height = 0;
    std::vector<int> lefts;
    std::vector<int> widths;
};

// Lays the bar out at column 0 and reads where its buttons stand.
Laid lay_out(newtGrid grid, const std::vector<newtComponent>& buttons)
{
    Laid laid;
    newtGridGetSize(grid, &laid.width, &laid.height);
    // Placing the grid at column 0 makes the component positions absolute columns.
    newtGridPlace(grid, 0, 0);
    for (newtComponent b : buttons) {
        int left = 0, top = 0, w = 0, h = 0;
        newtComponentGetPosition(b, &left, &top);
        newtComponentGetSize(b, &w, &h);
        laid.lefts.push_back(left);
        laid.widths.push_back(w);
    }
    // Positions and sizes are copied out before the grid and buttons are freed, so the result
    // holds only numbers.
    newtGridFree(grid, 1);
    for (newtComponent b : buttons)
        newtComponentDestroy(b);
    return laid;
}

TEST(CompactButtonBar, OneButton)
{
    newtComponent only = nullptr;
    newtGrid grid = newtCompactButtonBar("Only", &only, nullptr);
    Laid laid = lay_out(grid, {only});
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(laid.height, 1);
    // A single button starts at column 1, after one blank column, so the bar is one column wider
    // than the button.
    EXPECT_EQ(laid.lefts, std::vector<int>{1});
    EXPECT_EQ(laid.width, 1 + laid.widths[0]);
}

TEST(CompactButtonBar, FortyNineButtonsSideBySideAndNoMore)
{
    ScopedLog log;
    std::vector<std::string> labels;
    // Appended in place: `"b" + ...` trips GCC 12's -Wrestrict at -O3.
    for (int i = 0; i < 51; ++i)
        labels.push_back(std::string("b").append(std::to_string(i)));
    // Slots are seeded with a non-null sentinel, so the test can see that the bar wrote null into
    // slots 49 and 50.
    std::vector<newtComponent> comps(51, reinterpret_cast<newtComponent>(1));
    // The variable list is spelled out: 51 labels and a null one.
#define PAIR(i) labels[i].c_str(), &comps[i]
    newtGrid grid = newtCompactButtonBar(
        PAIR(0), PAIR(1), PAIR(2), PAIR(3), PAIR(4), PAIR(5), PAIR(6), PAIR(7), PAIR(8), PAIR(9), PAIR(10), PAIR(11),
        PAIR(12), PAIR(13), PAIR(14), PAIR(15), PAIR(16), PAIR(17), PAIR(18), PAIR(19), PAIR(20), PAIR(21), PAIR(22),
        PAIR(23), PAIR(24), PAIR(25), PAIR(26), PAIR(27), PAIR(28), PAIR(29), PAIR(30), PAIR(31), PAIR(32), PAIR(33),
        PAIR(34), PAIR(35), PAIR(36), PAIR(37), PAIR(38), PAIR(39), PAIR(40), PAIR(41), PAIR(42), PAIR(43), PAIR(44),
        PAIR(45), PAIR(46), PAIR(47), PAIR(48), PAIR(49), PAIR(50), nullptr);
#undef PAIR
    EXPECT_EQ(comps[49], nullptr);
    EXPECT_EQ(comps[50], nullptr);
    std::vector<newtComponent> made(comps.begin(), comps.begin() + 49);
    Laid laid = lay_out(grid, made);
    // Button i should start at 1 plus the widths of the earlier buttons plus i. For example,
    // widths 4 and 4 give lefts 1 and 6.
    int expected_left = 1;
    for (int i = 0; i < 49; ++i) {
        EXPECT_EQ(laid.lefts[i], expected_left) << "button " << i;
        expected_left += laid.widths[i] + 1;
    }
    // After the loop, expected_left is one column past the last button's right edge, so the bar's
    // width is that minus one.
    EXPECT_EQ(laid.width, expected_left - 1);
    // Two labels are beyond the 49-button limit, so the log must name a count of 2.
    EXPECT_NE(log.text().find("newtCompactButtonBar: 2 buttons beyond 49 left out\n"), std::string::npos) << log.text();
}

// --- read_stdin ---------------------------------------------------------------------------

// Standard input reads `input`, and standard output goes to a file, for the
// fixture's lifetime.
class StdStreams {
public:
    // The input is flushed and rewound so that reads start at its beginning. stdout is flushed
    // before the swap so that earlier output still reaches the real stream.
    explicit StdStreams(const std::string& input) : in_(openTemp()), out_(openTemp())
    {
        std::fputs(input.c_str(), in_.get());
        std::fflush(in_.get());
        std::rewind(in_.get());
        std::fflush(stdout);
        swapfd(0, fileno(in_.get()));
        swapfd(1, fileno(out_.get()));
    }
    ~StdStreams()
    {
        std::fflush(stdout);
        // __fpurge drops input that stdin buffered from the temp file, and clearerr clears its
        // end-of-file state, so later reads after the swap back start clean.
        __fpurge(stdin);
        std::clearerr(stdin);
        swapfd(0, fileno(in_.get()));
        swapfd(1, fileno(out_.get()));
    }
    // What was written to standard output so far.
    std::string output()
    {
        std::fflush(stdout);
        std::string text;
        char block[4096];
        ssize_t n;
        // pread reads from offset text.size() without moving the descriptor's position, so output
        // written later still appends.
        while ((n = ::pread(1, block, sizeof block, static_cast<off_t>(text.size()))) > 0)
            text.append(block, static_cast<std::size_t>(n));
        return text;
    }

private:
    StdioFile in_;
    StdioFile out_;
};

TEST(ReadStdin, ReadsOneLineWithoutItsLineEnd)
{
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::optional<std::string>> reads;
    };
    const std::vector<Case> cases = {
        {"a line", "abc\nnext\n", {"abc", "next", std::nullopt}},
        {"an empty line", "\n", {"", std::nullopt}},
        {"no line end before the input ends", "abc", {"abc", std::nullopt}},
        {"no input at all", "", {std::nullopt}},
        {"a line longer than 4094 characters",
         std::string(5000, 'x') + "\n",
         {std::string(4094, 'x'), std::string(906, 'x'), std::nullopt}},
    };
    for (const Case& c : cases) {
        std::vector<std::optional<std::string>> got;
        std::string prompted;
        {
            // The inner block restores the streams before the EXPECTs, so failure messages reach
            // the real stdout.
            StdStreams streams(c.input);
            for (std::size_t i = 0; i < c.reads.size(); ++i)
                got.push_back(read_stdin("Proxy host: "));
            prompted = streams.output();
        }
        EXPECT_EQ(got, c.reads) << c.name;
        std::string prompts;
        // One prompt is expected per call, including calls that return nullopt.
        for (std::size_t i = 0; i < c.reads.size(); ++i)
            prompts += "Proxy host: ";
        EXPECT_EQ(prompted, prompts) << c.name;
    }
}

}  // namespace
