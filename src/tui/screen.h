// The full-screen interface as a whole: opening and closing the newt screen,
// the kernel's console level around it, and the one way the program ends
// early. Terminal set-up and teardown live here and nowhere else.
#pragma once

// Non-zero while the newt screen is open. Every screen routine asks this,
// and only this, whether to draw or to answer in plain text.
extern int innewt;

// The kernel's printk levels as found at start: current console level,
// default message level, minimum console level, default console level.
extern int console_levels[4];

// Lowers the console level so that kernel messages do not write over the
// screen; a level that cannot be read is logged and left alone.
void setup_console_level();
// Puts back the levels that setup_console_level found, if it found any.
void restore_console_level();

// Lowers the console level, opens the newt screen and sets innewt.
void open_screen();
// Closes the newt screen, if open, and restores the console level.
void close_screen();

// Ends the program with `errcode`, giving the terminal back first.
[[noreturn]] void insExit(int errcode);
