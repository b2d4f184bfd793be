/*
 * Draws three kinds of progress on the newt screen: a one-bar preparation window, a status text
 * window, and a package window with a package bar and an overall bar. The preparation window keeps
 * its state in globals and is pushed as a layer, so a resize puts it up again at the amount
 * reached. showProgress dispatches the back end's event codes to these functions. Without the
 * screen, each one prints a line to standard output or does nothing.
 */
#include "tui/progress_window.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/charset.h"
#include "base/i18n.h"
#include "tui/dialog.h"
#include "tui/newt_owned.h"
#include "tui/redraw.h"
#include "tui/screen.h"

namespace {

constexpr int kPrepWidth = 50;
constexpr int kPrepHeight = 3;
constexpr int kPrepScaleWidth = 48;

// Both are null whenever the preparation window is closed, and prepUpdate and prepStop test for
// that.
newtComponent prepForm = nullptr;
newtComponent prepScale = nullptr;

// What the progress bar shows: the filled columns and the percentage, as
// newt's scale computes them. The back end may send the same value for many
// lines; a value that changes neither is not worth a screen update.
struct ScaleFill {
    unsigned long long chars = 0;
    unsigned long long percent = 0;
    bool operator==(const ScaleFill&) const = default;
};
unsigned long long prepFull = 0;
ScaleFill prepShown;

// For example, an amount of 50 of 200 on 48 columns gives 50*48/200 = 12 columns and 25%. A zero
// full always takes the first branch and shows the bar filled.
ScaleFill scale_fill(unsigned long long amount, unsigned long long full, int cols)
{
    const unsigned long long w = static_cast<unsigned long long>(cols);
    if (amount >= full)
        return {w, 100};
    // When `full` is large enough that amount*w or amount*100 could overflow, it is divided first
    // instead. This loses some precision but never overflows, since amount < full.
    if (full >= ~0ULL / std::max(100ULL, w))
        return {amount / (full / w), amount / (full / 100)};
    return {amount * w / full, amount * 100 / full};
}

// "%3lu%%": the percentage right-aligned in three columns and a percent sign.
void set_percent(newtComponent scale, newtComponent label, unsigned long percent)
{
    // The clamp keeps the text to three digits, the percent sign and the NUL, which fits the
    // 5-byte buffer. The scale is passed the percentage itself, so it must have been made with 100
    // as its full value, as createScaleBar makes it.
    percent = std::min(percent, 100UL);
    char text[5];
    std::snprintf(text, sizeof text, "%3lu%%", percent);
    newtScaleSet(scale, percent);
    newtLabelSetText(label, text);
}

// The progress window as a layer of the screen, so that it is drawn anew,
// centred and at the amount reached, when the terminal changes size.
class PrepWindow : public Layer {
public:
    std::string title;
    long long full = 0;
    long long amount = 0;

    void open()
    {
        // Never wider than the screen allows. The bar spans the window less one column on each
        // side.
        int w = std::min(kPrepWidth, room_cols() + 2);
        newtCenteredWindow(w, kPrepHeight, title.c_str());
        prepScale = newtScale(1, 1, w - 2, full);
        // When a resize reopens the window, the new scale is set to the amount already reached
        // instead of standing empty.
        if (amount)
            newtScaleSet(prepScale, static_cast<unsigned long long>(amount));
        prepForm = newtForm(nullptr, nullptr, 0);
        newtFormAddComponent(prepForm, prepScale);
        newtDrawForm(prepForm);
    }
    void close()
    {
        newtFormDestroy(prepForm);
        newtPopWindow();
        // Nulling these makes later prepUpdate and prepStop calls return at once, until prepStart
        // opens a new window.
        prepForm = nullptr;
        prepScale = nullptr;
    }
    void take_down() override { close(); }
    void put_up() override { open(); }
};
PrepWindow prepWindow;

progWinData_t* new_record(const char* failure)
{
    auto* data = static_cast<progWinData_t*>(std::calloc(1, sizeof(progWinData_t)));
    if (!data)
        Error(1, "%s", failure);
    return data;
}

}  // namespace

void prepStart(long long fullValue, const char* title)
{
    if (!innewt) {
        std::printf("%s\n", for_display(title).c_str());
        return;
    }
    redraw_after_resize();
    prepWindow.title = for_display(title);
    prepWindow.full = fullValue;
    prepWindow.amount = 0;
    // The window is opened before being pushed as a layer, so a later resize takes it down and
    // puts it up around an open window.
    prepWindow.open();
    push_layer(&prepWindow);
    newtRefresh();
    prepFull = static_cast<unsigned long long>(fullValue);
    prepShown = ScaleFill{};  // a new scale stands at nothing filled, 0%
}

void prepUpdate(long long amount)
{
    if (!innewt || !prepScale)
        return;
    // Stored before any resize is handled, so a window that is put up again shows this amount.
    prepWindow.amount = amount;
    redraw_after_resize();
    ScaleFill fill = scale_fill(static_cast<unsigned long long>(amount), prepFull, kPrepScaleWidth);
    // For example, with a full of 1000, amounts 10 and 11 both give 0 columns and 1%, so the
    // second call draws nothing.
    if (fill == prepShown)
        return;
    prepShown = fill;
    newtScaleSet(prepScale, static_cast<unsigned long long>(amount));
    newtRefresh();
}

void prepStop()
{
    if (!innewt || !prepForm)
        return;
    // The layer is removed first, so a later resize cannot reopen the window after it is closed.
    remove_layer(&prepWindow);
    prepWindow.close();
}

void progWinDataDeleter::operator()(progWinData_t* data) const
{
    // winProgressStop nulls the form once it has destroyed it, so the form is destroyed only once.
    // The record came from calloc, so it goes back with free.
    if (data->form)
        newtFormDestroy(data->form);
    std::free(data);
}

progress_handle winSimpleProgress(const char* title)
{
    if (!innewt) {
        if (title)
            std::printf("%s\n", for_display(title).c_str());
        return nullptr;
    }
    progress_handle data(new_record(_("Memory allocation failed")));
    // calloc has zeroed the record, so every component other than this empty form is null.
    data->form = newtForm(nullptr, nullptr, 0);
    newtDrawForm(data->form);
    newtRefresh();
    return data;
}

void winStatus(int width, int height, const char* title, const char* text, ...)
{
    va_list ap;
    va_start(ap, text);
    std::string message = vstrprintf(text, ap);
    va_end(ap);
    message = for_display(message);
    if (!innewt) {
        std::printf("%s", message.c_str());
        std::fflush(stdout);
        return;
    }
    // Each frame of the waiting animation opens the window anew, so a
    // resize is caught up with here.
    redraw_after_resize();
    // The size is capped at the screen's room. The window stays pushed after return until
    // winStatusStop pops it; the form goes at return, but what it drew stays on the screen.
    width = std::min(width, room_cols() + 2);
    height = std::min(height, room_rows() + 2);
    std::string shown_title = title ? for_display(title) : std::string();
    newtCenteredWindow(width, height, title ? shown_title.c_str() : nullptr);
    newtComponent box = newtTextbox(1, 1, width - 2, height - 2, NEWT_FLAG_WRAP);
    newtTextboxSetText(box, message.c_str());
    OwnedForm form(newtForm(nullptr, nullptr, 0));
    newtFormAddComponent(form.get(), box);
    newtDrawForm(form.get());
    newtRefresh();
}

void winStatusStop()
{
    if (innewt)
        newtPopWindow();
    else
        std::printf("%s", for_display(_("Done\n")).c_str());
}

newtGrid createScaleBar(const char* text, int width, newtComponent* scale, newtComponent* percent)
{
    if (!innewt) {
        std::printf("%s\n", for_display(text).c_str());
        return nullptr;
    }
    std::string shown = for_display(text);
    int len = display_width(shown);
    newtComponent caption = newtTextbox(-1, -1, len, 1, 0);
    newtTextboxSetText(caption, shown.c_str());
    *percent = newtLabel(-1, -1, _("  0%"));
    newtGrid line = newtCreateGrid(2, 1);
    // A caption wider than the bar leaves no room to pad.
    newtGridSetField(line, 0, 0, NEWT_GRID_COMPONENT, caption, 0, 0, std::max(width - len - 4, 0), 0, NEWT_ANCHOR_LEFT,
                     0);
    newtGridSetField(line, 1, 0, NEWT_GRID_COMPONENT, *percent, 0, 0, 0, 0, NEWT_ANCHOR_RIGHT, 0);
    *scale = newtScale(-1, -1, width, 100);
    newtGrid grid = newtCreateGrid(1, 2);
    newtGridSetField(grid, 0, 0, NEWT_GRID_SUBGRID, line, 0, 0, 0, 0, 0, 0);
    newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, *scale, 0, 0, 0, 0, 0, 0);
    return grid;
}

progress_handle winProgress(const char* title)
{
    if (!innewt) {
        std::printf("%s\n", for_display(title).c_str());
        return nullptr;
    }
    // The widest caption sets `len`, which places the value column. The summary box is 59 - len
    // columns wide, so captions and values stay within about 60 columns.
    const std::string captions[3] = {for_display(_("Name:")), for_display(_("Size:")), for_display(_("Summary:"))};
    int len = 0;
    for (const std::string& c : captions)
        len = std::max(len, display_width(c));
    progress_handle data(new_record(_("Screwed up")));
    // The record carries its own progress callback, which dispatches on the event type.
    data->f = showProgress;
    data->len = len;

    newtGrid fields = newtCreateGrid(2, 3);
    newtComponent* values[3] = {&data->name, &data->size, &data->summary};
    for (int i = 0; i < 3; ++i) {
        newtGridSetField(fields, 0, i, NEWT_GRID_COMPONENT, newtLabel(-1, -1, captions[i].c_str()), 0, 0, 1, 0,
                         NEWT_ANCHOR_LEFT, 0);
        *values[i] = i < 2 ? newtLabel(-1, -1, "") : newtTextbox(-1, -1, 59 - len, 2, NEWT_FLAG_WRAP);
        newtGridSetField(fields, 1, i, NEWT_GRID_COMPONENT, *values[i], 0, 0, 0, 0, NEWT_ANCHOR_LEFT,
                         NEWT_GRID_FLAG_GROWY);
    }
    newtGrid grid = newtCreateGrid(1, 4);
    newtGridSetField(grid, 0, 0, NEWT_GRID_SUBGRID, fields, 0, 0, 0, 0, 0, 0);
    newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID,
                     createScaleBar(_("Package progress"), 60, &data->pkgscale, &data->pkgpercent), 0, 1, 0, 0, 0, 0);
    newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID,
                     createScaleBar(_("Overall progress"), 60, &data->totalscale, &data->totalpercent), 0, 1, 0, 0, 0,
                     0);

    std::string shown_title = for_display(title);
    newtGridWrappedWindow(grid, shown_title.data());
    data->form = newtForm(nullptr, nullptr, 0);
    newtGridAddComponentsToForm(grid, data->form, 1);
    newtGridFree(grid, 1);
    newtDrawForm(data->form);
    newtRefresh();
    return data;
}

void winProgressUpdate(progWinData_t* data, int len, const char* name, const char* size, const char* summary)
{
    if (!innewt) {
        std::printf("%s\n", for_display(name).c_str());
        return;
    }
    // A new package starts: its bar goes back to 0, and the previous package's size (`oldSize`)
    // joins the finished total before this package's `len` takes its place.
    set_percent(data->pkgscale, data->pkgpercent, 0);
    data->curSize += data->oldSize;
    data->oldSize = static_cast<unsigned long>(len);
    set_percent(data->totalscale, data->totalpercent,
                static_cast<unsigned long>(data->curSize * 100 / static_cast<unsigned long>(transTotalSize())));
    newtLabelSetText(data->name, for_display(name).c_str());
    newtLabelSetText(data->size, for_display(size).c_str());

    // The summary is drawn in a throwaway form placed over the window's summary row, and that form
    // is destroyed at return.
    newtComponent box = newtTextbox(data->len + 2, 3, 58 - data->len, 2, NEWT_FLAG_WRAP);
    newtTextboxSetText(box, for_display(summary).c_str());
    OwnedForm form(newtForm(nullptr, nullptr, 0));
    newtFormAddComponent(form.get(), box);
    newtDrawForm(form.get());
    newtRefresh();
}

void winProgressUpdatePkg(progWinData_t* data, unsigned long amount, unsigned long total)
{
    if (!innewt)
        return;
    // Nothing to do of nothing counts as not started.
    unsigned long of = std::max(amount, total);
    unsigned long pkg = of ? std::min(amount * 100 / of, 100UL) : 0;
    set_percent(data->pkgscale, data->pkgpercent, pkg);
    unsigned long total_size = static_cast<unsigned long>(transTotalSize());
    // The finished packages count in full and the current one counts by its share. For example,
    // with curSize 200, oldSize 100 and 50% done on the package: 200*100 + 100*50 = 25000, divided
    // by the total size.
    set_percent(data->totalscale, data->totalpercent, (data->curSize * 100 + data->oldSize * pkg) / total_size);
    newtRefresh();
}

void winProgressStop(progress_handle data)
{
    if (!innewt || !data)
        return;
    newtFormDestroy(data->form);
    // Nulled so that the record's deleter does not destroy the form a second time.
    data->form = nullptr;
    newtPopWindow();
}

void showProgress(int type, void* handle, unsigned long amount, unsigned long total, int len, const char* name,
                  const char* size, const char* summary)
{
    auto* data = static_cast<progWinData_t*>(handle);
    // Event codes: 1 opens the preparation window with `total` as its full value, 3 moves its bar,
    // and 2 closes it. 4 starts a package and 5 moves that package's bar, and only these two use
    // `handle`. Any other code is ignored.
    switch (type) {
    case 1:
        prepStart(static_cast<long long>(total), _("Preparing to install"));
        break;
    case 2:
        prepStop();
        break;
    case 3:
        prepUpdate(static_cast<long long>(amount));
        break;
    case 4:
        winProgressUpdate(data, len, name, size, summary);
        break;
    case 5:
        winProgressUpdatePkg(data, amount, total);
        break;
    default:
        break;
    }
}

// Both overall percentages are divided by this value.
long long transTotalSize()
{
    return 1;
}
