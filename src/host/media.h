// The mount table and the installation medium: the device and file-system
// type of a mount point, the kind of file system a path lies on, and the
// unmounting of the medium.
#pragma once

#include <optional>
#include <string>

// The device, or the file-system type, of the first line of the mount table
// in which `path` occurs after the device field with a blank right after it
// (a text search: "/cdrom" matches a file system at /mnt/cdrom). nullopt
// when no line matches or the table cannot be read.
std::optional<std::string> get_cd_dev(const std::string& path);
std::optional<std::string> get_fs_type(const std::string& path);

// 1 when `path` lies on an ISO 9660 file system, else 0.
int is_isofs(const std::string& path);
// 0 when `path` lies on ext2/3/4, ReiserFS or GFS, else 1. Both tests give 0
// and a log line when the path cannot be examined.
int is_nonlocal(const std::string& path);

// Runs `cmd` (an unmount command, taken as a command) on the mount point of
// the file system that holds `rpmdir`, or on /mnt/cdrom when that lies on
// the root file system. Output is discarded, nothing is reported.
void do_umount(const std::string& cmd, const std::string& rpmdir);
