/*
 * Builds the shared button rows and the screens that put a title, a text and those buttons in a
 * FormWindow, then report which button ended the screen. Each screen's layout lambda makes its
 * buttons afresh on every build and stores them in locals captured by reference. The focus, the
 * tracking and interrupt_answers, which gets a local's address, therefore see the current button.
 * text_over_buttons gives the text whatever rows the buttons leave and scrolls it through the
 * window when it needs more. Without the screen each screen prints its text or returns a fixed
 * answer at once.
 */
#include "tui/choice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/charset.h"
#include "base/i18n.h"
#include "tui/answer_log.h"
#include "tui/button_row.h"
#include "tui/dialog.h"
#include "tui/form_window.h"
#include "tui/newt_owned.h"
#include "tui/redraw.h"
#include "tui/screen.h"
#include "tui/text_box.h"

namespace {

// Below a screen's text: a blank row and the button row (3 rows of button,
// its shadow row in the window's margin).
constexpr int kButtonRows = 1 + 3;

// The grid of a text over a button row; the text gets what room the buttons
// leave and scrolls when it needs more, with its scroll bar and position line.
newtGrid text_over_buttons(FormWindow* self, const std::string& text, newtGrid btns)
{
    // The text gets 58 columns and the rows left after the blank row and the button rows. With
    // room_rows() at 20, for example, that is at most 16 rows.
    TextFit fit{width - 2, 0, room_rows() - kButtonRows, 0};
    newtGrid grid = newtCreateGrid(1, 2);
    // With no window (scrChoiseForm) there is no window scroll text to use, so the text always
    // goes in a fitted box.
    if (self && !fits_unscrolled(cut(text), fit)) {
        newtGridSetField(grid, 0, 0, NEWT_GRID_SUBGRID, scrolling_text(*self, cut(text), fit), 0, 0, 0, 0,
                         NEWT_ANCHOR_LEFT, 0);
    } else {
        newtComponent box = fitted_text_box(cut(text), fit);
        // Tracked so that parts_ lists the same components in the same order on every build,
        // because the window's remembered focus is an index into that list.
        if (self)
            self->track(box);
        newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, box, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
    }
    // The top pad of 1 is the blank row counted in kButtonRows. The cell grows to the grid's
    // width, so the right-anchored buttons end at its right edge.
    newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, btns, 0, 1, 0, -1, 0, NEWT_GRID_FLAG_GROWX);
    return grid;
}

// Runs the window until it ends other than on `cancel`, or on `cancel`
// with the cancellation confirmed (or not asked for). True when cancelled.
bool run_until_decided(FormWindow& w, const newtComponent& cancel, bool confirm)
{
    // With confirm set, a Cancel followed by No at Cancel(0) runs the window again, and Yes
    // returns true. Without confirm, the first Cancel returns true.
    for (;;) {
        if (w.run() != cancel)
            return false;
        if (!confirm || Cancel(0))
            return true;
    }
}

// The completion screen's window: text, optionally a checkbox, buttons.
int run_finished(FormWindow& w, const newtComponent& reboot, const newtComponent& exit, int show_reboot,
                 int reboot_is_default)
{
    w.focus(show_reboot && reboot && reboot_is_default ? reboot : exit);
    newtComponent ended = w.run();
    // Exit, F12 (which ends on the form itself) and Ctrl-C (which answers as Exit) all give 0.
    return show_reboot && reboot && ended == reboot ? 1 : 0;
}

// The finishing screens' buttons, tracked for the focus: Exit, then Reboot.
newtGrid tracked_finish_buttons(FormWindow& w, newtComponent* reboot, newtComponent* exit, int show_reboot)
{
    // finishButtons first sets *reboot to null, so reboot stays null when it is not offered and
    // only a made button is tracked.
    newtGrid buttons = finishButtons(60, reboot, exit, show_reboot);
    w.track(*exit);
    if (*reboot)
        w.track(*reboot);
    return buttons;
}

}  // namespace

// Each label is converted for display once and kept in `shown`, so every button shows the string
// whose width was summed. For example, row_width 60 on a screen where room_cols() + 1 is at least
// 60, with "Next >" and "Cancel" (6 columns each), gives pad 60 - 12 - 12 = 36. With room_cols()
// at 50 the row is 51 wide and the pad is 27.
newtGrid button_row(int row_width, std::initializer_list<RowButton> buttons, int gap)
{
    std::vector<std::string> shown;
    int labels = 0;
    for (const RowButton& b : buttons) {
        shown.push_back(for_display(b.label));
        labels += display_width(shown.back());
    }
    // On a screen narrower than the layout the row narrows with it.
    int pad = std::min(row_width, room_cols() + 1) - labels - 12;
    if (pad < 0)
        pad = 0;
    newtGrid grid = newtCreateGrid(static_cast<int>(buttons.size()), 1);
    int col = 0;
    for (const RowButton& b : buttons) {
        *b.out = newtButton(-1, -1, shown[static_cast<std::size_t>(col)].c_str());
        // The button is named by the label as passed, not by its display form.
        name_button(*b.out, b.label);
        // Only the first cell gets the computed pad; each later cell gets `gap`.
        newtGridSetField(grid, col, 0, NEWT_GRID_COMPONENT, *b.out, col == 0 ? pad : gap, 0, 0, 0, NEWT_ANCHOR_RIGHT,
                         0);
        ++col;
    }
    return grid;
}

newtGrid installButtons(int row_width, newtComponent* next, newtComponent* cancel)
{
    // With no Next there is only a Cancel with a left pad of 1, and row_width plays no part.
    if (!next) {
        newtGrid grid = newtCreateGrid(1, 1);
        *cancel = newtButton(-1, -1, for_display(_("Cancel")).c_str());
        name_button(*cancel, _("Cancel"));
        newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, *cancel, 1, 0, 0, 0, NEWT_ANCHOR_RIGHT, 0);
        return grid;
    }
    return button_row(row_width, {{_("Next >"), next}, {_("Cancel"), cancel}}, 1);
}

newtGrid installButtonsWithTxt(int row_width, newtComponent* left_btn, newtComponent* right_btn,
                               const char* left_btn_label, const char* right_btn_label)
{
    return button_row(row_width, {{left_btn_label, left_btn}, {right_btn_label, right_btn}}, 1);
}

newtGrid finishButtons(int row_width, newtComponent* reboot, newtComponent* exit, int show_reboot)
{
    // Without the screen there is no row to build; the buttons would only
    // be made to be thrown away.
    *reboot = nullptr;
    // Without the screen both slots come back null along with a null grid.
    if (!innewt) {
        *exit = nullptr;
        return nullptr;
    }
    if (show_reboot)
        return button_row(row_width, {{_(" Exit "), exit}, {_("Reboot"), reboot}}, 0);
    return button_row(row_width, {{_(" Exit "), exit}}, 0);
}

newtGrid installButtons2(int row_width, newtComponent* next, newtComponent* cancel)
{
    return button_row(row_width, {{_("Install"), next}, {_(" Skip "), cancel}}, 1);
}

newtGrid installButtons3(int row_width, newtComponent* lbt, newtComponent* rbt, const char* lbt_txt,
                         const char* rbt_txt)
{
    return button_row(row_width, {{lbt_txt, lbt}, {rbt_txt, rbt}}, 1);
}

newtGrid installButtonsNextSkipCancel(int row_width, newtComponent* next_btn, newtComponent* skip_btn,
                                      newtComponent* cancel_btn, const char* next_label, const char* skip_label,
                                      const char* cancel_label)
{
    return button_row(row_width, {{next_label, next_btn}, {skip_label, skip_btn}, {cancel_label, cancel_btn}}, 1);
}

newtComponent scrChoiseForm(const std::string& title, const std::string& text, newtGrid btns)
{
    // Releasing both handles leaves the window pushed and the form alive for the caller.
    OpenDialog d = open_grid_dialog(text_over_buttons(nullptr, text, btns), for_display(cut(title)).c_str());
    d.window.release();
    return d.form.release();
}

int scrChoise(const std::string& title, const std::string& text, int def_btn, int print_in_newt)
{
    // Without the screen the answer is always 1, as if Next had been chosen.
    if (!innewt) {
        if (print_in_newt)
            std::printf("%s\n", for_display(text).c_str());
        return 1;
    }
    newtComponent next = nullptr;
    newtComponent cancel = nullptr;
    FormWindow w(cut(title), [&](FormWindow& self) {
        newtGrid btns = installButtons(width, &next, &cancel);
        self.track(next);
        self.track(cancel);
        return text_over_buttons(&self, text, btns);
    });
    // Passing the address of `cancel`, not its value, lets Ctrl-C answer with the Cancel made by
    // the latest build.
    w.interrupt_answers(&cancel);
    w.open();
    w.focus(def_btn == 1 ? next : cancel);
    // Confirmation is asked only when Next is the default. F12 ends on the form, which is not
    // Cancel, so it gives 1.
    return run_until_decided(w, cancel, def_btn == 1) ? 0 : 1;
}

int scrChoiseRetry(const std::string& title, const std::string& text, int def_btn)
{
    if (!innewt)
        return 1;
    newtComponent retry = nullptr;
    newtComponent cancel = nullptr;
    FormWindow w(cut(title), [&](FormWindow& self) {
        newtGrid btns = installButtonsWithTxt(width, &retry, &cancel, _("Retry"), _("Cancel"));
        self.track(retry);
        self.track(cancel);
        return text_over_buttons(&self, text, btns);
    });
    w.interrupt_answers(&cancel);
    w.open();
    // Retry always has the focus; def_btn only decides whether a Cancel needs confirming.
    w.focus(retry);
    return run_until_decided(w, cancel, def_btn == 1) ? 0 : 1;
}

int scrChoiseNextSkipCancel(const std::string& title, const std::string& text, int)
{
    if (!innewt)
        return 1;
    newtComponent next = nullptr;
    newtComponent skip = nullptr;
    newtComponent cancel = nullptr;
    FormWindow w(cut(title), [&](FormWindow& self) {
        newtGrid btns = installButtonsNextSkipCancel(width, &next, &skip, &cancel, _("Next"), _("Skip"), _("Cancel"));
        for (newtComponent b : {next, skip, cancel})
            self.track(b);
        return text_over_buttons(&self, text, btns);
    });
    w.interrupt_answers(&cancel);
    w.open();
    w.focus(next);
    // No confirmation is asked here. Cancel, or Ctrl-C answering as Cancel, gives 0 at once; Skip
    // gives 1; Next or F12 gives 2.
    newtComponent ended = w.run();
    if (ended == cancel)
        return 0;
    return ended == skip ? 1 : 2;
}

void addNewtHeader(const std::string& title)
{
    show_help_line(_("  <Tab> to switch between elements  |  <Space> to select"));
    draw_header(title);
}

int scrFinished(const std::string& title, const std::string& finaltext, int show_reboot, int reboot_is_default)
{
    std::string text = cut(finaltext);
    if (!innewt) {
        std::printf("%s\n", for_display(text).c_str());
        return 0;
    }
    newtComponent reboot = nullptr;
    newtComponent exit = nullptr;
    FormWindow w(cut(title), [&](FormWindow& self) {
        newtGrid buttons = tracked_finish_buttons(self, &reboot, &exit, show_reboot);
        return text_over_buttons(&self, text, buttons);
    });
    w.interrupt_answers(&exit);
    w.open();
    return run_finished(w, reboot, exit, show_reboot, reboot_is_default);
}

int scrFinishedWithCheckBox(const std::string& title, const std::string& final_text, const std::string& checkbox_text,
                            int* checkbox_select, int show_reboot, int reboot_is_default)
{
    std::string text = cut(final_text);
    std::string ccheck = for_display(cut(checkbox_text));
    // *checkbox_select is read before the screen check, so it must point to an int even without
    // the screen. Only a run on the screen writes it back.
    char state = *checkbox_select ? '*' : ' ';
    if (!innewt) {
        std::printf("%s\n", for_display(text).c_str());
        return 0;
    }
    newtComponent reboot = nullptr;
    newtComponent exit = nullptr;
    FormWindow w(cut(title), [&](FormWindow& self) {
        newtGrid buttons = tracked_finish_buttons(self, &reboot, &exit, show_reboot);
        // newt keeps the box's state in `state`, so a rebuilt box starts as
        // the user left it.
        newtComponent check = self.track(newtCheckbox(-1, -1, ccheck.c_str(), state, nullptr, &state));
        // One row fewer than text_over_buttons allows, for the checkbox. The text scrolls only
        // when at least 2 rows remain.
        TextFit fit{58, 0, room_rows() - kButtonRows - 1, 0};
        newtGrid grid = newtCreateGrid(1, 3);
        if (fit.max_rows >= 2 && !fits_unscrolled(text, fit))
            newtGridSetField(grid, 0, 0, NEWT_GRID_SUBGRID, scrolling_text(self, text, fit), 0, 0, 0, 0,
                             NEWT_ANCHOR_LEFT, 0);
        else
            newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, self.track(fitted_text_box(text, fit)), 0, 0, 0, 0,
                             NEWT_ANCHOR_LEFT, 0);
        newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, check, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
        newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, -1, 0, NEWT_GRID_FLAG_GROWX);
        return grid;
    });
    w.interrupt_answers(&exit);
    w.open();
    int result = run_finished(w, reboot, exit, show_reboot, reboot_is_default);
    *checkbox_select = state == '*' ? 1 : 0;
    return result;
}

int scrChoiceCd()
{
    newtComponent a = nullptr;
    newtComponent next = nullptr;
    bool a_selected = true;
    // No interrupt or Esc answer is set, so Esc is ignored and Ctrl-C asks whether to stop. Only
    // Next or F12 ends the screen.
    FormWindow w(_("Install additional templates"), [&](FormWindow& self) {
        a = self.track(newtRadiobutton(1, 1, for_display(_("Finish installation of additional templates  ")).c_str(),
                                       a_selected, nullptr));
        newtComponent b = self.track(newtRadiobutton(
            1, 2, for_display(_("Install additional templates from optional CD")).c_str(), !a_selected, a));
        next = self.track(newtButton(0, 0, for_display(_(" Next ")).c_str()));
        name_button(next, _(" Next "));
        newtGrid grid = newtCreateGrid(1, 3);
        newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, a, 1, 1, 0, 0, NEWT_ANCHOR_LEFT, 0);
        newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, b, 1, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
        newtGridSetField(grid, 0, 2, NEWT_GRID_COMPONENT, next, 20, 1, 0, -1, NEWT_ANCHOR_LEFT, 0);
        return grid;
    });
    // The choice is saved before each take-down, so a rebuilt pair of radio buttons starts as the
    // user left it.
    w.keep = [&]() { a_selected = newtRadioGetCurrent(a) == a; };
    w.open();
    w.focus(next);
    w.run();
    // The result comes from the radio group, whatever ended the run: 2 to finish, 0 for the CD.
    bool finish = newtRadioGetCurrent(a) == a;
    log_chosen_entry(_("Install additional templates"), finish ? _("Finish installation of additional templates  ")
                                                               : _("Install additional templates from optional CD"));
    return finish ? 2 : 0;
}
