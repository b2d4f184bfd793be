// The manifest: the product and its version, then by section the files and
// directories that make up the product, then an end line (the format is
// described in package/README.md).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace cli {

// The product every manifest of this back end must name.
inline constexpr const char* product_name = "corvane-kestrix-agent";

struct Entry {
    enum Kind { file, dir } kind;
    std::string section;
    unsigned mode;
    std::string source;  // files only; as written, relative to the manifest's directory
    std::string target;  // absolute
    std::string digest;  // files only: SHA-256 in lower-case hex, or empty
    int line;
    bool takeover = false;  // files only: the target may be a file the product does not own yet
};

struct Manifest {
    std::string text;            // the manifest with its variables filled in
    std::string version;         // of the product line
    std::vector<Entry> entries;  // in the order written
};

// The manifest text with every ${NAME} replaced by its definition; throws
// Failure for a name without one.
std::string expand(const std::string& text, const std::map<std::string, std::string>& defines);

// Parses an expanded manifest text; throws Failure naming the line at fault.
// A text without its product line or its end line (empty, truncated, or
// another product's) is refused as a whole.
Manifest parse_manifest(const std::string& text);

// Reads, expands and parses the manifest file at `path`, which must be a
// regular file.
Manifest load_manifest(const std::string& path, const std::map<std::string, std::string>& defines);

}  // namespace cli
