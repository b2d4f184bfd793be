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

// Signals: their record and wake-up pipe are base/end_signals.h; here the
// forms watch them and the program ends on them.

// Acts on an ending signal: logs it, does the work left for a signal's end
// (see on_signal_end), gives the terminal back and ends with 128 + `sig`.
[[noreturn]] void end_by_signal(int sig);

// Ends the program on an ending signal that has arrived, or on a terminal
// that has hung up (as SIGHUP, whether or not that signal came): after a
// form has run, before a helper starts. A hang-up is never an answer.
void end_if_ending();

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

// While one lives, a form does not end the program on an ending signal: the
// form ends without an answer and the signal stays noted, for a runner
// whose back end must get it and end first (a question asked while the
// back end runs).
class HeldEndingSignals {
public:
    HeldEndingSignals();
    ~HeldEndingSignals();
    HeldEndingSignals(const HeldEndingSignals&) = delete;
    HeldEndingSignals& operator=(const HeldEndingSignals&) = delete;
};

// The descriptor the screen reads its keys from, or -1 without the screen.
int key_input_fd();
// Takes what was typed while no form waits for keys: kKeyCtrlC or
// kKeyCtrlBackslash when one of them is among it, else 0. Other keys are
// dropped; nothing waits.
int take_signal_key();
