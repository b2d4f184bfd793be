// Finding the package's files, and the file-type tests every part of the
// installer uses to decide whether something is present.
#pragma once

#include <optional>
#include <string>

// `name` looked up from `path` upwards (find_file_up), else at the mount
// point of the file system that holds `path`; nullopt when not found.
std::optional<std::string> get_filename(const std::string& path, const std::string& name);

// Drops the last component of `start`, then tries "<prefix>/<name>" for every
// shorter prefix up to the root, taking only regular files. A start path
// ending in "/" has its own directory searched first.
std::optional<std::string> find_file_up(const std::string& start, const std::string& name);

// The mount point of the file system that holds `path`: the last prefix of
// it that still lies on its device. nullopt on the root file system, for a
// path that cannot be examined, or when no device boundary lies inside it.
std::optional<std::string> get_cd_mpoint(const std::string& path);

// 0 when the test holds, 1 otherwise (errno as the failed examination left
// it). check_file and check_directory follow symbolic links;
// check_file_symlink takes the entry itself, a link counting as present.
int check_file(const std::string& path);
int check_file_symlink(const std::string& path);
int check_directory(const std::string& path);
