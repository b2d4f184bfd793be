/*
 * Foretells what an -i or -r run would do without doing it. judge works out the planned change
 * from the installed manifest's version and the package manifest's version. For an installation it
 * then runs the package check, the disk-space check and the system-package check in that order,
 * and the first failure becomes the verdict. run_dry_run prints the verdict line after anything
 * the checks printed and returns the verdict's exit code.
 */
#include "flow/dry_run.h"

#include <cstdio>

#include "base/charset.h"
#include "base/i18n.h"
#include "base/product.h"
#include "base/system_paths.h"
#include "exec/run_command.h"
#include "flow/backend_run.h"
#include "flow/checks.h"
#include "flow/command_line.h"
#include "flow/package_files.h"
#include "flow/required_packages.h"
#include "host/locate.h"
#include "host/product_versions.h"

namespace {

constexpr std::size_t kMessageBuf = 4096;
// Exit codes of the foretold run: 1 for any failure, 10 for too little disk space.
constexpr int kWouldFail = 1;
constexpr int kNoSpace = 10;

// An installed manifest without a version is named by this text, e.g. "would remove an
// installation without a version".
std::string installed_name(const std::optional<std::string>& version)
{
    return version ? *version : _("an installation without a version");
}

DryRunVerdict would(const std::string& line)
{
    return {0, line};
}

// The package as its installation would check it: the back end's check of
// the manifest and every file it lists.
std::optional<DryRunVerdict> check_package()
{
    std::string output;
    std::string cmd = backend_command(package_files::check_options, package_files::manifest);
    if (execCmd2(cmd.c_str(), &output) == 0)
        return std::nullopt;
    // The back end's own account of the failure when its output holds one, otherwise a fixed
    // reason.
    std::string reason = reported_failure(output);
    if (reason.empty())
        reason = _("the package could not be checked");
    return would_fail(kWouldFail, msgf("the package cannot be installed: %s", reason.c_str()));
}

std::optional<DryRunVerdict> check_space()
{
    std::string msg;
    // A positive result from the probe means too little space; zero or less lets the run go on.
    if (check_disk_space(&msg, kMessageBuf) <= 0)
        return std::nullopt;
    // The verdict is one line: the probe's text without its line end.
    msg.erase(msg.find_last_not_of(" \n") + 1);
    // A message of only spaces and line ends comes out empty, since find_last_not_of gives npos
    // and npos + 1 is 0.
    return would_fail(kNoSpace, msgf("not enough disk space: %s", msg.c_str()));
}

// The system packages the installation would install first, printed as
// the installation would list them; a failure of the package-manager
// script's check fails the run as it would fail the installation.
std::optional<DryRunVerdict> check_system_packages()
{
    // With is_xen set, "xen" goes in front of the code name, e.g. "xenkestrix" when
    // product_codename is "kestrix".
    std::string codename = (is_xen ? "xen" : "") + product_codename;
    std::string cmd = cut(strprintf(package_files::pm_check_cmd, codename.c_str()));
    std::string list;
    int status = execCmd2(cmd.c_str(), &list);
    // Status 124 means no package manager was found. That fails the run only when the list holds a
    // mandatory package; with only optional packages, or none, the run would go on without
    // printing anything.
    if (status == package_files::pm_no_package_manager && check_list_for_mandatory_packages(list))
        return would_fail(kWouldFail, _("no package manager was found to install the packages the product needs"));
    if (status != 0 && status != package_files::pm_no_package_manager)
        return would_fail(kWouldFail, _("the packages the product needs cannot be identified"));
    if (status == 0 && !check_list_empty(list)) {
        prepare_output_message(&list);
        std::printf("%s\n%s", for_display(_("The installation would install these system packages first:")).c_str(),
                    for_display(list).c_str());
    }
    return std::nullopt;
}

DryRunVerdict judge()
{
    if (check_file(package_files::installer_cli) != 0)
        return would_fail(kWouldFail, msgf("the package has no %s", package_files::installer_cli));
    // What an earlier run left pending is finished or rolled back first, as
    // the real run would: the one change a dry run can make.
    query_backend_capabilities();
    recover_pending_operation();
    bool installed = get_installed() == 1;
    std::optional<std::string> from = manifest_version(system_paths::installed_manifest);
    std::optional<std::string> to = manifest_version(package_files::manifest);
    // For a removal the verdict rests on the versions alone, so the package, space and
    // system-package checks below run only for an installation.
    DryRunVerdict plan = planned_change(unattended_remove != 0, installed, from, to);
    if (plan.code != 0 || unattended_remove)
        return plan;
    // A result above 0 means the installed version is newer, e.g. 2.0 installed and 1.5 in the
    // package; without --allow-downgrade that fails here, so planned_change's downgrade line is
    // reached only with the option.
    if (installed && from && to && compare_versions(*from, *to) > 0 && !allow_downgrade)
        return would_fail(kWouldFail, msgf("the package holds version %s, older than the installed %s; a downgrade is "
                                           "made only with --allow-downgrade",
                                           to->c_str(), from->c_str()));
    for (auto check : {check_package, check_space, check_system_packages})
        if (auto failed = check())
            return *failed;
    return plan;
}

}  // namespace

DryRunVerdict would_fail(int code, const std::string& reason)
{
    return {code, msgf("would fail: %s", reason.c_str())};
}

DryRunVerdict planned_change(bool remove, bool installed, const std::optional<std::string>& installed_ver,
                             const std::optional<std::string>& package_ver)
{
    if (remove && !installed)
        return would_fail(kWouldFail, msgf("%s is not installed", PRODUCT_NAME));
    if (remove)
        return would(msgf("would remove %s", installed_name(installed_ver).c_str()));
    if (!package_ver)
        return would_fail(kWouldFail, _("the package's manifest names no version of the product"));
    const char* to = package_ver->c_str();
    if (!installed)
        return would(msgf("would install %s", to));
    // An installed manifest without a version is not compared and always gives an upgrade line.
    if (!installed_ver)
        return would(msgf("would upgrade %s to %s", installed_name(installed_ver).c_str(), to));
    const char* from = installed_ver->c_str();
    // Below 0 the package is newer: installed 1.0 and package 1.1 give "would upgrade 1.0 to 1.1".
    int order = compare_versions(*installed_ver, *package_ver);
    if (order == 0)
        return would(msgf("would reinstall %s", to));
    if (order < 0)
        return would(msgf("would upgrade %s to %s", from, to));
    return would(msgf("would downgrade %s to %s", from, to));
}

int run_dry_run()
{
    DryRunVerdict verdict = judge();
    std::printf("%s\n", for_display(verdict.line).c_str());
    return verdict.code;
}
