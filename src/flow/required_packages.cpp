#include "flow/required_packages.h"

#include <cctype>
#include <chrono>
#include <thread>

#include "base/i18n.h"
#include "base/log.h"
#include "exec/shell_word.h"
#include "flow/package_files.h"
#include "tui/choice.h"
#include "tui/dialog.h"
#include "tui/progress_window.h"
#include "tui/screen.h"
#include "tui/status_window.h"

std::string product_codename = package_files::codename;
std::optional<std::string> opt_packages_not_installed;

namespace {

constexpr int kAttempts = 5;
constexpr int kRetryQuestions = 4;

// As much of a helper's output as a message can show: the messages are cut
// to kTextMax characters, and a list of hundreds of megabytes is not copied
// to show its first lines.
std::string shown_part(std::string_view text)
{
    return std::string(text.substr(0, kTextMax + 1));
}

// The list as the user sees it: each line's first "m " or "o " shown as "- ".
std::string marked(std::string_view list)
{
    std::string shown = shown_part(list);
    prepare_output_message(&shown);
    return shown;
}

// Runs the package-manager script's check; the list it printed, if any,
// stays in `out`. Returns nullopt when the package step is skipped, else
// the list as far as a message can show it. Ends the program on the
// script's failures.
std::optional<std::string> check_required()
{
    std::string cmd = cut(strprintf(package_files::pm_check_cmd, product_codename.c_str()));
    command_output out;
    int status = 0;
    {
        StatusWindow shown = checking_the_system();
        status = execCmd2(cmd.c_str(), &out);
    }
    std::optional<std::string_view> list;
    if (!out.empty())
        list = out.view();
    if (status == package_files::pm_no_package_manager) {
        if (check_list_for_mandatory_packages(list))
            Error(1, "%s",
                  cut(msgf("Installer cannot detect package manager on your system. Install the following "
                           "packages and rerun Corvane Kestrix Agent installation:\n%s",
                           marked(*list).c_str()))
                      .c_str());
        return std::nullopt;
    }
    if (status != 0)
        Error(1, "%s",
              _("Unable to identify the missing components. Please contact the Corvane support team for assistance."));
    if (check_list_empty(list))
        return std::nullopt;
    return shown_part(*list);
}

// Whether a line of the script's list names a mandatory package ("m ...").
bool lists_mandatory(std::string_view list)
{
    while (!list.empty()) {
        if (list.substr(0, 2) == "m ")
            return true;
        std::size_t end = list.find('\n');
        if (end == std::string_view::npos)
            break;
        list.remove_prefix(end + 1);
    }
    return false;
}

void confirm_installation(std::string_view list)
{
    // Optional packages are a recommendation: the installation can go on
    // without them.
    std::string text =
        lists_mandatory(list)
            ? cut(msgf("You need to install the following components before you can proceed:\n%sDo you want to "
                       "install them now?",
                       marked(list).c_str()))
            : cut(msgf("The following optional components are recommended; the installation can proceed without "
                       "them:\n%sDo you want to install them now?",
                       marked(list).c_str()));
    if (scrChoise(_("Component Installation"), text, 1, 0) == 0)
        insExit(10);
}

[[noreturn]] void installation_failed(const std::optional<std::string_view>& out)
{
    std::string where = msgf("The package manager's messages are in %s.", log_path->c_str());
    if (check_list_for_mandatory_packages(out))
        Error(1, "%s",
              cut(msgf("An error occurred while installing the following packages:\n%s\nInstall these packages "
                       "manually and start the Corvane Kestrix Agent installation again.",
                       marked(*out).c_str()) +
                  "\n" + where)
                  .c_str());
    Error(1, "%s",
          cut(std::string(_("An unknown error occurred while installing the required packages.")) + "\n" + where)
              .c_str());
}

// Installs the listed packages, retrying while another package manager holds
// its lock; returns only on success.
void install_required()
{
    std::string cmd =
        cut(strprintf(package_files::pm_install_cmd, product_codename.c_str(), shell_quote(*log_path).c_str()));
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Each attempt's output stands alone: what a failed attempt printed
        // is not what the successful one left out.
        command_output out;
        int status = execCmd3(cmd.c_str(), &out, progress_func, nullptr);
        if (status == 0) {
            if (!out.empty())
                opt_packages_not_installed = shown_part(out.view());
            return;
        }
        if (status == package_files::pm_locked && attempt < kRetryQuestions) {
            if (scrChoiseRetry(_("Error"),
                               _("Failed to install required packages because another instance of package manager "
                                 "is already running. You may retry or cancel installation."),
                               1) == 0)
                insExit(10);
            continue;
        }
        installation_failed(out.empty() ? std::nullopt : std::optional<std::string_view>(out.view()));
    }
}

}  // namespace

int download_required_packages()
{
    std::optional<std::string> list = check_required();
    if (!list)
        return 0;
    confirm_installation(*list);
    list.reset();
    install_required();
    return 0;
}

int check_list_for_mandatory_packages(const std::optional<std::string_view>& list)
{
    return list && !list->empty() && (*list)[0] == 'm' ? 1 : 0;
}

int check_list_empty(const std::optional<std::string_view>& list)
{
    if (!list)
        return 1;
    for (char c : *list) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            return 0;
    }
    return 1;
}

int prepare_output_message(std::string* msg)
{
    if (!msg)
        return 1;
    std::string& s = *msg;
    bool change_allowed = true;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n') {
            change_allowed = true;
            continue;
        }
        if (change_allowed && (s[i] == 'm' || s[i] == 'o') && i + 1 < s.size() && s[i + 1] == ' ') {
            s[i] = '-';
            change_allowed = false;
        }
    }
    return 0;
}

void progress_func(progress_func_arg* arg)
{
    if (!innewt)
        return;
    // The first frame already shows the slash: the sign turns before it is drawn.
    static constexpr char cycle[] = "|/-\\";
    int frame = 0;
    do {
        frame = (frame + 1) % 4;
        const char sign[2] = {cycle[frame], '\0'};
        winStatus(50, 5, nullptr, "%s", msgf("%s %s", arg->message.c_str(), sign).c_str());
        std::this_thread::sleep_for(std::chrono::microseconds(200000));
        winStatusStop();
    } while (arg->is_running);
}
