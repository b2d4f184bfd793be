// Quoting of outside values that go into a shell command line.
#pragma once

#include <string>

// `value` as one literal shell word: in single quotes, with every single
// quote written as '\''.
std::string shell_quote(const std::string& value);

// A path as one literal shell word that no command can take for an option:
// a path beginning with "-" is written "./-...", which names the same file.
std::string shell_path(const std::string& path);
