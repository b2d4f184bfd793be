/*
 * Validates UTF-8 with a hand-written check of sequence lengths and builds the output conversions
 * on it. File bytes become UTF-8, read as Latin-1 when they are not valid. Display text is
 * sanitised, then converted by iconv to the locale's codeset, or reduced to ASCII with '?' when
 * iconv cannot open that codeset.
 */
#include "base/charset.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <iconv.h>
#include <langinfo.h>
#include <memory>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t sequence_length(std::string_view s)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    auto cont = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
    // s must not be empty; every caller passes a suffix that starts inside the text.
    unsigned char b = byte(0);
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF)
        return cont(1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        if (!cont(1) || !cont(2))
            return 0;
        // E0 80 80 would encode U+0000 in three bytes, and ED A0 80 is the surrogate U+D800; both
        // give 0.
        if ((b == 0xE0 && byte(1) < 0xA0) || (b == 0xED && byte(1) >= 0xA0))
            return 0;  // overlong, or a surrogate
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        if ((b == 0xF0 && byte(1) < 0x90) || (b == 0xF4 && byte(1) >= 0x90))
            return 0;  // overlong, or past U+10FFFF
        return 4;
    }
    return 0;
}

// Well-formed UTF-8: each invalid byte replaced, CR LF made LF.
std::string sanitised(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
            ++i;
            continue;
        }
        std::size_t n = sequence_length(s.substr(i));
        // Each invalid byte becomes one U+FFFD and the scan resumes at the next byte, so C3 41
        // gives EF BF BD followed by 'A'.
        if (n == 0) {
            out += kReplacement;
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

struct IconvCloser {
    void operator()(iconv_t cd) const { iconv_close(cd); }
};
using Iconv = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

// Well-formed UTF-8 converted by `cd`; a character that even
// transliteration cannot give is shown as "?".
std::string convert(iconv_t cd, const std::string& in)
{
    std::string out;
    char buf[1024];
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    while (left > 0) {
        char* dst = buf;
        std::size_t room = sizeof buf;
        // iconv moves src, left and dst past what it converted, even when it fails, so the bytes
        // already in buf are kept before the error is examined.
        std::size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buf, static_cast<std::size_t>(dst - buf));
        // The input is sanitised, so EILSEQ means a well-formed character the target lacks; the
        // whole character is skipped and replaced by one '?'.
        if (r == static_cast<std::size_t>(-1) && errno == EILSEQ) {
            std::size_t n = sequence_length(std::string_view(src, left));
            n = n ? n : 1;
            src += n;
            left -= n;
            out += '?';
        } else if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            break;
        }
    }
    return out;
}

}  // namespace

bool is_utf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = sequence_length(bytes.substr(i));
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string file_text_to_utf8(std::string_view bytes)
{
    if (is_utf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            // Each byte from 0x80 up becomes two bytes: 0xE9 gives 0xC3 (0xC0 | 0xE9 >> 6) and
            // 0xA9 (0x80 | (0xE9 & 0x3F)).
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

std::string for_display(std::string_view utf8)
{
    std::string clean = sanitised(utf8);
    const char* codeset = nl_langinfo(CODESET);
    if (std::strcmp(codeset, "UTF-8") == 0)
        return clean;
    std::string target = std::string(codeset) + "//TRANSLIT";
    Iconv cd(iconv_open(target.c_str(), "UTF-8"));
    if (cd.get() == reinterpret_cast<iconv_t>(-1)) {
        // A failed iconv_open returns (iconv_t)-1, which must not reach iconv_close in the
        // deleter.
        cd.release();
        // A locale iconv cannot convert to: plain ASCII is readable anywhere.
        std::string ascii;
        // Steps one character at a time. clean is well-formed, so the step is never 0, and each
        // non-ASCII character gives a single '?'.
        for (std::size_t i = 0; i < clean.size(); i += sequence_length(std::string_view(clean).substr(i)))
            ascii += static_cast<unsigned char>(clean[i]) < 0x80 ? clean[i] : '?';
        return ascii;
    }
    return convert(cd.get(), clean);
}

int display_width(std::string_view text)
{
    std::mbstate_t state{};
    int columns = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        wchar_t wc;
        std::size_t n = std::mbrtowc(&wc, text.data() + i, text.size() - i, &state);
        // A NUL, an invalid sequence or an incomplete sequence counts as one column for one byte,
        // and the shift state is reset.
        if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            state = std::mbstate_t{};
            ++columns;
            ++i;
            continue;
        }
        int w = ::wcwidth(wc);
        columns += w > 0 ? w : 0;
        i += n;
    }
    return columns;
}
