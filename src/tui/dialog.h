// The dialog core: the generic modal dialog, the fatal-error exit, the
// cancel confirmation and the one-button message boxes.
#pragma once

#include <newt.h>
#include <string>

// A window titled `caption` with up to two reflowed texts, the caller's
// component `co` (which the dialog takes over) and one or two buttons.
// Returns 1 when it ended on `button1`, else 0. Only with the screen open.
int baseDialog(const char* caption, const char* label, const char* label1, newtComponent co, const char* button0,
               const char* button1, int defbutton);

// Logs "Error: " and the message, shows it in a window (or writes it to
// standard error without the screen), and ends the program with `errCode`.
// Outside text must go in through a conversion, never as `text` itself.
[[noreturn]] void Error(int errCode, const char* text, ...) __attribute__((format(printf, 2, 3)));

// Asks whether the user really wants to cancel: 1 yes, 0 no. Only with the
// screen open.
int Cancel(int err);
// Asks whether to stop the installation (Ctrl-C at a screen without a
// Cancel): true for yes. Only with the screen open.
bool ask_to_stop();

// One-button message boxes; without the screen they print `mess` and a
// line end on standard output. A null title means "Message".
void show_message2(const std::string& mess, const char* button, const char* title);
void show_message(const std::string& mess, const char* button);
void show_strmessage(const std::string& mess, const char* button);
