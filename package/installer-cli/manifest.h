// The manifest: by section, the files and directories that make up the
// product (the format is described in package/README.md).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace cli {

struct Entry {
    enum Kind { file, dir } kind;
    std::string section;
    unsigned mode;
    std::string source;  // files only; as written, relative to the manifest's directory
    std::string target;  // absolute
    int line;
};

struct Manifest {
    std::string text;            // the manifest with its variables filled in
    std::vector<Entry> entries;  // in the order written
};

// The manifest text with every ${NAME} replaced by its definition; throws
// Failure for a name without one.
std::string expand(const std::string& text, const std::map<std::string, std::string>& defines);

// Parses an expanded manifest text; throws Failure naming the line at fault.
Manifest parse_manifest(const std::string& text);

// Reads, expands and parses the manifest file at `path`.
Manifest load_manifest(const std::string& path, const std::map<std::string, std::string>& defines);

}  // namespace cli
