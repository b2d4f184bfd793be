#include "tui/choice.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/i18n.h"
#include "tui/answer_log.h"
#include "tui/button_row.h"
#include "tui/dialog.h"
#include "tui/newt_owned.h"
#include "tui/screen.h"

namespace {

// Builds the window of a text over a button row; the form is not yet run.
OpenDialog text_screen(const std::string& title, const std::string& text, newtGrid btns)
{
    std::string ctext = cut(text);
    std::string ctitle = cut(title);
    newtComponent box = newtTextboxReflowed(-1, -1, ctext.data(), width - 2, 0, 0, 0);
    newtGrid grid = newtCreateGrid(1, 2);
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, box, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
    newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, btns, 0, 1, 0, -1, 0, NEWT_GRID_FLAG_GROWX);
    return open_grid_dialog(grid, ctitle.c_str());
}

// Runs the dialog until it ends other than on `cancel`, or on `cancel` with
// the cancellation confirmed (or not asked for). True when cancelled.
bool run_until_decided(OpenDialog& d, newtComponent cancel, bool confirm)
{
    for (;;) {
        if (run_dialog(d) != cancel)
            return false;
        if (!confirm || Cancel(0))
            return true;
    }
}

// The completion screen's window: text, optionally a checkbox, buttons.
int run_finished(OpenDialog& d, newtComponent reboot, newtComponent exit, int show_reboot, int reboot_is_default)
{
    newtFormSetCurrent(d.form.get(), show_reboot && reboot && reboot_is_default ? reboot : exit);
    newtComponent ended = run_dialog(d);
    return show_reboot && reboot && ended == reboot ? 1 : 0;
}

}  // namespace

newtGrid button_row(int row_width, std::initializer_list<RowButton> buttons, int gap)
{
    int labels = 0;
    for (const RowButton& b : buttons)
        labels += static_cast<int>(std::strlen(b.label));
    int pad = row_width - labels - 12;
    if (pad < 0)
        pad = 0;
    newtGrid grid = newtCreateGrid(static_cast<int>(buttons.size()), 1);
    int col = 0;
    for (const RowButton& b : buttons) {
        *b.out = newtButton(-1, -1, b.label);
        name_button(*b.out, b.label);
        newtGridSetField(grid, col, 0, NEWT_GRID_COMPONENT, *b.out, col == 0 ? pad : gap, 0, 0, 0, NEWT_ANCHOR_RIGHT,
                         0);
        ++col;
    }
    return grid;
}

newtGrid installButtons(int row_width, newtComponent* next, newtComponent* cancel)
{
    if (!next) {
        newtGrid grid = newtCreateGrid(1, 1);
        *cancel = newtButton(-1, -1, _("Cancel"));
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
    OpenDialog d = text_screen(title, text, btns);
    d.window.release();
    return d.form.release();
}

int scrChoise(const std::string& title, const std::string& text, int def_btn, int print_in_newt)
{
    if (!innewt) {
        if (print_in_newt)
            std::printf("%s\n", text.c_str());
        return 1;
    }
    newtComponent next = nullptr;
    newtComponent cancel = nullptr;
    OpenDialog d = text_screen(title, text, installButtons(width, &next, &cancel));
    newtFormSetCurrent(d.form.get(), def_btn == 1 ? next : cancel);
    return run_until_decided(d, cancel, def_btn == 1) ? 0 : 1;
}

int scrChoiseRetry(const std::string& title, const std::string& text, int def_btn)
{
    if (!innewt)
        return 1;
    newtComponent retry = nullptr;
    newtComponent cancel = nullptr;
    OpenDialog d = text_screen(title, text, installButtonsWithTxt(width, &retry, &cancel, _("Retry"), _("Cancel")));
    newtFormSetCurrent(d.form.get(), retry);
    return run_until_decided(d, cancel, def_btn == 1) ? 0 : 1;
}

int scrChoiseNextSkipCancel(const std::string& title, const std::string& text, int)
{
    if (!innewt)
        return 1;
    newtComponent next = nullptr;
    newtComponent skip = nullptr;
    newtComponent cancel = nullptr;
    OpenDialog d = text_screen(
        title, text, installButtonsNextSkipCancel(width, &next, &skip, &cancel, _("Next"), _("Skip"), _("Cancel")));
    newtFormSetCurrent(d.form.get(), next);
    newtComponent ended = run_dialog(d);
    if (ended == cancel)
        return 0;
    return ended == skip ? 1 : 2;
}

void addNewtHeader(const std::string& title)
{
    newtPushHelpLine(_("  <Tab> to switch between elements  |  <Space> to select"));
    newtDrawRootText(0, 0, title.c_str());
}

int scrFinished(const std::string& title, const std::string& finaltext, int show_reboot, int reboot_is_default)
{
    newtComponent reboot = nullptr;
    newtComponent exit = nullptr;
    newtGrid buttons = finishButtons(60, &reboot, &exit, show_reboot);
    std::string text = cut(finaltext);
    std::string ctitle = cut(title);
    if (!innewt) {
        std::printf("%s\n", text.c_str());
        return 0;
    }
    newtComponent box = newtTextboxReflowed(-1, -1, text.data(), 60 - 2, 0, 0, 0);
    newtGrid grid = newtCreateGrid(1, 2);
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, box, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
    newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, -1, 0, NEWT_GRID_FLAG_GROWX);
    OpenDialog d = open_grid_dialog(grid, ctitle.c_str());
    return run_finished(d, reboot, exit, show_reboot, reboot_is_default);
}

int scrFinishedWithCheckBox(const std::string& title, const std::string& final_text, const std::string& checkbox_text,
                            int* checkbox_select, int show_reboot, int reboot_is_default)
{
    std::string text = cut(final_text);
    std::string ctitle = cut(title);
    std::string ccheck = cut(checkbox_text);
    char state = *checkbox_select ? '*' : ' ';
    if (!innewt) {
        std::printf("%s\n", text.c_str());
        return 0;
    }
    newtComponent reboot = nullptr;
    newtComponent exit = nullptr;
    newtGrid buttons = finishButtons(60, &reboot, &exit, show_reboot);
    newtComponent check = newtCheckbox(-1, -1, ccheck.c_str(), state, nullptr, &state);
    newtComponent box = newtTextboxReflowed(-1, -1, text.data(), 58, 0, 0, 0);
    newtGrid grid = newtCreateGrid(1, 3);
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, box, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
    newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, check, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
    newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, -1, 0, NEWT_GRID_FLAG_GROWX);
    OpenDialog d = open_grid_dialog(grid, ctitle.c_str());
    int result = run_finished(d, reboot, exit, show_reboot, reboot_is_default);
    *checkbox_select = state == '*' ? 1 : 0;
    return result;
}

int scrChoiceCd()
{
    const char* finish_label = _("Finish installation of additional templates  ");
    const char* cd_label = _("Install additional templates from optional CD");
    newtComponent a = newtRadiobutton(1, 1, finish_label, 1, nullptr);
    newtComponent b = newtRadiobutton(1, 2, cd_label, 0, a);
    newtComponent next = newtButton(0, 0, _(" Next "));
    name_button(next, _(" Next "));
    newtGrid grid = newtCreateGrid(1, 3);
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, a, 1, 1, 0, 0, NEWT_ANCHOR_LEFT, 0);
    newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, b, 1, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
    newtGridSetField(grid, 0, 2, NEWT_GRID_COMPONENT, next, 20, 1, 0, -1, NEWT_ANCHOR_LEFT, 0);
    OpenDialog d = open_grid_dialog(grid, _("Install additional templates"));
    newtFormSetCurrent(d.form.get(), next);
    run_dialog(d);
    bool finish = newtRadioGetCurrent(a) == a;
    log_chosen_entry(d.title, finish ? finish_label : cd_label);
    return finish ? 2 : 0;
}
