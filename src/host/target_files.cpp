#include "host/target_files.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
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

bool write_all(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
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

// Writes `text` into a new file beside `conf` with the old file's mode and
// owner, then renames it over `conf`.
int replace_file(const std::string& conf, const conf_file& old, const std::string& text)
{
    std::string temp = conf + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return set_param_failed(conf, "cannot write beside");
    auto fail = [&](const char* what) {
        int err = errno;
        ::unlink(temp.c_str());
        errno = err;
        return set_param_failed(conf, what);
    };
    mode_t mode = old.exists ? (old.st.st_mode & 07777) : (kNewFileMode & ~current_umask());
    if (::fchmod(fd, mode) != 0 || (old.exists && ::fchown(fd, old.st.st_uid, old.st.st_gid) != 0) ||
        !write_all(fd, text) || ::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return fail("cannot write beside");
    }
    if (::close(fd) != 0)
        return fail("cannot write beside");
    if (::rename(temp.c_str(), conf.c_str()) != 0)
        return fail("cannot replace");
    return 0;
}

}  // namespace

int set_param(const std::string& conf, const std::string& var, const std::string& val)
{
    if (var.empty()) {
        write_log("set_param: no parameter name for %s\n", conf.c_str());
        return 1;
    }
    conf_file old;
    if (!load(conf, old))
        return set_param_failed(conf, "cannot read");
    return replace_file(conf, old, edited(old.text, var, var + "=" + val));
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
