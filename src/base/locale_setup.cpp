#include "base/locale_setup.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <strings.h>

namespace {

// Sets `category` from the environment with LOCPATH pointing at `dir` for
// the call only.
bool set_from(const std::string& dir, int category, const char* name)
{
    const char* old = std::getenv("LOCPATH");
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("LOCPATH", dir.c_str(), 1);
    bool ok = std::setlocale(category, name) != nullptr;
    if (saved)
        ::setenv("LOCPATH", saved->c_str(), 1);
    else
        ::unsetenv("LOCPATH");
    return ok;
}

// Whether the locale the environment names for the character set is UTF-8.
bool asks_for_utf8()
{
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* name = std::getenv(var);
        if (name && *name) {
            const char* dot = std::strchr(name, '.');
            return dot && (strncasecmp(dot + 1, "utf-8", 5) == 0 || strncasecmp(dot + 1, "utf8", 4) == 0);
        }
    }
    return false;
}

}  // namespace

void set_locale_from_environment(const std::string& package_locales)
{
    if (std::setlocale(LC_ALL, ""))
        return;
    if (!std::setlocale(LC_CTYPE, "") && !set_from(package_locales, LC_CTYPE, "") && asks_for_utf8())
        set_from(package_locales, LC_CTYPE, "C.UTF-8");
    if (!std::setlocale(LC_MESSAGES, ""))
        set_from(package_locales, LC_MESSAGES, "");
}
