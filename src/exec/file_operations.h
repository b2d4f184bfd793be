// Small operations on files, directories and descriptors: an anonymous
// temporary file, trimmed reading of a text file (base/trimmed_lines.h,
// which the dialog layer reads too), swapping descriptors, an upward
// directory search, and the archive, copy, directory and removal commands.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "base/stdio_file.h"
#include "base/trimmed_lines.h"

// A new temporary file, open for reading and writing, whose name is removed
// at once. Ends the program (exit code 1) when it cannot be made.
StdioFile openTemp();

// Exchanges the open files behind the two descriptors.
void swapfd(int fd1, int fd2);

// The directory `name` beside the last component of `start`, or beside one
// of its parents, nearest first (symbolic links followed). `start` itself is
// never searched, unless it ends with "/". nullopt when there is none, for a
// null `start` and for one of 1024 bytes or more.
std::optional<std::string> find_dir_up(const char* start, const std::string& name);

// The commands below take every path as one shell word, whatever it holds,
// and return execCmd's result; a command too long for its buffer is refused
// with -1 and a log line.

// Unpacks the gzip-compressed tar archive `from` inside the directory `to`
// (a relative `from` is taken from there); unpacks nothing when `to` cannot
// be entered.
int untar(const std::string& from, const std::string& to);
// Copies `from` to `to`, replacing a destination that cannot be opened.
int copy_file(const std::string& from, const std::string& to);
// Creates the directory and its missing parents.
int makedir(const std::string& name);
// Removes `name` and everything below it. An empty path and the root
// directory are refused (-1 and a log line).
int removedir(const std::string& name);

// False, with a log line in the name of `who`, for a path that a tree
// removal must never be given: an empty one, or the root however written.
bool removable_tree(const char* who, const std::string& path);
