// A text file as readTrimmedLines reads it: any bytes, any line ends.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "exec/file_operations.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MemoryFile file(data, size);
    if (!file.get())
        return 0;
    std::optional<std::string> text = readTrimmedLines(file.get());
    // Each line comes back without its leading blanks.
    if (text && !text->empty() && ((*text)[0] == ' ' || (*text)[0] == '\t'))
        __builtin_trap();
    return 0;
}
