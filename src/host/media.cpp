#include "host/media.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/statfs.h>

#include "base/log.h"
#include "base/stdio_file.h"
#include "base/system_paths.h"
#include "base/text.h"
#include "exec/bounded_command.h"
#include "exec/shell_word.h"
#include "host/locate.h"

namespace {

constexpr long kIso9660 = 0x9660;
constexpr long kExt = 0xEF53;
constexpr long kReiserFs = 0x52654973;
constexpr long kGfs = 0x01161970;

// The mount table writes a blank, tab, line end or backslash of a path as
// an octal escape; a path is searched for as the table writes it.
std::string table_escaped(const std::string& path)
{
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\')
            out += strprintf("\\%03o", static_cast<unsigned char>(c));
        else
            out += c;
    }
    return out;
}

bool is_octal(char c)
{
    return c >= '0' && c <= '7';
}

std::string table_unescaped(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && field.size() - i >= 4 && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
            is_octal(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

enum class wanted { device, type };

// The wanted field of one line of the table, when `needle` matches it.
std::optional<std::string> match_line(const std::string& line, const std::string& needle, wanted what)
{
    std::size_t first_blank = line.find(' ');
    if (first_blank == std::string::npos)
        return std::nullopt;
    std::size_t at = line.find(needle, first_blank + 1);
    if (at == std::string::npos)
        return std::nullopt;
    std::size_t after = at + needle.size();
    if (after >= line.size() || line[after] != ' ')
        return std::nullopt;
    if (what == wanted::device)
        return table_unescaped(line.substr(0, first_blank));
    std::size_t type_end = line.find(' ', after + 1);
    if (type_end == std::string::npos)
        return std::nullopt;
    return table_unescaped(line.substr(after + 1, type_end - after - 1));
}

// Whole lines: a piece of a long line (a file system with long options)
// read as a line of its own could match in the middle of those options.
std::optional<std::string> search_table(const std::string& path, wanted what)
{
    StdioFile table(std::fopen(system_paths::mount_table.c_str(), "r"));
    if (!table)
        return std::nullopt;
    const std::string needle = table_escaped(path);
    char* raw = nullptr;
    std::size_t cap = 0;
    ssize_t n;
    std::optional<std::string> found;
    while (!found && (n = ::getline(&raw, &cap, table.get())) > 0) {
        std::string line(raw, static_cast<std::size_t>(n));
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        found = match_line(line, needle, what);
    }
    std::free(raw);
    return found;
}

// The file-system type number of `path`, or nothing (logged) when it
// cannot be examined.
std::optional<long> fs_type_of(const std::string& path)
{
    struct statfs fs;
    if (::statfs(path.c_str(), &fs) != 0) {
        write_log("Can't statfs: %s %s.\n", std::strerror(errno), path.c_str());
        return std::nullopt;
    }
    return static_cast<long>(fs.f_type);
}

}  // namespace

std::optional<std::string> get_cd_dev(const std::string& path)
{
    return search_table(path, wanted::device);
}

std::optional<std::string> get_fs_type(const std::string& path)
{
    return search_table(path, wanted::type);
}

int is_isofs(const std::string& path)
{
    auto type = fs_type_of(path);
    return type && *type == kIso9660 ? 1 : 0;
}

int is_nonlocal(const std::string& path)
{
    auto type = fs_type_of(path);
    if (!type)
        return 0;
    return *type == kExt || *type == kReiserFs || *type == kGfs ? 0 : 1;
}

void do_umount(const std::string& cmd, const std::string& rpmdir)
{
    auto mpoint = get_cd_mpoint(rpmdir);
    std::string target = mpoint ? shell_path(*mpoint) : "/mnt/cdrom";
    std::string line = strprintf("%s %s > /dev/null 2>&1", cmd.c_str(), target.c_str());
    if (!command_fits(line))
        return;
    [[maybe_unused]] int ignored = std::system(line.c_str());
}
