// Opening the log where other users can write: which links are followed,
// and that nothing is created through a link.
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "base/log.h"
#include "base/safe_open.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Gives the uid of the account named "nobody", or a fixed fallback when no such account exists.
// Either way it is a non-root owner for the links.
uid_t nobody()
{
    const passwd* pw = ::getpwnam("nobody");
    return pw ? pw->pw_uid : 65534;
}

void symlink_owned(const fs::path& target, const fs::path& link, uid_t owner)
{
    fs::create_symlink(target, link);
    // lchown changes the owner of the link itself, not of its target, and a gid of -1 leaves the
    // group unchanged. A failed ASSERT returns only from this helper, not from the scene.
    ASSERT_EQ(::lchown(link.c_str(), owner, static_cast<gid_t>(-1)), 0);
}

// opens expects a valid descriptor, refused expects the refusal flag, and target_after checks
// whether writing went through a link.
struct LinkCase {
    const char* name;
    // Builds the scene in `dir`; the log path is dir/"log".
    std::function<void(const fs::path& dir)> scene;
    bool opens;
    bool refused;
    const char* target_after;  // contents of dir/"target" afterwards; null: absent
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const LinkCase& c, std::ostream* os)
{
    *os << c.name;
}

class OpenAppendSafely : public testing::TestWithParam<LinkCase> {
protected:
    void SetUp() override
    {
        // Giving a link to another uid with lchown needs root, so all of these cases are skipped
        // for other users.
        if (::geteuid() != 0)
            GTEST_SKIP() << "links of another user need root to make";
    }
};

TEST_P(OpenAppendSafely, FollowsOnlyRootsLinksAndCreatesNothingThroughOne)
{
    TempDir dir;
    GetParam().scene(dir.path());
    SafeOpen f = open_append_safely((dir / "log").string());
    EXPECT_EQ(f.refused, GetParam().refused);
    EXPECT_EQ(f.fd >= 0, GetParam().opens);
    if (f.fd >= 0) {
        // Writing "+" shows where the open landed: a target reading "old+" proves the write
        // appended through the link rather than truncating.
        ASSERT_EQ(::write(f.fd, "+", 1), 1);
        ::close(f.fd);
    }
    const char* want = GetParam().target_after;
    // symlink_status does not follow links, so this checks whether dir/target itself exists. When
    // target_after is null, nothing may have been created through a dangling link.
    EXPECT_EQ(fs::exists(fs::symlink_status(dir / "target")), want != nullptr);
    if (want && fs::is_regular_file(dir / "target")) {
        EXPECT_EQ(read_file(dir / "target"), want);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, OpenAppendSafely,
    testing::Values(
        LinkCase{"NothingThere", [](const fs::path&) {}, true, false, nullptr},
        LinkCase{"RegularFile", [](const fs::path& d) { write_file(d / "log", "old"); }, true, false, nullptr},
        LinkCase{"RootsLinkToAFile",
                 [](const fs::path& d) {
                     write_file(d / "target", "old");
                     // The relative link target "target" resolves against the link's own
                     // directory.
                     symlink_owned("target", d / "log", 0);
                 },
                 true, false, "old+"},
        LinkCase{"RootsLinkToRootsLinkToAFile",
                 [](const fs::path& d) {
                     write_file(d / "target", "old");
                     symlink_owned(d / "target", d / "middle", 0);
                     symlink_owned("middle", d / "log", 0);
                 },
                 true, false, "old+"},
        LinkCase{"ForeignLinkToAFile",
                 [](const fs::path& d) {
                     write_file(d / "target", "secret");
                     // A link owned by nobody must be refused, and the target keeps "secret"
                     // unchanged.
                     symlink_owned(d / "target", d / "log", nobody());
                 },
                 false, true, "secret"},
        LinkCase{"RootsLinkToAForeignLink",
                 [](const fs::path& d) {
                     write_file(d / "target", "secret");
                     symlink_owned(d / "target", d / "middle", nobody());
                     // Root owns the first hop, but the second hop is foreign, so the whole chain
                     // is still refused.
                     symlink_owned(d / "middle", d / "log", 0);
                 },
                 false, true, "secret"},
        LinkCase{"ForeignLinkToNothing", [](const fs::path& d) { symlink_owned(d / "target", d / "log", nobody()); },
                 false, true, nullptr},
        LinkCase{"RootsLinkToNothing", [](const fs::path& d) { symlink_owned(d / "target", d / "log", 0); }, false,
                 true, nullptr},
        LinkCase{"LinkLoop",
                 [](const fs::path& d) {
                     // The loop neither opens nor counts as refused: a plain failure, as with a
                     // missing directory.
                     symlink_owned("other", d / "log", 0);
                     symlink_owned("log", d / "other", 0);
                 },
                 false, false, nullptr}),
    [](const testing::TestParamInfo<LinkCase>& c) { return std::string(c.param.name); });

TEST(OpenAppendSafelyFailures, AMissingDirectoryIsAPlainFailure)
{
    TempDir dir;
    SafeOpen f = open_append_safely((dir / "missing" / "log").string());
    EXPECT_EQ(f.fd, -1);
    EXPECT_FALSE(f.refused);
}

TEST(UnsafeLog, IsReportedOnceAndOnlyWhenAsked)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "links of another user need root to make";
    TempDir dir;
    symlink_owned(dir / "target", dir / "log", nobody());
    // log_path is global; it is reset at the end so that later tests do not write into this
    // directory.
    log_path = (dir / "log").string();
    // The first round, with reporting off, must print nothing. The second must print the warning
    // once, even though two writes are made.
    for (bool asked : {false, true}) {
        report_unsafe_log(asked);
        testing::internal::CaptureStderr();
        write_log("one\n");
        write_log("two\n");
        std::string err = testing::internal::GetCapturedStderr();
        if (!asked) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(err, "Warning: no installation log is written to " + *log_path +
                               ": it is a symbolic link that root does not own, or one that leads nowhere.\n");
        }
    }
    report_unsafe_log(false);
    log_path.reset();
    // Neither write may have created the dangling link's target.
    EXPECT_FALSE(fs::exists(dir / "target"));
}

}  // namespace
