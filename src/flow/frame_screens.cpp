#include "flow/frame_screens.h"

// Filled in with the dialog layer.
void show_header() {}
void show_welcome_screen() {}
int show_finish_screen(installAction, int, int)
{
    return 0;
}
