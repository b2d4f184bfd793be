#include "exec/run_command.h"

#include <cstring>
#include <sys/wait.h>
#include <system_error>
#include <thread>

#include "base/i18n.h"
#include "base/log.h"
#include "exec/helper_process.h"
#include "exec/output_lines.h"
#include "tui/screen.h"

namespace {

constexpr std::size_t kBlock = 4095;

// Starts the animation thread, or logs why it could not start and returns an
// empty thread: the command then runs without animation.
std::thread start_spinner(spinner_fn spinner, progress_func_arg& arg, const char* progr_msg)
{
    arg.message = cut(progr_msg ? progr_msg : _("Please wait while the download is in progress"));
    arg.is_running = 1;
    try {
        return std::thread(spinner, &arg);
    } catch (const std::system_error& e) {
        arg.is_running = 0;
        write_log("can't start thread: %s\n", std::strerror(e.code().value()));
        return {};
    }
}

// Reads the command's output as it comes, logging its lines as they are
// completed, one entry each, and collecting it into *mess when asked. The
// text ends at its first NUL byte for the caller; in the log, a NUL ends
// the text of its line. Returns whether the command wrote anything.
bool capture_output(const char* cmd, HelperProcess& helper, command_output* mess)
{
    char block[kBlock + 1];
    bool wrote = false;
    bool text_ended = false;
    OutputLines lines;
    for (;;) {
        // What has come is logged at once, not once a block is full: a
        // helper that writes its own entries into the log (pm.sh) then finds
        // its lines there in the order they happened.
        std::size_t n = helper.read(block, kBlock);
        if (n > 0) {
            block[n] = '\0';
            if (mess && !text_ended) {
                if (!wrote)
                    mess->clear();
                std::size_t len = ::strnlen(block, n);
                mess->append(block, len);
                text_ended = len < n;
            }
            wrote = true;
            lines.add(block, n);
            write_log_lines(lines.take());
            continue;
        }
        lines.finish();
        write_log_lines(lines.take());
        if (helper.read_error())
            write_log("error in reading output of command %s\n", cmd);
        return wrote;
    }
}

// Ends the program when an ending signal came while the helper ran; the
// helper has ended by now.
void end_if_signalled(const HelperProcess& helper)
{
    if (int sig = helper.signal_passed_on())
        end_by_signal(sig);
}

int run(const char* cmd, command_output* mess, spinner_fn spinner, const char* progr_msg, bool* wrote)
{
    // Nothing starts once the run is ending: not even its command line is
    // logged.
    end_if_ending();
    // Logged before the command runs, so that its output and the entries
    // it writes itself follow their command line.
    write_log("execCmd: running %s\n", cmd);
    HelperProcess helper(cmd);
    if (!helper) {
        write_log("Error on popen(%s)\n", cmd);
        return -1;
    }
    progress_func_arg arg;
    std::thread animation;
    if (spinner)
        animation = start_spinner(spinner, arg, progr_msg);

    *wrote = capture_output(cmd, helper, mess);

    arg.is_running = 0;
    if (animation.joinable())
        animation.join();

    std::optional<wait_result> end = finish_command(cmd, helper);
    end_if_signalled(helper);
    if (!end)
        return -1;
    if (end->kind == wait_result::exited) {
        write_log("execCmd: %s [%d]\n", cmd, end->value);
        return end->value;
    }
    if (end->kind == wait_result::other)
        write_log("execCmd: %s\n", cmd);
    return -1;
}

}  // namespace

wait_result decode_wait_status(int status)
{
    if (WIFEXITED(status))
        return {wait_result::exited, WEXITSTATUS(status)};
    if (WIFSIGNALED(status))
        return {wait_result::signalled, WTERMSIG(status)};
    return {wait_result::other, 0};
}

std::optional<wait_result> finish_command(const char* cmd, HelperProcess& helper)
{
    int status = helper.close();
    if (status == -1) {
        write_log("error in pclose(%s)\n", cmd);
        return std::nullopt;
    }
    wait_result end = decode_wait_status(status);
    if (end.kind == wait_result::signalled)
        write_log("command %s got signal %d\n", cmd, end.value);
    return end;
}

int execCmd3(const char* cmd, command_output* mess, spinner_fn spinner, const char* progr_msg)
{
    bool wrote;
    return run(cmd, mess, spinner, progr_msg, &wrote);
}

int execCmd2(const char* cmd, command_output* mess)
{
    return execCmd3(cmd, mess, nullptr, nullptr);
}

int execCmd3(const char* cmd, std::string* mess, spinner_fn spinner, const char* progr_msg)
{
    command_output out;
    bool wrote;
    int rc = run(cmd, mess ? &out : nullptr, spinner, progr_msg, &wrote);
    if (mess && wrote)
        mess->assign(out.view());
    return rc;
}

int execCmd2(const char* cmd, std::string* mess)
{
    return execCmd3(cmd, mess, nullptr, nullptr);
}

int execCmd3(const char* cmd, std::nullptr_t, spinner_fn spinner, const char* progr_msg)
{
    return execCmd3(cmd, static_cast<command_output*>(nullptr), spinner, progr_msg);
}

int execCmd(const char* cmd)
{
    return execCmd3(cmd, nullptr, nullptr, nullptr);
}
