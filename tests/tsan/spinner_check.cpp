// The command runner's waiting-animation thread draws the status window
// while the main thread reads the command's output and writes the log. Run
// under ThreadSanitizer, with the newt screen open (--screen) and without.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "base/system_paths.h"
#include "exec/log.h"
#include "exec/run_command.h"
#include "tui/progress_window.h"
#include "tui/screen.h"

namespace {

int frames = 0;  // touched by the animation thread only, read after the join

// The shape of the installer's own animation: a status window with a turning
// sign, redrawn until the runner says the command is over.
void turning_sign(progress_func_arg* arg)
{
    static constexpr char cycle[] = "|/-\\";
    do {
        winStatus(50, 5, nullptr, "%s %c", arg->message.c_str(), cycle[frames % 4]);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        winStatusStop();
        ++frames;
    } while (arg->is_running);
}

}  // namespace

int main(int argc, char** argv)
{
    bool screen = argc > 1 && std::strcmp(argv[1], "--screen") == 0;
    if (argc > 2)
        log_path = argv[2];
    system_paths::printk = "/nonexistent/tsan/printk";
    if (screen)
        open_screen();
    std::string out;
    int rc = execCmd3("for i in 1 2 3 4 5; do echo line $i; sleep 0.05; done", &out, turning_sign, "Working");
    close_screen();
    if (rc != 0 || out != "line 1\nline 2\nline 3\nline 4\nline 5\n" || frames < 2) {
        std::fprintf(stderr, "spinner_check: rc=%d frames=%d output=[%s]\n", rc, frames, out.c_str());
        return 1;
    }
    std::printf("\nspinner_check: ok, %d frames\n", frames);
    return 0;
}
