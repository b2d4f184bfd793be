/*
 * Walks a directory path one component at a time with lstat, splicing each symlink's target into
 * the queue of components still to visit, and refuses any directory or link whose owner or
 * permissions let another user change it. The opener follows a path's symlinks by hand, accepting
 * only links owned by root, and then either opens an existing regular file or creates a missing
 * one with O_NOFOLLOW. Both stop after max_links links.
 */
#include "trusted_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "failure.h"
#include "file_ops.h"

namespace cli {
namespace {

// As the kernel allows in one path.
constexpr int max_links = 40;

// Splits on '/' and drops empty pieces, so "//a//b/" gives "a" and "b"; the leading slash is not
// kept, so callers tell an absolute path by its first character.
std::deque<std::string> components(const std::string& path)
{
    std::deque<std::string> out;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > start)
            out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

// Root or the effective user of this process; any other owner could change the entry.
bool trusted_owner(uid_t uid)
{
    return uid == 0 || uid == ::geteuid();
}

void check_directory(const std::string& path, const struct stat& st)
{
    if (!trusted_owner(st.st_uid))
        throw Failure{"refused: the directory " + path + " belongs to another user (uid " + std::to_string(st.st_uid) +
                      ")"};
    // Group write is accepted only for group 0, and world write never.
    if ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != 0))
        throw Failure{"refused: other users can write in the directory " + path};
}

std::string read_link(const std::string& path)
{
    std::vector<char> buf(4096);
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    // A result that fills the whole buffer may be truncated, so it is refused like a failed read.
    if (n < 0 || static_cast<std::size_t>(n) == buf.size())
        throw Failure{system_reason("cannot read the symbolic link " + path, errno)};
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::string joined(const std::string& dir, const std::string& name)
{
    // Avoids "//name" when the directory is the root.
    return dir == "/" ? "/" + name : dir + "/" + name;
}

}  // namespace

void check_trusted_path(const std::string& dir)
{
    std::deque<std::string> todo = components(dir);
    std::string cur = "/";
    int links = 0;
    struct stat st {};
    if (::lstat("/", &st) == 0)
        check_directory("/", st);
    while (!todo.empty()) {
        std::string name = todo.front();
        todo.pop_front();
        if (name == ".")
            continue;
        if (name == "..") {
            // cur holds the path already walked, with its links resolved, so ".." steps back from
            // a link's target and not from the link.
            cur = parent_of(cur);
            continue;
        }
        std::string next = joined(cur, name);
        if (::lstat(next.c_str(), &st) != 0) {
            // The rest of the path does not exist yet, so there is nothing further to check.
            if (errno == ENOENT)
                return;
            throw Failure{system_reason("cannot examine " + next, errno)};
        }
        if (S_ISLNK(st.st_mode)) {
            if (!trusted_owner(st.st_uid))
                throw Failure{"refused: " + next + " is a symbolic link that belongs to another user (uid " +
                              std::to_string(st.st_uid) + ")"};
            if (++links > max_links)
                throw Failure{"refused: too many symbolic links on the way to " + dir};
            std::string to = read_link(next);
            std::deque<std::string> more = components(to);
            // The target's components go before what remains: "a/l/b" with l pointing to "/x/y"
            // continues with x, y and b from "/", while a relative target continues from cur, the
            // link's directory.
            todo.insert(todo.begin(), more.begin(), more.end());
            // Not `cur = "/"`: GCC 12 misreads that as an overlapping copy
            // (-Wrestrict) once it inlines std::string at -O2 and above.
            if (to.front() == '/')
                cur.assign(1, '/');
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            throw Failure{"not a directory: " + next};
        check_directory(next, st);
        cur = next;
    }
}

int open_for_append(const std::string& path, std::string& why)
{
    std::string at = path;
    // At most max_links + 1 looks, so a symlink loop ends in "too many symbolic links".
    for (int depth = 0; depth <= max_links; ++depth) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            // Only the path as named may be created; a missing target reached through a link is
            // refused.
            if (errno != ENOENT || depth > 0) {
                why = depth > 0 ? "it is a symbolic link to nothing" : std::string(::strerror(errno));
                return -1;
            }
            // O_NOFOLLOW: a symlink planted since the lstat is not followed.
            int fd = ::open(at.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0)
                why = ::strerror(errno);
            return fd;
        }
        if (S_ISLNK(st.st_mode)) {
            if (st.st_uid != 0) {
                why = "it is a symbolic link that root does not own";
                return -1;
            }
            std::string to;
            try {
                to = read_link(at);
            } catch (const Failure& f) {
                why = f.reason;
                return -1;
            }
            // A relative target is resolved against the link's own directory.
            at = to.front() == '/' ? to : joined(parent_of(at), to);
            continue;
        }
        // O_NONBLOCK: a FIFO planted there must not block the run.
        int fd = ::open(at.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            why = fd < 0 ? std::string(::strerror(errno)) : "it is not a regular file";
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        ::fcntl(fd, F_SETFL, O_APPEND);
        return fd;
    }
    why = "too many symbolic links";
    return -1;
}

}  // namespace cli
