// Text building: printf-style formatting into std::string, and the cut to the
// fixed sizes that the installer's texts are limited to.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

// Commands, titles and messages hold at most this many characters.
inline constexpr std::size_t kTextMax = 4095;

// Formats like printf. Outside text (command output, file names, system
// error texts) must only ever be an argument, never the format.
std::string strprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vstrprintf(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));

// The first `max` bytes of `text`.
std::string cut(std::string text, std::size_t max = kTextMax);
