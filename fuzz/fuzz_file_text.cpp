// A text file as the file text box shows it: read, converted to UTF-8 and
// wrapped by newt's text box.
#include <cstddef>
#include <cstdint>
#include <newt.h>
#include <optional>
#include <string>

#include "memory_file.h"
#include "tui/file_text_box.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MemoryFile file(data, size);
    if (!file.get())
        return 0;
    std::optional<std::string> text = text_of_file(file.get());
    if (text)
        newtComponentDestroy(file_text_box(*text));
    return 0;
}
