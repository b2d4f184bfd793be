/*
 * Wraps text to a box's width and shows it in a scrolling newt textbox. Lines wrapped by hand are
 * first grouped into paragraphs; a paragraph whose lines all fit is kept as it is, and any other
 * is joined and wrapped again at word boundaries. ScrollText::make wraps the text, clamps the
 * scroll position to the new line count and builds the textbox, scrollbar and position line; key
 * moves that position and show redraws all three. make must come before key or show, since it
 * creates the components they write to.
 */
#include "tui/scroll_text.h"

#include <algorithm>
#include <cctype>
#include <cwchar>

#include "base/charset.h"
#include "base/i18n.h"
#include "tui/redraw.h"

namespace {

constexpr int kTabStop = 8;
// A line longer than this was not wrapped by hand: it is a paragraph of
// its own, never joined to the next.
constexpr int kHandWrapMax = 80;
constexpr std::size_t kItemMarkMax = 6;

// Tab stops fall every 8 bytes of output: "ab\tc" becomes "ab", six blanks, "c". A tab already at
// a stop still advances a full stop, as the do loop adds at least one blank.
std::string expand_tabs(const std::string& line)
{
    std::string out;
    for (char c : line) {
        if (c != '\t') {
            out += c;
            continue;
        }
        do
            out += ' ';
        while (out.size() % kTabStop != 0);
    }
    return out;
}

// "a\nb\n" yields "a", "b" and then an empty piece that is dropped below; empty text yields no
// lines.
std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(expand_tabs(text.substr(start, end - start)));
        start = end + 1;
    }
    // A final line end closes the last line rather than opening another.
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

bool blank(const std::string& line)
{
    return line.find_first_not_of(' ') == std::string::npos;
}

// An indented line, or one that starts a list item ("-", "*", "1.", "2.1",
// "(a)"), begins a paragraph of its own.
bool starts_item(const std::string& line)
{
    if (line.empty() || line[0] == ' ')
        return !line.empty();
    std::string mark = line.substr(0, line.find(' '));
    if (mark == "-" || mark == "*" || mark == "\xE2\x80\xA2")
        return true;
    // The mark must start with a digit or "(", be at most 6 bytes and end in "." or ")": "10." and
    // "(a)" qualify. mark is never empty here, as line[0] is not a blank.
    bool numbered = std::isdigit(static_cast<unsigned char>(mark[0])) || mark[0] == '(';
    return numbered && mark.size() <= kItemMarkMax && (mark.back() == '.' || mark.back() == ')');
}

bool continues(const std::string& line, const std::string& next)
{
    return !blank(line) && !blank(next) && display_width(line) <= kHandWrapMax && display_width(next) <= kHandWrapMax &&
           !starts_item(next);
}

// The bytes of the longest start of `word` that fits in `room` columns;
// at least one character, so that a narrow box still moves on.
std::size_t fitting_prefix(const std::string& word, int room)
{
    std::mbstate_t state{};
    std::size_t end = 0;
    while (end < word.size()) {
        // An invalid or incomplete sequence, or a null byte, counts as one byte, so the loop
        // always advances.
        std::size_t n = std::mbrlen(word.data() + end, word.size() - end, &state);
        if (n == 0 || n > word.size() - end)
            n = 1;
        if (end > 0 && display_width(word.substr(0, end + n)) > room)
            break;
        end += n;
    }
    return end;
}

void wrap_paragraph(const std::string& text, int columns, std::vector<std::string>& out)
{
    std::size_t pos = text.find_first_not_of(' ');
    // A paragraph of blanks alone still gives one empty line. Otherwise the kept indentation is
    // capped at half the width: 10 blanks in a 12-column box keep 6.
    if (pos == std::string::npos) {
        out.emplace_back();
        return;
    }
    // The paragraph's indentation stays on its first line.
    std::string line = text.substr(0, std::min<std::size_t>(pos, static_cast<std::size_t>(columns / 2)));
    while (pos < text.size()) {
        std::size_t end = std::min(text.find(' ', pos), text.size());
        std::string word = text.substr(pos, end - pos);
        pos = std::min(text.find_first_not_of(' ', end), text.size());
        // A line holding only indentation takes the word without a separating blank.
        bool fresh = blank(line);
        std::string longer = fresh ? line + word : line + " " + word;
        if (display_width(longer) <= columns) {
            line = longer;
            continue;
        }
        if (!fresh) {
            out.push_back(line);
            line.clear();
        }
        // A word wider than the box is broken where the box ends.
        while (display_width(line + word) > columns) {
            // The room is what the current line leaves; fitting_prefix takes at least one
            // character, so a box narrower than one character still makes progress.
            std::size_t cut = fitting_prefix(word, columns - display_width(line));
            out.push_back(line + word.substr(0, cut));
            line.clear();
            word.erase(0, cut);
        }
        line += word;
    }
    out.push_back(line);
}

std::string joined(const std::vector<std::string>& lines, std::size_t from, std::size_t to)
{
    std::string text = lines[from];
    for (std::size_t i = from + 1; i < to; ++i) {
        // Appended in place: `" " + ...` trips GCC 12's -Wrestrict at -O3,
        // and a line of blanks alone has nothing to append.
        std::size_t start = lines[i].find_first_not_of(' ');
        text += ' ';
        if (start != std::string::npos)
            text.append(lines[i], start, std::string::npos);
    }
    return text;
}

}  // namespace

std::vector<std::string> wrapped_lines(const std::string& text, int columns)
{
    columns = std::max(columns, 1);
    std::vector<std::string> lines = split_lines(text);
    std::vector<std::string> out;
    for (std::size_t from = 0; from < lines.size();) {
        std::size_t to = from + 1;
        // Gathers the run of lines that continue one another, such as a hand-wrapped paragraph.
        while (to < lines.size() && continues(lines[to - 1], lines[to]))
            ++to;
        // A run whose lines all fit keeps its own line breaks; otherwise it is joined into one
        // paragraph and wrapped.
        bool fits = std::all_of(lines.begin() + static_cast<long>(from), lines.begin() + static_cast<long>(to),
                                [&](const std::string& l) { return display_width(l) <= columns; });
        if (fits)
            out.insert(out.end(), lines.begin() + static_cast<long>(from), lines.begin() + static_cast<long>(to));
        else
            wrap_paragraph(joined(lines, from, to), columns, out);
        from = to;
    }
    return out;
}

newtGrid ScrollText::make(int columns, int rows)
{
    columns_ = std::max(columns, 1);
    rows_ = std::max(rows, 1);
    lines_ = wrapped_lines(text_, columns_);
    // top_ survives a new make, pulled back when the text now has fewer lines.
    top_ = std::min(top_, last_top());
    box_ = newtTextbox(0, 0, columns_, rows_, 0);
    bar_ = newtVerticalScrollbar(0, 0, rows_, NEWT_COLORSET_TEXTBOX, NEWT_COLORSET_ACTTEXTBOX);
    position_ = newtTextbox(0, 0, columns_, 1, 0);
    newtGrid view = newtCreateGrid(2, 1);
    newtGridSetField(view, 0, 0, NEWT_GRID_COMPONENT, box_, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
    newtGridSetField(view, 1, 0, NEWT_GRID_COMPONENT, bar_, 1, 0, 0, 0, 0, 0);
    newtGrid grid = newtCreateGrid(1, 2);
    newtGridSetField(grid, 0, 0, NEWT_GRID_SUBGRID, view, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
    newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, position_, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
    show();
    return grid;
}

std::vector<int> ScrollText::keys() const
{
    std::vector<int> keys = {NEWT_KEY_PGDN, NEWT_KEY_PGUP, NEWT_KEY_HOME, NEWT_KEY_END};
    if (arrows_)
        keys.insert(keys.end(), {NEWT_KEY_DOWN, NEWT_KEY_UP});
    return keys;
}

bool ScrollText::key(int key)
{
    int to = top_;
    if (!arrows_ && (key == NEWT_KEY_DOWN || key == NEWT_KEY_UP))
        return false;
    switch (key) {
    case NEWT_KEY_DOWN:
        to = top_ + 1;
        break;
    case NEWT_KEY_UP:
        to = top_ - 1;
        break;
    case NEWT_KEY_PGDN:
        to = top_ + rows_;
        break;
    case NEWT_KEY_PGUP:
        to = top_ - rows_;
        break;
    case NEWT_KEY_HOME:
        to = 0;
        break;
    case NEWT_KEY_END:
        to = last_top();
        break;
    default:
        return false;
    }
    // With 50 lines and 20 rows last_top is 30, so PgDn from 25 asks for 45 and stops at 30.
    top_ = std::clamp(to, 0, last_top());
    show();
    return true;
}

int ScrollText::last_top() const
{
    // Fewer lines than rows gives 0: nothing scrolls.
    return std::max(static_cast<int>(lines_.size()) - rows_, 0);
}

void ScrollText::show()
{
    int count = static_cast<int>(lines_.size());
    int end = std::min(top_ + rows_, count);
    std::string shown;
    for (int i = top_; i < end; ++i)
        shown += (i > top_ ? "\n" : "") + lines_[static_cast<std::size_t>(i)];
    newtTextboxSetText(box_, shown.c_str());
    // The total is at least 1, even when nothing scrolls.
    newtScrollbarSet(bar_, top_, std::max(last_top(), 1));
    std::string position;
    if (count > 0) {
        std::string text = end < count ? msgf("Lines %d-%d of %d, <PgDn> for more", top_ + 1, end, count)
                                       : msgf("Lines %d-%d of %d, end of text", top_ + 1, end, count);
        position = shorten_at_word(for_display(text), columns_);
    }
    newtTextboxSetText(position_, position.c_str());
}
