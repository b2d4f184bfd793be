// Drawing the whole screen anew when the terminal changes size: the header
// line, the key help line on the bottom row and every open window, built
// again and centred at the new size.
#pragma once

#include <string>

// A window of the dialog layer that can be drawn again from scratch.
class Layer {
public:
    virtual ~Layer() = default;
    // Removes the window, keeping what the user changed in it.
    virtual void take_down() = 0;
    // Builds the window at the screen's current size and draws it.
    virtual void put_up() = 0;
};

// The open windows, bottom first; a window registers while it is shown.
void push_layer(Layer* layer);
void remove_layer(Layer* layer);

// Notes from now on when the terminal changes size. The signal handler only
// notes it: the screen is drawn anew by the code that waits (a form's run, or
// redraw_after_resize).
void watch_resizes();

// Draws the screen anew when the terminal has changed size since it was last
// drawn; for the places that wait without a form. Does nothing without the
// screen.
void redraw_after_resize();
// Draws the screen anew at the terminal's current size.
void redraw_screen();

// The key help line on the bottom row, `help` (UTF-8) shortened at a word to
// the screen's width; shortened anew after every resize.
void show_help_line(const std::string& help);

// The header line at the top left, shortened to the screen's width.
void draw_header(const std::string& header);
// `text` (in the locale's character set) shortened to `columns`: whole words
// followed by an ellipsis, or the text itself when it fits.
std::string shorten_at_word(const std::string& text, int columns);

// The largest grid a window can hold on the current screen with its frame
// and shadow clear of the header line and the help line.
int room_cols();
int room_rows();
