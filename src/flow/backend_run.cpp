#include "flow/backend_run.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/action.h"
#include "base/end_signals.h"
#include "base/i18n.h"
#include "base/log.h"
#include "base/product.h"
#include "base/system_paths.h"
#include "exec/progress_runner.h"
#include "exec/shell_word.h"
#include "flow/checks.h"
#include "flow/command_line.h"
#include "flow/package_files.h"
#include "flow/required_packages.h"
#include "tui/dialog.h"
#include "tui/progress_window.h"
#include "tui/screen.h"

int remove_config = 1;

namespace {

constexpr std::size_t kWaitTextMax = 1023;
// Room for what the package check prints; its failure comes last.
constexpr std::size_t kCheckOutputMax = 65536;
// The back end's failures on its error output, joined to the rest.
constexpr const char* kBackendErrorPrefix = "installer-cli: ";

const char* removal_options()
{
    return remove_config ? package_files::remove_options : package_files::remove_keep_config_options;
}

void recommend_optional_packages()
{
    if (!opt_packages_not_installed)
        return;
    std::string list = std::move(*opt_packages_not_installed);
    opt_packages_not_installed.reset();
    prepare_output_message(&list);
    std::string text = cut(msgf("%s was successfully installed, but we recommend you to install the following "
                                "packages as well:\n%s",
                                PRODUCT_NAME, list.c_str()));
    show_message2(text, _("Ok"), _("Components installation"));
}

void reset_progress()
{
    progress.progress = 0;
    progress.message.clear();
    progress.done = 0;
    progress.action = action;
}

// Before anything installed is touched, the new package is checked as its
// installation would check it; a package that fails is refused with the
// installed version kept.
void check_new_package()
{
    std::string cmd = backend_command(package_files::check_options, package_files::manifest);
    reset_progress();
    std::vector<char> output(kCheckOutputMax, '\0');
    if (exec_with_progress(cmd.c_str(), &progress, output.data(), output.size()) == 0)
        return;
    std::string reason = reported_failure(output.data());
    if (reason.empty())
        reason = _("the package could not be checked");
    Error(
        1,
        _("The new package cannot be installed: %s\nThe installed version was kept. Look at %s for more information."),
        reason.c_str(), log_path->c_str());
}

}  // namespace

std::string reported_failure(const std::string& output)
{
    std::string found;
    std::size_t pos = 0;
    while (pos < output.size()) {
        std::size_t end = std::min(output.find('\n', pos), output.size());
        std::string_view line(output.data() + pos, end - pos);
        if (line.rfind(kBackendErrorPrefix, 0) == 0)
            found = line.substr(std::strlen(kBackendErrorPrefix));
        pos = end + 1;
    }
    return found;
}

std::string backend_command(const std::string& options, const std::string& manifest)
{
    // The component option goes with a component list, and that list is
    // empty in every run.
    const char* component_option = "";
    return cut(strprintf(package_files::installer_cli_cmd, shell_quote(*log_path).c_str(), component_option,
                         components.c_str(), is_xen ? package_files::xen_option : "", options.c_str(),
                         manifest.c_str()));
}

namespace {

// Set from the start of an upgrade's removal run until its installation run
// has committed: the removed version may then be held, not yet put back.
bool upgrade_open = false;

// An upgrade that ends before its installation commits (stopped by a signal
// between or at the edge of its runs, or with a back end killed before it
// could put the removal back itself) has a back-end run without
// --commit-held put the held removal back: its recovery does that, before
// the package check it is given changes nothing.
void restore_held_removal()
{
    upgrade_open = false;
    on_signal_end(nullptr);
    write_log("The upgrade did not complete: the version it was replacing is put back.\n");
    std::string cmd = backend_command(package_files::check_options, package_files::manifest);
    reset_progress();
    exec_with_progress(cmd.c_str(), &progress, nullptr, 0);
}

}  // namespace

void run_cli_installer(const std::string& options, const std::string& manifest)
{
    std::string cmd = backend_command(options, manifest);
    reset_progress();
    if (exec_with_progress(cmd.c_str(), &progress, nullptr, 0) == 0)
        return;
    if (upgrade_open)
        restore_held_removal();
    Error(1, _("Error during configuration %s. Look at %s for more information."), PRODUCT_NAME, log_path->c_str());
}

void run_installation()
{
    switch (action) {
    case ACTION_INSTALL:
        download_required_packages();
        run_cli_installer(package_files::install_options, package_files::manifest);
        break;
    case ACTION_UPGRADE:
        download_required_packages();
        check_new_package();
        // The removal keeps its backups until the installation commits; an
        // installation that fails puts the removed version back.
        upgrade_open = true;
        on_signal_end(restore_held_removal);
        run_cli_installer(package_files::upgrade_remove_options, system_paths::installed_manifest);
        run_cli_installer(package_files::upgrade_install_options, package_files::manifest);
        upgrade_open = false;
        on_signal_end(nullptr);
        break;
    case ACTION_REMOVE:
        components.clear();
        run_cli_installer(removal_options(), system_paths::installed_manifest);
        break;
    case ACTION_REMOVE_CONFLICT:
        components.clear();
        run_cli_installer(package_files::remove_options, package_files::manifest);
        break;
    default:
        break;
    }
    recommend_optional_packages();
}

int install_full()
{
    std::string wait_text = cut(msgf("Please wait while %s is in progress", get_action_name(action)), kWaitTextMax);
    progress_handle handle = winSimpleProgress(wait_text.c_str());
    progress.data = handle.get();
    run_installation();
    progress.data = nullptr;
    return 1;
}
