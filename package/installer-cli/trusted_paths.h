// Paths that only root can change. A run as root that writes where another
// user can rename, replace or plant a symlink could be steered into writing
// somewhere else (a symlink attack), so the back end refuses such places.
#pragma once

#include <string>

namespace cli {

// Checks every directory on the way to `dir`, following symlinks one by one:
// each symlink must be owned by root, and each directory owned by root and
// writable by no one else. The walk ends at the first component that does
// not exist yet (the back end makes the rest). Throws Failure naming the
// place at fault.
void check_trusted_path(const std::string& dir);

// Opens `path` for appending as root without being steered by another user:
// a symlink is followed only when root owns it, nothing is created through a
// symlink, and only a regular file is written. Returns -1 and sets `why`
// when the file cannot be opened that way.
int open_for_append(const std::string& path, std::string& why);

}  // namespace cli
