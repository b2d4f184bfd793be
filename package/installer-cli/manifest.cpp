/*
 * Turns a manifest file into a Manifest. load_manifest reads a regular file of bounded size,
 * expand fills in every ${NAME} from the defines, and parse_manifest walks the expanded text line
 * by line. The parse takes the product line first, then section headers and file or dir entries,
 * then one end line, and skips blank and comment lines. The helpers above check each entry word by
 * word, and any fault throws Failure naming the line, so a manifest is accepted whole or refused.
 */
#include "manifest.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <set>
#include <string_view>

#include "failure.h"
#include "file_ops.h"

namespace cli {
namespace {

// Far above any real manifest; a larger file is not one.
constexpr off_t max_manifest_size = 64 << 20;

// The line's words, split at blanks as the C locale has them. A stream per
// line cost more than the rest of the parse.
std::vector<std::string> words(std::string_view line)
{
    // Words stay slices of the line until copied. end falls back to the line's size when the last
    // word runs to the end, so "  file 0644 a /b" gives four words.
    constexpr std::string_view blanks = " \t\n\v\f\r";
    std::vector<std::string> out;
    for (std::size_t start = line.find_first_not_of(blanks); start != std::string_view::npos;) {
        std::size_t end = std::min(line.find_first_of(blanks, start), line.size());
        out.emplace_back(line.substr(start, end - start));
        start = line.find_first_not_of(blanks, end);
    }
    return out;
}

std::string at_line(int line)
{
    return "manifest line " + std::to_string(line) + ": ";
}

// A control character has no place in a manifest: a name holding one (a NUL
// above all, as zero-filled blocks after a crash leave) could be journalled
// but never restored. The blanks that separate words are allowed.
void check_plain_text(std::string_view line, int number)
{
    // A space (0x20) passes, and a newline never reaches here because the caller splits at it. A
    // NUL is reported as 0x00.
    for (unsigned char c : line) {
        bool blank = c == '\t' || c == '\v' || c == '\f' || c == '\r';
        if ((c < 0x20 && !blank) || c == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02x", c);
            throw Failure{at_line(number) + "a control character (" + code + ") in the text; refused"};
        }
    }
}

bool all_of(const std::string& text, const char* allowed)
{
    // An empty text counts as not matching, so an empty version part or digest fails here without
    // a check of its own.
    return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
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

// Four dot-separated decimal numbers.
bool valid_version(const std::string& v)
{
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = v.find('.', start);
        std::string part = v.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!all_of(part, "0123456789") || part.size() > 9)
            return false;
        ++parts;
        if (dot == std::string::npos)
            return parts == 4;
        start = dot + 1;
    }
}

// An absolute path with no empty, "." or ".." component, that the system
// can name, and whose file name is not one the back end uses for its own
// files beside a target.
bool valid_target(const std::string& path)
{
    // This refuses "/" alone, a trailing slash and an over-long path. The loop then rejects "//",
    // ".", ".." and any component longer than NAME_MAX. The last test refuses every component
    // beginning with ".kestrix-", not only the file name.
    if (path.size() < 2 || path.size() >= PATH_MAX || path[0] != '/' || path.back() == '/')
        return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        std::string part = path.substr(start, slash - start);
        if (part.empty() || part == "." || part == ".." || part.size() > NAME_MAX)
            return false;
        start = slash + 1;
    }
    return path.find("/.kestrix-") == std::string::npos;
}

unsigned parse_mode(const std::string& text, int line)
{
    // Only three or four octal digits are taken: "644" gives 0644 and "0755" gives 0755, while
    // "75" and "0999" are refused.
    bool octal = text.size() >= 3 && text.size() <= 4 && all_of(text, "01234567");
    if (!octal)
        throw Failure{at_line(line) + "bad mode '" + text + "'"};
    return static_cast<unsigned>(std::stoul(text, nullptr, 8));
}

std::string parse_digest(const std::string& word, int line)
{
    const std::string prefix = "sha256=";
    // Without the prefix the hex part stays empty and fails the length test. Upper-case digits are
    // refused, not folded.
    std::string hex = word.compare(0, prefix.size(), prefix) == 0 ? word.substr(prefix.size()) : "";
    if (hex.size() != 64 || !all_of(hex, "0123456789abcdef"))
        throw Failure{at_line(line) + "expected 'sha256=' and 64 lower-case hex digits, got '" + word + "'"};
    return hex;
}

// The words are taken by value, so popping a trailing takeover word leaves the caller's vector
// alone.
Entry parse_entry(std::vector<std::string> w, const std::string& section, int line)
{
    if (section.empty())
        throw Failure{at_line(line) + "entry before the first [section]"};
    Entry e{Entry::file, section, 0, "", "", "", line};
    // takeover counts only as the last of at least five words of a file line. "file 0644 s /t
    // takeover" becomes a four-word entry, while in "file 0644 s takeover" the word stays the
    // target and fails valid_target.
    if (w[0] == "file" && w.size() >= 5 && w.back() == "takeover") {
        e.takeover = true;
        w.pop_back();
    }
    if (w[0] == "file" && (w.size() == 4 || w.size() == 5)) {
        e.source = w[2];
        e.target = w[3];
        if (w.size() == 5)
            e.digest = parse_digest(w[4], line);
    } else if (w[0] == "dir" && w.size() == 3) {
        e.kind = Entry::dir;
        e.target = w[2];
    } else {
        throw Failure{at_line(line) +
                      "expected 'file MODE SOURCE TARGET [sha256=HEX] [takeover]' or 'dir MODE TARGET'"};
    }
    // The mode is parsed after the shape test, so a malformed line reports its shape first.
    e.mode = parse_mode(w[1], line);
    if (!valid_target(e.target))
        throw Failure{at_line(line) + "target must be a plain absolute path: '" + e.target + "'"};
    return e;
}

void parse_product(const std::vector<std::string>& w, Manifest& m, int line)
{
    if (w[0] != "product" || w.size() != 3)
        throw Failure{at_line(line) + "not a manifest: the first entry must be 'product " + product_name + " VERSION'"};
    if (w[1] != product_name)
        throw Failure{at_line(line) + "a manifest of another product: '" + w[1] + "', not " + product_name};
    if (!valid_version(w[2]))
        throw Failure{at_line(line) + "bad product version '" + w[2] + "' (four dot-separated numbers)"};
    m.version = w[2];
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
        // pos moves past the closing brace, so text brought in by a definition is not scanned
        // again: a value holding ${X} stays literal. For example "a${V}b" with V=1 gives "a1b".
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
    Manifest m{text, "", {}};
    std::string section;
    std::set<std::string> targets;
    int number = 0;
    bool ended = false;
    for (std::size_t pos = 0; pos < text.size();) {
        // A last line without a newline still ends at the text's size, and a final newline adds no
        // empty line. number counts blank and comment lines too, so messages match the file.
        std::size_t end = std::min(text.find('\n', pos), text.size());
        std::string_view line = std::string_view(text).substr(pos, end - pos);
        pos = end + 1;
        ++number;
        // Run before comments are skipped and on the expanded text, so a control character is
        // refused even in a comment or when a define brings it in.
        check_plain_text(line, number);
        std::vector<std::string> w = words(line);
        if (w.empty() || w[0][0] == '#')
            continue;
        if (ended)
            throw Failure{at_line(number) + "entry after the 'end' line"};
        // An empty version means the product line is still to come, so it must be the first
        // content line.
        if (m.version.empty()) {
            parse_product(w, m, number);
        } else if (w[0] == "end" && w.size() == 1) {
            ended = true;
        } else if (w[0].front() == '[') {
            // "[]" or a word without its closing bracket leaves name empty, which
            // valid_section_name refuses.
            std::string name = w[0].size() > 2 && w[0].back() == ']' ? w[0].substr(1, w[0].size() - 2) : "";
            if (w.size() != 1 || !valid_section_name(name))
                throw Failure{at_line(number) + "bad section header"};
            section = name;
        } else {
            m.entries.push_back(parse_entry(w, section, number));
            // The entry is pushed before the duplicate test, but the throw discards the whole
            // Manifest.
            if (!targets.insert(m.entries.back().target).second)
                throw Failure{at_line(number) + "target listed twice: " + m.entries.back().target};
        }
    }
    if (m.version.empty())
        throw Failure{"manifest: empty, no 'product " + std::string(product_name) + " VERSION' line"};
    if (!ended)
        throw Failure{"manifest: truncated, no 'end' line after line " + std::to_string(number)};
    return m;
}

Manifest load_manifest(const std::string& path, const std::map<std::string, std::string>& defines)
{
    // Without O_NONBLOCK a FIFO given as the manifest would block the open.
    Fd in(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    // errno still holds the cause from whichever of open or fstat failed.
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0)
        throw Failure{system_reason("cannot read the manifest " + path, errno)};
    // A directory, FIFO or device is refused here, after the non-blocking open.
    if (!S_ISREG(st.st_mode))
        throw Failure{"the manifest is not a regular file: " + path};
    if (st.st_size > max_manifest_size)
        throw Failure{"the manifest is too large to be one: " + path};
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = read_full(in.get(), text.data(), text.size(), path);
    // If fewer bytes were read than fstat reported, the resize drops the unfilled tail.
    text.resize(got);
    return parse_manifest(expand(text, defines));
}

}  // namespace cli
