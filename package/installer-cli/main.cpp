// installer-cli: the back end of the installer. Installs (-i), upgrades (-u)
// or removes (-e) what a manifest lists, checks an installed product against
// it (--verify) or a package before it is installed (--check), finishes an
// interrupted run (--recover), and reports its progress and its failures.
#include <cstdio>
#include <optional>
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

// Whether the mode judges what is installed: it needs the installed
// manifest whole (repaired from the record if need be).
bool needs_installed(const cli::Options& opts)
{
    using cli::Mode;
    return opts.mode == Mode::install || opts.mode == Mode::upgrade || opts.mode == Mode::remove ||
           opts.mode == Mode::check || (opts.mode == Mode::verify && opts.manifest == cli::installed_manifest);
}

// The run's job once recovery is done; the exit status.
int act(const cli::Options& opts, const cli::Report& report, cli::StateDir& state)
{
    std::optional<cli::Manifest> installed;
    if (needs_installed(opts))
        installed = cli::installed_version(report, state);
    const cli::Manifest* old = installed ? &*installed : nullptr;
    cli::Manifest m = cli::load_manifest(opts.manifest, opts.defines);
    report.log("manifest " + opts.manifest + ": " + cli::product_name + " " + m.version);
    switch (opts.mode) {
    case cli::Mode::install:
        cli::install_manifest(m, old, opts, report, state);
        return 0;
    case cli::Mode::upgrade:
        cli::upgrade_manifest(m, old, opts, report, state);
        return 0;
    case cli::Mode::remove:
        cli::remove_manifest(m, old, opts, report, state);
        return 0;
    case cli::Mode::check:
        cli::check_package(m, old, opts, report);
        return 0;
    case cli::Mode::restore_record:
        cli::restore_record(m, opts, report, state);
        return 0;
    default:
        return cli::verify_manifest(m, opts, report) > 0 ? 1 : 0;
    }
}

// The run's job once it holds the back end's lock; the exit status.
int run(const cli::Options& opts, const cli::Report& report)
{
    cli::StateDir state;
    state.lock(opts.lock_wait);
    // Whatever a killed run left is put right before the manifest is read:
    // it may be the installed manifest that run was changing.
    bool pending = state.recover(report);
    if (opts.mode != cli::Mode::recover)
        return act(opts, report, state);
    report.log(pending ? "recovery done: the interrupted operation is finished or rolled back"
                       : "recovery: no operation was pending");
    return 0;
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
    if (opts.mode == cli::Mode::capabilities) {
        // What this back end can do beyond the two runs of an upgrade that
        // any back end knows; no lock, no log.
        std::printf("upgrade\nrecover\n");
        return 0;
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
    if (int sig = cli::signal_after_commit(); status == 0 && sig != 0)
        report.log("signal " + std::to_string(sig) + " came after the commit: the run completed, as committed");
    report.log(status == 0 ? "finished, exit status 0" : "failed, exit status " + std::to_string(status));
    return status;
}
