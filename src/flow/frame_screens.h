// The fixed screens that frame a run: header, welcome and finish screens.
#pragma once

#include "base/action.h"

// The header line at the top of the screen; only with the screen open.
void show_header();
// Returns when the user goes on (always in an unattended run).
void show_welcome_screen();
// The completion screen for `act`: 1 when a reboot was offered and chosen.
int show_finish_screen(installAction act, int show_reboot, int reboot_is_default);
// The removal's completion screen with a check box whose state goes in and
// comes back through *checkbox_select.
int show_remove_finish_screen(int* checkbox_select, int show_reboot, int reboot_is_default);
