// Texts on their way to the terminal: UTF-8 checks, licence files in UTF-8
// or Latin-1, and the conversion to the locale's character set.
#include <clocale>
#include <gtest/gtest.h>

#include "base/charset.h"

namespace {

// Runs the test body under `locale` and puts the C locale back after it.
class InLocale {
public:
    explicit InLocale(const char* locale) { ok_ = std::setlocale(LC_ALL, locale) != nullptr; }
    ~InLocale() { std::setlocale(LC_ALL, "C"); }
    bool ok() const { return ok_; }

private:
    bool ok_;
};

TEST(IsUtf8, AcceptsWellFormedTextAndRejectsTheRest)
{
    struct Case {
        const char* bytes;
        bool valid;
    };
    const Case cases[] = {
        {"plain ASCII", true},
        {"Copyright \xC2\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D \xF0\x9F\x98\x80", true},
        {"Lizenz f\xFCr", false},     // Latin-1
        {"cut \xE2\x80", false},      // a sequence cut short at the end
        {"\xC0\xAF", false},          // overlong "/"
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\x80 lone continuation", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(FileTextToUtf8, KeepsUtf8AndReadsAnythingElseAsLatin1)
{
    EXPECT_EQ(file_text_to_utf8("Copyright \xC2\xA9 2024"), "Copyright \xC2\xA9 2024");
    EXPECT_EQ(file_text_to_utf8("Copyright \xA9 f\xFCr alle"), "Copyright \xC2\xA9 f\xC3\xBCr alle");
    // One stray byte makes the whole file Latin-1, the UTF-8 pairs included.
    EXPECT_EQ(file_text_to_utf8("\xC3\xA4 and \xFF"), "\xC3\x83\xC2\xA4 and \xC3\xBF");
}

TEST(ForDisplay, Utf8LocaleKeepsTheTextAndReplacesInvalidBytes)
{
    InLocale loc("C.UTF-8");
    ASSERT_TRUE(loc.ok());
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x80\xA6",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x80\xA6"},
        // Each invalid byte stands for itself; what follows it stays.
        {"before \xFF\xFE after", "before \xEF\xBF\xBD\xEF\xBF\xBD after"},
        {"cut \xE2\x80", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"one\r\ntwo\r\n", "one\ntwo\n"},
        {"lone\rCR", "lone\rCR"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(for_display(c.in), c.out) << c.in;
}

TEST(ForDisplay, AsciiLocaleTransliteratesAndNeverDropsTheRest)
{
    InLocale loc("C");
    ASSERT_TRUE(loc.ok());
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"Copyright \xC2\xA9 2024 \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\xA6", "Copyright (C) 2024 \"quoted\" ..."},
        {"Stra\xC3\x9F"
         "e",
         "Strasse"},
        {"bad \xFF byte, then the rest", "bad ? byte, then the rest"},
        {"emoji \xF0\x9F\x98\x80 end", "emoji ? end"},
        {"a\r\nb", "a\nb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(for_display(c.in), c.out) << c.in;
}

TEST(DisplayWidth, CountsColumnsNotBytes)
{
    {
        InLocale loc("C.UTF-8");
        ASSERT_TRUE(loc.ok());
        EXPECT_EQ(display_width("Gr\xC3\xBC\xC3\x9F"
                                "e \xE2\x80\xA6"),
                  7);
        EXPECT_EQ(display_width("\xE4\xB8\xAD"), 2);  // a wide character
    }
    InLocale loc("C");
    EXPECT_EQ(display_width("plain"), 5);
}

}  // namespace
