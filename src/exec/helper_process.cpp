#include "exec/helper_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/end_signals.h"
#include "base/log.h"
#include "base/stdio_file.h"
#include "tui/screen.h"

extern char** environ;

namespace {

// The spawn settings of a helper; released on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A descriptor above the standard three, so that placing it as the child's
// standard output cannot clash with them.
int above_standard(int fd)
{
    if (fd > STDERR_FILENO)
        return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

// Whether a process of the group still runs. Ended processes whose parent
// has not collected them yet (zombies) do not count: an orphan waits for
// init, which may take its time.
bool group_runs(pid_t pgid)
{
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return ::kill(-pgid, 0) == 0;
    while (dirent* entry = ::readdir(proc.get())) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        char path[300];
        std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        StdioFile f(std::fopen(path, "r"));
        char line[512];
        if (!f || !std::fgets(line, sizeof line, f.get()))
            continue;
        // pid (comm) state ppid pgrp ...; the name may hold anything.
        const char* rest = std::strrchr(line, ')');
        char state;
        int ppid;
        int pgrp;
        if (rest && std::sscanf(rest + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == pgid && state != 'Z')
            return true;
    }
    return false;
}

const char* signal_abbrev(int sig)
{
    const char* name = ::sigabbrev_np(sig);
    return name ? name : "?";
}

pid_t spawn_shell(const char* cmd, int out)
{
    SpawnSetup s;
    posix_spawn_file_actions_adddup2(&s.actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Its own process group, so that a signal passed on reaches every
    // process of the helper; no signal blocked, whatever this thread blocks.
    posix_spawnattr_setpgroup(&s.attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&s.attr, &none);
    // SIGPIPE as the installer found it, not as it ignores it itself.
    sigset_t defaults;
    sigemptyset(&defaults);
    if (!broken_pipes_ignored_at_start())
        sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&s.attr, &defaults);
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char sh[] = "sh";
    char dash_c[] = "-c";
    char* argv[] = {sh, dash_c, const_cast<char*>(cmd), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", &s.actions, &s.attr, argv, environ) != 0)
        return -1;
    return pid;
}

}  // namespace

HelperProcess::HelperProcess(const char* cmd)
{
    end_if_ending();
    signal_wakeup_fd();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    int in = above_standard(fds[0]);
    int out = above_standard(fds[1]);
    if (in >= 0 && out >= 0)
        pid_ = spawn_shell(cmd, out);
    if (out >= 0)
        ::close(out);
    if (pid_ <= 0) {
        if (in >= 0)
            ::close(in);
        return;
    }
    // Against the race with the child's own setting.
    ::setpgid(pid_, pid_);
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
    out_ = in;
}

HelperProcess::~HelperProcess()
{
    close();
}

std::size_t HelperProcess::read(char* buf, std::size_t n)
{
    while (out_ >= 0) {
        ssize_t got = ::read(out_, buf, n);
        if (got > 0)
            return static_cast<std::size_t>(got);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno != EAGAIN) {
            read_error_ = true;
            close_output();
        } else if (got == 0 || exited_) {
            close_output();
        } else {
            wait_for_event();
        }
    }
    return 0;
}

std::size_t HelperProcess::read_full(char* buf, std::size_t n)
{
    std::size_t total = 0;
    while (total < n) {
        std::size_t got = read(buf + total, n - total);
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

int HelperProcess::close()
{
    close_output();
    while (pid_ > 0 && !exited_) {
        wait_for_event();
    }
    if (pid_ > 0 && signal_)
        await_group();
    pid_ = -1;
    return status_;
}

// After a signal passed on, the helper's other processes (a child it waits
// for, a process it started in the background) are given a moment to end
// too, so that none outlives the installer by accident. One that ignores
// the signal is not waited for long; another signal kills the group. A
// helper that is never killed is waited for until its group has ended.
void HelperProcess::await_group()
{
    constexpr int kSteps = 250;
    constexpr int kStepMs = 20;
    for (int i = 0; (never_kill_ || i < kSteps) && group_runs(pid_); ++i) {
        pollfd wake = {signal_wakeup_fd(), POLLIN, 0};
        ::poll(&wake, 1, kStepMs);
        if (int sig = take_ending_signal())
            pass_on(sig);
    }
}

// Waits until output comes, the pipe closes, or a signal wakes the loop;
// then passes on an ending signal and collects the child if it has ended.
void HelperProcess::wait_for_event()
{
    int wake = signal_wakeup_fd();
    pollfd fds[3] = {{wake, POLLIN, 0}, {input_, POLLIN, 0}, {out_, POLLIN, 0}};
    // Without the wake-up pipe, a child's end is noticed by looking often.
    int timeout = wake >= 0 ? -1 : 50;
    ::poll(fds, out_ >= 0 ? 3 : 2, timeout);
    if (int sig = take_ending_signal())
        pass_on(sig);
    try_reap();
    if (on_wake)
        on_wake();
}

void HelperProcess::pass_on(int sig)
{
    if (never_kill_ && signal_)
        write_log("The installer got SIG%s (signal %d) again and passed it on; it waits for the run to end.\n",
                  signal_abbrev(sig), sig);
    ::kill(-pid_, signal_ && !never_kill_ ? SIGKILL : sig);
    if (!signal_)
        signal_ = sig;
}

void HelperProcess::try_reap()
{
    if (exited_ || pid_ <= 0)
        return;
    int status;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        exited_ = true;
        status_ = status;
    } else if (r < 0 && errno != EINTR) {
        exited_ = true;  // out of reach: nothing left to wait for
        status_ = -1;
    }
}

void HelperProcess::close_output()
{
    if (out_ >= 0)
        ::close(out_);
    out_ = -1;
}
