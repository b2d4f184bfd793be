#include "report.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <utility>

#include "trusted_paths.h"

namespace cli {

Report::Report(std::string logfile, bool progress, bool verbose)
    : logfile_(std::move(logfile)), progress_(progress), verbose_(verbose)
{
}

Report::~Report()
{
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

void Report::log(const std::string& text) const
{
    int fd = log_fd();
    if (fd < 0)
        return;
    char stamp[64];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%T%z", &local);
    std::string entry = std::string(stamp) + ": installer-cli: " + text + "\n";
    // A short write to a log is not worth failing the run over.
    [[maybe_unused]] ssize_t n = ::write(fd, entry.data(), entry.size());
}

void Report::step(int percent, const std::string& text) const
{
    if (!progress_)
        return;
    std::printf("[%3d%%] %s\n", percent, text.c_str());
    std::fflush(stdout);
}

void Report::detail(const std::string& text) const
{
    log(text);
    if (!verbose_)
        return;
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void Report::error(const std::string& text) const
{
    log("error: " + text);
    std::fprintf(stderr, "installer-cli: %s\n", text.c_str());
}

}  // namespace cli
