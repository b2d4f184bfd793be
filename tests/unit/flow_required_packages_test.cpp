/*
 * Checks the text helpers for the list of required packages: the rewrite that turns one "m " or "o
 * " per line into "- ", the mandatory test that looks only at the text's first character, and the
 * emptiness test, which depends on the locale's idea of a letter.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>

#include "flow/required_packages.h"

namespace {

// Traced from the cases: in each line, the first m or o that has a blank right after it becomes
// "-", so "mm a" gives "m- a" and later matches stay. Upper case and a letter at the end of a line
// are left alone, and a null message returns 1 while all the others return 0.
TEST(PrepareOutputMessage, MarksTheFirstListEntryOfEveryLine)
{
    const std::pair<const char*, const char*> cases[] = {
        {"m libfoo\nm libbar\n", "- libfoo\n- libbar\n"},
        {"o opt\n", "- opt\n"},
        {" m indented\n", " - indented\n"},  // the blank before stays
        {"xm a\n", "x- a\n"},                // wherever in the line it stands
        {"m a m b\n", "- a m b\n"},          // one change per line
        {"mm a\n", "m- a\n"},
        {"m\nm", "m\nm"},  // no space behind
        {"o", "o"},
        {"m \n\no x", "- \n\n- x"},
        {"", ""},
        {"M a\nn b\n", "M a\nn b\n"},
    };
    for (auto [in, out] : cases) {
        std::string msg = in;
        EXPECT_EQ(prepare_output_message(&msg), 0) << in;
        EXPECT_EQ(msg, out) << in;
    }
    EXPECT_EQ(prepare_output_message(nullptr), 1);
}

// Only the first character of the whole text counts, so an m on a later line or after a blank does
// not, and both an empty text and nullopt give 0.
TEST(CheckList, MandatoryOnlyWhenTheVeryFirstCharacterIsM)
{
    const std::pair<std::optional<std::string>, int> cases[] = {
        {"m libfoo\no libbar\n", 1}, {"o libbar\nm libfoo\n", 0}, {" m libfoo\n", 0}, {"m", 1}, {"M x", 0}, {"", 0},
        {std::nullopt, 0},
    };
    for (const auto& [list, mandatory] : cases)
        EXPECT_EQ(check_list_for_mandatory_packages(list), mandatory) << list.value_or("(none)");
}

TEST(CheckList, EmptyWithoutAnyLetterOrDigit)
{
    // The letter test follows the locale, so it is pinned to C, where the two UTF-8 bytes of an
    // accented letter are not letters and that list counts as empty.
    std::setlocale(LC_ALL, "C");
    const std::pair<std::optional<std::string>, int> cases[] = {
        {std::nullopt, 1}, {"", 1},     {"\n\n  \t\n", 1}, {"- : / .\n", 1},
        {"\n\n7\n", 0},    {"  x ", 0}, {"m libfoo\n", 0}, {"\xc3\xa9\n", 1},  // not a letter in "C"
    };
    for (const auto& [list, empty] : cases)
        EXPECT_EQ(check_list_empty(list), empty) << list.value_or("(none)");
}

}  // namespace
