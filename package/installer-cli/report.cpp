#include "report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

#include "file_ops.h"
#include "trusted_paths.h"

namespace cli {

Report::Report(std::string logfile, bool progress, bool verbose)
    : logfile_(std::move(logfile)), progress_(progress), verbose_(verbose)
{
}

Report::~Report()
{
    flush();
    if (fd_ >= 0)
        ::close(fd_);
}

int Report::log_fd() const
{
    if (!tried_ && !logfile_.empty()) {
        tried_ = true;
        std::string why;
        fd_ = open_for_append(logfile_, why);
        if (fd_ < 0)
            std::fprintf(stderr, "installer-cli: warning: not writing the log %s: %s\n", logfile_.c_str(), why.c_str());
    }
    return fd_;
}

namespace {

// How often a step of an unchanged percentage is shown at most.
constexpr std::chrono::milliseconds step_interval{100};

std::string entry(const std::string& text)
{
    char stamp[64];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%T%z", &local);
    return std::string(stamp) + ": installer-cli: " + text + "\n";
}

}  // namespace

void Report::log(const std::string& text) const
{
    if (log_fd() < 0)
        return;
    // Written at once, so that the entries of the installer and of the back
    // end stand in the log in the order they were made.
    std::string e = entry(text);
    // A short write to a log is not worth failing the run over.
    [[maybe_unused]] ssize_t n = ::write(fd_, e.data(), e.size());
}

void Report::flush() const
{
    // The installer reads the progress lines through a pipe: once it has
    // gone, the run must not go on as if someone were watching.
    if (std::fflush(stdout) != 0 && errno == EPIPE)
        note_output_lost();
}

void Report::step(int percent, const std::string& text) const
{
    if (!progress_)
        return;
    auto now = std::chrono::steady_clock::now();
    if (percent == last_percent_ && now - last_step_ < step_interval)
        return;
    last_percent_ = percent;
    last_step_ = now;
    std::printf("[%3d%%] %s\n", percent, text.c_str());
    flush();
}

void Report::detail(const std::string& text) const
{
    log(text);
    if (verbose_)
        std::printf("%s\n", text.c_str());  // flushed with the next progress line, or at the end
}

void Report::error(const std::string& text) const
{
    log("error: " + text);
    std::fprintf(stderr, "installer-cli: %s\n", text.c_str());
}

void Report::notice(const std::string& text) const
{
    log(text);
    std::fprintf(stderr, "installer-cli: %s\n", text.c_str());
}

}  // namespace cli
