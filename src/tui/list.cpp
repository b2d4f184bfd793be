#include "tui/list.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <optional>
#include <string>

#include "base/charset.h"
#include "base/i18n.h"
#include "tui/answer_log.h"
#include "tui/choice.h"
#include "tui/dialog.h"
#include "tui/form_window.h"
#include "tui/newt_owned.h"
#include "tui/redraw.h"
#include "tui/screen.h"
#include "tui/text_box.h"

namespace {

int count_entries(const list_s* list)
{
    int n = 0;
    while (list[n].name)
        ++n;
    return n;
}

bool is_current(const char* name, const char* current)
{
    return current && std::strcmp(name, current) == 0;
}

// The name of entry `def`; none when `def` is no entry of the list (an
// empty list, or a caller's slip), so that no entry is read past its end.
const char* default_name(const list_s* types, int def)
{
    return def >= 0 && def < count_entries(types) ? types[def].name : nullptr;
}

// The name of the entry with `id`, for the log; null when there is none.
const char* entry_name(const list_s* list, int id)
{
    for (int i = 0; list[i].name; ++i)
        if (list[i].id == id)
            return list[i].name;
    return nullptr;
}

// A blank of 2 columns by `height` rows in `colour`. newt sizes a form from
// what it holds: an empty one would stand at (-1, -1), and the enclosing
// form, stretched up to it, would wipe out its own window's frame. So the
// blank holds an empty text box of its own size.
newtComponent blank_form(int height, int colour)
{
    newtComponent form = newtForm(nullptr, nullptr, 0);
    newtComponent space = newtTextbox(-1, -1, 2, height, 0);
    if (colour)
        newtTextboxSetColors(space, colour, colour);
    newtFormAddComponent(form, space);
    newtFormSetWidth(form, 2);
    newtFormSetHeight(form, height);
    if (colour)
        newtFormSetBackground(form, colour);
    // Holding a component makes a form a stop of the Tab key; a blank is none.
    newtComponentTakesFocus(form, 0);
    return form;
}

// The form that holds the entries, `height` rows high, and what stands to
// its right: the scroll bar when the entries do not fit, else the blank.
// `colour` is the background of both forms, 0 for newt's own.
struct ListArea {
    newtComponent form;
    newtComponent right;
};

ListArea list_area(int n, int height, int colour)
{
    newtComponent bar = nullptr;
    if (n > height)
        bar = newtVerticalScrollbar(-1, -1, height, NEWT_COLORSET_CHECKBOX, NEWT_COLORSET_ACTLISTBOX);
    newtComponent form = newtForm(bar, nullptr, 0);
    newtFormSetHeight(form, height);
    if (colour)
        newtFormSetBackground(form, colour);
    return {form, bar ? bar : blank_form(height, colour)};
}

newtGrid close_stacked(const ListArea& area)
{
    return newtGridHCloseStacked(NEWT_GRID_COMPONENT, area.form, NEWT_GRID_COMPONENT, area.right, NEWT_GRID_EMPTY);
}

// Below the list: a blank row and the Next/Cancel row (3 rows of button, its
// shadow row in the window's margin).
constexpr int kButtonRows = 1 + 3;

// The grid of a list screen: `top` over the list area over the Next/Cancel
// row, whose buttons are handed back.
newtGrid list_screen(FormWindow& self, newtComponent top, newtGrid entries, newtComponent* next, newtComponent* cancel,
                     newtGrid top_grid = nullptr)
{
    newtGrid buttons = installButtons(width, next, cancel);
    self.track(*next);
    self.track(*cancel);
    newtGrid grid = newtCreateGrid(1, 3);
    if (top_grid)
        newtGridSetField(grid, 0, 0, NEWT_GRID_SUBGRID, top_grid, 0, 0, 0, 0, 0, 0);
    else
        newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, top, 0, 0, 0, 0, 0, 0);
    newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, entries, 0, 0, 0, 0, 0, 0);
    newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, -1, 0, NEWT_GRID_FLAG_GROWX);
    return grid;
}

// The entries' names as the screen shows them; newt copies them.
std::vector<std::string> shown_names(const list_s* list)
{
    std::vector<std::string> names;
    for (int i = 0; list[i].name; ++i)
        names.push_back(for_display(list[i].name));
    return names;
}

}  // namespace

newtGrid listBoxGrid(newtComponent* pListBox, int height, int area_width, const list_s* list, const char* current)
{
    int n = count_entries(list);
    ListArea area = list_area(n, height, 0);
    std::vector<std::string> names = shown_names(list);
    for (int i = 0; i < n; ++i) {
        newtListboxAppendEntry(*pListBox, names[static_cast<std::size_t>(i)].c_str(),
                               reinterpret_cast<void*>(static_cast<intptr_t>(list[i].id)));
        if (is_current(list[i].name, current))
            newtListboxSetCurrent(*pListBox, i);
    }
    newtFormAddComponent(area.form, *pListBox);
    // Enter on an entry ends the whole form; newt names the list's own form
    // as the component that ended it.
    name_answer(*pListBox, "Enter on the list");
    name_answer(area.form, "Enter on the list");
    // newt sizes the area from what it holds when the grid places it, so
    // the width is the list box's own.
    if (area_width)
        newtListboxSetWidth(*pListBox, area_width + 10);
    return close_stacked(area);
}

newtGrid listGrid(newtComponent* pListBox, int height, int area_width, const list_s* list, const char* current)
{
    int n = count_entries(list);
    ListArea area = list_area(n, height, NEWT_COLORSET_CHECKBOX);
    std::vector<std::string> names = shown_names(list);
    newtComponent previous = nullptr;
    for (int i = 0; i < n; ++i) {
        pListBox[i] = newtRadiobutton(0, i, names[static_cast<std::size_t>(i)].c_str(),
                                      is_current(list[i].name, current), previous);
        newtFormAddComponent(area.form, pListBox[i]);
        previous = pListBox[i];
    }
    // newt sizes the area from what it holds: a blank line under the
    // entries gives it its width.
    if (area_width) {
        newtComponent span = newtLabel(0, n, std::string(static_cast<std::size_t>(area_width + 10), ' ').c_str());
        newtLabelSetColors(span, NEWT_COLORSET_CHECKBOX);
        newtFormAddComponent(area.form, span);
    }
    return close_stacked(area);
}

int scrSelectAction(const std::string& title, const std::string& text, const list_s* types, int def)
{
    std::string ctext = cut(text);
    int n = count_entries(types);
    if (!innewt)
        return 1;
    newtComponent listbox = nullptr;
    newtComponent next = nullptr;
    newtComponent cancel = nullptr;
    std::optional<void*> current;
    FormWindow w(title, [&](FormWindow& self) {
        // A text that does not fit pages with its position line; on a low
        // screen the blank row under the entries gives way to that line.
        int height = n + 1;
        TextFit fit{width - 2, 0, room_rows() - height - kButtonRows, 0};
        bool pages = !fits_unscrolled(ctext, fit);
        if (pages && fit.max_rows < 2) {
            height = n;
            fit.max_rows += 1;
        }
        listbox = self.track(newtListbox(0, 0, 2, NEWT_FLAG_RETURNEXIT));
        newtGrid entries = listBoxGrid(&listbox, height, 30, types, default_name(types, def));
        if (current)
            newtListboxSetCurrentByKey(listbox, *current);
        if (pages && fit.max_rows >= 2)
            return list_screen(self, nullptr, entries, &next, &cancel, scrolling_text(self, ctext, fit, false));
        newtComponent box = fitted_text_box(ctext, fit);
        newtGrid grid = list_screen(self, box, entries, &next, &cancel);
        self.track(box);
        return grid;
    });
    w.keep = [&]() { current = newtListboxGetCurrent(listbox); };
    w.interrupt_answers(&cancel);
    w.open();
    for (;;) {
        if (w.run() != cancel)
            break;
        if (Cancel(0))
            return -1;
    }
    int id = static_cast<int>(reinterpret_cast<intptr_t>(newtListboxGetCurrent(listbox)));
    log_chosen_entry(title, entry_name(types, id));
    return id;
}

int scrSelectComponents(const std::string& title, const std::string& text, const list_s* types, int def)
{
    int n = count_entries(types);
    if (!innewt)
        return 1;
    std::vector<newtComponent> radios(static_cast<std::size_t>(n));
    newtComponent next = nullptr;
    newtComponent cancel = nullptr;
    int selected = -1;
    FormWindow w(title, [&](FormWindow& self) {
        newtComponent label = newtLabel(1, 1, for_display(text).c_str());
        const char* current = selected >= 0 ? types[selected].name : default_name(types, def);
        newtGrid entries = listGrid(radios.data(), n + 1, 30, types, current);
        for (newtComponent r : radios)
            self.track(r);
        return list_screen(self, label, entries, &next, &cancel);
    });
    w.keep = [&]() {
        for (int i = 0; i < n && n > 0; ++i)
            if (newtRadioGetCurrent(radios[0]) == radios[static_cast<std::size_t>(i)])
                selected = i;
    };
    w.interrupt_answers(&cancel);
    w.open();
    w.focus(next);
    if (w.run() == cancel)
        return -1;
    for (int i = 0; i < n; ++i) {
        if (newtRadioGetCurrent(radios[static_cast<std::size_t>(i)]) == radios[static_cast<std::size_t>(i)]) {
            log_chosen_entry(title, types[i].name);
            return types[i].id;
        }
    }
    return def;
}

int srcSelectInstType(const std::string& title)
{
    const list_s types[] = {
        {_("Express installation (use default settings)"), 1},
        {_("Advanced installation"), 0},
        {nullptr, 0},
    };
    return scrSelectComponents(title, _("Please select the installation type: "), types, 0);
}
