#include "host/target_files.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "base/log.h"
#include "base/text.h"
#include "exec/bounded_command.h"
#include "exec/file_operations.h"
#include "exec/shell_word.h"
#include "host/locate.h"

namespace {

// A new file gets what the shell's ">>" would give it.
constexpr mode_t kNewFileMode = 0666;

struct conf_file {
    bool exists = false;
    struct stat st {};
    std::string text;
};

int set_param_failed(const std::string& conf, const char* what)
{
    write_log("set_param: %s %s: %s\n", what, conf.c_str(), std::strerror(errno));
    return 1;
}

bool read_whole(int fd, std::string& text)
{
    char block[65536];
    for (;;) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n == 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
        if (n > 0)
            text.append(block, static_cast<std::size_t>(n));
    }
}

// The file as it is now; a missing file is an empty one that does not exist.
bool load(const std::string& conf, conf_file& f)
{
    int fd = ::open(conf.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    bool ok = ::fstat(fd, &f.st) == 0 && read_whole(fd, f.text);
    int err = errno;
    ::close(fd);
    errno = err;
    f.exists = ok;
    return ok;
}

// A line that sets `var`: the name, then a blank or "=".
bool sets(std::string_view line, const std::string& var)
{
    return line.size() > var.size() && line.substr(0, var.size()) == var &&
           (line[var.size()] == '=' || std::isblank(static_cast<unsigned char>(line[var.size()])));
}

// The text with every line that sets `var` replaced by `setting`, or with
// `setting` appended when no line sets it.
std::string edited(const std::string& text, const std::string& var, const std::string& setting)
{
    std::string out;
    bool replaced = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::size_t next = end == std::string::npos ? text.size() : end + 1;
        std::string_view line(text.data() + pos, (end == std::string::npos ? text.size() : end) - pos);
        if (sets(line, var)) {
            out += setting;
            replaced = true;
        } else {
            out += line;
        }
        if (end != std::string::npos)
            out += '\n';
        pos = next;
    }
    if (!replaced) {
        // A last line without its line end must not run into the new one.
        if (!out.empty() && out.back() != '\n')
            out += '\n';
        out += setting + "\n";
    }
    return out;
}

// Writes the whole of `text` from the file's start, whatever the
// descriptor's offset: into a new file, or over an old file's text.
bool write_all(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

mode_t current_umask()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

constexpr int kMaxLinks = 40;  // as many as the kernel follows in one path

// The file that `path` names through any symbolic links, so that the edit
// goes to the configuration itself and the links stay. A link that leads
// nowhere leads to the file to be created, as ">>" would create it.
bool follow_links(std::string& path)
{
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
        ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size())
            return false;
        target.resize(static_cast<std::size_t>(n));
        std::size_t slash = path.rfind('/');
        path = target.front() == '/' || slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
    }
    errno = ELOOP;
    return false;
}

// The value of one extended attribute; false when it is gone or unreadable.
bool attribute_value(const std::string& path, const char* name, std::string& value)
{
    for (;;) {
        ssize_t size = ::lgetxattr(path.c_str(), name, nullptr, 0);
        if (size < 0)
            return false;
        value.resize(static_cast<std::size_t>(size));
        ssize_t n = ::lgetxattr(path.c_str(), name, value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return true;
        }
        if (errno != ERANGE)  // grown meanwhile: ask again
            return false;
    }
}

// Gives the new file every extended attribute of the old one: its POSIX ACL
// (system.posix_acl_access), its SELinux label (security.selinux) and any
// other. A file system without attributes has none to give.
bool copy_attributes(const std::string& from, int to_fd)
{
    std::string names;
    for (;;) {
        ssize_t size = ::llistxattr(from.c_str(), nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP;
        names.resize(static_cast<std::size_t>(size));
        ssize_t n = ::llistxattr(from.c_str(), names.data(), names.size());
        if (n >= 0) {
            names.resize(static_cast<std::size_t>(n));
            break;
        }
        if (errno != ERANGE)
            return false;
    }
    std::string value;
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const char* name = names.c_str() + at;
        if (!attribute_value(from, name, value))
            return false;
        if (::fsetxattr(to_fd, name, value.data(), value.size(), 0) != 0)
            return false;
    }
    return true;
}

bool write_text_at_start(int fd, const std::string& text)
{
    return write_all(fd, text) && ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 && ::fsync(fd) == 0;
}

// For a file that cannot be replaced by a rename (a file bind-mounted over
// its name, as in containers): the new text is written into the file
// itself, which keeps its inode and so everything the file system holds
// for it. Should that fail half-way (a full file system), the old text,
// kept in memory, is written back.
int rewrite_in_place(const std::string& conf, const conf_file& old, const std::string& text)
{
    int fd = ::open(conf.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return set_param_failed(conf, "cannot write");
    if (write_text_at_start(fd, text)) {
        if (::close(fd) != 0)
            return set_param_failed(conf, "cannot write");
        return 0;
    }
    int err = errno;
    bool restored = write_text_at_start(fd, old.text);
    ::close(fd);
    errno = err;
    return set_param_failed(conf, restored ? "cannot write" : "cannot write, nor restore the old text of");
}

// What refuses a new file beside the configuration or its rename over it,
// where writing the file itself may still work: the file is a mount point,
// or its directory is not writable while the file is.
bool refused_beside(int err)
{
    return err == EBUSY || err == EXDEV || err == EROFS || err == EACCES || err == EPERM;
}

enum class Replaced { done, failed, refused };

// Writes `text` into a new file beside `conf` with the old file's owner,
// mode and extended attributes, then renames it over `conf`.
Replaced replace_file(const std::string& conf, const conf_file& old, const std::string& text)
{
    std::string temp = conf + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        if (old.exists && refused_beside(errno))
            return Replaced::refused;
        set_param_failed(conf, "cannot write beside");
        return Replaced::failed;
    }
    auto give_up = [&](Replaced how, const char* what) {
        int err = errno;
        ::unlink(temp.c_str());
        errno = err;
        if (how == Replaced::failed)
            set_param_failed(conf, what);
        return how;
    };
    // The owner first: a change of owner clears the set-user-ID and
    // set-group-ID bits that the mode may hold.
    mode_t mode = old.exists ? (old.st.st_mode & 07777) : (kNewFileMode & ~current_umask());
    if ((old.exists && ::fchown(fd, old.st.st_uid, old.st.st_gid) != 0) || ::fchmod(fd, mode) != 0 ||
        !write_all(fd, text) || ::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return give_up(Replaced::failed, "cannot write beside");
    }
    // An attribute that the new file cannot be given (a label the policy
    // does not let this process set) leaves the file to be edited in place.
    if (old.exists && !copy_attributes(conf, fd)) {
        ::close(fd);
        return give_up(Replaced::refused, "");
    }
    if (::close(fd) != 0)
        return give_up(Replaced::failed, "cannot write beside");
    if (::rename(temp.c_str(), conf.c_str()) != 0)
        return give_up(old.exists && refused_beside(errno) ? Replaced::refused : Replaced::failed, "cannot replace");
    return Replaced::done;
}

}  // namespace

int set_param(const std::string& conf, const std::string& var, const std::string& val)
{
    if (var.empty()) {
        write_log("set_param: no parameter name for %s\n", conf.c_str());
        return 1;
    }
    std::string file = conf;
    if (!follow_links(file))
        return set_param_failed(conf, "cannot follow the links of");
    conf_file old;
    if (!load(file, old))
        return set_param_failed(file, "cannot read");
    std::string text = edited(old.text, var, var + "=" + val);
    switch (replace_file(file, old, text)) {
    case Replaced::done:
        return 0;
    case Replaced::refused:
        return rewrite_in_place(file, old, text);
    default:
        return 1;
    }
}

int copy_files_array(const std::vector<std::string>& copy_files, const std::string& dest_path)
{
    for (const std::string& file : copy_files) {
        if (check_file(file) != 0)
            continue;
        if (exec_bounded(strprintf("/bin/cp %s  %s", shell_path(file).c_str(), shell_path(dest_path).c_str())) != 0)
            return 1;
    }
    return 0;
}

int remove_directory(const std::string& path)
{
    if (!removable_tree("remove_directory", path))
        return -1;
    return exec_bounded(strprintf("/bin/rm -rf  %s", shell_path(path).c_str()));
}
