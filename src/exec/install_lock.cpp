#include "exec/install_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kAttempts = 5;

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_root_lock_file(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1;
}

// Removes what someone else put at `path`, if it is still what `seen`
// describes: a lock file of root's is never removed, since another
// installer may hold it.
bool remove_foreign(const std::string& path, const struct stat& seen)
{
    struct stat now;
    if (::lstat(path.c_str(), &now) != 0)
        return errno == ENOENT;
    if (!same_file(now, seen) || is_root_lock_file(now))
        return true;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

pid_t read_holder(int fd)
{
    char text[32] = {};
    ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    long pid = std::strtol(text, nullptr, 10);
    return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

void write_holder(int fd)
{
    char text[32];
    int n = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(::getpid()));
    if (::ftruncate(fd, 0) != 0)
        return;
    [[maybe_unused]] ssize_t ignored = ::pwrite(fd, text, static_cast<std::size_t>(n), 0);
}

// Opens the lock file at `path`; -1 with errno when that fails, or when
// something else stood there (`retry` then says whether it was removed).
int open_lock_file(const std::string& path, bool& retry)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st;
    if (fd < 0) {
        // A symbolic link at the path fails the open (ELOOP, or EACCES in a
        // sticky directory); so may whatever else someone put there.
        int err = errno;
        if (::lstat(path.c_str(), &st) == 0 && !is_root_lock_file(st))
            retry = remove_foreign(path, st);
        errno = err;
        return -1;
    }
    if (::fstat(fd, &st) == 0 && is_root_lock_file(st))
        return fd;
    ::close(fd);
    retry = remove_foreign(path, st);
    errno = EEXIST;
    return -1;
}

// One try. `retry` is set when the path changed under us and another try
// may succeed.
InstallLock try_lock(const std::string& path, bool& retry)
{
    retry = false;
    int fd = open_lock_file(path, retry);
    if (fd < 0)
        return {InstallLock::failed, 0, errno};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        InstallLock result{InstallLock::failed, 0, errno};
        if (result.error == EWOULDBLOCK)
            result = {InstallLock::busy, read_holder(fd), 0};
        ::close(fd);
        return result;
    }
    // Locked; but a file replaced meanwhile is one that nobody else sees.
    struct stat st;
    struct stat now;
    if (::fstat(fd, &st) != 0 || ::lstat(path.c_str(), &now) != 0 || !same_file(now, st)) {
        ::close(fd);
        retry = true;
        return {InstallLock::failed, 0, EAGAIN};
    }
    // The descriptor stays open, and the file locked, until the process ends.
    write_holder(fd);
    return {InstallLock::taken, 0, 0};
}

}  // namespace

InstallLock take_install_lock(const std::string& path)
{
    InstallLock result;
    bool retry = true;
    for (int attempt = 0; attempt < kAttempts && retry; ++attempt)
        result = try_lock(path, retry);
    return result;
}
