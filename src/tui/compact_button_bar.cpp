/*
 * Collects label and slot pairs from the variable arguments up to a null label, keeping at most
 * kCompactBarMax pairs, the first one included. The kept pairs become compact buttons, one per
 * grid column, each with a left pad of 1. Slots past the limit are set to null, and a single log
 * line gives how many were left out.
 */
#include "tui/compact_button_bar.h"

#include <vector>

#include "base/charset.h"
#include "base/log.h"
#include "tui/answer_log.h"

namespace {

struct buttonInfo {
    const char* name;
    newtComponent* compPtr;
};

}  // namespace

newtGrid newtCompactButtonBar(const char* button1, newtComponent* b1comp, ...)
{
    va_list args;
    va_start(args, b1comp);
    newtGrid grid = newtCompactButtonBarv(button1, b1comp, args);
    va_end(args);
    return grid;
}

newtGrid newtCompactButtonBarv(const char* button1, newtComponent* b1comp, va_list args)
{
    std::vector<buttonInfo> buttons = {{button1, b1comp}};
    int left_out = 0;
    while (const char* name = va_arg(args, const char*)) {
        newtComponent* store = va_arg(args, newtComponent*);
        if (static_cast<int>(buttons.size()) < kCompactBarMax) {
            buttons.push_back({name, store});
        } else {
            *store = nullptr;
            ++left_out;
        }
    }
    if (left_out)
        write_log("newtCompactButtonBar: %d buttons beyond %d left out\n", left_out, kCompactBarMax);

    newtGrid grid = newtCreateGrid(static_cast<int>(buttons.size()), 1);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        *buttons[i].compPtr = newtCompactButton(-1, -1, for_display(buttons[i].name).c_str());
        name_button(*buttons[i].compPtr, buttons[i].name);
        newtGridSetField(grid, static_cast<int>(i), 0, NEWT_GRID_COMPONENT, *buttons[i].compPtr, 1, 0, 0, 0, 0, 0);
    }
    return grid;
}
