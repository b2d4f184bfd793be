/*
 * Defines the host paths as plain mutable strings that a test can reassign before any code reads
 * them.
 */
#include "base/system_paths.h"

namespace system_paths {
std::string installed_manifest = "/usr/share/corvane-kestrix-agent/Manifest.kestrix";
std::string proc_xen = "/proc/xen";
std::string printk = "/proc/sys/kernel/printk";
std::string default_log = "/var/log/corvane-kestrix-install.log";
std::string install_lock = "/run/lock/corvane-kestrix-install.lock";
}  // namespace system_paths
