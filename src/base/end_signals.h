// The signals that end the program (SIGHUP, SIGINT, SIGQUIT, SIGTERM), as
// one process-wide record: which one has arrived and not yet been acted on,
// and the pipe that wakes whatever waits (a form, a command runner) when
// one arrives or a child process ends. The handlers only note the signal
// and write to the pipe; the work is done where the program waits. Ending
// the program on a signal, with the terminal given back, is the screen's
// (tui/screen.h: end_by_signal).
#pragma once

// Catches SIGHUP, SIGINT, SIGQUIT and SIGTERM (those not ignored at start).
void catch_ending_signals();
// Ignores SIGPIPE: a reader of standard output or error that has gone away
// (`install -r | head -c 5`) must not end a run whose work goes on, nor
// lose its last log entry; the writes fail instead, and the run goes on.
void ignore_broken_pipes();
// Whether SIGPIPE was ignored when the program started: helpers get that
// disposition, not the one the installer chose for itself.
bool broken_pipes_ignored_at_start();

// The read end of the wake-up pipe, or -1 when it could not be made. The
// first call also has the end of a child process wake it (SIGCHLD).
int signal_wakeup_fd();
// Empties the wake-up pipe and returns the ending signal that has arrived
// and not yet been acted on, or 0.
int take_ending_signal();
// Notes `sig` as arrived and wakes the waiting loop, as a handler would;
// async-signal-safe, and callable from any thread (a hang-up watch).
void note_ending_signal(int sig);
// Wakes whatever waits on the wake-up pipe without noting an ending signal;
// async-signal-safe, for other signal handlers (a resize).
void wake_waiting_loop();
// "SIGTERM" and so on for an ending signal, "signal" for any other.
const char* signal_name(int sig);

// Leaves `work` to be done before the program ends on a signal: putting back
// what a stopped operation has left half done. Done at most once; null
// takes it back.
void on_signal_end(void (*work)());
// The work left by on_signal_end, taken: it is null afterwards, so that a
// signal during the work does not start it again.
void (*take_signal_end_work())();
