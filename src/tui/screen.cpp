#include "tui/screen.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <slang.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "base/end_signals.h"
#include "base/i18n.h"
#include "base/log.h"
#include "base/stdio_file.h"
#include "base/system_paths.h"
#include "tui/dialog.h"
#include "tui/redraw.h"

int innewt = 0;
int console_levels[4] = {0, 0, 0, 0};

namespace {

// What this program has changed and must give back. Kept in a form that a
// handler of a fatal signal can use with async-signal-safe calls only.
volatile sig_atomic_t console_lowered = 0;
volatile sig_atomic_t terminal_changed = 0;
termios saved_terminal{};
char levels_text[64];  // the levels found at start, as written back
std::size_t levels_text_len = 0;
std::atomic<bool> fatal_end_restored{false};

// Set once the terminal has hung up; the run then ends as by SIGHUP.
std::atomic<bool> terminal_hung_up{false};
// The terminal as it was when the screen opened, kept open to ask it
// whether it has hung up; -1 until then.
std::atomic<int> watched_terminal{-1};

// How many HeldEndingSignals live.
int ending_signals_held = 0;

// An ending signal that has arrived: acted on, or, while signals are held,
// noted again for the runner and the form ended without an answer.
bool act_on_ending_signal(newtExitStruct& es)
{
    int sig = take_ending_signal();
    if (!sig)
        return false;
    if (!ending_signals_held)
        end_by_signal(sig);
    note_ending_signal(sig);
    es.reason = newtExitStruct::NEWT_EXIT_ERROR;
    return true;
}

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

// The part of the teardown that is safe in any state of the program: the
// terminal's modes and the console level, each only when changed.
void restore_safely()
{
    if (fatal_end_restored.exchange(true))
        return;
    if (terminal_changed)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    if (console_lowered) {
        int fd = ::open(system_paths::printk.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            [[maybe_unused]] ssize_t n = ::write(fd, levels_text, levels_text_len);
            ::close(fd);
        }
    }
}

// abort, a crash: the program cannot go on, but the administrator's
// terminal and console must not stay the way the screen left them.
void on_fatal_signal(int sig)
{
    restore_safely();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// An uncaught exception (std::bad_alloc among them) or another call of
// std::terminate.
[[noreturn]] void on_terminate()
{
    try {
        write_log("Fatal error: the installer ends abnormally.\n");
    } catch (...) {
    }
    close_screen();
    std::abort();
}

void at_exit()
{
    close_screen();
}

// Whatever ends the program from now on gives back the terminal and the
// console level first: exit (from newt or the screen library as well), an
// uncaught exception, abort and crashes.
void arm_fatal_ends()
{
    static bool armed = false;
    if (armed)
        return;
    armed = true;
    std::atexit(at_exit);
    std::set_terminate(on_terminate);
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        struct sigaction sa {};
        sa.sa_handler = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
}

// The terminal going away while the screen is open. A hung-up terminal
// reads as an endless end of file, and the screen library's key reading
// retries that for ever at full speed (newt gives up only on stdin's stdio
// end-of-file flag, which it never sets). SIGHUP does not always come
// either: it is ignored under nohup, and when the shell that owned the
// terminal dies before the terminal closes, the kernel sends it to no one.
// So a thread waits for the hang-up itself, notes it as SIGHUP, and puts a
// pipe in place of the dead terminal: the screen library then reads one
// harmless key (the one it uses for an abort, which no form acts on) instead
// of the end of file, and the form's wait wakes up for the ending signal.
void replace_dead_terminal()
{
    int quiet[2];
    if (::pipe2(quiet, O_CLOEXEC) != 0)
        return;
    ::dup3(quiet[0], STDIN_FILENO, 0);
    if (SLang_TT_Read_FD > STDIN_FILENO)
        ::dup3(quiet[0], SLang_TT_Read_FD, O_CLOEXEC);
    ::close(quiet[0]);
    // The write end stays open, so that the pipe never reads as ended.
    unsigned char key = static_cast<unsigned char>(SLang_Abort_Char);
    [[maybe_unused]] ssize_t n = ::write(quiet[1], &key, 1);
}

void watch_for_hangup(int terminal)
{
    pollfd p{terminal, 0, 0};  // a terminal reports only its hang-up
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {}
    if (!(p.revents & (POLLHUP | POLLERR)))
        return;
    terminal_hung_up = true;
    replace_dead_terminal();
    note_ending_signal(SIGHUP);
}

void watch_terminal()
{
    static bool watching = false;
    if (watching)
        return;
    int terminal = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (terminal < 0)
        return;
    watching = true;
    watched_terminal = terminal;
    std::thread(watch_for_hangup, terminal).detach();
}

// Whether the terminal has gone, asked of the terminal itself: the watch
// may not have woken yet when a form returns on the dead terminal's end of
// file.
bool terminal_gone()
{
    if (terminal_hung_up)
        return true;
    int terminal = watched_terminal;
    if (terminal < 0)
        return false;
    pollfd p{terminal, 0, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLHUP | POLLERR)))
        return false;
    terminal_hung_up = true;
    return true;
}

// The advice that ends every message about a terminal the screen cannot use.
std::string terminal_advice()
{
    return _("Set TERM to the type of your terminal (for example TERM=xterm, TERM=linux or TERM=vt100), or use -i "
             "(install or upgrade) or -r (remove) for an unattended run.");
}

}  // namespace

void setup_console_level()
{
    int levels[4];
    if (!read_levels(levels)) {
        write_log("Failed to setup console printk level.\n");
        return;
    }
    int n = std::snprintf(levels_text, sizeof levels_text, "%d %d %d %d\n", levels[0], levels[1], levels[2], levels[3]);
    levels_text_len = n > 0 ? static_cast<std::size_t>(n) : 0;
    for (int i = 0; i < 4; ++i)
        console_levels[i] = levels[i];
    console_lowered = 1;
    int lowered[4] = {levels[2] < 3 ? 3 : levels[2], levels[1], levels[2], levels[3]};
    write_levels(lowered);
}

void restore_console_level()
{
    if (!console_lowered)
        return;
    console_lowered = 0;
    if (console_levels[0] != 0)
        write_levels(console_levels);
}

std::string screen_problem()
{
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
        return msgf("The installer cannot open its screen: standard input and output are not a terminal.\nStart it "
                    "from a terminal, or use -i (install or upgrade) or -r (remove) for an unattended run.");
    int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return msgf("The installer cannot open its screen: it has no controlling terminal.\nStart it from a "
                    "terminal, or use -i (install or upgrade) or -r (remove) for an unattended run.");
    ::close(tty);
    const char* term = std::getenv("TERM");
    if (!term || !*term)
        return msgf("The installer cannot open its screen: the terminal type is not set (TERM is empty).\n%s",
                    terminal_advice().c_str());
    // The screen library's own test, made before it could end the program.
    std::string name = term;
    int known = SLtt_initialize(name.data());
    if (known == -1)
        return msgf("The installer cannot open its screen: the terminal type '%s' is unknown.\n%s", term,
                    terminal_advice().c_str());
    if (known != 0)
        return msgf("The installer cannot open its screen: the terminal '%s' cannot position the cursor or clear the "
                    "screen.\n%s",
                    term, terminal_advice().c_str());
    return {};
}

void open_screen()
{
    std::string problem = screen_problem();
    if (!problem.empty())
        Error(1, "%s", problem.c_str());
    arm_fatal_ends();
    fatal_end_restored = false;
    if (::tcgetattr(STDIN_FILENO, &saved_terminal) == 0)
        terminal_changed = 1;
    setup_console_level();
    if (newtInit() != 0)
        Error(1, "%s", _("The installer cannot open its screen."));
    watch_resizes();
    watch_terminal();
    newtCls();
    innewt = 1;
}

void close_screen()
{
    if (innewt) {
        innewt = 0;
        newtFinished();
    } else if (terminal_changed) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    }
    terminal_changed = 0;
    restore_console_level();
}

void insExit(int errcode)
{
    log_exit_code(errcode);
    close_screen();
    std::exit(errcode);
}

void end_by_signal(int sig)
{
    if (sig == SIGHUP && terminal_hung_up)
        write_log("The installer's terminal hung up; the installer ends.\n");
    else
        write_log("The installer got %s (signal %d) and ends.\n", signal_name(sig), sig);
    // Taken before it runs: a signal during the work ends the program
    // without starting it again.
    if (void (*work)() = take_signal_end_work())
        work();
    insExit(128 + sig);
}

void watch_wakeups(newtComponent form)
{
    int fd = signal_wakeup_fd();
    if (fd >= 0)
        newtFormWatchFd(form, fd, NEWT_FD_READ);
}

void watch_signal_keys(newtComponent form)
{
    newtFormAddHotKey(form, kKeyCtrlC);
    newtFormAddHotKey(form, kKeyCtrlBackslash);
}

const char* signal_key_name(int key)
{
    switch (key) {
    case kKeyCtrlC:
        return "Ctrl-C";
    case kKeyCtrlBackslash:
        return "Ctrl-\\";
    default:
        return nullptr;
    }
}

void end_if_ending()
{
    // Under the back end's run the runner passes what comes on to it.
    if (ending_signals_held)
        return;
    if (terminal_gone())
        end_by_signal(SIGHUP);
    if (int sig = take_ending_signal())
        end_by_signal(sig);
}

newtExitStruct wait_for_user(newtComponent form)
{
    end_if_ending();
    newtExitStruct es{};
    if (act_on_ending_signal(es))
        return es;
    newtFormRun(form, &es);
    // newt gives up on a terminal it cannot read as an error: nobody chose.
    if (es.reason == newtExitStruct::NEWT_EXIT_ERROR)
        terminal_hung_up = true;
    act_on_ending_signal(es);
    end_if_ending();
    return es;
}

HeldEndingSignals::HeldEndingSignals()
{
    ++ending_signals_held;
}

HeldEndingSignals::~HeldEndingSignals()
{
    --ending_signals_held;
}

int key_input_fd()
{
    return innewt ? SLang_TT_Read_FD : -1;
}

int take_signal_key()
{
    int fd = key_input_fd();
    int found = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (fd < 0 || ::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
            return found;
        unsigned char keys[64];
        ssize_t n = ::read(fd, keys, sizeof keys);
        // A hung-up terminal reads as ended; its watch puts a pipe in its place.
        if (n <= 0)
            return found;
        for (ssize_t i = 0; i < n; ++i)
            if (keys[i] == kKeyCtrlC || keys[i] == kKeyCtrlBackslash)
                found = keys[i];
    }
}

newtComponent run_form(newtComponent form)
{
    watch_wakeups(form);
    for (;;) {
        newtExitStruct es = wait_for_user(form);
        switch (es.reason) {
        case newtExitStruct::NEWT_EXIT_FDREADY:
            continue;
        case newtExitStruct::NEWT_EXIT_COMPONENT:
            return es.u.co;
        case newtExitStruct::NEWT_EXIT_HOTKEY:
            // F12 counts as the form's own answer, as newtRunForm has it;
            // no other key is an answer.
            if (es.u.key == NEWT_KEY_F12)
                return form;
            continue;
        default:
            continue;
        }
    }
}
