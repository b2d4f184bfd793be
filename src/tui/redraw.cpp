#include "tui/redraw.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <newt.h>
#include <slang.h>
#include <vector>

#include "base/charset.h"
#include "base/end_signals.h"
#include "tui/screen.h"

namespace {

std::vector<Layer*> layers;
std::string header_text;
bool header_shown = false;
std::string help_text;
bool help_shown = false;

// Lock-free, so that the handler may set it; read by whichever thread draws.
std::atomic<bool> resized{false};
void (*newt_handler)(int) = nullptr;

// newt notes the resize for its forms (NEWT_KEY_RESIZE); the rest of the
// program learns of it here.
void note_resize(int sig)
{
    resized.store(true);
    wake_waiting_loop();
    if (newt_handler)
        newt_handler(sig);
}

// A window's frame is the grid plus a column or row of padding and the
// border on each side; its shadow takes one more column and row.
constexpr int kFrameCols = 2 + 2 + 1;
constexpr int kFrameRows = 2 + 2 + 1;
// The header line above, the help line below.
constexpr int kReservedRows = 2;

}  // namespace

void push_layer(Layer* layer)
{
    layers.push_back(layer);
}

void remove_layer(Layer* layer)
{
    layers.erase(std::remove(layers.begin(), layers.end(), layer), layers.end());
}

void watch_resizes()
{
    struct sigaction old {};
    if (::sigaction(SIGWINCH, nullptr, &old) != 0 || old.sa_handler == note_resize)
        return;
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN)
        newt_handler = old.sa_handler;
    struct sigaction sa {};
    sa.sa_handler = note_resize;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a wait for a helper's output returns, so the screen is
    // drawn anew while the helper is silent.
    sa.sa_flags = 0;
    ::sigaction(SIGWINCH, &sa, nullptr);
}

void redraw_after_resize()
{
    if (innewt && resized.load())
        redraw_screen();
}

void redraw_screen()
{
    resized.store(false);
    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
        (*it)->take_down();
    // newt's own resize call leaves the screen library at the old size.
    SLtt_get_screen_size();
    SLsmg_reinit_smg();
    newtCls();
    if (header_shown)
        draw_header(header_text);
    if (help_shown)
        show_help_line(help_text);
    else
        newtRedrawHelpLine();
    for (Layer* layer : layers)
        layer->put_up();
    newtRefresh();
}

std::string shorten_at_word(const std::string& text, int columns)
{
    if (display_width(text) <= columns)
        return text;
    const std::string ellipsis = for_display("\xE2\x80\xA6");
    int room = columns - display_width(ellipsis);
    std::string::size_type end = text.size();
    for (;;) {
        end = end == 0 ? std::string::npos : text.rfind(' ', end - 1);
        if (end == std::string::npos)
            return "";
        std::string head = text.substr(0, end);
        head.erase(head.find_last_not_of(' ') + 1);
        if (!head.empty() && display_width(head) + 1 <= room)
            return head + " " + ellipsis;
    }
}

void show_help_line(const std::string& help)
{
    int cols = 0;
    int rows = 0;
    newtGetScreenSize(&cols, &rows);
    if (help_shown)
        newtPopHelpLine();
    help_text = help;
    help_shown = true;
    // The last column stays free: a character there moves the cursor off
    // the screen's last row.
    newtPushHelpLine(shorten_at_word(for_display(help), cols - 1).c_str());
}

void draw_header(const std::string& header)
{
    header_text = header;
    header_shown = true;
    int cols = 0;
    int rows = 0;
    newtGetScreenSize(&cols, &rows);
    newtDrawRootText(0, 0, shorten_at_word(for_display(header), cols).c_str());
}

int room_cols()
{
    int cols = 0;
    int rows = 0;
    newtGetScreenSize(&cols, &rows);
    return std::max(cols - kFrameCols - 1, 1);
}

int room_rows()
{
    int cols = 0;
    int rows = 0;
    newtGetScreenSize(&cols, &rows);
    return std::max(rows - kFrameRows - kReservedRows, 1);
}
