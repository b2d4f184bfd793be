// A long text that the reader pages through while the focus stays on the
// buttons: the shown lines, a scroll bar beside them that the text never
// covers, and a line that says which lines are shown and whether more follow.
#pragma once

#include <newt.h>
#include <string>
#include <vector>

// `text` (in the locale's character set) as lines of at most `columns`
// columns. Lines that fit stay as the file has them; a paragraph of
// hard-wrapped lines that do not fit is joined and wrapped again at the
// width, so that a narrow box shows whole lines, not fragments.
std::vector<std::string> wrapped_lines(const std::string& text, int columns);

class ScrollText {
public:
    // Without `arrows` the text leaves the arrow keys to the window (a list
    // that moves with them) and pages with PgUp, PgDn, Home and End only.
    explicit ScrollText(std::string text, bool arrows = true) : text_(std::move(text)), arrows_(arrows) {}

    // The text box with its scroll bar over the position line, `columns`
    // wide (the bar besides) and `rows` high (the position line besides).
    // Made anew for each build of the window; the position is kept.
    newtGrid make(int columns, int rows);
    // The keys that page through the text, for the window to hand on.
    std::vector<int> keys() const;
    // Moves for `key`; false when it is not a key of the text.
    bool key(int key);

private:
    void show();
    int last_top() const;

    std::string text_;
    bool arrows_;
    std::vector<std::string> lines_;
    int top_ = 0;
    int rows_ = 1;
    int columns_ = 1;
    newtComponent box_ = nullptr;
    newtComponent bar_ = nullptr;
    newtComponent position_ = nullptr;
};
