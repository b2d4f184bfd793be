// What the back end tells: time-stamped entries in the installation log,
// progress lines for the installer, and details on request.
#pragma once

#include <chrono>
#include <string>

namespace cli {

class Report {
public:
    Report(std::string logfile, bool progress, bool verbose);
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // Appends "TIME: installer-cli: TEXT" to the log, whole entries in one
    // write, so that entries of other writers of the same log stay whole. A
    // log that cannot be opened safely is skipped with one warning.
    void log(const std::string& text) const;
    // "[ 42%] TEXT" on standard output, flushed at once. Of a run of steps
    // with the same percentage only a few reach the output, so that many
    // small files do not cost a line each.
    void step(int percent, const std::string& text) const;
    // A detail: logged, and printed too with --verbose.
    void detail(const std::string& text) const;
    // Flushes the standard output; a reader that has gone (EPIPE) is noted
    // for check_interrupted.
    void flush() const;
    // A failure: logged and printed on standard error.
    void error(const std::string& text) const;
    // What the administrator must know besides a failure (which version the
    // host holds): logged and printed on standard error.
    void notice(const std::string& text) const;

private:
    int log_fd() const;

    std::string logfile_;
    bool progress_;
    bool verbose_;
    mutable int fd_ = -1;
    mutable bool tried_ = false;
    mutable int last_percent_ = -1;
    mutable std::chrono::steady_clock::time_point last_step_{};
};

}  // namespace cli
