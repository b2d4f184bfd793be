#include "tui/dialog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <functional>
#include <utility>

#include "base/charset.h"
#include "base/i18n.h"
#include "base/log.h"
#include "tui/answer_log.h"
#include "tui/form_window.h"
#include "tui/newt_owned.h"
#include "tui/redraw.h"
#include "tui/screen.h"
#include "tui/text_box.h"

namespace {

constexpr int kReflowTarget = 60;
constexpr int kReflowFlex = 5;
constexpr int kMessageRows = 6;
// Below the texts: a blank row, then the button bar (3 rows of button and
// its shadow row).
constexpr int kButtonRows = 1 + 4;

// Makes the caller's component of a dialog for each build of its window.
using ComponentMaker = std::function<newtComponent()>;

int component_rows(newtComponent co)
{
    int w = 0;
    int h = 0;
    newtComponentGetSize(co, &w, &h);
    return h;
}

// The generic dialog: texts fitted to the screen, the component made by
// `make_co` (none when empty), one or two buttons.
int dialog_window(const char* caption, const char* label, const char* label1, const ComponentMaker& make_co,
                  const char* button0, const char* button1, int defbutton, bool rebuild = true)
{
    newtComponent b0 = nullptr;
    newtComponent b1 = nullptr;
    FormWindow w(
        caption,
        [&](FormWindow& self) {
            std::string shown0 = for_display(button0);
            std::string shown1 = button1 ? for_display(button1) : std::string();
            newtGrid buttons = button1 ? newtButtonBar(shown0.data(), &b0, shown1.data(), &b1, nullptr)
                                       : newtButtonBar(shown0.data(), &b0, nullptr);
            self.track(b0);
            name_button(b0, button0);
            if (b1) {
                self.track(b1);
                name_button(b1, button1);
            }
            newtComponent co = make_co ? make_co() : nullptr;
            // The texts share what room the component and the buttons leave.
            int room = room_rows() - kButtonRows - (co ? 1 + component_rows(co) : 0) - (label && label1 ? 1 : 0);
            newtComponent text1 =
                label1 ? fitted_text_box(label1, {kReflowTarget, kReflowFlex, label ? room / 2 : room, 0}) : nullptr;
            newtComponent text0 =
                label ? fitted_text_box(label, {kReflowTarget, kReflowFlex, room - (text1 ? room / 2 : 0), 0})
                      : nullptr;

            newtGrid grid = newtCreateGrid(1, 4);
            if (text0)
                newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, self.track(text0), 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
            if (co)
                newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, self.track(co), 0, 1, 0, 0, 0, 0);
            if (text1)
                newtGridSetField(grid, 0, 2, NEWT_GRID_COMPONENT, self.track(text1), 0, 1, 0, 0, NEWT_ANCHOR_LEFT, 0);
            newtGridSetField(grid, 0, 3, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, 0, 0, NEWT_GRID_FLAG_GROWX);
            return grid;
        },
        rebuild);
    w.open();
    w.focus(defbutton && b1 ? b1 : b0);
    newtComponent ended = w.run();
    return b1 && ended == b1 ? 1 : 0;
}

// The one-button message box: the text reflowed near `target` columns in a
// box of at most six rows (plus `extra_rows`) that scrolls when the text is
// longer.
void message_box(const std::string& mess, const char* button, const char* title, int target, int extra_rows)
{
    if (!innewt) {
        std::printf("%s\n", for_display(mess).c_str());
        return;
    }
    auto make_box = [&]() {
        int rows = std::min(kMessageRows + extra_rows, room_rows() - kButtonRows - 1);
        return fitted_text_box(mess, {target, kReflowFlex, rows, extra_rows});
    };
    dialog_window(title ? title : _("Message"), nullptr, nullptr, make_box, button, nullptr, 0);
}

}  // namespace

int baseDialog(const char* caption, const char* label, const char* label1, newtComponent co, const char* button0,
               const char* button1, int defbutton)
{
    // A component handed in cannot be made again: on a resize the window
    // keeps it and is centred anew.
    ComponentMaker make_co;
    if (co)
        make_co = [co]() { return co; };
    return dialog_window(caption, label, label1, make_co, button0, button1, defbutton, !co);
}

void Error(int errCode, const char* text, ...)
{
    va_list ap;
    va_start(ap, text);
    std::string message = vstrprintf(text, ap);
    va_end(ap);

    write_log("Error: %s\n", message.c_str());
    if (!innewt) {
        std::fprintf(stderr, "%s\n", for_display(message).c_str());
        insExit(errCode);
    }
    baseDialog(_("Error"), message.c_str(), nullptr, nullptr, _(" Exit "), nullptr, 0);
    insExit(errCode);
}

int Cancel(int)
{
    int no = baseDialog(_("Warning"), _("      Are you sure you want to cancel?"), nullptr, nullptr, _(" Yes "),
                        _(" No "), 1);
    return no ? 0 : 1;
}

void show_message2(const std::string& mess, const char* button, const char* title)
{
    message_box(mess, button, title, kReflowTarget, 0);
}

void show_message(const std::string& mess, const char* button)
{
    message_box(mess, button, nullptr, kReflowTarget, 0);
}

void show_strmessage(const std::string& mess, const char* button)
{
    int target = static_cast<int>(std::min<std::size_t>(mess.size(), kReflowTarget));
    message_box(mess, button, nullptr, target, 1);
}
