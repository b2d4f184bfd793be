#include "tui/agreement.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/i18n.h"
#include "exec/stdio_file.h"
#include "tui/answer_log.h"
#include "tui/button_row.h"
#include "tui/choice.h"
#include "tui/dialog.h"
#include "tui/newt_owned.h"
#include "tui/screen.h"

namespace {

constexpr std::size_t kAgreementMax = 65535;
constexpr int kMaxColumns = 64;
constexpr int kRowsAroundText = 14;

// At most the first 65535 bytes of the file; the box shows them up to the
// first NUL. A file that cannot be opened ends the program.
std::string read_agreement(const std::string& filename)
{
    StdioFile file(std::fopen(filename.c_str(), "r"));
    if (!file)
        Error(1, _("Could not read %s: %s\n"), filename.c_str(), std::strerror(errno));
    std::string text(kAgreementMax, '\0');
    text.resize(std::fread(text.data(), 1, kAgreementMax, file.get()));
    return text;
}

}  // namespace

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
    OwnedGrid buttons(mode != AGRT_LIC ? cepButtons(width, &accept, &decline)
                                       : licenseButtons(width, &accept, &decline));
    std::string lic_txt = read_agreement(filename);

    int cols = 0;
    int rows = 0;
    newtGetScreenSize(&cols, &rows);
    cols = std::min(cols, kMaxColumns);
    // A screen too low for the frame still gets a text box of one row.
    int text_rows = std::max(rows - kRowsAroundText, 1);
    newtComponent box = newtTextbox(0, 0, cols, text_rows, NEWT_FLAG_WRAP | NEWT_FLAG_SCROLL);
    newtTextboxSetText(box, lic_txt.c_str());

    newtGrid grid = newtCreateGrid(1, 2);
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, box, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
    newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, buttons.release(), 0, 1, 0, -1, 0, NEWT_GRID_FLAG_GROWX);
    OpenDialog d = open_grid_dialog(grid, title.c_str());
    newtFormSetCurrent(d.form.get(), def_butt == 1 ? accept : decline);
    return run_dialog(d) == decline ? 0 : 1;
}
