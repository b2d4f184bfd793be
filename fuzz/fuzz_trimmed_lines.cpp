// A text file as readTrimmedLines reads it: any bytes, any line ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "exec/file_operations.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // fmemopen needs a buffer of at least one byte that it may write to.
    std::vector<char> buf(data, data + size);
    buf.push_back('\0');
    std::FILE* file = ::fmemopen(buf.data(), size == 0 ? 1 : size, "r");
    if (!file)
        return 0;
    std::optional<std::string> text = readTrimmedLines(file);
    std::fclose(file);
    // Each line comes back without its leading blanks.
    if (text && !text->empty() && ((*text)[0] == ' ' || (*text)[0] == '\t'))
        __builtin_trap();
    return 0;
}
