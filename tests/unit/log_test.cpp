// The installation log: entry format, time stamps, and silent dropping.
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <regex>

#include "base/log.h"
#include "test_support.h"

namespace {

// Each entry starts with this stamp: a date, "T", the time, a signed four-digit zone offset
// without a colon, then ": ".
const std::string kStamp = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{4}: )";

TEST(WriteLog, EntriesAreStampedAppendedAndKeepTheCallersLineEnds)
{
    ScopedLog log;
    // Leading line ends stay inside this one entry, so only one stamp precedes "\n\nProduct".
    write_log("\n\n%s %s Installer started.\n", "Product", "1.2.3.4");
    write_log("no line end");
    // An empty text still makes an entry: a bare stamp, which is why two stamps sit side by side
    // in the expected text.
    write_log("%s", "");
    write_log("value %d\n", 42);
    std::regex expected(kStamp + "\n\nProduct 1.2.3.4 Installer started.\n" + kStamp + "no line end" + kStamp + kStamp +
                        "value 42\n");
    EXPECT_TRUE(std::regex_match(log.text(), expected)) << log.text();
}

TEST(WriteLogLines, EachLineIsAnEntryOfItsOwn)
{
    ScopedLog log;
    write_log("before\n");
    // Each line gets its own stamp, the empty second line too, while an empty text adds no entry
    // at all.
    write_log_lines("first\n\nthird\n");
    write_log_lines("");
    write_log("after\n");
    std::regex expected(kStamp + "before\n" + kStamp + "first\n" + kStamp + "\n" + kStamp + "third\n" + kStamp +
                        "after\n");
    EXPECT_TRUE(std::regex_match(log.text(), expected)) << log.text();
}

TEST(WriteLog, KeepsWhatWasAlreadyInTheFile)
{
    ScopedLog log;
    // Text written before the first entry survives, so the log is appended to, not truncated.
    write_file(log.path(), "earlier run\n");
    write_log("later\n");
    EXPECT_TRUE(std::regex_match(log.text(), std::regex("earlier run\n" + kStamp + "later\n")));
}

TEST(WriteLog, WithoutAPathNothingHappens)
{
    TempDir dir;
    auto cwd = std::filesystem::current_path();
    // With no path set, the working directory is moved to an empty one, so that a log written
    // there under some default name would show.
    log_path.reset();
    std::filesystem::current_path(dir.path());
    write_log("dropped\n");
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(WriteLog, AnUnwritableLogIsDroppedSilently)
{
    TempDir dir;
    log_path = (dir / "missing" / "install.log").string();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    write_log("dropped\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    log_path.reset();
}

// The stamp's zone offset: a sign and four digits without a colon.
class GetDateZone : public testing::TestWithParam<std::pair<const char*, const char*>> {
protected:
    void TearDown() override
    {
        ::unsetenv("TZ");
        ::tzset();
    }
};

TEST_P(GetDateZone, EndsInTheOffset)
{
    // TZ counts hours west as positive, so "XST-5:30" gives "+0530" and "YST8" gives "-0800".
    auto [zone, offset] = GetParam();
    ::setenv("TZ", zone, 1);
    ::tzset();
    char buf[64];
    get_date(buf, sizeof buf);
    std::string stamp = buf;
    // 24 is the 19 characters of "YYYY-MM-DDTHH:MM:SS" plus the five of the offset.
    ASSERT_EQ(stamp.size(), 24u) << stamp;
    EXPECT_EQ(stamp.substr(19), offset);
    EXPECT_EQ(stamp[10], 'T');
}

INSTANTIATE_TEST_SUITE_P(Zones, GetDateZone,
                         testing::Values(std::pair{"UTC0", "+0000"}, std::pair{"XST-5:30", "+0530"},
                                         std::pair{"YST8", "-0800"}));

}  // namespace
