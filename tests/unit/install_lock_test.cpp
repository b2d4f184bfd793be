// The host lock: one holder at a time, its process id for the others, a
// free lock once the holder is gone, and foreign files at the path replaced
// rather than written through.
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "exec/install_lock.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

uid_t nobody()
{
    const passwd* pw = ::getpwnam("nobody");
    return pw ? pw->pw_uid : 65534;
}

// Runs `body` in a child process, so that a lock it takes ends with it;
// returns the child's exit status (its code, or 100 + signal).
int in_child(const std::function<int()>& body)
{
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

class InstallLockTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the lock is a file of root's";
    }
    std::string path() const { return (dir_ / "install.lock").string(); }
    TempDir dir_;
};

// The lock file as a holder leaves it: root's regular file, for root alone,
// holding the holder's process id.
void expect_lock_file_of(const std::string& path, pid_t holder)
{
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(path), std::to_string(holder) + "\n");
}

TEST_F(InstallLockTest, OneHolderAtATimeAndTheOthersLearnItsPid)
{
    int taken = in_child([&] {
        if (take_install_lock(path()).state != InstallLock::taken)
            return 1;
        pid_t me = ::getpid();
        // A second try, as another installer makes it, from a process of its own.
        int other = in_child([&] {
            InstallLock second = take_install_lock(path());
            return second.state == InstallLock::busy && second.holder == me ? 0 : 1;
        });
        return other;
    });
    EXPECT_EQ(taken, 0);
}

TEST_F(InstallLockTest, AHolderThatEndedLeavesTheLockFree)
{
    pid_t first = 0;
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    EXPECT_EQ(in_child([&] {
                  pid_t me = ::getpid();
                  [[maybe_unused]] ssize_t n = ::write(pipefd[1], &me, sizeof me);
                  return take_install_lock(path()).state == InstallLock::taken ? 0 : 1;
              }),
              0);
    ASSERT_EQ(::read(pipefd[0], &first, sizeof first), static_cast<ssize_t>(sizeof first));
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    expect_lock_file_of(path(), first);
    EXPECT_EQ(in_child([&] { return take_install_lock(path()).state == InstallLock::taken ? 0 : 1; }), 0);
}

struct Planted {
    const char* name;
    // Puts something at `lock` in `dir`; "target" in `dir` is a file that
    // must stay as it is.
    std::function<void(const fs::path& dir, const fs::path& lock)> plant;
};

void PrintTo(const Planted& p, std::ostream* os)
{
    *os << p.name;
}

class PlantedAtTheLockPath : public testing::TestWithParam<Planted> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "files of another user need root to make";
    }
};

TEST_P(PlantedAtTheLockPath, IsReplacedAndNeverWrittenThrough)
{
    TempDir dir;
    fs::path lock = dir / "install.lock";
    write_file(dir / "target", "keep");
    GetParam().plant(dir.path(), lock);
    int status = in_child([&] {
        if (take_install_lock(lock.string()).state != InstallLock::taken)
            return 1;
        expect_lock_file_of(lock.string(), ::getpid());
        return testing::Test::HasFailure() ? 2 : 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(dir / "target"), "keep");
}

INSTANTIATE_TEST_SUITE_P(
    Things, PlantedAtTheLockPath,
    testing::Values(Planted{"ForeignLinkToAFile",
                            [](const fs::path& d, const fs::path& lock) {
                                fs::create_symlink(d / "target", lock);
                                ASSERT_EQ(::lchown(lock.c_str(), nobody(), static_cast<gid_t>(-1)), 0);
                            }},
                    Planted{"RootsLinkToAFile",
                            [](const fs::path& d, const fs::path& lock) { fs::create_symlink(d / "target", lock); }},
                    Planted{"LinkToNothing",
                            [](const fs::path& d, const fs::path& lock) { fs::create_symlink(d / "nowhere", lock); }},
                    Planted{"HardLinkToAFile",
                            [](const fs::path& d, const fs::path& lock) { fs::create_hard_link(d / "target", lock); }},
                    Planted{"ForeignFile",
                            [](const fs::path&, const fs::path& lock) {
                                write_file(lock, "1\n");
                                ASSERT_EQ(::chown(lock.c_str(), nobody(), static_cast<gid_t>(-1)), 0);
                            }},
                    Planted{"Fifo",
                            [](const fs::path&, const fs::path& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0); }}),
    [](const testing::TestParamInfo<Planted>& p) { return std::string(p.param.name); });

TEST(InstallLockFailure, AMissingDirectoryIsReported)
{
    TempDir dir;
    InstallLock lock = take_install_lock((dir / "missing" / "install.lock").string());
    EXPECT_EQ(lock.state, InstallLock::failed);
    EXPECT_EQ(lock.error, ENOENT);
}

}  // namespace
