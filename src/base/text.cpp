#include "base/text.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

std::string vstrprintf(const char* fmt, va_list ap)
{
    // vasprintf grows its buffer as it goes; a first try into a fixed buffer
    // would format a long text twice, the overflowing part byte by byte.
    char* raw = nullptr;
    int n = ::vasprintf(&raw, fmt, ap);
    if (n < 0)
        return {};
    std::unique_ptr<char, decltype(&std::free)> owned(raw, &std::free);
    return std::string(raw, static_cast<std::size_t>(n));
}

std::string strprintf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string out = vstrprintf(fmt, ap);
    va_end(ap);
    return out;
}

std::string cut(std::string text, std::size_t max)
{
    if (text.size() > max)
        text.resize(max);
    return text;
}
