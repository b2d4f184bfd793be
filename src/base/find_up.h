// Looking a name up from a path towards the root.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Cuts `start` at each '/' from the right, nearest first, and returns the
// first "PREFIX/name" that `found` accepts. A `start` or a candidate longer
// than `max_size` bytes is not used.
template <class Found>
std::optional<std::string> find_up(std::string start, const std::string& name, std::size_t max_size, Found found)
{
    if (start.size() > max_size)
        return std::nullopt;
    for (std::size_t slash; (slash = start.rfind('/')) != std::string::npos;) {
        start.resize(slash);
        std::string candidate = start + "/" + name;
        if (candidate.size() <= max_size && found(candidate))
            return candidate;
    }
    return std::nullopt;
}
