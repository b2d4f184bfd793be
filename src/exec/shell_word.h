// Quoting of outside values that go into a shell command line.
#pragma once

#include <string>

// `value` as one literal shell word: in single quotes, with every single
// quote written as '\''.
std::string shell_quote(const std::string& value);
