// The fixed screens that frame a run: header, welcome and finish screens.
#pragma once

#include "base/action.h"

void show_header();
// Returns when the user goes on (always in an unattended run).
void show_welcome_screen();
int show_finish_screen(installAction act, int show_reboot, int reboot_is_default);
