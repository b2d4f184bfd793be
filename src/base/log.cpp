#include "base/log.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/uio.h>
#include <unistd.h>

#include "base/i18n.h"
#include "base/safe_open.h"
#include "base/text.h"

std::optional<std::string> log_path;

namespace {

bool report_refusal = false;
bool refusal_reported = false;
bool run_started = false;

// A log that is not safe to open is skipped like any other that cannot be
// opened; in an unattended run the user hears of it once.
void note_refusal()
{
    if (!report_refusal || refusal_reported)
        return;
    refusal_reported = true;
    std::fputs(msgf("Warning: no installation log is written to %s: it is a symbolic link that root does not own, or "
                    "one that leads nowhere.\n",
                    log_path->c_str())
                   .c_str(),
               stderr);
}

// What the installer itself has written to the log.
std::atomic<unsigned long long> own_bytes{0};

// The file is opened for appending, as fopen's mode "a" does, and each entry
// goes out in one write: the helper programs append to the same file, and an
// entry that arrives in one piece cannot be split by theirs.
void append_parts(iovec* parts, int count)
{
    SafeOpen file = open_append_safely(*log_path);
    if (file.refused)
        note_refusal();
    int fd = file.fd;
    if (fd < 0)
        return;
    ssize_t n;
    do {
        n = ::writev(fd, parts, count);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n > 0)
        own_bytes += static_cast<unsigned long long>(n);
}

// The stamp and ": " that begin an entry.
std::string entry_prefix()
{
    char stamp[64];
    get_date(stamp, sizeof stamp);
    return std::string(stamp) + ": ";
}

void append_entry(std::string_view text)
{
    if (!log_path)
        return;
    std::string prefix = entry_prefix();
    iovec parts[] = {{prefix.data(), prefix.size()}, {const_cast<char*>(text.data()), text.size()}};
    append_parts(parts, 2);
}

}  // namespace

void get_date(char* buf, int len)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    if (std::strftime(buf, static_cast<std::size_t>(len), "%Y-%m-%dT%T%z", &local) == 0 && len > 0)
        buf[0] = '\0';
}

unsigned long long log_bytes_written()
{
    return own_bytes;
}

void write_log(const char* format, ...)
{
    if (!log_path)
        return;
    va_list ap;
    va_start(ap, format);
    std::string text = vstrprintf(format, ap);
    va_end(ap);
    append_entry(text);
}

void write_log_text(std::string_view text)
{
    append_entry(text.substr(0, text.find('\0')));
}

void write_log_lines(std::string_view lines)
{
    if (!log_path || lines.empty())
        return;
    std::string prefix = entry_prefix();
    std::string entries;
    entries.reserve(lines.size() + lines.size() / 8);
    while (!lines.empty()) {
        std::size_t end = lines.find('\n');
        std::size_t len = end == std::string_view::npos ? lines.size() : end + 1;
        entries += prefix;
        entries += lines.substr(0, len);
        lines.remove_prefix(len);
    }
    iovec part{entries.data(), entries.size()};
    append_parts(&part, 1);
}

int log_open_error()
{
    if (!log_path)
        return 0;
    SafeOpen file = open_append_safely(*log_path);
    if (file.fd >= 0) {
        ::close(file.fd);
        return 0;
    }
    return file.refused ? 0 : (errno ? errno : EIO);
}

void report_unsafe_log(bool on)
{
    report_refusal = on;
}

void log_run_started()
{
    run_started = true;
}

void log_exit_code(int code)
{
    if (run_started)
        write_log("Installer finished with exit code %d.\n", code);
}
