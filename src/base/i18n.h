// Catalogue messages of the text domain "install".
//
// _("text") translates a plain text; msgf("format", ...) translates a format
// and fills it, with the arguments checked against the untranslated format.
// Both are extraction keywords for xgettext (see po/), as is N_("text"),
// which only marks a text that is translated later.
#pragma once

#include <libintl.h>
#include <string>

#include "base/text.h"

inline constexpr const char* kTextDomain = "install";

#define _(text) gettext(text)
// Marks a catalogue message that is translated later, where it is used.
#define N_(text) text

// Translates `fmt` through the catalogue, then formats it with the arguments.
std::string msgf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
