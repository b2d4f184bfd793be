// The command runner: runs a shell command, captures and logs its standard
// output, and turns its termination status into one exit code.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

#include "exec/command_output.h"

// What the runner shares with the waiting animation's thread. `message` is
// written before the thread starts and only read afterwards; `is_running`
// is cleared by the runner once the command's output has ended.
struct progress_func_arg {
    std::atomic<int> is_running{0};
    std::string message;
};

// Body of a waiting-animation thread; returns once `is_running` is cleared.
using spinner_fn = void (*)(progress_func_arg* arg);

// Runs `cmd` through the shell (a HelperProcess: standard input /dev/null,
// done once the command itself has exited) and returns its exit code
// (0..255), or -1 when it could not be started, was ended by a signal, or its
// status was out of reach. Its command line is logged before it starts,
// and its standard output line by line as it arrives (see OutputLines). When
// `mess` is given and the command writes at least one byte, *mess is
// replaced by the output up to its first NUL byte; when it writes nothing,
// *mess is left exactly as it was. An ending signal that arrives while the
// command runs is passed on to it; once it has ended, the program ends by
// that signal (end_by_signal). When
// `spinner` is given, it runs in a second thread while the command runs,
// showing `progr_msg` (or the default wait text when null).
int execCmd3(const char* cmd, command_output* mess, spinner_fn spinner, const char* progr_msg);
int execCmd2(const char* cmd, command_output* mess);
int execCmd(const char* cmd);

// The same for the short outputs that the flow reads (package lists, probe
// texts), captured into a std::string by the same rule.
int execCmd3(const char* cmd, std::string* mess, spinner_fn spinner, const char* progr_msg);
int execCmd2(const char* cmd, std::string* mess);
// Without capture, whichever the caller spells.
int execCmd3(const char* cmd, std::nullptr_t, spinner_fn spinner, const char* progr_msg);

// A wait status (from pclose or waitpid) taken apart.
struct wait_result {
    enum kind_t { exited, signalled, other } kind;
    int value;  // the exit code or the signal number
};
wait_result decode_wait_status(int status);

class HelperProcess;

// Waits for the helper running `cmd` to end and tells how it ended, or nothing when
// its status could not be collected. That failure and a death by a signal
// are logged here; each runner logs a normal end in its own words.
std::optional<wait_result> finish_command(const char* cmd, HelperProcess& helper);
