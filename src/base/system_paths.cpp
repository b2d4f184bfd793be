#include "base/system_paths.h"

namespace system_paths {
std::string installed_manifest = "/usr/share/corvane-kestrix-agent/Manifest.kestrix";
std::string proc_xen = "/proc/xen";
std::string printk = "/proc/sys/kernel/printk";
std::string default_log = "/var/log/corvane-kestrix-install.log";
std::string install_lock = "/run/lock/corvane-kestrix-install.lock";
std::string temp_file_template = "/tmp/cvninstall.XXXXXX";
std::string mount_table = "/proc/self/mounts";
std::string kernel_modules = "/lib/modules";
std::string kernel_sources_prefix = "/usr/src/linux-";
std::string lsb_release = "/etc/lsb-release";
std::string cvnctl = "/usr/bin/cvnctl";
std::string cvnsrvctl = "/usr/bin/cvnsrvctl";
std::string corvane_server_init = "/etc/init.d/corvane-server";
}  // namespace system_paths
