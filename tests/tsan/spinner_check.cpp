// The installer's waiting animation draws its status window from a second
// thread while the main thread reads the command's output and writes the
// log. Built with ThreadSanitizer; run with the newt screen open (--screen)
// and without:  spinner_check_tsan [--screen|--plain] LOG
#include <cstdio>
#include <cstring>
#include <string>

#include "base/log.h"
#include "base/system_paths.h"
#include "exec/run_command.h"
#include "flow/required_packages.h"
#include "tui/screen.h"

int main(int argc, char** argv)
{
    bool screen = argc > 1 && std::strcmp(argv[1], "--screen") == 0;
    if (argc > 2)
        log_path = argv[2];
    system_paths::printk = "/nonexistent/tsan/printk";
    if (screen)
        open_screen();
    std::string out;
    int rc = execCmd3("for i in 1 2 3 4 5; do echo line $i; sleep 0.1; done", &out, progress_func, "Working");
    close_screen();
    if (rc != 0 || out != "line 1\nline 2\nline 3\nline 4\nline 5\n") {
        std::fprintf(stderr, "spinner_check: rc=%d output=[%s]\n", rc, out.c_str());
        return 1;
    }
    std::printf("\nspinner_check: ok\n");
    return 0;
}
