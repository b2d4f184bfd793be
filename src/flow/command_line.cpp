/*
 * Turns the command line into the global flags that select the run mode, and prints the usage and
 * version reports. parseCmdLine fills the flags through a popt table. It rejects stray words and
 * conflicting or orphaned options with exit code 2, and sets unattended when -i or -r is given.
 * Usage lines go through gettext, and a translated line wider than 80 columns is wrapped again.
 * The remaining helpers find the running program's path and check for root.
 */
#include "flow/command_line.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <libgen.h>
#include <memory>
#include <popt.h>
#include <unistd.h>

#include "base/charset.h"
#include "base/i18n.h"
#include "base/log.h"
#include "base/product.h"
#include "tui/screen.h"

std::string progName;
std::string progPath;
std::string dirPath;
int help = 0;
int show_version = 0;
int unattended_install = 0;
int unattended_remove = 0;
// Derived: set by parseCmdLine when either -i or -r is given, never by an option of its own.
int unattended = 0;
int is_xen = 0;
int allow_downgrade = 0;
int keep_config = 0;
int dry_run = 0;

namespace {

// Lets unique_ptr free the popt context on every path out of parseCmdLine, including the early
// usage() exits.
struct PoptContextDeleter {
    void operator()(poptContext ctx) const { poptFreeContext(ctx); }
};
using PoptContext = std::unique_ptr<std::remove_pointer_t<poptContext>, PoptContextDeleter>;

constexpr int kUsageColumns = 80;

void print_err(const std::string& text)
{
    std::fputs(for_display(text).c_str(), stderr);
}

// A translated usage line ("       -x,--xen      what it does\n", in the
// locale's character set) that does not fit the terminal's 80 columns is
// broken at words; the continuation lines start in the column of the
// description.
std::string wrap_usage_line(const std::string& line)
{
    // Trailing spaces and the newline are dropped before measuring, so the padding at the end of
    // the English lines does not count toward the width.
    std::string body = line.substr(0, line.find_last_not_of(" \n") + 1);
    if (display_width(body) <= kUsageColumns)
        return line;
    // Finds the description as the first text after the first double space that follows the
    // option. For "       -x,--xen      text", the prefix runs up to "text" and later rows start
    // in that column.
    std::size_t option = body.find_first_not_of(' ');
    std::size_t gap = body.find("  ", option);
    std::size_t desc = gap == std::string::npos ? std::string::npos : body.find_first_not_of(' ', gap);
    // Without a double space there is no prefix; the whole line wraps from column 0 with no
    // indent.
    if (desc == std::string::npos)
        desc = 0;
    std::string indent(static_cast<std::size_t>(display_width(body.substr(0, desc))), ' ');
    std::string out = body.substr(0, desc);
    std::string row = out;
    bool row_has_word = false;
    std::size_t pos = desc;
    while (pos < body.size()) {
        std::size_t end = body.find(' ', pos);
        std::string word = body.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // The first word of a row is placed even if it alone is too wide, so a long word never
        // produces an empty row or an endless loop.
        if (row_has_word && display_width(row + " " + word) > kUsageColumns) {
            out += "\n" + indent;
            row = indent;
            row_has_word = false;
        }
        std::string piece = row_has_word ? " " + word : word;
        out += piece;
        row += piece;
        row_has_word = true;
        // Runs of spaces between words shrink to one; when only spaces remain, the loop ends.
        pos = end == std::string::npos ? body.size() : body.find_first_not_of(' ', end);
        if (pos == std::string::npos)
            break;
    }
    return out + "\n";
}

// The original lines are printed as they are written.
void print_usage_line(const char* msgid)
{
    const char* line = gettext(msgid);
    std::string shown = for_display(line);
    // gettext returns the msgid pointer itself when no translation exists, so an untranslated line
    // is printed exactly as written, trailing padding included.
    std::fputs((line == msgid ? shown : wrap_usage_line(shown)).c_str(), stderr);
}

// Returns the log path given on the command line, if any.
std::optional<std::string> take_log_path(char*& arg)
{
    std::optional<std::string> path;
    if (arg)
        path = arg;
    // Frees the string popt stored and clears the pointer, so the caller's variable never points
    // at freed memory.
    std::free(arg);
    arg = nullptr;
    return path;
}

// The options that only qualify -i or -r.
void require_companions()
{
    // Only --keep-config needs -r; --dry-run accepts either -i or -r.
    if (keep_config && !unattended_remove) {
        print_err(msgf("%s: --keep-config goes only with -r.\n", progName.c_str()));
        std::exit(2);
    }
    if (dry_run && !unattended_install && !unattended_remove) {
        print_err(msgf("%s: --dry-run goes only with -i or -r.\n", progName.c_str()));
        std::exit(2);
    }
}

}  // namespace

void usage(int errCode)
{
    print_err(msgf("%s installer %s\n", PRODUCT_NAME, PRODUCT_VERSION));
    print_usage_line(N_("Usage: install [OPTION]\n"));
    print_usage_line(N_("       -i,--install                automatic (unattended) installation or upgrade \n"));
    print_usage_line(N_("       -r,--remove                 automatic (unattended) removal \n"));
    print_usage_line(N_("       -x,--xen                    installation to Xen node to migrate virtual machines \n"));
    print_usage_line(N_("       --allow-downgrade           with -i, allow installing an older version\n"));
    print_usage_line(N_("       --keep-config               with -r: keep the configuration files \n"));
    print_usage_line(N_("       --dry-run                   with -i or -r: only tell what would be done \n"));
    print_usage_line(N_("       -h,--help                   display this help text\n"));
    print_usage_line(N_("       -v,--version                report version\n"));
    std::exit(errCode);
}

void report_ver()
{
    print_err(msgf("%s installation %s\n", PRODUCT_NAME, PRODUCT_VERSION));
    std::exit(0);
}

void parseCmdLine(int argc, char** argv)
{
    char* log_path_arg = nullptr;
    // No automatic help entries: these options are the whole command line.
    poptOption options[] = {
        {"install", 'i', POPT_ARG_NONE, &unattended_install, 0, nullptr, nullptr},
        {"remove", 'r', POPT_ARG_NONE, &unattended_remove, 0, nullptr, nullptr},
        {"xen", 'x', POPT_ARG_NONE, &is_xen, 0, nullptr, nullptr},
        {"help", 'h', POPT_ARG_NONE, &help, 0, nullptr, nullptr},
        {"version", 'v', POPT_ARG_NONE, &show_version, 0, nullptr, nullptr},
        {"log-path", '\0', POPT_ARG_STRING, &log_path_arg, 0, nullptr, nullptr},
        {"allow-downgrade", '\0', POPT_ARG_NONE, &allow_downgrade, 0, nullptr, nullptr},
        {"keep-config", '\0', POPT_ARG_NONE, &keep_config, 0, nullptr, nullptr},
        {"dry-run", '\0', POPT_ARG_NONE, &dry_run, 0, nullptr, nullptr},
        POPT_TABLEEND,
    };
    // The const_cast only adapts the argv type to popt's interface.
    PoptContext ctx(poptGetContext("install", argc, const_cast<const char**>(argv), options, 0));
    poptReadDefaultConfig(ctx.get(), 1);

    // No option has a value of its own, so one call handles them all.
    int rc = poptGetNextOpt(ctx.get());
    // -1 is the normal end of options; anything lower is a popt error code.
    if (rc < -1) {
        print_err(msgf("%s: bad argument %s: %s\n", progName.c_str(), poptBadOption(ctx.get(), POPT_BADOPTION_NOALIAS),
                       poptStrerror(rc)));
        usage(2);
    }
    // Any word left after the options is an error; the installer takes no positional arguments.
    if (const char* word = poptGetArg(ctx.get())) {
        print_err(msgf("%s: bad argument %s\n", progName.c_str(), word));
        usage(2);
    }
    if (auto path = take_log_path(log_path_arg))
        log_path = std::move(path);
    // Checked only after parsing, so the order of -i and -r on the line does not matter.
    if (unattended_install && unattended_remove) {
        print_err(msgf("%s: unattended installing and unattended removal cannot be performed simultaneosly.\n",
                       progName.c_str()));
        std::exit(2);
    }
    require_companions();
    if (unattended_install || unattended_remove)
        unattended = 1;
}

std::string getProgPath(const std::string& prog_name)
{
    // The kernel knows where the program is; the name it was started by may
    // hold no directory at all (found through PATH) or a misleading one.
    char resolved[PATH_MAX];
    // readlink does not add a terminator, so the length is used directly. A result that fills the
    // whole buffer may be truncated and is refused.
    ssize_t n = ::readlink("/proc/self/exe", resolved, sizeof resolved);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof resolved)
        return std::string(resolved, static_cast<std::size_t>(n));
    // realpath resolves the invoked name against the current directory; if that also fails, the
    // name is returned unchanged.
    if (::realpath(prog_name.c_str(), resolved))
        return resolved;
    return prog_name;
}

std::string directory_of(const std::string& path)
{
    // dirname may write into its argument, so it gets a copy. Its result is turned into a
    // std::string before the copy goes out of scope.
    std::string copy = path;
    return ::dirname(copy.data());
}

void check_root(const std::string& prog_name)
{
    // The real user ID is tested, so a setuid launch by another user is refused.
    if (::getuid() != 0) {
        print_err(msgf("%s can be run only as root\n", prog_name.c_str()));
        insExit(2);
    }
}
