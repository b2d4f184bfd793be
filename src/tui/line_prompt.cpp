#include "tui/line_prompt.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kLineBuf = 4096;

}  // namespace

std::optional<std::string> read_stdin(const std::string& mess)
{
    std::fwrite(mess.data(), 1, mess.size(), stdout);
    std::fflush(stdout);
    char line[kLineBuf];
    // One byte short of the buffer, as the answer has always been read.
    if (!std::fgets(line, kLineBuf - 1, stdin))
        return std::nullopt;
    if (char* end = std::strchr(line, '\n'))
        *end = '\0';
    return std::string(line);
}
