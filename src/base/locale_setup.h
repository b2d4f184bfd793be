// The program's locale, taken from the environment (LC_ALL, LC_*, LANG).
#pragma once

#include <string>

// Sets every category from the environment. The package's programs carry
// their own C library, which reads the host's locale data only where the
// data's format matches its own; where it does not, the character set and
// the messages (the two categories the installer depends on) come from the
// package's own data in `package_locales`, and a UTF-8 locale without data
// falls back to C.UTF-8 there. Helper programs never see that directory.
void set_locale_from_environment(const std::string& package_locales);
