// Screens of a title, a text and a row of buttons; the header line; the
// builders of the button rows they share.
#pragma once

#include <newt.h>
#include <string>

// The width in columns for which the dialog layer's screens are laid out.
inline constexpr int width = 60;

// Button rows. Each returns a one-row grid and hands its buttons back.
newtGrid installButtons(int width, newtComponent* next, newtComponent* cancel);
newtGrid installButtonsWithTxt(int width, newtComponent* left_btn, newtComponent* right_btn, const char* left_btn_label,
                               const char* right_btn_label);
newtGrid finishButtons(int width, newtComponent* reboot, newtComponent* exit, int show_reboot);
newtGrid installButtons2(int width, newtComponent* next, newtComponent* cancel);
newtGrid installButtons3(int width, newtComponent* lbt, newtComponent* rbt, const char* lbt_txt, const char* rbt_txt);
newtGrid installButtonsNextSkipCancel(int width, newtComponent* next_btn, newtComponent* skip_btn,
                                      newtComponent* cancel_btn, const char* next_label, const char* skip_label,
                                      const char* cancel_label);

// Opens a window with the text above `btns` and returns its form; the caller
// runs it, destroys it and pops the window.
newtComponent scrChoiseForm(const std::string& title, const std::string& text, newtGrid btns);

// Next/Cancel: 1 for Next, 0 for a (confirmed) cancel. Without the screen:
// prints `text` when `print_in_newt` is set, and returns 1.
int scrChoise(const std::string& title, const std::string& text, int def_btn, int print_in_newt);
// Retry/Cancel: 1 for Retry, 0 for a (confirmed) cancel; 1 without the screen.
int scrChoiseRetry(const std::string& title, const std::string& text, int def_btn);
// Next/Skip/Cancel: 2, 1, 0; 1 without the screen.
int scrChoiseNextSkipCancel(const std::string& title, const std::string& text, int def_btn);

// The header line at the top and the key help line at the bottom.
void addNewtHeader(const std::string& title);

// The completion screen: 1 when Reboot was offered and chosen, else 0.
// Without the screen it prints the final text and returns 0.
int scrFinished(const std::string& title, const std::string& finaltext, int show_reboot, int reboot_is_default);
int scrFinishedWithCheckBox(const std::string& title, const std::string& final_text, const std::string& checkbox_text,
                            int* checkbox_select, int show_reboot, int reboot_is_default);
int scrChoiceCd();
