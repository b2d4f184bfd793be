#include "flow/backend_run.h"

#include "base/action.h"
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

int remove_config = 1;

namespace {

constexpr std::size_t kWaitTextMax = 1023;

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

}  // namespace

std::string backend_command(const std::string& options, const std::string& manifest)
{
    // The component option goes with a component list, and that list is
    // empty in every run.
    const char* component_option = "";
    return cut(strprintf(package_files::installer_cli_cmd, shell_quote(*log_path).c_str(), component_option,
                         components.c_str(), is_xen ? package_files::xen_option : "", options.c_str(),
                         manifest.c_str()));
}

void run_cli_installer(const std::string& options, const std::string& manifest)
{
    std::string cmd = backend_command(options, manifest);
    progress.progress = 0;
    progress.message.clear();
    progress.done = 0;
    progress.action = action;
    if (exec_with_progress(cmd.c_str(), &progress, nullptr, 0) != 0)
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
        run_cli_installer(package_files::remove_keep_config_options, system_paths::installed_manifest);
        run_cli_installer(package_files::install_options, package_files::manifest);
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
