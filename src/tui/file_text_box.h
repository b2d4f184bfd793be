// A text box that shows the lines of a text file.
#pragma once

#include <cstdio>
#include <newt.h>

// The file's non-empty lines, each on a line of its own without its
// indentation, in a text box reflowed near 60 columns and at most 6 rows
// high (scrolling beyond). Without the screen the text is written to
// standard output and the result is null; null too when the file cannot be
// read.
newtComponent layoutTextFromFile(std::FILE* file);
