// Commands built from outside values (paths, names) run only whole: one that
// does not fit the command buffer is refused, never run cut short.
#pragma once

#include <string>

// Like execCmd2 (execCmd when `mess` is null). A command longer than the
// buffer's 4095 characters is not run: it is logged as refused and the
// result is -1.
int exec_bounded(const std::string& cmd, std::string* mess = nullptr);

// True when `cmd` fits the buffer; otherwise logs the refusal.
bool command_fits(const std::string& cmd);
