#include "base/end_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

// The wake-up pipe of the signal handlers and the ending signal they noted.
int wakeup[2] = {-1, -1};
// Atomic, not just volatile: the hang-up watch writes it from a thread.
std::atomic<int> ending_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from signal handlers");
// What the flow has left to be done before a signal's end.
void (*signal_end_work)() = nullptr;
bool sigpipe_ignored_at_start = false;

void write_wakeup(unsigned char byte)
{
    // A full pipe loses the byte, not the wake-up: it is readable anyway.
    if (wakeup[1] >= 0) {
        [[maybe_unused]] ssize_t n = ::write(wakeup[1], &byte, 1);
    }
}

void note_signal(int sig)
{
    int saved_errno = errno;
    if (sig != SIGCHLD)
        ending_signal = sig;
    write_wakeup(static_cast<unsigned char>(sig));
    errno = saved_errno;
}

void handle(int sig)
{
    struct sigaction sa {};
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | (sig == SIGCHLD ? SA_NOCLDSTOP : 0);
    ::sigaction(sig, &sa, nullptr);
}

}  // namespace

void ignore_broken_pipes()
{
    struct sigaction old {};
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(SIGPIPE, &sa, &old) == 0)
        sigpipe_ignored_at_start = old.sa_handler == SIG_IGN;
}

bool broken_pipes_ignored_at_start()
{
    return sigpipe_ignored_at_start;
}

int signal_wakeup_fd()
{
    static bool made = false;
    if (!made) {
        made = true;
        if (::pipe2(wakeup, O_CLOEXEC | O_NONBLOCK) != 0)
            wakeup[0] = wakeup[1] = -1;
        handle(SIGCHLD);
    }
    return wakeup[0];
}

void catch_ending_signals()
{
    signal_wakeup_fd();
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        // A signal ignored at start (nohup, a background job) stays ignored,
        // for the installer and for its helpers.
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        handle(sig);
    }
}

int take_ending_signal()
{
    if (wakeup[0] >= 0) {
        unsigned char bytes[64];
        while (::read(wakeup[0], bytes, sizeof bytes) > 0) {}
    }
    return ending_signal.exchange(0);
}

void note_ending_signal(int sig)
{
    note_signal(sig);
}

void wake_waiting_loop()
{
    int saved_errno = errno;
    write_wakeup(0);
    errno = saved_errno;
}

const char* signal_name(int sig)
{
    switch (sig) {
    case SIGHUP:
        return "SIGHUP";
    case SIGINT:
        return "SIGINT";
    case SIGQUIT:
        return "SIGQUIT";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "signal";
    }
}

void on_signal_end(void (*work)())
{
    signal_end_work = work;
}

void (*take_signal_end_work())()
{
    return std::exchange(signal_end_work, nullptr);
}
