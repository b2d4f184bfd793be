/*
 * Provides the shared test fixtures: a temporary directory made with mkdtemp and removed
 * recursively on destruction, whole-file reads and writes, a ScopedLog that points the global
 * log_path at a file inside its own TempDir, and a ScopedChdir that restores the working
 * directory. in_private_mounts forks a child that gets a mount namespace of its own, runs the body
 * there and returns its exit code. in_read_only_host builds on it: inside that child it
 * bind-mounts the writable directory onto itself, then remounts every other mount point read-only
 * before running the body.
 */
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/log.h"

TempDir::TempDir()
{
    // mkdtemp replaces the trailing XXXXXX in place, so the string must be writable, which data()
    // gives since C++17.
    std::string templ = (std::filesystem::temp_directory_path() / "kestrix-test.XXXXXX").string();
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir()
{
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path)
{
    // A file that cannot be opened gives an empty string, because nothing is copied from its
    // buffer.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& content)
{
    // The file is truncated or created, but parent directories are not made, and a failed write
    // goes unreported.
    std::ofstream(path, std::ios::binary) << content;
}

ScopedLog::ScopedLog()
{
    // dir_ is already built at this point, so the log file's directory exists before log_path
    // names it.
    log_path = path().string();
}

ScopedLog::~ScopedLog()
{
    log_path.reset();
}

std::string ScopedLog::text() const
{
    return read_file(path());
}

ScopedChdir::ScopedChdir(const std::filesystem::path& dir) : saved_(std::filesystem::current_path())
{
    std::filesystem::current_path(dir);
}

ScopedChdir::~ScopedChdir()
{
    std::error_code ignored;
    std::filesystem::current_path(saved_, ignored);
}

int in_private_mounts(const std::function<int()>& body)
{
    // Flushing before the fork keeps buffered stdio output from being written twice, once by the
    // parent and once by the child.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // Marking every mount under / recursively private keeps the body's mounts from spreading
        // back to the host. If either step fails, the child exits with 255.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(255);
        int result = body();
        // _exit skips the exit handlers and destructors inherited from the parent, so stdio
        // buffers are flushed by hand first.
        std::fflush(nullptr);
        ::_exit(result);
    }
    int status = 0;
    // A child killed by a signal also yields -1.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

namespace {

// The mount points of the table, as paths (its octal escapes undone).
std::vector<std::string> mount_points()
{
    std::vector<std::string> points;
    std::ifstream table("/proc/self/mounts");
    std::string device, point, rest;
    while (table >> device >> point && std::getline(table, rest)) {
        std::string path;
        for (std::size_t i = 0; i < point.size(); ++i) {
            // The table writes a special byte as a backslash and three octal digits, so
            // "/mnt/a\040b" becomes "/mnt/a b". The check makes sure all three digits are present.
            if (point[i] == '\\' && i + 3 < point.size()) {
                path += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                path += point[i];
            }
        }
        points.push_back(path);
    }
    return points;
}

}  // namespace

int in_read_only_host(const std::filesystem::path& writable, const std::function<int()>& body)
{
    return in_private_mounts([&] {
        const std::string keep = writable.string();
        // The self bind makes `writable` a mount point of its own, so the loop can skip it by
        // name. A failure here returns 254.
        if (::mount(keep.c_str(), keep.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return 254;
        for (const std::string& point : mount_points()) {
            if (point != keep)
                ::mount(nullptr, point.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
        }
        struct statvfs root;
        if (::statvfs("/", &root) != 0 || !(root.f_flag & ST_RDONLY))
            return 253;
        return body();
    });
}
