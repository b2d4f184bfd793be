/*
 * Shows a 50-by-3 untitled status window through winStatus while the newt screen is open; the
 * destructor stops it only if this object showed it.
 */
#include "tui/status_window.h"

#include "base/i18n.h"
#include "tui/progress_window.h"
#include "tui/screen.h"

namespace {

constexpr int kColumns = 50;
constexpr int kRows = 3;

}  // namespace

StatusWindow::StatusWindow(const std::string& text)
{
    if (!innewt)
        return;
    winStatus(kColumns, kRows, nullptr, "%s", text.c_str());
    shown_ = true;
}

StatusWindow::~StatusWindow()
{
    if (shown_ && innewt)
        winStatusStop();
}

StatusWindow checking_the_system()
{
    return StatusWindow(_("Checking the system ..."));
}
