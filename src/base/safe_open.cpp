#include "base/safe_open.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Links followed, and looks taken again after the path changed under us.
constexpr int kMaxSteps = 8;
// O_NOFOLLOW: the last look decides, not a link put in its place since.
// O_NONBLOCK: a FIFO without a reader fails instead of hanging the run.
constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

bool same_entry(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_uid == b.st_uid;
}

// Where the link at `path` leads, provided it is still the link that
// `seen` describes once it has been read.
std::optional<std::string> read_link(const std::string& path, const struct stat& seen)
{
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    struct stat now;
    if (n <= 0 || static_cast<std::size_t>(n) == target.size() || ::lstat(path.c_str(), &now) != 0 ||
        !same_entry(seen, now))
        return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    if (target[0] == '/')
        return target;
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
}

}  // namespace

SafeOpen open_append_safely(const std::string& path)
{
    std::string at = path;
    bool through_link = false;
    for (int step = 0; step < kMaxSteps; ++step) {
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return {};
            if (through_link)
                return {-1, true};
            // O_EXCL: a link that appears here meanwhile is not created through.
            int fd = ::open(at.c_str(), kAppendFlags | O_CREAT | O_EXCL, 0666);
            if (fd >= 0 || errno != EEXIST)
                return {fd, false};
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            if (st.st_uid != 0)
                return {-1, true};
            if (std::optional<std::string> next = read_link(at, st)) {
                at = *next;
                through_link = true;
            }
            continue;
        }
        int fd = ::open(at.c_str(), kAppendFlags);
        if (fd >= 0 || (errno != ELOOP && errno != ENOENT))
            return {fd, false};
        // Replaced by a link, or removed, since the look: look again.
    }
    errno = ELOOP;
    return {};
}
