// What the back end tells: time-stamped entries in the installation log,
// progress lines for the installer, and details on request.
#pragma once

#include <string>

namespace cli {

class Report {
public:
    Report(std::string logfile, bool progress, bool verbose);
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // Appends "TIME: installer-cli: TEXT" to the log in one write, so that
    // entries of other writers of the same log stay whole and in order. A
    // log that cannot be opened safely is skipped with one warning.
    void log(const std::string& text) const;
    // "[ 42%] TEXT" on standard output, flushed at once.
    void step(int percent, const std::string& text) const;
    // A detail: logged, and printed too with --verbose.
    void detail(const std::string& text) const;
    // A failure: logged and printed on standard error.
    void error(const std::string& text) const;

private:
    int log_fd() const;

    std::string logfile_;
    bool progress_;
    bool verbose_;
    mutable int fd_ = -1;
    mutable bool tried_ = false;
};

}  // namespace cli
