#include "flow/conflict_checks.h"

#include <optional>
#include <string>

#include "base/action.h"
#include "base/i18n.h"
#include "base/log.h"
#include "base/product.h"
#include "base/system_paths.h"
#include "exec/bounded_command.h"
#include "exec/run_command.h"
#include "exec/shell_word.h"
#include "flow/backend_run.h"
#include "flow/package_files.h"
#include "host/locate.h"
#include "tui/choice.h"
#include "tui/dialog.h"
#include "tui/progress_window.h"
#include "tui/screen.h"

namespace {

// Answers of the Next/Skip/Cancel question.
constexpr int kAnswerCancel = 0;
constexpr int kAnswerNext = 2;

// What the log lines show for a program that was not found.
constexpr const char* kNotFound = "(not found)";

// Runs a fixed program of the host with `args` when it is a regular file;
// its outcome does not matter.
void run_if_present(const std::string& program, const char* args)
{
    if (check_file(program) == 0)
        exec_bounded(shell_path(program) + " " + args);
}

// Warns that the running server goes down; ends the program on a cancel.
void confirm_server_shutdown()
{
    const char* word = get_action_name(action);
    std::string text = cut(msgf("You are about to start %s Corvane Server. All running virtual machines will be shut "
                                "down and all active connections will be closed.\n\nDo you want to proceed to %s?",
                                word, word));
    if (scrChoise(_("Warning"), text, 1, 0) == 0)
        insExit(10);
}

// The server check, repeated for as long as the user asks to retry it.
int server_check_result()
{
    std::string output;
    for (;;) {
        int status = execCmd2(package_files::server_check_cmd, &output);
        if (status == package_files::server_running || status == package_files::server_running_too) {
            confirm_server_shutdown();
            run_if_present(system_paths::cvnsrvctl, "shutdown --force 2>&1");
            return 0;
        }
        if (status == 0)
            return 0;
        if (!innewt || scrChoiseRetry(_("Error"), output, 1) == 0)
            return 1;
    }
}

// Removes Corvane Telvar 2.2 with the package's own removal program, under
// a status window; the path of that program, for the log.
std::string remove_telvar()
{
    winStatus(50, 5, nullptr, "%s", _("Please wait while Corvane Telvar 2.2 uninstallation is in progress"));
    std::optional<std::string> remover = get_filename(package_files::helper_dir, package_files::ct_remove);
    if (!remover)
        Error(1, "%s", _("Error while removing Corvane Telvar 2.2."));
    exec_bounded(shell_path(*remover));
    winStatusStop();
    return *remover;
}

}  // namespace

int check_running_corvane()
{
    if (check_file(system_paths::cvnctl) != 0) {
        write_log("%s", msgf("The file %s cannot be found.\n", system_paths::cvnctl.c_str()).c_str());
        return 0;
    }
    int result = server_check_result();
    run_if_present(system_paths::corvane_server_init, "stop 2>&1");
    return result;
}

int check_hardware_virtualization()
{
    std::optional<std::string> program = get_filename(package_files::helper_dir, package_files::cpu_check);
    int result = program ? exec_bounded(shell_path(*program)) : 0;
    write_log("check_hardware_virtualization: %s return %i\n", program ? program->c_str() : kNotFound, result);
    return result;
}

int check_conflicts()
{
    std::optional<std::string> program = get_filename(package_files::helper_dir, package_files::conflict_check);
    std::string question;
    int result = program ? exec_bounded(shell_path(*program), &question) : 0;
    std::string last = program ? *program : kNotFound;
    if (result == package_files::conflict_removable || result == package_files::conflict_telvar) {
        int answer = scrChoiseNextSkipCancel(msgf("%s Installer", PRODUCT_NAME), question, 1);
        if (answer == kAnswerCancel)
            insExit(10);
        if (answer == kAnswerNext && result == package_files::conflict_removable) {
            action = ACTION_REMOVE_CONFLICT;
            install_full();
            action = ACTION_INSTALL;
        } else if (answer == kAnswerNext) {
            last = remove_telvar();
        }
        result = 0;
    }
    write_log("check conflict products: %s return %i\n", last.c_str(), result);
    return result;
}
