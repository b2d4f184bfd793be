// The log's account of the answers given at the screens: which screen, and
// which button or list entry, so that the log of a run shows how it went
// and where it ended.
#pragma once

#include <newt.h>
#include <string>

struct OpenDialog;

// Names `button` in the account by its label as shown.
void name_button(newtComponent button, const char* label);
// Names another component that can end a form: a list that ends it on Enter.
void name_answer(newtComponent co, const std::string& answer);
// The name given to `co`, empty when it has none (or has been destroyed).
std::string answer_name(newtComponent co);

// Logs the answer given at the screen titled `title`: the component that
// ended its form.
void log_answer(const std::string& title, newtComponent ended);
// Runs the dialog's form and logs the answer: the dialog's title and the
// component that ended the form.
newtComponent run_dialog(OpenDialog& d);
// Logs the entry chosen at the list screen titled `title`.
void log_chosen_entry(const std::string& title, const char* entry);
