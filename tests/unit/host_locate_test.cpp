#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "host/locate.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Runs the test body in the package's own directory, as the installer does.
class InDirectory {
public:
    explicit InDirectory(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~InDirectory() { fs::current_path(old_); }

private:
    fs::path old_;
};

// A tree with every kind of entry the tests look at.
class LocateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(root() / "a/b");
        fs::create_directories(root() / "installer/x");
        fs::create_directories(root() / "dir");
        write_file(root() / "x", "top");
        write_file(root() / "a/n", "in a");
        write_file(root() / "file", "plain");
        fs::create_symlink(root() / "file", root() / "link_to_file");
        fs::create_symlink(root() / "dir", root() / "link_to_dir");
        fs::create_symlink(root() / "nowhere", root() / "dangling");
    }
    fs::path root() const { return tmp.path(); }
    std::string at(const std::string& rel) const { return (root() / rel).string(); }
    TempDir tmp;
};

TEST_F(LocateTest, FileTestsByEntryType)
{
    struct Case {
        const char* rel;
        int file, symlink, directory;
    };
    const Case cases[] = {
        {"file", 0, 0, 1},        {"dir", 1, 1, 0},      {"link_to_file", 0, 0, 1},
        {"link_to_dir", 1, 0, 0}, {"dangling", 1, 0, 1}, {"missing", 1, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_file(at(c.rel)), c.file) << c.rel;
        EXPECT_EQ(check_file_symlink(at(c.rel)), c.symlink) << c.rel;
        EXPECT_EQ(check_directory(at(c.rel)), c.directory) << c.rel;
    }
}

TEST_F(LocateTest, FailedExaminationLeavesItsErrorNumber)
{
    errno = 0;
    EXPECT_EQ(check_file(at("missing")), 1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(check_file(at("dir")), 1);
    EXPECT_EQ(errno, 0);
}

TEST_F(LocateTest, UpwardSearchDropsTheLastComponentFirst)
{
    write_file(root() / "a/b/n", "in b");
    // /a/b: tries /a/n, never /a/b/n; /a/b/ searches b itself first.
    EXPECT_EQ(find_file_up(at("a/b"), "n"), at("a/n"));
    EXPECT_EQ(find_file_up(at("a/b/"), "n"), at("a/b/n"));
    EXPECT_EQ(find_file_up(at("a/b/"), "absent-name"), std::nullopt);
}

TEST_F(LocateTest, UpwardSearchPassesOverEntriesThatAreNoRegularFiles)
{
    InDirectory here(root());
    // ./installer/x is a directory, ./x a regular file.
    EXPECT_EQ(find_file_up("./installer/", "x"), "./x");
    // A directory of that name is never a result.
    EXPECT_EQ(find_file_up("./a/", "b"), std::nullopt);
}

TEST_F(LocateTest, UpwardSearchWithoutSlashExaminesNothing)
{
    InDirectory here(root());
    EXPECT_EQ(find_file_up("file", "x"), std::nullopt);
    EXPECT_EQ(find_file_up("", "x"), std::nullopt);
}

TEST_F(LocateTest, LicenceLookupInTheWorkingDirectory)
{
    InDirectory here(root());
    fs::create_directories(root() / "pkg1/LICENSE");
    fs::create_directories(root() / "pkg2");
    fs::create_symlink(root() / "file", root() / "pkg2/LICENSE");
    fs::create_directories(root() / "pkg3");
    write_file(root() / "pkg3/LICENSE", "text");
    struct Case {
        const char* dir;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"pkg1", std::nullopt},  // a directory is not the licence
        {"pkg2", "./LICENSE"},   // a link to a regular file is
        {"pkg3", "./LICENSE"},
        {"dir", std::nullopt},
    };
    for (const Case& c : cases) {
        InDirectory pkg(root() / c.dir);
        EXPECT_EQ(get_filename("./", "LICENSE"), c.found) << c.dir;
    }
}

TEST_F(LocateTest, NoMountPointOnTheRootFileSystemOrForBadPaths)
{
    InDirectory here(root());
    for (const char* path : {"/", "./", "./installer/", "/no/such/path", "file"})
        EXPECT_EQ(get_cd_mpoint(path), std::nullopt) << path;
}

// The mount-point fallback needs a file system mounted somewhere: the test
// runs itself again inside a private mount namespace with a tmpfs, so that
// the host's mount table is never touched.
constexpr const char* kMountEnv = "KESTRIX_TEST_TMPFS";

void check_in_mounted_tree(const fs::path& mnt)
{
    fs::create_directories(mnt / "dir");
    write_file(mnt / "dir/file", "x");
    write_file(mnt / "NAME", "on the medium");
    fs::create_directories(mnt / "DIRNAME");
    const std::string m = mnt.string();

    EXPECT_EQ(get_cd_mpoint(m + "/dir/file"), m);
    EXPECT_EQ(get_cd_mpoint(m), m);
    EXPECT_EQ(get_cd_mpoint(m + "/"), m);
    // Only the fallback finds a file at the mount point named without a
    // trailing slash, and it takes any kind of entry.
    EXPECT_EQ(find_file_up(m, "NAME"), std::nullopt);
    EXPECT_EQ(get_filename(m, "NAME"), m + "/NAME");
    EXPECT_EQ(get_filename(m + "/", "DIRNAME"), m + "/DIRNAME");
    EXPECT_EQ(get_filename(m, "absent"), std::nullopt);
    {
        // Relative: ./installer counts only when it is itself a mount point.
        InDirectory parent(mnt.parent_path());
        std::string rel = "./" + mnt.filename().string() + "/";
        EXPECT_EQ(get_cd_mpoint(rel), "./" + mnt.filename().string());
        EXPECT_EQ(get_filename(rel, "DIRNAME"), "./" + mnt.filename().string() + "/DIRNAME");
    }
}

// The shell's output, both streams, of `cmd`, and its wait status.
std::pair<std::string, int> run_shell(const std::string& cmd)
{
    std::FILE* pipe = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!pipe)
        return {"popen failed", -1};
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    return {out, ::pclose(pipe)};
}

bool under_ci()
{
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

TEST_F(LocateTest, MountPointOfAMountedFileSystem)
{
    if (const char* mnt = std::getenv(kMountEnv)) {
        check_in_mounted_tree(mnt);
        return;
    }
    if (::geteuid() != 0 || std::system("command -v unshare >/dev/null 2>&1") != 0) {
        // A CI machine that cannot run it must not lose it unnoticed.
        if (under_ci())
            FAIL() << "cannot run without root and unshare(1), and under CI=true that fails instead of skipping";
        GTEST_SKIP() << "needs root and unshare(1) for a private mount namespace";
    }
    fs::path mnt = root() / "medium";
    fs::create_directories(mnt);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string cmd =
        "timeout 120 unshare --mount --propagation private sh -c 'mount -t tmpfs kestrix-test \"$1\" && " +
        std::string(kMountEnv) + "=\"$1\" exec \"$2\" --gtest_filter=LocateTest.MountPointOfAMountedFileSystem'" +
        " sh '" + mnt.string() + "' '" + self + "'";
    auto [out, status] = run_shell(cmd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the checks in a private mount namespace with a tmpfs at " << mnt << " failed (wait status " << status
        << "):\n"
        << out;
}

}  // namespace
