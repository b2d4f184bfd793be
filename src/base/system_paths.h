// The places of the host that the installer reads or writes outside its own
// package. They are named here, and only here, so that a test can point the
// program elsewhere without a special build.
#pragma once

#include <string>

namespace system_paths {
// The installed product's manifest: the sign that the product is installed.
extern std::string installed_manifest;
// Present as a directory on a Xen host.
extern std::string proc_xen;
// The kernel's console message levels.
extern std::string printk;
// The default installation log.
extern std::string default_log;
// The lock that lets one installer run at a time on the host.
extern std::string install_lock;
// The template of the installer's anonymous temporary files.
extern std::string temp_file_template;
// The kernel's table of mounted file systems.
extern std::string mount_table;
// Where the header files of a kernel release are looked for:
// <kernel_modules>/<release>/build/include/linux/version.h, then
// <kernel_sources_prefix><release>/include/linux/version.h.
extern std::string kernel_modules;
extern std::string kernel_sources_prefix;
// Present on hosts of the Debian family that the agent supports.
extern std::string lsb_release;
// The server product's tools: present when the server is installed, and the
// one that shuts it down; and its init script.
extern std::string cvnctl;
extern std::string cvnsrvctl;
extern std::string corvane_server_init;
}  // namespace system_paths
