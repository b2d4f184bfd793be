// installer-cli: the back end of the installer. Installs (-i) or removes (-e)
// what a manifest lists, and reports its progress and its failures.
#include <cstdio>
#include <string>

#include "actions.h"
#include "failure.h"
#include "file_ops.h"
#include "options.h"
#include "report.h"

namespace {

std::string command_line(int argc, char** argv)
{
    std::string line;
    // Appended in place: GCC 12 misreads `"" + string` as an overlapping copy
    // (-Wrestrict) once it inlines std::string at -O2 and above.
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    return line;
}

// The log path alone, for reporting a command line that did not parse.
std::string logfile_of(int argc, char** argv)
{
    const std::string prefix = "--logfile=";
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind(prefix, 0) == 0)
            return argv[i] + prefix.size();
    return "";
}

}  // namespace

int main(int argc, char** argv)
{
    cli::catch_end_signals();
    cli::Options opts;
    try {
        opts = cli::parse_options(argc, argv);
    } catch (const cli::Failure& f) {
        cli::Report(logfile_of(argc, argv), false, false).error("bad command line: " + f.reason);
        return 2;
    }
    cli::Report report(opts.logfile, opts.progress, opts.verbose);
    report.log("started: " + command_line(argc, argv));
    try {
        cli::Manifest m = cli::load_manifest(opts.manifest, opts.defines);
        if (opts.mode == cli::Mode::install)
            cli::install_manifest(m, opts, report);
        else
            cli::remove_manifest(m, opts, report);
    } catch (const cli::Failure& f) {
        report.error(f.reason);
        report.log("failed, exit status 1");
        return 1;
    } catch (const cli::Interrupted& i) {
        report.error("interrupted by signal " + std::to_string(i.signal) + "; stopped before the next file");
        cli::die_by(i.signal);
    }
    report.log("finished, exit status 0");
    return 0;
}
