// The checks and questions that settle what a run does and whether it may
// start: archives, installed product and action, licence, Xen, SELinux and
// disk space.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The component list for the back end; empty in every run.
extern std::string components;
// The package's own programs that must be present.
extern const std::vector<std::string> archive_files;

// The installed agent's version and the package's, as their manifests state
// them; none when not installed or not stated. Read once the back end has
// finished or rolled back whatever an earlier run left pending.
extern std::optional<std::string> installed_version;
extern std::optional<std::string> package_version;

// What installing the package over the installed agent is; an upgrade when
// either version is unknown.
enum class version_change { upgrade, reinstall, downgrade };
version_change package_change();
// A version as shown: the version, or "unknown".
std::string shown_version(const std::optional<std::string>& version);

// Returns when the run may go on; every other outcome ends the program.
void check_restrictions();

// 1 to go on, 0 when the user stopped at the warning about missing archives;
// ends the program when none of them is present.
int check_archive_packages(const std::vector<std::string>& files);
// 1 when the installed manifest can be opened for reading, else 0.
int get_installed();
// The action for an installed product: the user's choice, or the one that
// -i or -r asks for. Ends the program on a cancel or an unexpected choice.
int ask_action(int unattended_install, int unattended_remove);
// Asks whether the whole server or only its Xen machines are migrated.
void ask_xen_installation(int* is_xen);
// The installation type; the component list stays empty.
int selectComponents();
// Non-zero when the licence was accepted, 0 when declined; a missing licence
// file ends the program.
int license_agreement_show();
// 1 when the SELinux warning is due.
int check_selinux();
// 0 enough space; 1 not enough, with the probe's text in *msg (cut to
// buf_size - 1); -1 no verdict.
int check_disk_space(std::string* msg, std::size_t buf_size);
// 0 when `filename` can be opened for reading, else 1.
int file_exists(const std::string& filename);
