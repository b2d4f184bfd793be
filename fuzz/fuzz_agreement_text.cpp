// A licence file's content as the agreement screen prepares it: cut, then
// wrapped by newt's text box at the box widths the screen uses.
#include <cstddef>
#include <cstdint>
#include <newt.h>
#include <string>

#include "tui/agreement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the box width: 1 to 64 columns.
    int cols = 1 + data[0] % 64;
    std::string text = agreement_text(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    newtComponent box = newtTextbox(0, 0, cols, 10, NEWT_FLAG_WRAP | NEWT_FLAG_SCROLL);
    newtTextboxSetText(box, text.c_str());
    newtComponentDestroy(box);
    return 0;
}
