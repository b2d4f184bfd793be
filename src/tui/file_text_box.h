// A text box that shows the lines of a text file.
#pragma once

#include <cstdio>
#include <newt.h>
#include <optional>
#include <string>

// The file's non-empty lines, each on a line of its own without its
// indentation, in a text box reflowed near 60 columns and at most 6 rows
// high (scrolling beyond). Without the screen the text is written to
// standard output and the result is null; null too when the file cannot be
// read.
newtComponent layoutTextFromFile(std::FILE* file);

// The text that layoutTextFromFile shows, in UTF-8; nullopt when the file
// cannot be read.
std::optional<std::string> text_of_file(std::FILE* file);
// The text box of layoutTextFromFile for that text.
newtComponent file_text_box(const std::string& text);
