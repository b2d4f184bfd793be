/*
 * Decides what the run does and whether it may start. check_restrictions drives the steps in
 * order: the package's programs are checked, the back end settles any pending operation, the
 * installed and packaged versions are read from their manifests, and the action is chosen by
 * dialog or by -i/-r. For anything but a removal, the licence, Xen, SELinux and disk-space steps
 * follow. installed_version, package_version and components are shared with the rest of the flow,
 * and package_change compares the two versions to pick the action's label and the downgrade
 * guards. A cancel at any step ends the program through insExit(10).
 */
#include "flow/checks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "base/action.h"
#include "base/charset.h"
#include "base/i18n.h"
#include "base/log.h"
#include "base/product.h"
#include "base/stdio_file.h"
#include "base/system_paths.h"
#include "exec/run_command.h"
#include "flow/backend_run.h"
#include "flow/command_line.h"
#include "flow/package_files.h"
#include "flow/required_packages.h"
#include "host/locate.h"
#include "host/product_versions.h"
#include "tui/agreement.h"
#include "tui/choice.h"
#include "tui/dialog.h"
#include "tui/list.h"
#include "tui/screen.h"
#include "tui/status_window.h"

// Cleared by selectComponents, so the back end always gets an empty list.
std::string components;
const std::vector<std::string> archive_files = {package_files::installer_cli};
// Both stay empty until settle_action finds the product installed; package_change treats an empty
// one as an upgrade.
std::optional<std::string> installed_version;
std::optional<std::string> package_version;

namespace {

constexpr std::size_t kMessageBuf = 4096;
constexpr int kInstallTypeExpress = 5;

// The lists show their names as written.
const list_s xen_list[] = {{"Migrate the entire server", 1}, {"Migrate Xen virtual machines only", 2}, {nullptr, 0}};

// The label of the first entry in the action list, so the user sees whether picking it goes up,
// stays level or goes down.
const char* change_entry(version_change change)
{
    switch (change) {
    case version_change::reinstall:
        return "Reinstall";
    case version_change::downgrade:
        return "Downgrade";
    default:
        return "Upgrade";
    }
}

// An older package over the installed agent is asked about on its own,
// with No as the answer ready.
bool confirm_downgrade()
{
    // Both dereferences are valid because this is reached only when package_change returned
    // downgrade, which needs both versions present.
    std::string text = msgf("The package holds version %s of %s, older than the installed version %s. Do you want to "
                            "replace the installed version by the older one?",
                            package_version->c_str(), PRODUCT_NAME, installed_version->c_str());
    return baseDialog(_("Downgrade"), text.c_str(), nullptr, nullptr, _(" No "), _(" Yes "), 0) == 1;
}

// The choice on screen, with both versions named; a downgrade declined
// brings the choice back.
int choose_action()
{
    // Computed once, so the label and the downgrade test in the loop below agree. For example,
    // installed 2.0 and package 1.9 give "Downgrade"; picking it and answering No shows the list
    // again.
    version_change change = package_change();
    const list_s action_list[] = {{change_entry(change), 1}, {"Remove", 2}, {nullptr, 0}};
    std::string text = msgf("Installed: %s   Package: %s", shown_version(installed_version).c_str(),
                            shown_version(package_version).c_str()) +
                       "\n\n" + _("Please select action to perform: ");
    for (;;) {
        int choice = scrSelectAction(_("Upgrade components"), text, action_list, 0);
        // A cancel or closed list ends the program; only 1 or 2 reach the return.
        if (choice <= 0)
            insExit(10);
        if (choice != 1 || change != version_change::downgrade || confirm_downgrade())
            return choice;
    }
}

// Unattended, an older package replaces the installed agent only when the
// command line asks for it.
void refuse_unasked_downgrade()
{
    // Refuses only when all hold: innewt is clear, the action is an upgrade, the package is older,
    // and --allow-downgrade was not given.
    if (innewt || action != ACTION_UPGRADE || package_change() != version_change::downgrade || allow_downgrade)
        return;
    Error(1, "%s",
          msgf("The package holds version %s of %s, older than the installed version %s. A downgrade is made only "
               "with --allow-downgrade; nothing was changed.",
               package_version->c_str(), PRODUCT_NAME, installed_version->c_str())
              .c_str());
}

// What is installed is judged only after the back end has finished or
// rolled back an operation that an earlier run left pending.
void settle_action()
{
    {
        // Scoped in a block so the status window goes away before any dialog that follows.
        StatusWindow status = checking_the_system();
        query_backend_capabilities();
        recover_pending_operation();
    }
    // If the product is not installed, action keeps its earlier value and the versions stay empty;
    // a removal asked for by -r then has nothing to remove.
    if (get_installed() == 1) {
        installed_version = manifest_version(system_paths::installed_manifest);
        package_version = manifest_version(package_files::manifest);
        action = static_cast<installAction>(ask_action(unattended_install, unattended_remove));
        refuse_unasked_downgrade();
        return;
    }
    if (unattended_remove)
        Error(1, _("%s is not installed"), PRODUCT_NAME);
}

void settle_xen()
{
    // Asks only when -x was not given, the screen is in use and /proc/xen exists; an explicit -x
    // skips the question.
    if (!is_xen && innewt && check_directory(system_paths::proc_xen) == 0)
        ask_xen_installation(&is_xen);
    // The prefix goes onto the codename once, on the single path through this function.
    if (is_xen)
        product_codename = "xen" + product_codename;
}

void warn_selinux()
{
    // A probe result of 0 or any other value means no warning, and the run goes on.
    if (check_selinux() != 1)
        return;
    if (scrChoise(_("SELinux detected"),
                  _("SELinux detected. It can block proper work of this software.\nAs a workaround you may disable "
                    "SELinux or set it in a permissive mode."),
                  1, 0) == 0)
        insExit(10);
}

// Goes on once there is enough space or the probe gives no verdict; asks
// again as long as the user wants the probe run again.
void require_disk_space()
{
    std::string msg;
    // A result of 0 (enough) or -1 (no verdict) ends the loop; only 1 repeats it, each pass
    // running the probe again.
    while (check_disk_space(&msg, kMessageBuf) > 0) {
        if (!innewt) {
            // Unattended there is no one to make room, so the probe's text is printed and the run
            // ends.
            std::printf("%s\n", for_display(msg).c_str());
            insExit(10);
        }
        std::string text = msg + "\n\n" + _("Make room, then choose Next to check again, or Cancel to stop.");
        if (scrChoise(_("Not enough disk space"), text, 1, 0) == 0)
            insExit(10);
    }
}

// Why `path` failed the archive check: the system's reason, or ours for an
// entry that exists but is no regular file.
const char* missing_reason(int err)
{
    // errno is 0 when check_file failed without a system error, which here is read as an entry
    // that is not a regular file.
    return err ? std::strerror(err) : _("not a regular file");
}

}  // namespace

void check_restrictions()
{
    // A 0 means the user stopped at the warning; when no file at all is present,
    // check_archive_packages ends the program itself.
    if (check_archive_packages(archive_files) == 0)
        insExit(10);
    settle_action();
    // selectComponents always returns a positive type, so this exit is not taken by the shown
    // code.
    if (selectComponents() <= 0)
        insExit(10);
    // A removal needs no licence, Xen choice, SELinux warning or disk space.
    if (action == ACTION_REMOVE)
        return;
    if (license_agreement_show() == 0)
        insExit(10);
    settle_xen();
    warn_selinux();
    require_disk_space();
}

int check_archive_packages(const std::vector<std::string>& files)
{
    std::string message;
    bool some_found = false;
    for (const std::string& path : files) {
        // Cleared so a stale errno from earlier calls is not reported as this file's reason.
        errno = 0;
        if (check_file(path) == 0) {
            some_found = true;
            continue;
        }
        // Saved at once, before msgf or cut can change errno.
        int err = errno;
        // Lines are added only while the message stays within kTextMax with some room to spare;
        // later missing files are left out of the text.
        if (message.size() + path.size() + 50 <= kTextMax)
            message = cut(msgf("%s\nfile '%s': %s", message.c_str(), path.c_str(), missing_reason(err)));
    }
    // Some present and some missing gives a warning the user may stop at. All present leaves the
    // message empty and returns 1, and so does an empty list.
    if (some_found && !message.empty())
        return scrChoise(_("Warning"), message, 1, 0);
    if (!some_found && !message.empty())
        Error(1, _("An error occurred when checking archives: %s"), message.c_str());
    return 1;
}

int get_installed()
{
    // Only whether the file opens counts; its contents are read later by manifest_version.
    StdioFile manifest(std::fopen(system_paths::installed_manifest.c_str(), "r"));
    return manifest ? 1 : 0;
}

std::string shown_version(const std::optional<std::string>& version)
{
    return version ? *version : _("unknown");
}

version_change package_change()
{
    if (!installed_version || !package_version)
        return version_change::upgrade;
    // A positive order means the package is newer. For example, 3.1 over 3.0 is an upgrade, 3.0
    // over 3.0 a reinstall, and 2.9 over 3.0 a downgrade.
    int order = compare_versions(*package_version, *installed_version);
    return order > 0 ? version_change::upgrade : order == 0 ? version_change::reinstall : version_change::downgrade;
}

int ask_action(int install_flag, int remove_flag)
{
    int choice = 0;
    // With neither flag set the user chooses; parseCmdLine already refuses both together, so -i
    // maps to 1 and -r to 2.
    if (!install_flag && !remove_flag)
        choice = choose_action();
    else
        choice = install_flag ? 1 : 2;
    if (choice == 1)
        return ACTION_UPGRADE;
    if (choice == 2)
        return ACTION_REMOVE;
    write_log("inside error: action %i\n", choice);
    insExit(10);
}

void ask_xen_installation(int* xen)
{
    int choice = scrSelectAction(_("Xen Virtualization Layer Detected"),
                                 _("The installer has detected the Xen virtualization layer on the server. Please "
                                   "choose what you want to migrate to the Corvane server."),
                                 xen_list, 0);
    if (choice <= 0)
        insExit(10);
    // The first entry keeps the whole server (0); the second migrates only the Xen machines (1).
    if (choice == 1) {
        *xen = 0;
    } else if (choice == 2) {
        *xen = 1;
    } else {
        write_log("internal error: action %i\n", choice);
        insExit(10);
    }
}

int selectComponents()
{
    components.clear();
    return kInstallTypeExpress;
}

int license_agreement_show()
{
    // The licence is looked up in the current directory.
    auto licence = get_filename("./", package_files::licence);
    if (!licence)
        Error(1, _("License agreement file '%s' cannot be found"), package_files::licence);
    return scrAgreement(_("License Agreement"), 0, *licence, AGRT_LIC);
}

int check_selinux()
{
    // Probe exit status 0 means SELinux is in a state that needs the warning.
    StatusWindow status = checking_the_system();
    return execCmd(package_files::selinux_probe_cmd) == 0 ? 1 : 0;
}

int check_disk_space(std::string* msg, std::size_t buf_size)
{
    command_output out;
    int status = 0;
    {
        // Scoped so the status window closes before check_disk_space's caller shows any dialog.
        StatusWindow shown = checking_the_system();
        status = execCmd2(package_files::disk_space_probe_cmd, &out);
    }
    if (status == 0)
        return 0;
    // Exit statuses other than 0 and disk_space_short give no verdict, and require_disk_space then
    // lets the run go on.
    if (status != package_files::disk_space_short)
        return -1;
    // Leaves room for a terminator in the caller's limit; for example, a buf_size of 4096 keeps at
    // most 4095 characters. A buf_size of 0 gives 0, not an underflow.
    std::size_t room = buf_size > 0 ? buf_size - 1 : 0;
    *msg =
        out.empty() ? cut(_("There is not enough space on the disk."), room) : std::string(out.view().substr(0, room));
    return 1;
}

int file_exists(const std::string& filename)
{
    // Inverted from a boolean: 0 means readable and 1 means not.
    return ::access(filename.c_str(), R_OK) == 0 ? 0 : 1;
}
