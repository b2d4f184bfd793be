#include "exec/file_operations.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "base/find_up.h"
#include "base/i18n.h"
#include "base/log.h"
#include "base/system_paths.h"
#include "exec/bounded_command.h"
#include "exec/shell_word.h"
#include "tui/dialog.h"

namespace {

// find_dir_up works within a path buffer of this size.
constexpr std::size_t kDirPathBuf = 1024;

[[noreturn]] void temp_file_failed(const std::string& name)
{
    Error(1, _("The temporary file '%s' could not be created: %s"), name.c_str(), std::strerror(errno));
}

bool is_directory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True for an absolute path made only of "/", "." and "..": the root.
bool names_root(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(pos, end - pos);
        if (!part.empty() && part != "." && part != "..")
            return false;
        pos = end + 1;
    }
    return true;
}

}  // namespace

StdioFile openTemp()
{
    std::string name = system_paths::temp_file_template;
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        temp_file_failed(name);
    StdioFile stream(::fdopen(fd, "w+"));
    if (!stream) {
        int err = errno;
        ::close(fd);
        ::unlink(name.c_str());
        errno = err;
        temp_file_failed(name);
    }
    ::unlink(name.c_str());
    return stream;
}

void swapfd(int fd1, int fd2)
{
    int spare = ::dup(fd1);
    ::dup2(fd2, fd1);
    ::dup2(spare, fd2);
    ::close(spare);
}

std::optional<std::string> find_dir_up(const char* start, const std::string& name)
{
    if (!start)
        return std::nullopt;
    return find_up(start, name, kDirPathBuf - 1, is_directory);
}

int untar(const std::string& from, const std::string& to)
{
    // "cd ''" stays where it is: an empty target would unpack into the
    // working directory.
    if (to.empty()) {
        write_log("untar: no target directory, %s not unpacked\n", from.c_str());
        return -1;
    }
    // tar takes an archive name with a colon before its first slash
    // ("pkg:v2.tgz") for a remote host's file; "./" keeps a relative name
    // a local one, with any tar.
    std::string archive = !from.empty() && from[0] != '/' ? "./" + from : from;
    return exec_bounded(
        strprintf("cd %s && tar -xzf %s 2>/dev/null", shell_path(to).c_str(), shell_path(archive).c_str()));
}

int copy_file(const std::string& from, const std::string& to)
{
    return exec_bounded(strprintf("/bin/cp -f %s %s", shell_path(from).c_str(), shell_path(to).c_str()));
}

int makedir(const std::string& name)
{
    return exec_bounded(strprintf("mkdir -p %s", shell_path(name).c_str()));
}

int removedir(const std::string& name)
{
    if (!removable_tree("removedir", name))
        return -1;
    return exec_bounded(strprintf("/bin/rm -rf %s", shell_path(name).c_str()));
}

bool removable_tree(const char* who, const std::string& path)
{
    if (path.empty()) {
        write_log("%s: an empty path is not removed\n", who);
        return false;
    }
    if (names_root(path)) {
        write_log("%s: %s is the root directory and is not removed\n", who, path.c_str());
        return false;
    }
    return true;
}
