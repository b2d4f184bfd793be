/*
 * Reads a stream line by line with getline and strips the leading spaces and tabs from each line.
 */
#include "base/trimmed_lines.h"

#include <cctype>
#include <cstdlib>
#include <sys/types.h>

std::optional<std::string> readTrimmedLines(std::FILE* file)
{
    // A stream that cannot seek (a pipe) is read from where it stands.
    std::fseek(file, 0, SEEK_SET);
    std::clearerr(file);
    std::string text;
    char* raw = nullptr;
    std::size_t cap = 0;
    ssize_t n;
    while ((n = ::getline(&raw, &cap, file)) > 0) {
        std::size_t start = 0;
        while (start < static_cast<std::size_t>(n) && std::isblank(static_cast<unsigned char>(raw[start])))
            ++start;
        text.append(raw + start, static_cast<std::size_t>(n) - start);
        // getline keeps the line end, so a line that has one gets a second one: "  ab\n" becomes
        // "ab\n\n".
        text += '\n';
    }
    std::free(raw);
    if (std::ferror(file))
        return std::nullopt;
    return text;
}
