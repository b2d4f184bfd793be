/*
 * Appends one timestamped entry per call to the file named by log_path, reopening it in append
 * mode each time; without a path nothing is written.
 */
#include "exec/log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "base/text.h"
#include "exec/stdio_file.h"

std::optional<std::string> log_path;

void get_date(char* buf, int len)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // strftime returns 0 when the stamp does not fit, so the buffer is emptied instead.
    if (std::strftime(buf, static_cast<std::size_t>(len), "%Y-%m-%dT%T%z", &local) == 0 && len > 0)
        buf[0] = '\0';
}

void write_log(const char* format, ...)
{
    if (!log_path)
        return;
    StdioFile file(std::fopen(log_path->c_str(), "a"));
    if (!file)
        return;
    char stamp[64];
    get_date(stamp, sizeof stamp);
    std::fprintf(file.get(), "%s: ", stamp);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(file.get(), format, ap);
    va_end(ap);
}
