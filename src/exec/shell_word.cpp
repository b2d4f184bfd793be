/*
 * Turns values into single literal shell words in single quotes, prefixing paths that start with a
 * dash by "./".
 */
#include "exec/shell_word.h"

std::string shell_quote(const std::string& value)
{
    std::string out = "'";
    for (char c : value) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string shell_path(const std::string& path)
{
    return shell_quote(!path.empty() && path[0] == '-' ? "./" + path : path);
}
