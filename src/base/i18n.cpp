#include "base/i18n.h"

#include <cstdarg>

std::string msgf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // The translation of a checked format keeps its conversions; gettext's
    // format_arg attribute lets the compiler see through it.
    std::string out = vstrprintf(gettext(fmt), ap);
    va_end(ap);
    return out;
}
