#include "tui/dialog.h"

#include <cstdlib>

#include "tui/screen.h"

int baseDialog(const char*, const char*, const char*, newtComponent, const char*, const char*, int)
{
    return 0;
}

void Error(int errCode, const char*, ...)
{
    insExit(errCode);
}

int Cancel(int)
{
    return 1;
}

void show_message2(const std::string&, const char*, const char*) {}
void show_message(const std::string&, const char*) {}
void show_strmessage(const std::string&, const char*) {}
