#include "exec/progress_runner.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "base/end_signals.h"
#include "base/i18n.h"
#include "base/log.h"
#include "exec/helper_process.h"
#include "exec/output_lines.h"
#include "exec/run_command.h"
#include "tui/dialog.h"
#include "tui/progress_window.h"
#include "tui/redraw.h"
#include "tui/screen.h"

progress_data_t progress;

namespace {

constexpr std::size_t kLineBuf = 4096;
constexpr int kOpen = 1;
constexpr int kClose = 2;
constexpr int kUpdate = 3;

// The progress window of one run, closed on every way out.
class ProgressWindow {
public:
    explicit ProgressWindow(progress_data_t* progr) : progr_(progr) { show_progress_data(kOpen, progr_); }
    ~ProgressWindow() { show_progress_data(kClose, progr_); }
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    // Notes a progress line; the bar follows at the next flush.
    void note() { pending_ = true; }

    // Moves the bar to the latest percentage, unless it already shows it.
    void flush()
    {
        if (!pending_)
            return;
        pending_ = false;
        if (shown_ && last_ == progr_->progress)
            return;
        shown_ = true;
        last_ = progr_->progress;
        show_progress_data(kUpdate, progr_);
    }

private:
    progress_data_t* progr_;
    bool pending_ = false;
    bool shown_ = false;
    int last_ = 0;
};

// The command's output in the pieces that fgets would give with a buffer of
// kLineBuf bytes: up to and including a line end, or kLineBuf - 1 bytes of a
// longer line, or the rest at the end. Reading in large blocks lets the
// runner see whether more output is already waiting.
class PieceReader {
public:
    explicit PieceReader(HelperProcess& helper) : helper_(helper) {}

    // The next piece, terminated, in `out`; false at the end of the output.
    bool next(char (&out)[kLineBuf])
    {
        for (;;) {
            std::size_t avail = end_ - pos_;
            const char* start = buf_.data() + pos_;
            std::size_t limit = std::min(avail, kLineBuf - 1);
            const void* nl = std::memchr(start, '\n', limit);
            std::size_t len = nl ? static_cast<const char*>(nl) - start + 1 : limit;
            if (nl || len == kLineBuf - 1 || (eof_ && len > 0)) {
                std::memcpy(out, start, len);
                out[len] = '\0';
                pos_ += len;
                return true;
            }
            if (eof_)
                return false;
            fill();
        }
    }

    // True when a whole piece is waiting, so that the next call cannot block.
    bool piece_waiting() const
    {
        std::size_t avail = end_ - pos_;
        return avail >= kLineBuf - 1 || std::memchr(buf_.data() + pos_, '\n', avail) != nullptr;
    }

private:
    void fill()
    {
        if (pos_ > 0) {
            std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        std::size_t n = helper_.read(buf_.data() + end_, buf_.size() - end_);
        if (n == 0)
            eof_ = true;
        end_ += n;
    }

    HelperProcess& helper_;
    std::array<char, 65536> buf_{};
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
};

// The back end's lines that are not progress lines: its messages and
// reasons to fail with --verbose, and whatever else reaches its output (the
// shell's "not found", the loader's complaints, a crash report). A back end
// that writes its own log has written its messages there already, as they
// happened; logging them again would repeat each line out of time order.
// So they are held, the last kMaxHeld bytes of them, and logged only when
// the back end has left no entry of its own in the log.
class HeldOutput {
public:
    void add(const char* piece, std::size_t len)
    {
        lines_.add(piece, len);
        held_ += lines_.take();
        if (held_.size() > 2 * kMaxHeld)
            drop_front();
    }

    void log()
    {
        lines_.finish();
        held_ += lines_.take();
        if (held_.size() > kMaxHeld)
            drop_front();
        if (dropped_ > 0)
            write_log("exec_with_progress: %zu earlier lines of output left out\n", dropped_);
        write_log_lines(held_);
    }

private:
    static constexpr std::size_t kMaxHeld = 1 << 20;

    // Keeps the last kMaxHeld bytes, from a line's start on.
    void drop_front()
    {
        std::size_t cut = held_.find('\n', held_.size() - kMaxHeld - 1) + 1;
        dropped_ += std::count(held_.begin(), held_.begin() + cut, '\n');
        held_.erase(0, cut);
    }

    OutputLines lines_;
    std::string held_;
    std::size_t dropped_ = 0;
};

// The log's size and file, to tell afterwards whether the back end wrote
// to it; what the installer logs meanwhile (a notice that it waits) is
// counted apart.
struct LogState {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    unsigned long long own = 0;
};

LogState log_state()
{
    struct stat st;
    if (!log_path || ::stat(log_path->c_str(), &st) != 0)
        return {};
    return {true, st.st_dev, st.st_ino, st.st_size, log_bytes_written()};
}

bool log_grew(const LogState& before)
{
    LogState after = log_state();
    if (!after.exists)
        return false;
    if (!before.exists || after.dev != before.dev || after.ino != before.ino)
        return true;
    unsigned long long grown = after.size > before.size ? static_cast<unsigned long long>(after.size - before.size) : 0;
    return grown > after.own - before.own;
}

// Appends `piece` to the caller's buffer as far as room is left; the text
// stays terminated.
void copy_out(const char* piece, std::size_t len, char* buf, std::size_t size, std::size_t& used)
{
    if (used + 1 >= size)
        return;
    std::size_t n = std::min(len, size - 1 - used);
    std::memcpy(buf + used, piece, n);
    used += n;
    buf[used] = '\0';
}

// Said once, when the first ending signal has been passed on to the back
// end, which then puts back what its run changed: the installer is not
// stuck, and ending it harder would leave a half-done run behind.
void tell_restoring(int sig)
{
    const char* text = _("Stopping: the previous state is being restored. Please wait until this has ended.");
    write_log("The back end was asked to end; the installer waits for its roll-back.\n");
    // After a hang-up the terminal is gone; nothing is drawn on it.
    // Two rows of text: the notice takes two at this width, translated too.
    if (innewt && sig != SIGHUP)
        winStatus(60, 4, _("Stopping"), "%s", text);
    else if (!innewt)
        std::fprintf(stderr, "%s\n", text);
}

// Ctrl-C or Ctrl-\ typed under the progress bar asks whether to stop; yes
// stops the back end as the signal itself would have. Asked once: after
// that the back end is already rolling back.
void offer_stop(const HelperProcess& helper)
{
    int key = take_signal_key();
    if (!key || helper.signal_passed_on())
        return;
    write_log("Progress bar: %s\n", signal_key_name(key));
    bool stop = false;
    {
        // A signal that comes while the question is open goes to the back end.
        HeldEndingSignals held;
        stop = ask_to_stop();
    }
    if (int sig = take_ending_signal()) {
        note_ending_signal(sig);
        return;
    }
    if (!stop)
        return;
    write_log("The user stopped the operation with %s.\n", signal_key_name(key));
    note_ending_signal(key == kKeyCtrlC ? SIGINT : SIGQUIT);
}

}  // namespace

void show_progress_data(int progress_type, progress_data_t* progr)
{
    if (!progr || !innewt || !progr->data)
        return;
    switch (progress_type) {
    case kOpen:
        // The action's word is a constant of the program, shown as it is.
        prepStart(100, get_action_title(progr->action));
        break;
    case kUpdate:
        prepUpdate(progr->progress);
        break;
    case kClose:
        prepStop();
        break;
    default:
        break;
    }
}

bool parse_progress_line(const char* piece, progress_data_t& progr)
{
    if (piece[0] != '[')
        return false;
    // Only these three characters form the number, so that the text behind
    // them never joins it. They are read as a decimal number: a back end
    // that pads with zeros means no octal.
    char number[4] = {0, 0, 0, 0};
    std::size_t len = std::strlen(piece);
    std::memcpy(number, piece + 1, std::min<std::size_t>(3, len - 1));
    char* end;
    long value = std::strtol(number, &end, 10);
    if (end != number)
        progr.progress = static_cast<int>(std::clamp(value, 0L, 100L));
    if (len > 7)
        progr.message.assign(piece + 7, len - 7);
    else
        progr.message.clear();
    return true;
}

int exec_with_progress(const char* cmd, progress_data_t* progr, char* output_buf, std::size_t output_buf_size)
{
    backend_end end = run_backend(cmd, progr, output_buf, output_buf_size);
    if (end.signal)
        end_by_signal(end.signal);
    return end.code;
}

backend_end run_backend(const char* cmd, progress_data_t* progr, char* output_buf, std::size_t output_buf_size)
{
    // Nothing starts once the run is ending: not even its command line is
    // logged.
    end_if_ending();
    if (!output_buf)
        output_buf_size = 0;
    std::size_t used = 0;
    if (output_buf_size > 0)
        output_buf[0] = '\0';

    ProgressWindow window(progr);
    // The command line goes first, so that the back end's own entries
    // follow it.
    write_log("exec_with_progress: running %s\n", cmd);
    LogState log_before = log_state();
    HelperProcess helper(cmd);
    if (!helper) {
        write_log("Error on popen(%s)\n", cmd);
        return {};
    }
    char line[kLineBuf];
    // The back end rolls back when it is asked to end: it is never killed.
    helper.never_kill();
    // The keys typed under the bar are read while the back end runs.
    bool bar_shown = progr && innewt && progr->data;
    if (bar_shown)
        helper.watch_input(key_input_fd());
    bool told = false;
    // A resize while the back end is silent is drawn at once.
    helper.on_wake = [&helper, &told, bar_shown] {
        redraw_after_resize();
        if (bar_shown)
            offer_stop(helper);
        if (helper.signal_passed_on() && !told) {
            told = true;
            tell_restoring(helper.signal_passed_on());
        }
    };
    PieceReader reader(helper);
    HeldOutput other;
    while (reader.next(line)) {
        std::size_t len = std::strlen(line);
        if (output_buf_size > 0)
            copy_out(line, len, output_buf, output_buf_size, used);
        if (progr && line[0] == '[') {
            if (len > 0 && line[len - 1] == '\n')
                line[len - 1] = ' ';
            parse_progress_line(line, *progr);
            window.note();
        } else {
            other.add(line, len);
        }
        // The bar is drawn once the output read so far is used up: a back
        // end that prints faster than a terminal can show gets the latest
        // value shown, not every value on the way.
        if (!reader.piece_waiting()) {
            window.flush();
            if (bar_shown)
                offer_stop(helper);
        }
    }
    window.flush();
    if (!log_grew(log_before))
        other.log();
    std::optional<wait_result> end = finish_command(cmd, helper);
    if (end && end->kind == wait_result::signalled)
        write_log("The back end was ended by SIG%s.\n", sigabbrev_np(end->value) ? sigabbrev_np(end->value) : "?");
    int sig = helper.signal_passed_on();
    if (told && innewt && sig != SIGHUP)
        winStatusStop();
    if (!end || end->kind != wait_result::exited)
        return {-1, sig};
    write_log("exec_with_progress: %s %d\n", cmd, end->value);
    return {end->value, sig};
}
