#include "report.h"

#include <cstdio>
#include <ctime>
#include <utility>

namespace cli {

Report::Report(std::string logfile, bool progress, bool verbose)
    : logfile_(std::move(logfile)), progress_(progress), verbose_(verbose)
{
}

void Report::log(const std::string& text) const
{
    if (logfile_.empty())
        return;
    std::FILE* f = std::fopen(logfile_.c_str(), "a");
    if (!f)
        return;
    char stamp[64];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%T%z", &local);
    std::fprintf(f, "%s: installer-cli: %s\n", stamp, text.c_str());
    std::fclose(f);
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
