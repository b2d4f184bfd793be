#include "file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "digest.h"
#include "failure.h"
#include "threads.h"

namespace cli {
namespace {

// Atomic: the staging threads look at it too.
std::atomic<int> pending_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// Set when the reader of the standard output has gone (EPIPE): the
// installer that started the run died or stopped reading.
std::atomic<bool> output_lost{false};
// Set at the commit: from then on the run completes whatever comes.
std::atomic<bool> past_commit{false};

extern "C" void note_signal(int sig)
{
    pending_signal = sig;
}

// Large enough that a big file costs few system calls.
constexpr std::size_t copy_block = 1 << 20;
// Removals mostly wait for the device, not for a core: as many as the
// staging's threads at most, whatever the cores.
constexpr unsigned removal_threads = 4;

}  // namespace

std::string system_reason(const std::string& what, int err)
{
    char buf[256];
    return what + ": " + ::strerror_r(err, buf, sizeof buf);
}

void catch_end_signals()
{
    struct sigaction sa {};
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read or write returns to look at the signal
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        ::sigaction(sig, &sa, nullptr);
    // A reader of the progress lines that goes away must not end the run
    // in the middle of a file.
    std::signal(SIGPIPE, SIG_IGN);
}

void check_interrupted()
{
    if (past_commit)
        return;
    if (int sig = pending_signal.load())
        throw Interrupted{sig};
    if (output_lost)
        throw Failure{"the standard output was closed (its reader went away); stopped before the next file"};
}

void note_output_lost()
{
    output_lost = true;
}

void complete_whatever_comes()
{
    past_commit = true;
}

int signal_after_commit()
{
    return past_commit ? pending_signal.load() : 0;
}

void die_by(int sig)
{
    std::signal(sig, SIG_DFL);
    ::raise(sig);
    ::_exit(128 + sig);
}

Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Fd::~Fd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int Fd::close()
{
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
}

std::string parent_of(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::size_t read_full(int fd, char* data, std::size_t size, const std::string& path)
{
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR) {
            check_interrupted();
            continue;
        }
        if (n < 0)
            throw Failure{system_reason("cannot read " + path, errno)};
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

void write_all(int fd, const char* data, std::size_t size, const std::string& path)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            check_interrupted();
            continue;
        }
        if (n < 0)
            throw Failure{system_reason("cannot write " + path, errno)};
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void check_source(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw Failure{system_reason("missing source " + path, errno)};
    if (!S_ISREG(st.st_mode))
        throw Failure{"source is not a regular file: " + path};
}

Fd open_source(const std::string& path, off_t& size)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        throw Failure{system_reason("missing source " + path, errno)};
    if (!S_ISREG(st.st_mode))
        throw Failure{"source is not a regular file: " + path};
    size = st.st_size;
    return fd;
}

std::string copy_hashing(const std::string& source, int out, const std::string& out_path, off_t& size)
{
    Fd in = open_source(source, size);
    Sha256 sum;
    thread_local std::vector<char> buf(copy_block);
    // Read up to the size seen at the open: a small file costs one read.
    std::size_t left = static_cast<std::size_t>(size);
    while (left > 0) {
        check_interrupted();
        std::size_t n = read_full(in.get(), buf.data(), std::min(left, buf.size()), source);
        if (n == 0)
            break;
        sum.add(buf.data(), n);
        write_all(out, buf.data(), n, out_path);
        left -= n;
    }
    size -= static_cast<off_t>(left);
    return sum.hex();
}

std::string file_digest(const std::string& path)
{
    off_t size = 0;
    Fd in = open_source(path, size);
    Sha256 sum;
    std::vector<char> buf(copy_block);
    for (std::size_t n; (n = read_full(in.get(), buf.data(), buf.size(), path)) > 0;)
        sum.add(buf.data(), n);
    return sum.hex();
}

Fd create_file(const std::string& path, unsigned mode, bool replace_stale)
{
    static const mode_t umask_at_start = [] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    Fd fd(::open(path.c_str(), flags, mode));
    if (fd.get() < 0 && errno == EEXIST && replace_stale) {
        remove_if_present(path);
        fd = Fd(::open(path.c_str(), flags, mode));
    }
    if (fd.get() < 0)
        throw Failure{system_reason("cannot create " + path, errno)};
    // The umask may have narrowed the mode; the special bits are set apart.
    if (((mode & umask_at_start) || (mode & 07000)) && ::fchmod(fd.get(), mode) != 0)
        throw Failure{system_reason("cannot set the mode of " + path, errno)};
    return fd;
}

void remove_if_present(const std::string& path)
{
    // A read-only file system says so even for a name that is not there.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && exists(path))
        throw Failure{system_reason("cannot remove " + path, errno)};
}

void remove_all_present(const std::vector<std::string>& paths)
{
    run_on_threads(paths.size(), removal_threads, [&](std::size_t i) { remove_if_present(paths[i]); });
}

void rename_or_fail(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        throw Failure{system_reason("cannot rename " + from + " to " + to, errno)};
}

void make_dir(const std::string& path, unsigned mode)
{
    if (::mkdir(path.c_str(), 0700) != 0)
        throw Failure{system_reason("cannot make the directory " + path, errno)};
    if (::chmod(path.c_str(), mode) != 0)  // not narrowed by the umask
        throw Failure{system_reason("cannot set the mode of " + path, errno)};
}

void sync_filesystem_of(const std::string& path)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::syncfs(fd.get()) != 0)
        throw Failure{system_reason("cannot sync the file system of " + path, errno)};
}

}  // namespace cli
