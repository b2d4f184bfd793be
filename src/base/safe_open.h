// Opening files as root where other users can write: a link planted at the
// path must not turn a write of ours into a write to a file of their choice.
#pragma once

#include <string>

struct SafeOpen {
    int fd = -1;           // the open file, -1 when none
    bool refused = false;  // not opened because the path was not safe to follow
};

// Opens `path` for appending, and creates it (mode 0666 less the umask)
// when nothing is there. A symbolic link at the path is followed only when
// root owns it, and so on along a chain of links; a link that leads to
// nothing is never created through. Both are refusals. Anything else that
// keeps the file from opening (a missing directory, a full disk) is a plain
// failure with errno set.
SafeOpen open_append_safely(const std::string& path);
