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
}  // namespace system_paths
