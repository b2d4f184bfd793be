// Text boxes that fit the screen: a text reflowed near a width and never
// taller than the room it is given; a taller text scrolls inside its box.
#pragma once

#include <newt.h>
#include <string>

struct TextFit {
    int width;       // columns of the reflowed lines
    int flex;        // newt's give either way around `width`
    int max_rows;    // the most rows the box may take
    int extra_rows;  // blank rows under the text
};

// A text box at (-1, -1) with `text` (UTF-8) converted for the screen and
// reflowed. Its rows are the text's lines plus `extra_rows`, but at most
// `max_rows`; when the lines do not fit, the box scrolls, with a scroll bar.
newtComponent fitted_text_box(const std::string& text, TextFit fit);

class FormWindow;

// True when fitted_text_box would show `text` whole, without scrolling.
bool fits_unscrolled(const std::string& text, TextFit fit);
// For a text that does not fit: the window's scroll text at the width that
// fitted_text_box would reflow to, its position line within `fit.max_rows`.
newtGrid scrolling_text(FormWindow& w, const std::string& text, TextFit fit, bool arrows = true);
