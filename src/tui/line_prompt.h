// A one-line answer read from standard input, in either mode.
#pragma once

#include <optional>
#include <string>

// Writes `mess` (no line end added), reads one line of at most 4094
// characters and returns it without its line end; the rest of a longer
// line is left for the next read. nullopt when the input has ended.
std::optional<std::string> read_stdin(const std::string& mess);
