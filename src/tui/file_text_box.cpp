#include "tui/file_text_box.h"

#include <cstdlib>
#include <string>

#include "exec/file_operations.h"
#include "tui/screen.h"

namespace {

constexpr int kReflowTarget = 60;
constexpr int kMaxRows = 6;

// Each line of the trimmed text is followed by an extra line end; a line
// end that another follows becomes a blank, so that the file's lines stay
// apart and its empty lines go.
void join_line_ends(std::string& text)
{
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\n' && text[i + 1] == '\n')
            text[i] = ' ';
}

}  // namespace

newtComponent layoutTextFromFile(std::FILE* file)
{
    std::optional<std::string> text = readTrimmedLines(file);
    if (!text)
        return nullptr;
    join_line_ends(*text);
    if (!innewt) {
        std::fwrite(text->data(), 1, text->size(), stdout);
        return nullptr;
    }
    int w = 0;
    int h = 0;
    char* flowed = newtReflowText(text->data(), kReflowTarget, 5, 5, &w, &h);
    int flags = NEWT_FLAG_WRAP;
    if (h > kMaxRows) {
        flags |= NEWT_FLAG_SCROLL;
        h = kMaxRows;
    }
    newtComponent box = newtTextbox(-1, -1, w, h, flags);
    newtTextboxSetText(box, flowed);
    std::free(flowed);
    return box;
}
