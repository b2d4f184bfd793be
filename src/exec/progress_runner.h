// The runner of the back end: reads its progress lines into the shared
// progress record and moves the progress bar while it runs.
#pragma once

#include <cstddef>
#include <string>

#include "base/action.h"

struct progWinData_t;

// The progress of one back-end run.
struct progress_data_t {
    std::string message;  // text of the latest progress line, at most 4095 characters
    int progress = 0;     // latest percentage, 0 to 100
    int done = 0;
    installAction action = ACTION_INSTALL;  // its word titles the progress window
    progWinData_t* data = nullptr;          // the progress display's handle (not owned); null shows nothing
};
using progress_data = progress_data_t;

// The one record of the program's back-end runs.
extern progress_data_t progress;

// The window operations for a record: 1 opens the progress window, 3 sets
// the bar, 2 closes it; any other code does nothing. Only with the screen
// open and a progress handle in the record.
void show_progress_data(int progress_type, progress_data_t* progr);

// Runs `cmd` through the shell (a HelperProcess, as the command runner does)
// and reads its output line by line. Lines beginning with "[" update `progr`
// (when given) and the bar. The command line is logged before it starts.
// The other lines go into the log, one entry each, only when the back end
// has written nothing to the log itself meanwhile: one that keeps its own
// log has put its messages there already. When `output_buf` is given, the raw output is
// copied into it, cut to `output_buf_size` - 1 bytes and terminated. Returns
// the exit code (0..255), or -1 when the command could not be started, was
// ended by a signal, or its status was out of reach. An ending signal that
// arrives meanwhile is passed on, and ends the program once the command has
// ended.
int exec_with_progress(const char* cmd, progress_data_t* progr, char* output_buf, std::size_t output_buf_size);

// How a back-end run ended: the exit code as exec_with_progress gives it,
// and the ending signal passed on to the back end meanwhile, or 0.
struct backend_end {
    int code = -1;
    int signal = 0;
};
// exec_with_progress, except that a signal passed on does not end the
// program: the caller tells from the back end's end what the host now holds.
// With the progress bar on the screen, Ctrl-C or Ctrl-\ asks whether to
// stop; yes passes SIGINT or SIGQUIT on as if it had come to the installer.
backend_end run_backend(const char* cmd, progress_data_t* progr, char* output_buf, std::size_t output_buf_size);

// One piece of output as read (at most 4095 bytes, line end included) applied
// to `progr`: the percentage from the three characters after the "[" read
// as a decimal number and kept within 0 to 100 (not a number: the
// percentage stays), the message from the eighth character on. Returns
// false when the piece is not a progress line.
bool parse_progress_line(const char* piece, progress_data_t& progr);
