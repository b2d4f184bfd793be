#include "flow/backend_run.h"

#include <algorithm>
#include <cstdio>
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
#include "exec/run_command.h"
#include "exec/shell_word.h"
#include "flow/checks.h"
#include "flow/command_line.h"
#include "flow/package_files.h"
#include "flow/required_packages.h"
#include "host/product_versions.h"
#include "tui/dialog.h"
#include "tui/progress_window.h"
#include "tui/screen.h"

int remove_config = 1;

namespace {

constexpr std::size_t kWaitTextMax = 1023;
// Room for what a back-end run prints; its failure comes last.
constexpr std::size_t kOutputMax = 65536;
// The back end's failures on its error output, joined to the rest.
constexpr const char* kBackendErrorPrefix = "installer-cli: ";

bool backend_upgrades = false;
bool backend_recovers = false;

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
    show_message2(text, _("Ok"), _("Component Installation"));
}

void reset_progress()
{
    progress.progress = 0;
    progress.message.clear();
    progress.done = 0;
    progress.action = action;
}

// What the host holds, for the log: its texts are not translated.
std::string host_state_for_log()
{
    if (get_installed() != 1)
        return strprintf("%s is not installed now.", PRODUCT_NAME);
    std::optional<std::string> version = manifest_version(system_paths::installed_manifest);
    return strprintf("%s %s is installed now.", PRODUCT_NAME, version ? version->c_str() : "of an unknown version");
}

// Said in the log, then on the terminal once the screen is closed.
void tell_outcome(const char* logged, const std::string& shown, FILE* stream)
{
    write_log("%s %s\n", logged, host_state_for_log().c_str());
    close_screen();
    std::fprintf(stream, "%s\n", shown.c_str());
}

// A signal that ends the run after the operation has completed (the back
// end had committed, or had ended successfully) changes nothing: the
// administrator learns what is installed, and the run ends as a success.
[[noreturn]] void end_completed()
{
    tell_outcome("The operation had completed before it could be stopped.",
                 msgf("The operation had completed before it could be stopped. %s", host_state_text().c_str()), stdout);
    insExit(0);
}

void end_completed_work()
{
    end_completed();
}

// A signal before the operation completed: the back end has rolled back
// (or, in a run of several, the runs so far stand).
void end_stopped_work()
{
    tell_outcome("The operation was stopped.", msgf("The operation was stopped. %s", host_state_text().c_str()),
                 stderr);
}

// After a back-end run whose end a signal asked for: what the host holds
// decides how the installer ends.
[[noreturn]] void end_after_signal(const backend_end& end, bool last)
{
    on_signal_end(end.code == 0 && last ? end_completed_work : end_stopped_work);
    end_by_signal(end.signal);
}

[[noreturn]] void fail_operation(const std::string& output)
{
    std::string text =
        msgf("Error during configuration %s. Look at %s for more information.", PRODUCT_NAME, log_path->c_str());
    std::string reason = reported_failure(output);
    if (!reason.empty())
        text += "\n" + reason;
    Error(1, "%s\n%s", text.c_str(), host_state_text().c_str());
}

// Upgrading 1.0.0.0 to 1.0.0.1, or the reverse, on standard output of an
// unattended run and in the log.
void announce_change()
{
    std::string from = shown_version(installed_version);
    std::string to = shown_version(package_version);
    std::string text;
    switch (package_change()) {
    case version_change::reinstall:
        text = msgf("Reinstalling %s %s", PRODUCT_NAME, to.c_str());
        break;
    case version_change::downgrade:
        text = msgf("Downgrading %s from %s to %s", PRODUCT_NAME, from.c_str(), to.c_str());
        break;
    default:
        text = msgf("Upgrading %s from %s to %s", PRODUCT_NAME, from.c_str(), to.c_str());
        break;
    }
    write_log("%s\n", text.c_str());
    if (!innewt)
        std::printf("%s\n", text.c_str());
}

void run_upgrade()
{
    if (backend_upgrades) {
        run_cli_installer(package_files::upgrade_options, package_files::manifest);
        return;
    }
    write_log("The back end cannot upgrade in one run: the upgrade is a removal and then an installation, and it is "
              "not all-or-nothing.\n");
    run_cli_installer(package_files::upgrade_remove_options, system_paths::installed_manifest, false);
    run_cli_installer(package_files::upgrade_install_options, package_files::manifest);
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

std::string host_state_text()
{
    if (get_installed() != 1)
        return msgf("%s is not installed now.", PRODUCT_NAME);
    std::optional<std::string> version = manifest_version(system_paths::installed_manifest);
    if (!version)
        return msgf("%s of an unknown version is installed now.", PRODUCT_NAME);
    return msgf("%s %s is installed now.", PRODUCT_NAME, version->c_str());
}

void query_backend_capabilities()
{
    std::string out;
    if (execCmd2(package_files::capabilities_cmd, &out) != 0)
        return;
    std::size_t pos = 0;
    while (pos < out.size()) {
        std::size_t end = std::min(out.find('\n', pos), out.size());
        std::string_view word(out.data() + pos, end - pos);
        backend_upgrades = backend_upgrades || word == package_files::capability_upgrade;
        backend_recovers = backend_recovers || word == package_files::capability_recover;
        pos = end + 1;
    }
}

void recover_pending_operation()
{
    if (!backend_recovers)
        return;
    std::string cmd = cut(strprintf(package_files::recover_cmd, shell_quote(*log_path).c_str()));
    std::vector<char> output(kOutputMax, '\0');
    if (exec_with_progress(cmd.c_str(), nullptr, output.data(), output.size()) == 0)
        return;
    std::string reason = reported_failure(output.data());
    if (reason.empty())
        reason = _("the back end gave no reason");
    Error(1, _("An interrupted operation could not be finished or rolled back: %s\nLook at %s for more information."),
          reason.c_str(), log_path->c_str());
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

void run_cli_installer(const std::string& options, const std::string& manifest, bool last)
{
    std::string cmd = backend_command(options, manifest);
    reset_progress();
    std::vector<char> output(kOutputMax, '\0');
    backend_end end = run_backend(cmd.c_str(), &progress, output.data(), output.size());
    // A back end that did not end by itself (killed) has left its operation
    // pending: it is finished or rolled back before the host is reported.
    if (end.code != 0)
        recover_pending_operation();
    if (end.signal)
        end_after_signal(end, last);
    if (end.code != 0)
        fail_operation(output.data());
}

void run_installation()
{
    // A signal between the runs of an operation ends it with what the host
    // holds said.
    on_signal_end(end_stopped_work);
    switch (action) {
    case ACTION_INSTALL:
        download_required_packages();
        run_cli_installer(package_files::install_options, package_files::manifest);
        break;
    case ACTION_UPGRADE:
        download_required_packages();
        run_upgrade();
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
    // From here on the operation stands, whatever ends the run.
    on_signal_end(end_completed_work);
    recommend_optional_packages();
}

int install_full()
{
    if (action == ACTION_UPGRADE)
        announce_change();
    std::string wait_text = cut(msgf("Please wait while %s is in progress", get_action_name(action)), kWaitTextMax);
    progress_handle handle = winSimpleProgress(wait_text.c_str());
    progress.data = handle.get();
    run_installation();
    progress.data = nullptr;
    return 1;
}
