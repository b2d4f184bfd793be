/*
 * Answers where a package file lies, and whether a path is present as a given type. get_filename
 * first searches upwards from a path, then falls back to the mount point that get_cd_mpoint finds
 * by shortening the path until the device changes. The check_ functions return 0 for yes and 1 for
 * no.
 */
#include "host/locate.h"

#include <sys/stat.h>

#include "base/find_up.h"
#include "base/text.h"

namespace {

// Only regular files count in the upward search; stat follows links, so a link to a regular file
// counts too.
bool is_regular(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::string> find_file_up(const std::string& start, const std::string& name)
{
    return find_up(start, name, kTextMax, is_regular);
}

std::optional<std::string> get_cd_mpoint(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    const dev_t device = st.st_dev;
    std::string copy = path;
    bool root_tested = false;
    for (;;) {
        std::size_t slash = copy.rfind('/');
        // A relative path runs out of slashes before any device boundary and gives nullopt.
        if (slash == std::string::npos)
            return std::nullopt;
        std::size_t cut_at = slash;
        if (slash == 0) {
            // The next prefix is the root itself; once it was tested and lay
            // on the same device, there is no boundary on this path.
            if (root_tested)
                return std::nullopt;
            root_tested = true;
            cut_at = 1;
        }
        std::string prefix = copy.substr(0, cut_at);
        if (::stat(prefix.c_str(), &st) != 0)
            return std::nullopt;
        // For /mnt/cd/dir/file with /mnt/cd mounted, /mnt/cd/dir and /mnt/cd share the file's
        // device and /mnt does not, so /mnt/cd is returned.
        if (st.st_dev != device)
            return copy;
        copy = std::move(prefix);
    }
}

std::optional<std::string> get_filename(const std::string& path, const std::string& name)
{
    if (auto found = find_file_up(path, name))
        return found;
    auto mpoint = get_cd_mpoint(path);
    if (!mpoint)
        return std::nullopt;
    std::string candidate = *mpoint + "/" + name;
    if (candidate.size() > kTextMax)
        return std::nullopt;
    struct stat st;
    // The fallback accepts any kind of entry, not only a regular file.
    if (::stat(candidate.c_str(), &st) != 0)
        return std::nullopt;
    return candidate;
}

int check_file(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 0 : 1;
}

int check_file_symlink(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) ? 0 : 1;
}

int check_directory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : 1;
}
