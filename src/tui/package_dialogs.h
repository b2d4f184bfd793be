// Dialogs of package handling: a dependency conflict, and the packages
// missing from the installation media.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Shows the conflicts listed in `file` with Skip, Try again and Abort, the
// focus on Abort. 1 for Abort, else 0; Try again also sets *retry to 1
// (nothing else touches it). Without the screen the file's text is written
// to standard output and the result is 0.
int depDialog(std::FILE* file, int* retry);

// Tells that the listed packages are missing from the installation media,
// in a list that scrolls beyond 6 entries. Without the screen each entry is
// written to standard error as "missedPackages[INDEX]:ENTRY".
void missedPackages(const std::vector<std::string>& lines);
