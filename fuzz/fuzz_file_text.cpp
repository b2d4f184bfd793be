// A text file as the file text box shows it: read, converted to UTF-8 and
// wrapped by newt's text box.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <newt.h>
#include <optional>
#include <string>
#include <vector>

#include "tui/file_text_box.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<char> buf(data, data + size);
    buf.push_back('\0');
    std::FILE* file = ::fmemopen(buf.data(), size == 0 ? 1 : size, "r");
    if (!file)
        return 0;
    std::optional<std::string> text = text_of_file(file);
    std::fclose(file);
    if (text)
        newtComponentDestroy(file_text_box(*text));
    return 0;
}
