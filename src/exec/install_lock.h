// One installer at a time on a host: an exclusive flock on a lock file,
// which the kernel releases when its holder ends, however it ends.
#pragma once

#include <string>
#include <sys/types.h>

struct InstallLock {
    enum State { taken, busy, failed };
    State state = failed;
    pid_t holder = 0;  // busy: the holder's process id, 0 when it is not known
    int error = 0;     // failed: errno
};

// Takes the lock at `path` without waiting and holds it until the process
// ends; the holder's process id goes into the file for the next one to
// read. The descriptor is closed on exec, so no helper program inherits
// the lock. A path that is not a regular file of root's with one name was
// put there by someone else; it is replaced, never written through.
InstallLock take_install_lock(const std::string& path);
