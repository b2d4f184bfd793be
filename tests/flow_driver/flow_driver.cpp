// The installer with the host paths a test cannot create made injectable,
// built for the tests only; the installer itself has no such hooks.
//
//   KESTRIX_PROC_XEN             the directory that stands for /proc/xen
//   KESTRIX_CVNCTL, KESTRIX_CVNSRVCTL, KESTRIX_CORVANE_SERVER_INIT
//                                the server product's tools and init script
//
// With KESTRIX_CHECK naming one of the conflicting-product checks
// (check_running_corvane, check_hardware_virtualization, check_conflicts),
// the run does that check in place of its stages and, once the screen is
// closed, prints "NAME=RESULT action=ACTION". KESTRIX_ACTION sets the
// action the check starts from.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/action.h"
#include "base/system_paths.h"
#include "flow/conflict_checks.h"
#include "flow/installer_main.h"

namespace {

void take_path(const char* variable, std::string& path)
{
    if (const char* value = std::getenv(variable))
        path = value;
}

int (*check_named(const char* name))()
{
    if (std::strcmp(name, "check_running_corvane") == 0)
        return check_running_corvane;
    if (std::strcmp(name, "check_hardware_virtualization") == 0)
        return check_hardware_virtualization;
    if (std::strcmp(name, "check_conflicts") == 0)
        return check_conflicts;
    std::fprintf(stderr, "flow_driver: no check %s\n", name);
    std::exit(64);
}

}  // namespace

int main(int argc, char** argv)
{
    take_path("KESTRIX_PROC_XEN", system_paths::proc_xen);
    take_path("KESTRIX_CVNCTL", system_paths::cvnctl);
    take_path("KESTRIX_CVNSRVCTL", system_paths::cvnsrvctl);
    take_path("KESTRIX_CORVANE_SERVER_INIT", system_paths::corvane_server_init);
    const char* check = std::getenv("KESTRIX_CHECK");
    if (!check)
        return run_installer(argc, argv);

    int (*run_check)() = check_named(check);
    start_run(argc, argv);
    if (const char* start = std::getenv("KESTRIX_ACTION"))
        action = static_cast<installAction>(std::atoi(start));
    int result = run_check();
    end_run();
    std::printf("%s=%d action=%d\n", check, result, static_cast<int>(action));
    return 0;
}
