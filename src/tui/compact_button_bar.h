// A row of compact (one line high) buttons, laid out as newt lays out its
// own button bar.
#pragma once

#include <cstdarg>
#include <newt.h>

// The most buttons a bar holds; further ones are left out.
inline constexpr int kCompactBarMax = 49;

// `button1` and `b1comp`, then further pairs of a label and the place where
// its button is stored, ended by a null label. Each button stands in a
// column of its own, one column after the one before. A button beyond the
// 49th is not made: its place gets null and a log line says so.
newtGrid newtCompactButtonBar(const char* button1, newtComponent* b1comp, ...);
newtGrid newtCompactButtonBarv(const char* button1, newtComponent* b1comp, va_list args);
