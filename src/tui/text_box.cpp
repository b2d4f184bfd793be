#include "tui/text_box.h"

#include <algorithm>
#include <cstdlib>

#include "base/charset.h"
#include "tui/redraw.h"

namespace {

constexpr int kScrollBarCols = 2;

}  // namespace

newtComponent fitted_text_box(const std::string& text, TextFit fit)
{
    std::string shown = for_display(text);
    // On a narrow screen the lines get narrower, room kept for a scroll bar.
    int width = std::max(std::min(fit.width, room_cols() - kScrollBarCols - fit.flex), 1);
    int w = 0;
    int h = 0;
    char* flowed = newtReflowText(shown.data(), width, fit.flex, fit.flex, &w, &h);
    int max_rows = std::max(fit.max_rows, 1);
    int rows = h + fit.extra_rows;
    int flags = NEWT_FLAG_WRAP;
    if (rows > max_rows) {
        rows = max_rows;
        flags |= NEWT_FLAG_SCROLL;
    }
    // Made at (0, 0): a scrolling box made at (-1, -1) gives its scroll bar
    // a row above the screen, which the screen library draws on the last row.
    newtComponent box = newtTextbox(0, 0, w, rows, flags);
    newtTextboxSetText(box, flowed ? flowed : "");
    std::free(flowed);
    return box;
}
