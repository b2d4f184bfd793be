// The installer's run: a fixed sequence of stages, each of which returns or
// ends the program.
#include "flow/installer_main.h"

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/action.h"
#include "base/end_signals.h"
#include "base/i18n.h"
#include "base/locale_setup.h"
#include "base/log.h"
#include "base/product.h"
#include "base/system_paths.h"
#include "exec/install_lock.h"
#include "flow/backend_run.h"
#include "flow/checks.h"
#include "flow/command_line.h"
#include "flow/dry_run.h"
#include "flow/frame_screens.h"
#include "flow/package_files.h"
#include "tui/dialog.h"
#include "tui/screen.h"

namespace {

// The caller's working directory at start; empty when it cannot be named.
std::string start_dir;

// The package root, the parent of the program's own directory, becomes the
// working directory, so that every helper is addressed relative to it.
// Failures are not reported: a wrong root is caught by the archive check.
void enter_package_root(char* argv0)
{
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd))
        start_dir = cwd;
    progName = argv0 ? argv0 : "install";
    progPath = getProgPath(progName);
    dirPath = directory_of(progPath);
    [[maybe_unused]] int ignored = ::chdir(dirPath.c_str());
    ignored = ::chdir("..");
}

void bind_catalogue()
{
    std::string dir = cut(strprintf(package_files::catalogue_dir_format, dirPath.c_str()));
    set_locale_from_environment(dir + "/locale");
    bindtextdomain(kTextDomain, dir.c_str());
    // The program holds its texts in UTF-8; the screens convert them to the
    // locale's character set.
    bind_textdomain_codeset(kTextDomain, "UTF-8");
    textdomain(kTextDomain);
}

// A relative log path names a file in the caller's working directory, for
// the installer and for the helpers it hands the path to, not one in the
// package root the program has moved to.
void anchor_log_path()
{
    if (log_path && !log_path->empty() && (*log_path)[0] != '/' && !start_dir.empty())
        log_path = start_dir + "/" + *log_path;
}

// A log that cannot be written would leave a run without its record, and
// its helpers' warnings unseen: the run ends before anything changes.
void refuse_unusable_log()
{
    if (int err = log_open_error())
        Error(1, _("The installation log %s cannot be opened: %s"), log_path->c_str(), std::strerror(err));
}

// One installer at a time on the host; a second one ends before any
// helper program runs.
void take_host_lock()
{
    InstallLock lock = take_install_lock(system_paths::install_lock);
    if (lock.state == InstallLock::taken)
        return;
    if (lock.state == InstallLock::busy && lock.holder > 0)
        Error(1, _("Another installation is in progress (process %ld)."), static_cast<long>(lock.holder));
    if (lock.state == InstallLock::busy)
        Error(1, "%s", _("Another installation is in progress."));
    Error(1, _("Cannot take the installation lock %s: %s"), system_paths::install_lock.c_str(),
          std::strerror(lock.error));
}

}  // namespace

void start_run(int argc, char** argv)
{
    catch_ending_signals();
    ignore_broken_pipes();
    // Standard output and standard error often go to one pipe: each line
    // goes out when written, so that they are read in the order written.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    enter_package_root(argv[0]);
    bind_catalogue();
    parseCmdLine(argc, argv);
    if (show_version)
        report_ver();
    // A dry run leaves no trace on the host unless a log is asked for.
    if (!log_path)
        log_path = dry_run ? "/dev/null" : system_paths::default_log;
    anchor_log_path();
    if (help)
        usage(0);
    check_root(progName);
    refuse_unusable_log();
    if (keep_config)
        remove_config = 0;

    report_unsafe_log(unattended != 0);
    write_log("\n\n%s %s Installer started.\n", PRODUCT_NAME, PRODUCT_VERSION);
    log_run_started();
    take_host_lock();
    // Under the host's lock: its recovery must not meet another run.
    if (dry_run)
        insExit(run_dry_run());
    if (unattended) {
        write_log("Unattended install mode.\n");
    } else {
        open_screen();
        show_header();
    }
    ::setenv("CVN_WRAPPER_LIBREPO", "", 1);
}

void end_run()
{
    // A signal caught on the way ends the run by that signal.
    if (int sig = take_ending_signal())
        end_by_signal(sig);
    close_screen();
    log_exit_code(0);
}

int run_installer(int argc, char** argv)
{
    start_run(argc, argv);
    show_welcome_screen();
    check_restrictions();
    install_full();
    show_finish_screen(action, 0, 0);
    end_run();
    return 0;
}
