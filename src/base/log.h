// The installation log: time-stamped entries appended to one plain-text file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Path of the log; unset until the command line has been read.
extern std::optional<std::string> log_path;

// Appends "<time stamp>: " and the formatted text. The file is reopened in
// append mode for every entry, so that the helper programs' own entries in
// the same file interleave in order. An entry that cannot be written is
// dropped: logging never stops the installer.
void write_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same for a text taken as it is, as write_log("%s", text) would take
// it: up to its first NUL byte. For the bulk of a command's output.
void write_log_text(std::string_view text);

// One entry for each line of `lines`, every line ended by a line end, all
// under the same time stamp and in one write: a helper's lines that arrived
// together cost one opening of the log, and cannot be split by another
// writer's entries.
void write_log_lines(std::string_view lines);

// The bytes the installer's own entries have added to the log so far: what
// else the log grew by came from the helper programs.
unsigned long long log_bytes_written();

// Why the log cannot be opened for appending: the errno of the failure, or
// 0 when it opens (it is created then, empty) or is refused as not safe to
// open (see report_unsafe_log). Asked once at the start, so that a log that
// was asked for and cannot be written is refused before anything changes.
int log_open_error();

// Whether a log path that is not safe to open (see open_append_safely) is
// reported, once, on standard error: in unattended runs, with no screen in
// the way. The entries are dropped either way.
void report_unsafe_log(bool on);

// From the run's first entry on, the run's end is logged too: every way out
// calls log_exit_code. Before it (a command line refused, a user other than
// root) a run leaves nothing in the log.
void log_run_started();
void log_exit_code(int code);

// The local time as "%Y-%m-%dT%T%z" into `buf` of `len` bytes.
void get_date(char* buf, int len);
