// The character sets of the texts the installer shows. Inside, every text is
// UTF-8 (the catalogue is bound to that codeset); on its way to the terminal
// a text is converted to the character set of the user's locale, so that a
// screen never lays out bytes that the locale cannot read.
#pragma once

#include <string>
#include <string_view>

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool is_utf8(std::string_view bytes);

// A text file's bytes as UTF-8: the bytes themselves when they are valid
// UTF-8, otherwise read as Latin-1.
std::string file_text_to_utf8(std::string_view bytes);

// `utf8` in the locale's character set, ready for the screen or a terminal:
// characters the set lacks are transliterated (or shown as "?"), every byte
// that is not valid UTF-8 becomes the replacement character, and CR LF
// becomes a single line end.
std::string for_display(std::string_view utf8);

// The columns `text` (in the locale's character set) takes on a terminal.
int display_width(std::string_view text);
