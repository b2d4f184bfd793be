// Changes to the target system's files: one parameter of a configuration
// file, a list of files copied, a directory tree removed.
#pragma once

#include <string>
#include <vector>

// Sets the line "<var>=<val>" in the configuration file `conf`: every line
// that begins with `var` followed by a blank or "=" is replaced by it; when
// there is none, it is appended (a missing file is created with it). The
// name and value are taken literally. A symbolic link is followed: the file
// it leads to is edited and the link stays. The file is replaced whole, by a
// rename, only once the new text is written, and keeps its mode, owner and
// extended attributes (its ACL and SELinux label among them). A file that
// cannot be renamed over (one bind-mounted over its name) is rewritten in
// place, and given its old text back should that fail.
// 0 on success; non-zero, with a log line, on failure.
int set_param(const std::string& conf, const std::string& var, const std::string& val);

// Copies each entry that is a regular file into `dest_path`, in order; an
// entry that is missing or no regular file is passed over. 0 when every
// copy succeeded; 1 at the first that failed, the rest left uncopied.
int copy_files_array(const std::vector<std::string>& copy_files, const std::string& dest_path);

// Removes `path` and everything below it: execCmd's result. An empty path
// and the root directory are refused with -1 and a log line.
int remove_directory(const std::string& path);
