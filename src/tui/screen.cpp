#include "tui/screen.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <newt.h>
#include <unistd.h>

#include "base/system_paths.h"
#include "exec/log.h"
#include "exec/stdio_file.h"
#include "tui/redraw.h"

int innewt = 0;
int console_levels[4] = {0, 0, 0, 0};

namespace {

bool read_levels(int levels[4])
{
    StdioFile f(std::fopen(system_paths::printk.c_str(), "r"));
    return f && std::fscanf(f.get(), "%d %d %d %d", &levels[0], &levels[1], &levels[2], &levels[3]) == 4;
}

void write_levels(const int levels[4])
{
    StdioFile f(std::fopen(system_paths::printk.c_str(), "w"));
    if (f)
        std::fprintf(f.get(), "%d %d %d %d\n", levels[0], levels[1], levels[2], levels[3]);
}

// A signal that ends the program must not leave the terminal in raw mode
// under a half-drawn screen, nor the console level lowered.
void end_on_signal(int sig)
{
    close_screen();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void catch_ending_signals()
{
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        std::signal(sig, end_on_signal);
}

}  // namespace

void setup_console_level()
{
    int levels[4];
    if (!read_levels(levels)) {
        write_log("Failed to setup console printk level.\n");
        return;
    }
    int lowered[4] = {levels[2] < 3 ? 3 : levels[2], levels[1], levels[2], levels[3]};
    write_levels(lowered);
    for (int i = 0; i < 4; ++i)
        console_levels[i] = levels[i];
}

void restore_console_level()
{
    if (console_levels[0] != 0)
        write_levels(console_levels);
}

void open_screen()
{
    setup_console_level();
    catch_ending_signals();
    newtInit();
    watch_resizes();
    newtCls();
    innewt = 1;
}

void close_screen()
{
    if (!innewt)
        return;
    innewt = 0;
    newtFinished();
    restore_console_level();
}

void insExit(int errcode)
{
    log_exit_code(errcode);
    close_screen();
    std::exit(errcode);
}
