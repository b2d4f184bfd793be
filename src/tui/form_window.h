// A dialog's window and form that survive a change of the terminal's size:
// the window is built by a layout function, and built again, centred at the
// new size, whenever the terminal changes size while it is open.
#pragma once

#include <functional>
#include <memory>
#include <newt.h>
#include <string>
#include <vector>

#include "tui/newt_owned.h"
#include "tui/redraw.h"

class ScrollText;

class FormWindow : public Layer {
public:
    // Builds the window's grid at the screen's current size. It makes new
    // components each time: what the dialog keeps of them it stores again.
    using Layout = std::function<newtGrid(FormWindow&)>;

    // `title` is in UTF-8, as the program holds it. A window that cannot
    // make its components again (`rebuild` false: it shows a caller's
    // component) keeps them and is only centred anew.
    FormWindow(std::string title, Layout layout, bool rebuild = true);
    ~FormWindow() override;
    FormWindow(const FormWindow&) = delete;
    FormWindow& operator=(const FormWindow&) = delete;

    // Opens the window. The component that has the focus at first is the
    // one given to focus(), else the form's first.
    void open();
    // Runs the form on through every resize until the user answers: returns
    // the component that ended it (a button, a list's entry), the form itself
    // for F12 (newt's accept key), the way out for Esc. No other end of the
    // form is an answer; a terminal that is gone ends the program.
    newtComponent run();
    newtComponent form() const { return d_.form.get(); }

    // For the layout: a component that can take the focus. The focus stays on
    // the same component (by its place in this order) when the window is
    // built again.
    newtComponent track(newtComponent co);
    void focus(newtComponent co);
    // Called before the window is taken down for a rebuild, to keep what the
    // user changed (a list's current entry, a check box).
    std::function<void()> keep;
    // For the layout: the window's long text, which pages with its keys
    // (arrows, PgUp, PgDn, Home, End) wherever the focus is. Made at the
    // first call and kept, with its place, through every rebuild; the layout
    // places what ScrollText::make gives.
    ScrollText& scroll_text(const std::string& text, bool arrows = true);
    // The answer that Ctrl-C and Ctrl-\ give: the screen's Cancel, which the
    // layout stores in `*answer`. Without one they ask whether to stop the
    // installation, and end the program with 10 when the user says yes.
    void interrupt_answers(const newtComponent* answer) { interrupt_answer_ = answer; }
    // The answer that Esc gives: the screen's way out (Cancel, Decline, No,
    // a lone button), never a yes. Without one, Esc gives what Ctrl-C does
    // when that is a button, else nothing. With `ask_first`, Esc first asks
    // whether to stop the installation, as Ctrl-C does there, and the form
    // goes on when the user says no.
    void escape_answers(const newtComponent* answer, bool ask_first = false)
    {
        escape_answer_ = answer;
        escape_asks_ = ask_first;
    }

    void take_down() override;
    void put_up() override;

private:
    void build();
    // Logs which answer ended the form, and hands it on.
    newtComponent answered(newtComponent ended) const;
    // What Ctrl-C or Ctrl-\ (`key`) answers; null when the form goes on.
    newtComponent interrupted(int key) const;
    // What Esc answers; null when the form goes on.
    newtComponent escaped() const;

    std::string title_;
    Layout layout_;
    bool rebuild_;
    OpenDialog d_;
    OwnedGrid grid_;
    std::vector<newtComponent> parts_;
    const newtComponent* interrupt_answer_ = nullptr;
    const newtComponent* escape_answer_ = nullptr;
    bool escape_asks_ = false;
    std::unique_ptr<ScrollText> scroll_;
    bool scrolling_ = false;  // the last build placed the scroll text
    int focus_ = -1;
    bool shown_ = false;
};
