// installer-cli: the back end of the installer. Installs (-i) or removes (-e)
// what a manifest lists, checks an installed product against it (--verify)
// or a package before it is installed (--check), and reports its progress
// and its failures.
#include <cstdio>
#include <string>

#include "actions.h"
#include "failure.h"
#include "file_ops.h"
#include "journal.h"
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

// The run's job once recovery is done; the exit status.
int act(const cli::Options& opts, const cli::Report& report, cli::StateDir& state, bool held)
{
    cli::Manifest m = cli::load_manifest(opts.manifest, opts.defines);
    report.log("manifest " + opts.manifest + ": " + cli::product_name + " " + m.version);
    if (opts.mode == cli::Mode::install)
        cli::install_manifest(m, opts, report, state, held);
    else if (opts.mode == cli::Mode::remove)
        cli::remove_manifest(m, opts, report, state);
    else if (opts.mode == cli::Mode::check)
        cli::check_package(m, opts, report);
    else if (cli::verify_manifest(m, opts, report) > 0)
        return 1;
    return 0;
}

// The run's job once it holds the back end's lock; the exit status.
int run(const cli::Options& opts, const cli::Report& report)
{
    cli::StateDir state;
    state.lock(opts.lock_wait);
    // Whatever a killed run left is put right before the manifest is read:
    // it may be the installed manifest that run was changing.
    bool held = state.recover(report, opts.commit_held);
    if (opts.commit_held && !held)
        report.log("no held removal to commit: the installation stands on its own");
    if (!held)
        return act(opts, report, state, false);
    try {
        return act(opts, report, state, true);
    } catch (...) {
        // The upgrade's installation failed: the version it replaces comes
        // back at once.
        state.restore_held(report);
        throw;
    }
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
    int status = 1;
    try {
        status = run(opts, report);
    } catch (const cli::Failure& f) {
        report.error(f.reason);
    } catch (const cli::Interrupted& i) {
        report.error("interrupted by signal " + std::to_string(i.signal) +
                     "; stopped before the next file and rolled back");
        report.flush();
        cli::die_by(i.signal);
    }
    report.log(status == 0 ? "finished, exit status 0" : "failed, exit status " + std::to_string(status));
    return status;
}
