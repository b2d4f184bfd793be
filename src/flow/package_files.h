// The installation package as the installer sees it from its root, the
// working directory: the helper programs with the command lines they are
// started with, and the files the installer hands on or reads.
//
// Formats marked "log" take the log path already quoted as one shell word.
#pragma once

namespace package_files {

// The back end. Fields: quoted log path, component option, component list,
// Xen option, action options, manifest. The shell expands the kernel's
// release and then becomes the back end, so that a signal passed on reaches
// the back end itself and its exit status is its own.
inline constexpr const char* installer_cli = "installer-cli";
inline constexpr const char* installer_cli_cmd =
    "exec ./installer-cli --verbose --logfile=%s --progress --define=\"kversion=$(uname -r)\" %s %s %s %s %s 2>&1";
inline constexpr const char* xen_option = "--no-kmods -k kmodules";
inline constexpr const char* install_options = "-i";
inline constexpr const char* remove_options = "-e";
inline constexpr const char* remove_keep_config_options = "-e --skip-sections config";
// An upgrade in one run of the back end; a back end without it gets the
// removal that keeps the configuration, then the installation.
inline constexpr const char* upgrade_options = "-u";
inline constexpr const char* upgrade_remove_options = "-e --skip-sections config";
inline constexpr const char* upgrade_install_options = "-i";
// The dry run's check of the package, as its installation would check it.
inline constexpr const char* check_options = "--check";
// What the back end can do, one word a line ("upgrade", "recover"); a back
// end that fails on the option can do neither.
inline constexpr const char* capabilities_cmd = "./installer-cli --capabilities 2>&1";
inline constexpr const char* capability_upgrade = "upgrade";
inline constexpr const char* capability_recover = "recover";
// Finishes or rolls back what an interrupted run left pending. Field: quoted
// log path.
inline constexpr const char* recover_cmd = "exec ./installer-cli --verbose --logfile=%s --recover 2>&1";

// The package-manager script. Fields: code name (and quoted log path).
inline constexpr const char* pm_check_cmd = "./installer/pm.sh --check %s";
inline constexpr const char* pm_install_cmd = "./installer/pm.sh --install %s --logfile %s";
inline constexpr int pm_no_package_manager = 124;  // --check: none detected
inline constexpr int pm_locked = 123;              // --install: lock held by another

// The probes.
inline constexpr const char* selinux_probe_cmd = "./installer/check_selinux.sh 2>&1";
inline constexpr const char* disk_space_probe_cmd = "./installer/check_disk_space.sh 2>&1";
inline constexpr int disk_space_short = 2;

// Files of the package root.
inline constexpr const char* licence = "LICENSE";
inline constexpr const char* manifest = "Manifest.kestrix";
inline constexpr const char* catalogue_dir_format = "%s/../resources";

// The product code name handed to the package-manager script.
inline constexpr const char* codename = "kestrix";

}  // namespace package_files

namespace package_files {

// The conflicting-product checks. The server check is run from the root;
// the others are looked up from the helper directory.
inline constexpr const char* server_check_cmd = "./InstallationCheck";
inline constexpr int server_running = 112;
inline constexpr int server_running_too = 113;
inline constexpr const char* helper_dir = "./installer/";
inline constexpr const char* cpu_check = "cpu_check";
inline constexpr const char* conflict_check = "conflict_check";
inline constexpr const char* ct_remove = "ct_remove";
inline constexpr int conflict_removable = 1;  // the back end can remove it
inline constexpr int conflict_telvar = 2;     // Corvane Telvar 2.2: its own removal program

}  // namespace package_files
