// The full-screen interface as a whole: whether the terminal can carry it,
// opening and closing the newt screen, the kernel's console level around it,
// the signals that end the program, and every way the program ends early.
// Terminal set-up and teardown live here and nowhere else.
#pragma once

#include <newt.h>
#include <string>

// Non-zero while the newt screen is open. Every screen routine asks this,
// and only this, whether to draw or to answer in plain text.
extern int innewt;

// The kernel's printk levels as found at start: current console level,
// default message level, minimum console level, default console level.
extern int console_levels[4];

// Lowers the console level so that kernel messages do not write over the
// screen; a level that cannot be read is logged and left alone.
void setup_console_level();
// Puts back the levels that setup_console_level found, if it found any.
void restore_console_level();

// Why the newt screen cannot be driven here, as a message for the user; empty
// when it can: standard input and output are a terminal, the process has a
// controlling terminal, and TERM names a terminal that the screen library
// knows and that can position the cursor and clear the screen.
std::string screen_problem();

// Opens the newt screen and sets innewt, the console level lowered around it.
// When the terminal cannot carry the screen, reports why (standard error and
// the log) and ends with 1 before anything is changed.
void open_screen();
// Closes the newt screen, if open, and restores the console level.
void close_screen();

// Ends the program with `errcode`, giving the terminal back first.
[[noreturn]] void insExit(int errcode);

// Signals. The handlers only note the signal and wake the main loop through
// a pipe that carries the signal's number; the work is done where the
// program waits: in the command runners and in the forms (run_form).

// Catches SIGHUP, SIGINT, SIGQUIT and SIGTERM (those not ignored at start).
void catch_ending_signals();
// The read end of the wake-up pipe, or -1 when it could not be made. The
// first call also has the end of a child process wake it (SIGCHLD).
int signal_wakeup_fd();
// Empties the wake-up pipe and returns the ending signal that has arrived
// and not yet been acted on, or 0.
int take_ending_signal();
// Acts on an ending signal: logs it, does the work left for a signal's end
// (see on_signal_end), gives the terminal back and ends with 128 + `sig`.
[[noreturn]] void end_by_signal(int sig);
// Leaves `work` to be done before the program ends on a signal: putting back
// what a stopped operation has left half done. Done at most once; null
// takes it back.
void on_signal_end(void (*work)());

// Wakes whatever waits on the wake-up pipe without noting an ending signal;
// async-signal-safe, for other signal handlers (a resize).
void wake_waiting_loop();

// Has `form` watch the wake-up pipe; once for each form.
void watch_wakeups(newtComponent form);
// One run of a form that watches the wake-up pipe: an ending signal that
// arrives while it waits for the user ends the program; any other wake-up
// returns as NEWT_EXIT_FDREADY.
newtExitStruct wait_for_user(newtComponent form);
// The signal keys. newt turns the terminal's signal keys off, so Ctrl-C and
// Ctrl-\ reach a waiting form as these keys, not as SIGINT and SIGQUIT.
constexpr int kKeyCtrlC = 0x03;
constexpr int kKeyCtrlBackslash = 0x1c;
// Has `form` end on the signal keys, as hot keys.
void watch_signal_keys(newtComponent form);
// "Ctrl-C" or "Ctrl-\" for a signal key, null for any other key.
const char* signal_key_name(int key);

// newtRunForm with the wake-up pipe watched and ending signals acted on.
newtComponent run_form(newtComponent form);
