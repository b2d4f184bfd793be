#include "tui/agreement.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/charset.h"
#include "base/i18n.h"
#include "base/stdio_file.h"
#include "tui/answer_log.h"
#include "tui/button_row.h"
#include "tui/choice.h"
#include "tui/dialog.h"
#include "tui/form_window.h"
#include "tui/newt_owned.h"
#include "tui/redraw.h"
#include "tui/screen.h"
#include "tui/scroll_text.h"

namespace {

constexpr std::size_t kAgreementMax = 65535;
constexpr int kMaxColumns = 64;
constexpr int kRowsAroundText = 14;

// Below the text: the position line and the button row (3 rows of button,
// its shadow row in the window's margin).
constexpr int kBelowText = 1 + 3;
constexpr int kScrollBarCols = 2;
// The rows an 80x24 screen gives the text; a smaller one gives what it has.
constexpr int kUsualRows = 10;

// At most the first 65535 bytes of the file, up to the first NUL, as UTF-8:
// the file is read as UTF-8 when it is valid UTF-8, else as Latin-1. A file
// that cannot be opened ends the program.
std::string read_agreement(const std::string& filename)
{
    StdioFile file(std::fopen(filename.c_str(), "r"));
    if (!file)
        Error(1, _("Could not read %s: %s\n"), filename.c_str(), std::strerror(errno));
    std::string text(kAgreementMax, '\0');
    text.resize(std::fread(text.data(), 1, kAgreementMax, file.get()));
    return file_text_to_utf8(agreement_text(std::move(text)));
}

}  // namespace

std::string agreement_text(std::string content)
{
    content.resize(std::min(content.size(), kAgreementMax));
    content.resize(std::strlen(content.c_str()));
    return content;
}

newtGrid licenseButtons(int row_width, newtComponent* accept, newtComponent* exit)
{
    return button_row(row_width, {{_(" Accept "), accept}, {_(" Decline "), exit}}, 1);
}

newtGrid cepButtons(int row_width, newtComponent* accept, newtComponent* exit)
{
    return button_row(row_width, {{_(" Agree "), accept}, {_(" Disagree "), exit}}, 1);
}

int scrAgreement(const std::string& title, int def_butt, const std::string& filename, AGRT_MODE mode)
{
    if (!innewt)
        return 1;
    newtComponent accept = nullptr;
    newtComponent decline = nullptr;
    // Whatever the first build makes of the row, the file is read before
    // any window opens.
    std::string lic_txt = for_display(read_agreement(filename));

    FormWindow w(title, [&](FormWindow& self) {
        newtGrid buttons =
            mode != AGRT_LIC ? cepButtons(width, &accept, &decline) : licenseButtons(width, &accept, &decline);
        int cols = 0;
        int rows = 0;
        newtGetScreenSize(&cols, &rows);
        cols = std::min({cols, kMaxColumns, room_cols() - kScrollBarCols});
        // A low screen gives the text what room the buttons leave.
        int room = room_rows() - kBelowText;
        int text_rows = std::max(std::min(std::max(rows - kRowsAroundText, std::min(room, kUsualRows)), room), 1);
        newtGrid view = self.scroll_text(lic_txt).make(cols, text_rows);
        self.track(accept);
        self.track(decline);

        newtGrid grid = newtCreateGrid(1, 2);
        newtGridSetField(grid, 0, 0, NEWT_GRID_SUBGRID, view, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
        newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, buttons, 0, 0, 0, -1, 0, NEWT_GRID_FLAG_GROWX);
        return grid;
    });
    // The text pages with its keys wherever the focus is: the buttons are
    // the only places the focus goes, so it is always in sight.
    // Esc declines, after the question Ctrl-C asks here.
    w.escape_answers(&decline, true);
    w.open();
    w.focus(def_butt == 1 ? accept : decline);
    return w.run() == decline ? 0 : 1;
}
