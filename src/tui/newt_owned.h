// Owning handles for newt objects, so that every window a dialog pushes is
// popped and every form it makes is destroyed on every way out, the cancel
// confirmation's re-runs included.
#pragma once

#include <memory>
#include <newt.h>
#include <string>
#include <type_traits>
#include <utility>

struct NewtFormDeleter {
    void operator()(newtComponent form) const { newtFormDestroy(form); }
};
// A form; destroying it destroys every component added to it.
using OwnedForm = std::unique_ptr<std::remove_pointer_t<newtComponent>, NewtFormDeleter>;

struct NewtGridDeleter {
    void operator()(newtGrid grid) const { newtGridFree(grid, 1); }
};
// A grid and its subgrids; the components placed in them are not freed.
using OwnedGrid = std::unique_ptr<std::remove_pointer_t<newtGrid>, NewtGridDeleter>;

// One window on newt's window stack, popped when the owner goes.
class PushedWindow {
public:
    PushedWindow() = default;
    // Takes over the window that the caller has just pushed.
    static PushedWindow adopt_top()
    {
        PushedWindow w;
        w.open_ = true;
        return w;
    }
    PushedWindow(PushedWindow&& other) noexcept : open_(std::exchange(other.open_, false)) {}
    PushedWindow& operator=(PushedWindow&& other) noexcept
    {
        if (this != &other) {
            pop();
            open_ = std::exchange(other.open_, false);
        }
        return *this;
    }
    ~PushedWindow() { pop(); }
    // Leaves the window open for someone else to pop.
    void release() { open_ = false; }

private:
    void pop()
    {
        if (open_)
            newtPopWindow();
        open_ = false;
    }
    bool open_ = false;
};

// A form inside its window. The members go in reverse order: the form is
// destroyed first, then the window popped, so the screen behind comes back.
// The title names the dialog in the log's account of answers.
struct OpenDialog {
    std::string title;
    PushedWindow window;
    OwnedForm form;
};

// Adds the grid's components to `form`, opens a window around the grid with
// `title` (none when null) and frees the grid.
inline OpenDialog open_grid_dialog(newtGrid grid, const char* title)
{
    OpenDialog d;
    d.title = title ? title : "";
    d.form.reset(newtForm(nullptr, nullptr, 0));
    newtGridAddComponentsToForm(grid, d.form.get(), 1);
    newtGridWrappedWindow(grid, const_cast<char*>(title));
    d.window = PushedWindow::adopt_top();
    newtGridFree(grid, 1);
    return d;
}
