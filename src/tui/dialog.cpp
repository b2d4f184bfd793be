#include "tui/dialog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/i18n.h"
#include "exec/log.h"
#include "tui/answer_log.h"
#include "tui/newt_owned.h"
#include "tui/screen.h"

namespace {

constexpr int kReflowTarget = 60;
constexpr int kMessageRows = 6;

// `text` broken by newt into lines near `target` columns (a give of 5
// either way), with the width and the line count newt chose.
struct ReflowedText {
    std::string text;
    int width = 0;
    int height = 0;
};

ReflowedText reflow_text(const char* text, int target)
{
    std::string copy(text);
    ReflowedText r;
    char* flowed = newtReflowText(copy.data(), target, 5, 5, &r.width, &r.height);
    if (flowed) {
        r.text = flowed;
        std::free(flowed);
    }
    return r;
}

newtComponent text_box(const char* text)
{
    ReflowedText r = reflow_text(text, kReflowTarget);
    newtComponent box = newtTextbox(-1, -1, r.width, r.height, NEWT_FLAG_WRAP);
    newtTextboxSetText(box, r.text.c_str());
    return box;
}

// The one-button message box: the text reflowed near `target` columns in a
// box of at most six rows (plus `extra_rows`) that scrolls when the text is
// longer.
void message_box(const std::string& mess, const char* button, const char* title, int target, int extra_rows)
{
    if (!innewt) {
        std::printf("%s\n", mess.c_str());
        return;
    }
    ReflowedText r = reflow_text(mess.c_str(), target);
    int flags = NEWT_FLAG_WRAP;
    int rows = r.height;
    if (r.height > kMessageRows) {
        flags |= NEWT_FLAG_SCROLL;
        rows = kMessageRows;
    }
    newtComponent box = newtTextbox(-1, -1, r.width, rows + extra_rows, flags);
    newtTextboxSetText(box, r.text.c_str());
    baseDialog(title ? title : _("Message"), nullptr, nullptr, box, button, nullptr, 0);
}

}  // namespace

int baseDialog(const char* caption, const char* label, const char* label1, newtComponent co, const char* button0,
               const char* button1, int defbutton)
{
    newtComponent text0 = label ? text_box(label) : nullptr;
    newtComponent text1 = label1 ? text_box(label1) : nullptr;
    newtComponent b0 = nullptr;
    newtComponent b1 = nullptr;
    newtGrid buttons = button1
                           ? newtButtonBar(const_cast<char*>(button0), &b0, const_cast<char*>(button1), &b1, nullptr)
                           : newtButtonBar(const_cast<char*>(button0), &b0, nullptr);

    newtGrid grid = newtCreateGrid(1, 4);
    if (text0)
        newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, text0, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
    if (co)
        newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, co, 0, 1, 0, 0, 0, 0);
    if (text1)
        newtGridSetField(grid, 0, 2, NEWT_GRID_COMPONENT, text1, 0, 1, 0, 0, NEWT_ANCHOR_LEFT, 0);
    newtGridSetField(grid, 0, 3, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, 0, 0, NEWT_GRID_FLAG_GROWX);
    name_button(b0, button0);
    name_button(b1, button1);

    OpenDialog d;
    d.title = caption;
    d.form.reset(newtForm(nullptr, nullptr, 0));
    newtGridWrappedWindow(grid, const_cast<char*>(caption));
    d.window = PushedWindow::adopt_top();
    newtGridAddComponentsToForm(grid, d.form.get(), 1);
    newtGridFree(grid, 1);

    newtFormSetCurrent(d.form.get(), defbutton && b1 ? b1 : b0);
    newtComponent ended = run_dialog(d);
    return b1 && ended == b1 ? 1 : 0;
}

void Error(int errCode, const char* text, ...)
{
    va_list ap;
    va_start(ap, text);
    std::string message = vstrprintf(text, ap);
    va_end(ap);

    write_log("Error: %s\n", message.c_str());
    if (!innewt) {
        std::fprintf(stderr, "%s\n", message.c_str());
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
