#include "host/product_versions.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "base/stdio_file.h"

namespace {

constexpr const char* kProductWord = "product";
constexpr const char* kProductName = "corvane-kestrix-agent";
// Longer lines are no product line; reading stops there.
constexpr std::size_t kLineMax = 4096;

// The four numbers of a version, or none for any other text.
std::optional<std::array<unsigned long, 4>> version_numbers(const std::string& text)
{
    std::array<unsigned long, 4> numbers{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        std::size_t end = i + 1 < numbers.size() ? text.find('.', pos) : text.size();
        if (end == std::string::npos || end == pos || end - pos > 9 || text.find_first_not_of("0123456789", pos) < end)
            return std::nullopt;
        numbers[i] = std::stoul(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return numbers;
}

}  // namespace

std::optional<std::string> manifest_version(const std::string& path)
{
    StdioFile f(std::fopen(path.c_str(), "re"));
    if (!f)
        return std::nullopt;
    char line[kLineMax];
    while (std::fgets(line, sizeof line, f.get())) {
        std::istringstream words(line);
        std::string first, name, version, extra;
        words >> first >> name >> version;
        if (first.empty() || first[0] == '#')
            continue;
        // The product line is the first entry; anything else first is no
        // manifest of this product.
        if (first != kProductWord || name != kProductName || (words >> extra) || !version_numbers(version))
            return std::nullopt;
        return version;
    }
    return std::nullopt;
}

int compare_versions(const std::string& a, const std::string& b)
{
    auto x = version_numbers(a);
    auto y = version_numbers(b);
    if (!x || !y)
        return a.compare(b);
    for (std::size_t i = 0; i < x->size(); ++i)
        if ((*x)[i] != (*y)[i])
            return (*x)[i] < (*y)[i] ? -1 : 1;
    return 0;
}
