#include "tui/package_dialogs.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "base/i18n.h"
#include "tui/dialog.h"
#include "tui/file_text_box.h"
#include "tui/newt_owned.h"
#include "tui/screen.h"

namespace {

constexpr int kMaxRows = 6;

newtComponent reflowed_box(const char* text)
{
    std::string copy(text);
    int w = 0;
    int h = 0;
    char* flowed = newtReflowText(copy.data(), 60, 5, 5, &w, &h);
    newtComponent box = newtTextbox(-1, -1, w, h, NEWT_FLAG_WRAP);
    newtTextboxSetText(box, flowed);
    std::free(flowed);
    return box;
}

}  // namespace

int depDialog(std::FILE* file, int* retry)
{
    newtComponent conflicts = layoutTextFromFile(file);
    if (!innewt)
        return 0;
    newtComponent intro =
        reflowed_box(_("Installing Ambrette Containers on your system will cause dependency conflicts "
                       "listed below. This happens when installing Ambrette Containers on "
                       "unsupported Linux distribution."));
    newtComponent skip = nullptr;
    newtComponent again = nullptr;
    newtComponent abort = nullptr;
    newtGrid buttons = newtButtonBar(const_cast<char*>(_("Skip  ")), &skip, const_cast<char*>(_("Try again")), &again,
                                     const_cast<char*>(_("Abort")), &abort, nullptr);
    newtGrid grid = newtCreateGrid(1, 3);
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, intro, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
    if (conflicts)
        newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, conflicts, 0, 1, 0, 0, 0, 0);
    newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, 0, 0, NEWT_GRID_FLAG_GROWX);
    OpenDialog d = open_grid_dialog(grid, _("Dependency conflict"));
    newtFormSetCurrent(d.form.get(), abort);
    newtComponent ended = newtRunForm(d.form.get());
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
    int flags = count > kMaxRows ? NEWT_FLAG_SCROLL : 0;
    newtComponent list = newtListbox(-1, -1, std::min(count, kMaxRows), flags);
    for (int i = 0; i < count; ++i)
        newtListboxAppendEntry(list, lines[static_cast<std::size_t>(i)].c_str(),
                               reinterpret_cast<void*>(static_cast<std::intptr_t>(i)));
    baseDialog(_("Error"),
               _("The packages listed below are required for Ambrette Containers installation but are omitted from "
                 "your installation media. Please ensure that you have received your installation packages from "
                 "Corvane and restart installation."),
               nullptr, list, _("Exit"), nullptr, 0);
}
