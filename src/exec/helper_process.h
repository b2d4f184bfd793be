// One run of a helper program: the shell command line run by /bin/sh as a
// child of the installer, in a process group of its own, with /dev/null as
// its standard input and a pipe to the installer as its standard output (its
// standard error is the installer's own unless the command line joins it).
#pragma once

#include <cstddef>
#include <functional>
#include <sys/types.h>

class HelperProcess {
public:
    // Starts `cmd`. An ending signal that has already arrived ends the
    // program instead, before anything is started.
    explicit HelperProcess(const char* cmd);
    // Collects the child's status if close() has not.
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    explicit operator bool() const { return pid_ > 0; }

    // Reads up to `n` bytes of the output into `buf`; 0 once the output has
    // ended. It ends when every writer has closed the pipe, or when the
    // helper itself has exited and what is already in the pipe has been
    // read: processes it left running do not keep the installer waiting.
    // An ending signal that arrives meanwhile is passed on to the helper's
    // process group (a second one kills the group, unless never_kill()),
    // and remembered.
    std::size_t read(char* buf, std::size_t n);
    // Reads until `n` bytes have come or the output has ended.
    std::size_t read_full(char* buf, std::size_t n);
    // True when reading failed other than by the output's end.
    bool read_error() const { return read_error_; }

    // Closes the pipe, waits for the helper to end and returns its wait
    // status, or -1 when that could not be collected.
    int close();

    // The ending signal passed on to the helper, or 0.
    int signal_passed_on() const { return signal_; }

    // For a helper that must never be cut short (the back end, which rolls
    // back when asked to end): every ending signal, the second and later
    // included, is passed on as it came and logged, never turned into
    // SIGKILL, and close() waits for the helper's group however long it
    // takes. Set before the first read.
    void never_kill() { never_kill_ = true; }

    // Called each time a wait for the helper wakes (output, its end, a
    // signal), so that a caller can do what cannot wait for the helper's
    // next line, such as drawing the screen anew after a resize.
    std::function<void()> on_wake;
    // Has the waits also wake when `fd` (the keyboard) can be read; the
    // caller's on_wake takes what came.
    void watch_input(int fd) { input_ = fd; }

private:
    void wait_for_event();
    void await_group();
    void pass_on(int sig);
    void try_reap();
    void close_output();

    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
    bool read_error_ = false;
    int status_ = -1;
    int signal_ = 0;
    bool never_kill_ = false;
    int input_ = -1;
};
