// The installer's run: a fixed sequence of stages, each of which returns or
// ends the program.
#include "flow/installer_main.h"

#include <clocale>
#include <cstdlib>
#include <unistd.h>

#include "base/action.h"
#include "base/i18n.h"
#include "base/product.h"
#include "base/system_paths.h"
#include "exec/log.h"
#include "flow/backend_run.h"
#include "flow/checks.h"
#include "flow/command_line.h"
#include "flow/frame_screens.h"
#include "flow/package_files.h"
#include "tui/screen.h"

namespace {

// The package root, the parent of the program's own directory, becomes the
// working directory, so that every helper is addressed relative to it.
// Failures are not reported: a wrong root is caught by the archive check.
void enter_package_root(char* argv0)
{
    progName = argv0 ? argv0 : "install";
    progPath = getProgPath(progName);
    dirPath = directory_of(progPath);
    [[maybe_unused]] int ignored = ::chdir(dirPath.c_str());
    ignored = ::chdir("..");
}

void bind_catalogue()
{
    std::setlocale(LC_ALL, "");
    std::string dir = cut(strprintf(package_files::catalogue_dir_format, dirPath.c_str()));
    bindtextdomain(kTextDomain, dir.c_str());
    textdomain(kTextDomain);
}

}  // namespace

void start_run(int argc, char** argv)
{
    enter_package_root(argv[0]);
    bind_catalogue();
    parseCmdLine(argc, argv);
    if (show_version)
        report_ver();
    if (!log_path)
        log_path = system_paths::default_log;
    if (help)
        usage(0);
    check_root(progName);

    write_log("\n\n%s %s Installer started.\n", PRODUCT_NAME, PRODUCT_VERSION);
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
    close_screen();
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
