// Reading a text file for display: every line without its leading blanks.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

// The whole of `file`, read from its start, each line without its leading
// blanks and followed by one more line end. Any bytes are taken as they
// are. nullopt when the stream cannot be read.
std::optional<std::string> readTrimmedLines(std::FILE* file);
