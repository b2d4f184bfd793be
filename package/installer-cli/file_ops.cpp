#include "file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <vector>

#include "failure.h"

namespace cli {
namespace {

volatile std::sig_atomic_t pending_signal = 0;

extern "C" void note_signal(int sig)
{
    pending_signal = sig;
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

// A file descriptor that is always closed.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now, reporting the error that a deferred write may show here.
    int close()
    {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

// The name of a target's temporary files, less the six characters that
// make each one unique.
std::string temp_prefix(const std::string& target)
{
    // Appended in place: GCC 12 misreads `"." + string` as an overlapping
    // copy (-Wrestrict) once it inlines std::string at -O2 and above.
    std::string prefix = ".";
    prefix += base_of(target);
    prefix += ".kestrix-new.";
    return prefix;
}

// Removes the temporary files of `target` that a run killed outright (which
// cannot clean up) left behind.
void remove_stale_temps(const std::string& target)
{
    namespace fs = std::filesystem;
    const std::string prefix = temp_prefix(target);
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(parent_of(target), ec)) {
        std::string name = e.path().filename().string();
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
            fs::remove(e.path(), ec);
    }
}

// The temporary file beside a target; removed unless it was renamed into place.
class TempFile {
public:
    explicit TempFile(const std::string& target)
        : path_(parent_of(target) + "/" + temp_prefix(target) + "XXXXXX"), fd_(make(path_))
    {
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile()
    {
        if (!committed_)
            ::unlink(path_.c_str());
    }
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }

    // Syncs the content and renames it to `target`.
    void commit(const std::string& target, unsigned mode)
    {
        if (::fchmod(fd(), mode) != 0)
            throw Failure{system_reason("cannot set the mode of " + path_, errno)};
        if (::fsync(fd()) != 0)
            throw Failure{system_reason("cannot sync " + path_, errno)};
        if (fd_.close() != 0)
            throw Failure{system_reason("cannot write " + path_, errno)};
        check_interrupted();
        if (::rename(path_.c_str(), target.c_str()) != 0)
            throw Failure{system_reason("cannot rename " + path_ + " to " + target, errno)};
        committed_ = true;
        Fd dir(::open(parent_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() >= 0)
            ::fsync(dir.get());
    }

private:
    static int make(std::string& path)
    {
        int fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0)
            throw Failure{system_reason("cannot create a temporary file " + path, errno)};
        return fd;
    }

    std::string path_;
    Fd fd_;
    bool committed_ = false;
};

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

void copy_content(const std::string& source, const TempFile& temp)
{
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        throw Failure{system_reason("cannot read " + source, errno)};
    std::vector<char> buf(1 << 16);
    while (true) {
        check_interrupted();
        ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Failure{system_reason("cannot read " + source, errno)};
        if (n == 0)
            return;
        write_all(temp.fd(), buf.data(), static_cast<std::size_t>(n), temp.path());
    }
}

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
    if (pending_signal != 0)
        throw Interrupted{pending_signal};
}

void die_by(int sig)
{
    std::signal(sig, SIG_DFL);
    ::raise(sig);
    ::_exit(128 + sig);
}

void make_dirs(const std::string& path, unsigned mode)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return;
        throw Failure{"not a directory: " + path};
    }
    if (path != "/")
        make_dirs(parent_of(path), 0755);
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        throw Failure{system_reason("cannot make the directory " + path, errno)};
    ::chmod(path.c_str(), mode);  // not narrowed by the umask
}

void install_file(const std::string& source, const std::string& target, unsigned mode)
{
    make_dirs(parent_of(target), 0755);
    remove_stale_temps(target);
    TempFile temp(target);
    copy_content(source, temp);
    temp.commit(target, mode);
}

void install_bytes(const std::string& bytes, const std::string& target, unsigned mode)
{
    make_dirs(parent_of(target), 0755);
    remove_stale_temps(target);
    TempFile temp(target);
    write_all(temp.fd(), bytes.data(), bytes.size(), temp.path());
    temp.commit(target, mode);
}

bool remove_file(const std::string& target)
{
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 && errno == ENOENT)
        return false;
    if (S_ISDIR(st.st_mode))
        throw Failure{"is a directory, not removed: " + target};
    if (::unlink(target.c_str()) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    throw Failure{system_reason("cannot remove " + target, errno)};
}

bool remove_dir_if_empty(const std::string& target)
{
    if (::rmdir(target.c_str()) == 0)
        return true;
    if (errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST)
        return false;
    throw Failure{system_reason("cannot remove the directory " + target, errno)};
}

}  // namespace cli
