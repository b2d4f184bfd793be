#include "manifest.h"

#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "failure.h"

namespace cli {
namespace {

std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

bool valid_section_name(const std::string& name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'))
            return false;
    return true;
}

// An absolute path with no empty, "." or ".." component.
bool valid_target(const std::string& path)
{
    if (path.size() < 2 || path[0] != '/' || path.back() == '/')
        return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        std::string part = path.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = slash + 1;
    }
    return true;
}

unsigned parse_mode(const std::string& text, int line)
{
    bool octal = text.size() >= 3 && text.size() <= 4 && text.find_first_not_of("01234567") == std::string::npos;
    if (!octal)
        throw Failure{"manifest line " + std::to_string(line) + ": bad mode '" + text + "'"};
    return static_cast<unsigned>(std::stoul(text, nullptr, 8));
}

Entry parse_entry(const std::vector<std::string>& w, const std::string& section, int line)
{
    std::string where = "manifest line " + std::to_string(line) + ": ";
    if (section.empty())
        throw Failure{where + "entry before the first [section]"};
    Entry e{Entry::file, section, 0, "", "", line};
    if (w[0] == "file" && w.size() == 4) {
        e.source = w[2];
        e.target = w[3];
    } else if (w[0] == "dir" && w.size() == 3) {
        e.kind = Entry::dir;
        e.target = w[2];
    } else {
        throw Failure{where + "expected 'file MODE SOURCE TARGET' or 'dir MODE TARGET'"};
    }
    e.mode = parse_mode(w[1], line);
    if (!valid_target(e.target))
        throw Failure{where + "target must be a plain absolute path: '" + e.target + "'"};
    return e;
}

}  // namespace

std::string expand(const std::string& text, const std::map<std::string, std::string>& defines)
{
    std::string out;
    std::size_t pos = 0;
    while (true) {
        std::size_t open = text.find("${", pos);
        if (open == std::string::npos)
            break;
        std::size_t close = text.find('}', open);
        if (close == std::string::npos)
            throw Failure{"manifest: unterminated ${ in the manifest"};
        std::string name = text.substr(open + 2, close - open - 2);
        auto def = defines.find(name);
        if (def == defines.end())
            throw Failure{"manifest: no value for ${" + name + "}; give --define=" + name + "=VALUE"};
        out += text.substr(pos, open - pos) + def->second;
        pos = close + 1;
    }
    return out + text.substr(pos);
}

Manifest parse_manifest(const std::string& text)
{
    Manifest m{text, {}};
    std::istringstream in(text);
    std::string section;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        std::vector<std::string> w = words(line);
        if (w.empty() || w[0][0] == '#')
            continue;
        if (w[0].front() == '[') {
            std::string name = w[0].size() > 2 && w[0].back() == ']' ? w[0].substr(1, w[0].size() - 2) : "";
            if (w.size() != 1 || !valid_section_name(name))
                throw Failure{"manifest line " + std::to_string(number) + ": bad section header"};
            section = name;
            continue;
        }
        m.entries.push_back(parse_entry(w, section, number));
    }
    return m;
}

Manifest load_manifest(const std::string& path, const std::map<std::string, std::string>& defines)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Failure{system_reason("cannot read the manifest " + path, errno)};
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        throw Failure{system_reason("cannot read the manifest " + path, errno)};
    return parse_manifest(expand(text.str(), defines));
}

}  // namespace cli
