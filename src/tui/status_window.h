// A status window over work that reports no progress of its own (the
// probes and checks of the package), so that the screen is not left blank
// while it runs.
#pragma once

#include <string>

class StatusWindow {
public:
    // Shows `text` (UTF-8) in a small untitled window, with the screen open
    // only; without it nothing is printed.
    explicit StatusWindow(const std::string& text);
    ~StatusWindow();
    StatusWindow(const StatusWindow&) = delete;
    StatusWindow& operator=(const StatusWindow&) = delete;

private:
    bool shown_ = false;
};

// The status window of the system's checks: "Checking the system ...".
StatusWindow checking_the_system();
