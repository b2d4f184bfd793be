// The lines of a long text in a box of a given width: what is kept as the
// file has it, what is joined and wrapped again, and what is broken.
#include <clocale>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tui/scroll_text.h"

namespace {

using Lines = std::vector<std::string>;

// Each case states the lines wrapped_lines should return: lines that fit stay as the file has
// them, a hand-wrapped paragraph is joined and wrapped again, and list items, indented lines and
// lines over 80 columns each start a paragraph.
TEST(WrappedLines, KeepsWhatFitsAndWrapsWhatDoesNot)
{
    struct Case {
        const char* name;
        std::string text;
        int columns;
        Lines lines;
    };
    // Ninety columns is over 80, so this line stands alone; at 40 columns it splits into 40, 40
    // and 10.
    const std::string long_line(90, 'x');
    const Case cases[] = {
        {"lines that fit stay", "TITLE\n\nshort line\nanother one\n", 20, {"TITLE", "", "short line", "another one"}},
        {"no final line end", "one\ntwo", 20, {"one", "two"}},
        {"empty text", "", 20, {}},
        {"a hand-wrapped paragraph too wide is joined",
         "aaaa bbbb cccc dddd eeee\nffff gggg\n\nnext",
         20,
         {"aaaa bbbb cccc dddd", "eeee ffff gggg", "", "next"}},
        {"list items stay apart",
         "- one two three four five\n- six\n1. seven\n(a) eight",
         20,
         {"- one two three four", "five", "- six", "1. seven", "(a) eight"}},
        {"an indented line starts a paragraph",
         "first line of it is long\n    indented text that goes on\n",
         20,
         {"first line of it is", "long", "    indented text", "that goes on"}},
        {"a line longer than 80 columns is a paragraph alone",
         long_line + "\nnext",
         40,
         {long_line.substr(0, 40), long_line.substr(40, 40), long_line.substr(80), "next"}},
        {"a word wider than the box is broken", "0123456789012345678901234", 10, {"0123456789", "0123456789", "01234"}},
        {"tabs to the next stop of 8", "a\tb", 20, {"a       b"}},
        {"no width still moves on", "ab", 0, {"a", "b"}},
    };
    // The case name goes into the failure message, so a failing row can be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(wrapped_lines(c.text, c.columns), c.lines) << c.name;
}

TEST(WrappedLines, CountsCharactersNotBytesInUtf8)
{
    // Wrapping counts characters only under a UTF-8 locale; the assertion stops the test if the
    // system lacks one.
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    // "Gebühr für" is ten characters but twelve bytes, so it fills a ten-column line exactly;
    // counted by bytes it would not fit.
    EXPECT_EQ(wrapped_lines("Geb\xC3\xBChr f\xC3\xBCr Lizenz \xC3\xBC"
                            "ber alles",
                            10),
              (Lines{"Geb\xC3\xBChr f\xC3\xBCr", "Lizenz",
                     "\xC3\xBC"
                     "ber alles"}));
    // Restores the C locale so later tests do not run under UTF-8.
    std::setlocale(LC_ALL, "C");
}

}  // namespace
