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

// A part of a dialog: a component, or a text with its scroll bar and
// position line (a grid).
struct DialogPart {
    newtComponent co = nullptr;
    newtGrid grid = nullptr;

    int rows() const
    {
        int w = 0;
        int h = 0;
        if (co)
            newtComponentGetSize(co, &w, &h);
        else if (grid)
            newtGridGetSize(grid, &w, &h);
        return h;
    }
    explicit operator bool() const { return co || grid; }
};

// Makes the caller's part of a dialog for each build of its window.
using ComponentMaker = std::function<DialogPart(FormWindow&)>;

// `text` fitted: in a box of its own when it fits, else as the window's
// scroll text (one per window; a second text that does not fit, or one
// beside a caller's component that may need the arrow keys, scrolls in its
// box).
DialogPart fitted_part(FormWindow& w, const std::string& text, TextFit fit, bool may_page)
{
    if (may_page && fit.max_rows >= 2 && !fits_unscrolled(text, fit))
        return {nullptr, scrolling_text(w, text, fit)};
    return {fitted_text_box(text, fit), nullptr};
}

void place(FormWindow& w, newtGrid grid, int row, const DialogPart& part, int pad_top, int anchor)
{
    if (part.co)
        newtGridSetField(grid, 0, row, NEWT_GRID_COMPONENT, w.track(part.co), 0, pad_top, 0, 0, anchor, 0);
    else if (part.grid)
        newtGridSetField(grid, 0, row, NEWT_GRID_SUBGRID, part.grid, 0, pad_top, 0, 0, anchor, 0);
}

// Which button Ctrl-C answers for in a dialog with two buttons; none: it asks
// whether to stop.
enum class SignalKeys { ask, first_button };

// The generic dialog: texts fitted to the screen, the component made by
// `make_co` (none when empty), one or two buttons.
int dialog_window(const char* caption, const char* label, const char* label1, const ComponentMaker& make_co,
                  const char* button0, const char* button1, int defbutton, bool rebuild = true,
                  SignalKeys keys = SignalKeys::ask)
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
            DialogPart co = make_co ? make_co(self) : DialogPart{};
            // The texts share what room the component and the buttons leave.
            int room = room_rows() - kButtonRows - (co ? 1 + co.rows() : 0) - (label && label1 ? 1 : 0);
            DialogPart text1 =
                label1 ? fitted_part(self, label1, {kReflowTarget, kReflowFlex, label ? room / 2 : room, 0}, false)
                       : DialogPart{};
            DialogPart text0 =
                label ? fitted_part(self, label, {kReflowTarget, kReflowFlex, room - (text1 ? room / 2 : 0), 0}, !co)
                      : DialogPart{};

            newtGrid grid = newtCreateGrid(1, 4);
            place(self, grid, 0, text0, 0, NEWT_ANCHOR_LEFT);
            place(self, grid, 1, co, 1, 0);
            place(self, grid, 2, text1, 1, NEWT_ANCHOR_LEFT);
            newtGridSetField(grid, 0, 3, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, 0, 0, NEWT_GRID_FLAG_GROWX);
            return grid;
        },
        rebuild);
    // A box with one button has no other answer: Ctrl-C and Esc are it.
    if (keys == SignalKeys::first_button || !button1)
        w.interrupt_answers(&b0);
    // At a question Esc is the second button, No.
    w.escape_answers(button1 ? &b1 : &b0);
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
    auto make_box = [&](FormWindow& self) {
        int rows = std::min(kMessageRows + extra_rows, room_rows() - kButtonRows - 1);
        return fitted_part(self, mess, {target, kReflowFlex, rows, extra_rows}, true);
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
        make_co = [co](FormWindow&) { return DialogPart{co, nullptr}; };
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
    dialog_window(_("Error"), message.c_str(), nullptr, {}, _(" Exit "), nullptr, 0, true, SignalKeys::first_button);
    insExit(errCode);
}

// A second Ctrl-C at a question whether to stop says yes.
int Cancel(int)
{
    int no = dialog_window(_("Warning"), _("      Are you sure you want to cancel?"), nullptr, {}, _(" Yes "),
                           _(" No "), 1, true, SignalKeys::first_button);
    return no ? 0 : 1;
}

bool ask_to_stop()
{
    int no = dialog_window(_("Warning"), _("Do you want to stop the installation?"), nullptr, {}, _(" Yes "), _(" No "),
                           1, true, SignalKeys::first_button);
    return no == 0;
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
