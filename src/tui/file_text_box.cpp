#include "tui/file_text_box.h"

#include "base/charset.h"
#include "base/trimmed_lines.h"
#include "tui/screen.h"
#include "tui/text_box.h"

namespace {

constexpr int kReflowTarget = 60;
constexpr int kReflowFlex = 5;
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

std::optional<std::string> text_of_file(std::FILE* file)
{
    std::optional<std::string> text = readTrimmedLines(file);
    if (!text)
        return std::nullopt;
    join_line_ends(*text);
    return file_text_to_utf8(*text);
}

newtComponent file_text_box(const std::string& text)
{
    return fitted_text_box(text, {kReflowTarget, kReflowFlex, kMaxRows, 0});
}

newtComponent layoutTextFromFile(std::FILE* file)
{
    std::optional<std::string> text = text_of_file(file);
    if (!text)
        return nullptr;
    if (!innewt) {
        std::string shown = for_display(*text);
        std::fwrite(shown.data(), 1, shown.size(), stdout);
        return nullptr;
    }
    return file_text_box(*text);
}
