/*
 * Shows the dependency conflict as a FormWindow, which builds its grid again through the layout
 * whenever the terminal changes size, and shows the missing packages through baseDialog. The
 * layout closure stores the three buttons into the caller's locals on each build, so after run()
 * the returned component is compared against the latest build's buttons. Without the screen, both
 * dialogs fall back to plain text output.
 */
#include "tui/package_dialogs.h"

#include <algorithm>
#include <cstdint>

#include "base/charset.h"
#include "base/i18n.h"
#include "tui/answer_log.h"
#include "tui/dialog.h"
#include "tui/file_text_box.h"
#include "tui/form_window.h"
#include "tui/redraw.h"
#include "tui/screen.h"
#include "tui/text_box.h"

namespace {

constexpr int kMaxRows = 6;
// Below the texts: a blank row, then the button bar and its shadow row.
constexpr int kButtonRows = 1 + 4;

// Only the height is wanted; the width has to be read as well, since newt returns both.
int rows_of(newtComponent co)
{
    int w = 0;
    int h = 0;
    newtComponentGetSize(co, &w, &h);
    return h;
}

// Skip, Try again and Abort, as newt's button bar lays them out.
newtGrid conflict_buttons(FormWindow& self, newtComponent* skip, newtComponent* again, newtComponent* abort)
{
    // The untranslated labels name the buttons in the answer log, while `shown` holds the display
    // copies that the bar is built from; the array keeps them alive through the newtButtonBar
    // call.
    const char* labels[] = {_("Skip  "), _("Try again"), _("Abort")};
    std::string shown[] = {for_display(labels[0]), for_display(labels[1]), for_display(labels[2])};
    newtGrid bar = newtButtonBar(shown[0].data(), skip, shown[1].data(), again, shown[2].data(), abort, nullptr);
    newtComponent* buttons[] = {skip, again, abort};
    for (int i = 0; i < 3; ++i) {
        // Tracked first, in Skip, Try again, Abort order, so the focus comes back to the same
        // button after a rebuild.
        self.track(*buttons[i]);
        name_button(*buttons[i], labels[i]);
    }
    return bar;
}

}  // namespace

int depDialog(std::FILE* file, int* retry)
{
    if (!innewt) {
        layoutTextFromFile(file);
        return 0;
    }
    // Read once, outside the layout, so each rebuild makes a new text box from the same text; with
    // no text the grid's middle row stays empty.
    std::optional<std::string> conflicts = text_of_file(file);
    newtComponent skip = nullptr;
    newtComponent again = nullptr;
    newtComponent abort = nullptr;
    FormWindow w(_("Dependency conflict"), [&](FormWindow& self) {
        newtGrid buttons = conflict_buttons(self, &skip, &again, &abort);
        newtComponent box = conflicts ? self.track(file_text_box(*conflicts)) : nullptr;
        // The introduction gets what room the list of conflicts leaves.
        int room = room_rows() - kButtonRows - (box ? 1 + rows_of(box) : 0);
        // For example, with 24 usable rows and a 10-row conflict box, the introduction gets 24 - 5
        // - (1 + 10) = 8 rows at most.
        newtComponent intro = self.track(
            fitted_text_box(_("Installing Ambrette Containers on your system will cause dependency conflicts listed "
                              "below. This happens when installing Ambrette Containers on unsupported Linux "
                              "distribution."),
                            {60, 5, room, 0}));
        newtGrid grid = newtCreateGrid(1, 3);
        newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, intro, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
        if (box)
            newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, box, 0, 1, 0, 0, 0, 0);
        newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, 0, 0, NEWT_GRID_FLAG_GROWX);
        return grid;
    });
    // Ctrl-C answers Abort, and with no Esc answer set, Esc gives Abort as well, since that answer
    // is a button.
    w.interrupt_answers(&abort);
    w.open();
    w.focus(abort);
    // Any answer other than Try again or Abort (F12 returns the form itself) leaves *retry
    // untouched and gives 0.
    newtComponent ended = w.run();
    if (ended == again)
        *retry = 1;
    return ended == abort ? 1 : 0;
}

void missedPackages(const std::vector<std::string>& lines)
{
    if (!innewt) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            std::fprintf(stderr, "missedPackages[%zu]:%s\n", i, lines[i].c_str());
        return;
    }
    int count = static_cast<int>(lines.size());
    // With more than kMaxRows lines the list is capped at 6 rows and scrolls. For example, 9 lines
    // give a 6-row scrolling list, and 3 lines give a 3-row list with no scrolling.
    int flags = count > kMaxRows ? NEWT_FLAG_SCROLL : 0;
    newtComponent list = newtListbox(-1, -1, std::min(count, kMaxRows), flags);
    for (int i = 0; i < count; ++i)
        newtListboxAppendEntry(list, for_display(lines[static_cast<std::size_t>(i)]).c_str(),
                               reinterpret_cast<void*>(static_cast<std::intptr_t>(i)));
    baseDialog(_("Error"),
               _("The packages listed below are required for Ambrette Containers installation but are omitted from "
                 "your installation media. Please ensure that you have received your installation packages from "
                 "Corvane and restart installation."),
               nullptr, list, _("Exit"), nullptr, 0);
}
