#include "exec/output_lines.h"

#include <algorithm>
#include <utility>

namespace {

bool plain(char c)
{
    return c != '\n' && c != '\r' && c != '\0';
}

}  // namespace

void OutputLines::add(const char* bytes, std::size_t n)
{
    std::size_t i = 0;
    while (i < n) {
        // Runs of plain text are taken whole: a helper may print hundreds
        // of megabytes.
        std::size_t j = i;
        if (!after_cr_ && !after_cut_)
            while (j < n && plain(bytes[j]))
                ++j;
        if (j > i) {
            add_text(bytes + i, j - i);
            i = j;
        } else {
            add_byte(bytes[i++]);
        }
    }
}

void OutputLines::add_byte(char c)
{
    if (after_cut_) {
        after_cut_ = false;
        // The line end of a line that filled its last piece exactly.
        if (c == '\n')
            return;
    }
    if (c == '\n') {
        end_line();
        return;
    }
    if (after_cr_) {
        // Not a line end after all: what follows draws the line anew.
        after_cr_ = false;
        line_.clear();
        after_nul_ = false;
    }
    if (c == '\r')
        after_cr_ = true;
    else if (c == '\0')
        after_nul_ = true;
    else
        add_text(&c, 1);
}

void OutputLines::add_text(const char* text, std::size_t n)
{
    if (after_nul_)
        return;
    while (n > 0) {
        std::size_t take = std::min(n, kMaxLine - line_.size());
        line_.append(text, take);
        text += take;
        n -= take;
        if (line_.size() == kMaxLine) {
            end_line();
            after_cut_ = n == 0;
        }
    }
}

void OutputLines::end_line()
{
    done_ += line_;
    done_ += '\n';
    line_.clear();
    after_cr_ = false;
    after_nul_ = false;
}

void OutputLines::finish()
{
    if (!line_.empty() || after_cr_ || after_nul_)
        end_line();
    after_cut_ = false;
}

std::string OutputLines::take()
{
    return std::exchange(done_, {});
}
