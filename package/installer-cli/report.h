// What the back end tells: time-stamped entries in the installation log,
// progress lines for the installer, and details on request.
#pragma once

#include <string>

namespace cli {

class Report {
public:
    Report(std::string logfile, bool progress, bool verbose);

    // Appends "TIME: installer-cli: TEXT" to the log; the log is opened for
    // each entry, so that entries of other writers stay in order with ours.
    void log(const std::string& text) const;
    // "[ 42%] TEXT" on standard output, flushed at once.
    void step(int percent, const std::string& text) const;
    // A detail: logged, and printed too with --verbose.
    void detail(const std::string& text) const;
    // A failure: logged and printed on standard error.
    void error(const std::string& text) const;

private:
    std::string logfile_;
    bool progress_;
    bool verbose_;
};

}  // namespace cli
