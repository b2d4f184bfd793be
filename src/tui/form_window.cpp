/*
 * Runs one modal newt form whose components come from a layout callback. open builds the form,
 * wraps it in a centred window and pushes the window as a layer; the destructor removes that layer
 * only if it was shown. take_down saves state through `keep` and the index of the focused part;
 * put_up rebuilds the form, and the focus returns by position. run waits on the form and turns
 * resizes, signal keys, Esc, scroll keys and F12 into redraws or logged answers.
 */
#include "tui/form_window.h"

#include <algorithm>

#include "base/charset.h"
#include "base/log.h"
#include "tui/answer_log.h"
#include "tui/dialog.h"
#include "tui/screen.h"
#include "tui/scroll_text.h"

FormWindow::FormWindow(std::string title, Layout layout, bool rebuild)
    : title_(std::move(title)), layout_(std::move(layout)), rebuild_(rebuild)
{
}

FormWindow::~FormWindow()
{
    if (shown_)
        remove_layer(this);
}

void FormWindow::open()
{
    redraw_after_resize();
    build();
    push_layer(this);
    shown_ = true;
}

void FormWindow::build()
{
    // Without rebuild the first form is kept for good and only the window is made again. parts_
    // and the scroll flag start over so that the layout refills them.
    if (rebuild_ || !d_.form) {
        parts_.clear();
        scrolling_ = false;
        grid_.reset(layout_(*this));
        d_.form.reset(newtForm(nullptr, nullptr, 0));
        newtGridAddComponentsToForm(grid_.get(), d_.form.get(), 1);
        // newt hands a resize to the running form as this key.
        newtFormAddHotKey(d_.form.get(), NEWT_KEY_RESIZE);
        newtFormAddHotKey(d_.form.get(), NEWT_KEY_ESCAPE);
        watch_signal_keys(d_.form.get());
        // Scroll keys become hot keys only when this build's layout asked for scroll text.
        if (scrolling_)
            for (int key : scroll_->keys())
                newtFormAddHotKey(d_.form.get(), key);
        watch_wakeups(d_.form.get());
    }
    std::string title = for_display(title_);
    newtGridWrappedWindow(grid_.get(), title.data());
    d_.window = PushedWindow::adopt_top();
    // Kept when rebuild is off, so the same grid can be wrapped in a new window later.
    if (rebuild_)
        grid_.reset();  // the components stay in the form
    if (focus_ >= 0 && focus_ < static_cast<int>(parts_.size()))
        newtFormSetCurrent(d_.form.get(), parts_[static_cast<std::size_t>(focus_)]);
}

ScrollText& FormWindow::scroll_text(const std::string& text, bool arrows)
{
    // Only one ScrollText is made for the window's life; later calls return it with its first
    // text.
    if (!scroll_)
        scroll_ = std::make_unique<ScrollText>(text, arrows);
    scrolling_ = true;
    return *scroll_;
}

newtComponent FormWindow::track(newtComponent co)
{
    parts_.push_back(co);
    return co;
}

void FormWindow::focus(newtComponent co)
{
    auto it = std::find(parts_.begin(), parts_.end(), co);
    if (it != parts_.end())
        focus_ = static_cast<int>(it - parts_.begin());
    // A component that was never tracked still gets the focus, but the remembered index stays
    // unchanged.
    newtFormSetCurrent(d_.form.get(), co);
}

void FormWindow::take_down()
{
    // keep runs first, while the components still hold the user's state.
    if (keep)
        keep();
    auto it = std::find(parts_.begin(), parts_.end(), newtFormGetCurrent(d_.form.get()));
    if (it != parts_.end())
        focus_ = static_cast<int>(it - parts_.begin());
    if (rebuild_)
        d_.form.reset();
    d_.window = PushedWindow{};
}

void FormWindow::put_up()
{
    build();
    newtDrawForm(d_.form.get());
}

newtComponent FormWindow::answered(newtComponent ended) const
{
    if (ended && ended == d_.form.get())
        write_log("Screen \"%s\": F12\n", title_.c_str());
    else
        log_answer(title_, ended);
    return ended;
}

newtComponent FormWindow::interrupted(int key) const
{
    const char* name = signal_key_name(key);
    // With an answer set, the key counts as that answer. Otherwise the user is asked whether to
    // stop, and yes ends the program with code 10.
    if (interrupt_answer_ && *interrupt_answer_) {
        write_log("Screen \"%s\": %s, taken as %s\n", title_.c_str(), name, answer_name(*interrupt_answer_).c_str());
        return *interrupt_answer_;
    }
    write_log("Screen \"%s\": %s\n", title_.c_str(), name);
    if (!ask_to_stop())
        return nullptr;
    write_log("The user stopped the installation with %s.\n", name);
    insExit(10);
}

newtComponent FormWindow::escaped() const
{
    // Esc falls back to the Ctrl-C answer when no Esc answer is set.
    const newtComponent* way_out = escape_answer_ ? escape_answer_ : interrupt_answer_;
    if (!way_out || !*way_out) {
        write_log("Screen \"%s\": Esc, not an answer here\n", title_.c_str());
        return nullptr;
    }
    if (escape_asks_) {
        write_log("Screen \"%s\": Esc\n", title_.c_str());
        if (!ask_to_stop())
            return nullptr;
    }
    write_log("Screen \"%s\": Esc, taken as %s\n", title_.c_str(), answer_name(*way_out).c_str());
    return *way_out;
}

newtComponent FormWindow::run()
{
    for (;;) {
        newtExitStruct es = wait_for_user(d_.form.get());
        switch (es.reason) {
        case newtExitStruct::NEWT_EXIT_FDREADY:
            // Woken by a signal that does not end the program: a resize that
            // newt has not handed to the form as its key draws the screen here.
            redraw_after_resize();
            continue;
        case newtExitStruct::NEWT_EXIT_HOTKEY:
            // A resize that reaches the form as a key redraws the whole screen, then the form
            // waits again.
            if (es.u.key == NEWT_KEY_RESIZE) {
                redraw_screen();
                continue;
            }
            if (signal_key_name(es.u.key)) {
                if (newtComponent answer = interrupted(es.u.key))
                    return answer;
                continue;
            }
            if (es.u.key == NEWT_KEY_ESCAPE) {
                if (newtComponent answer = escaped())
                    return answer;
                continue;
            }
            if (scrolling_ && scroll_->key(es.u.key))
                continue;
            // F12 counts as the form's own answer, as newtRunForm has it.
            if (es.u.key == NEWT_KEY_F12)
                return answered(d_.form.get());
            continue;
        case newtExitStruct::NEWT_EXIT_COMPONENT:
            return answered(es.u.co);
        default:
            // A timer; the terminal's end has ended the program already.
            continue;
        }
    }
}
