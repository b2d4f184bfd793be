#include "tui/text_box.h"

#include <algorithm>
#include <cstdlib>

#include "base/charset.h"
#include "tui/form_window.h"
#include "tui/redraw.h"
#include "tui/scroll_text.h"

namespace {

constexpr int kScrollBarCols = 2;

// On a narrow screen the lines get narrower, room kept for a scroll bar.
int box_width(TextFit fit)
{
    return std::max(std::min(fit.width, room_cols() - kScrollBarCols - fit.flex), 1);
}

}  // namespace

bool fits_unscrolled(const std::string& text, TextFit fit)
{
    std::string shown = for_display(text);
    int w = 0;
    int h = 0;
    char* flowed = newtReflowText(shown.data(), box_width(fit), fit.flex, fit.flex, &w, &h);
    std::free(flowed);
    return h + fit.extra_rows <= std::max(fit.max_rows, 1);
}

newtGrid scrolling_text(FormWindow& w, const std::string& text, TextFit fit, bool arrows)
{
    return w.scroll_text(for_display(text), arrows).make(box_width(fit), std::max(fit.max_rows - 1, 1));
}

newtComponent fitted_text_box(const std::string& text, TextFit fit)
{
    std::string shown = for_display(text);
    int width = box_width(fit);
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
