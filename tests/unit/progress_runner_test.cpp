#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/end_signals.h"
#include "exec/progress_runner.h"
#include "exec/shell_word.h"
#include "test_support.h"

namespace {

const std::regex kStamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{4}: )");

struct LineCase {
    const char* piece;  // as read, line end already turned into a blank
    int before;
    bool is_progress;
    int after;
    const char* message;
};

TEST(ParseProgressLine, ReadsThreeCharactersAsPercentAndTheRestAsText)
{
    const LineCase cases[] = {
        {"[ 42%] unpacking ", 7, true, 42, "unpacking "},
        {"[042%] leading zero ", 7, true, 42, "leading zero "},  // decimal, never octal
        {"[ 08%] zero and eight ", 7, true, 8, "zero and eight "},
        {"[050%] zero and fifty ", 7, true, 50, "zero and fifty "},
        {"[  5%] x ", 7, true, 5, "x "},
        {"[+10%] plus ", 7, true, 10, "plus "},
        {"[abc%] no number ", 7, true, 7, "no number "},
        {"[   %] blanks only ", 7, true, 7, "blanks only "},
        {"[ - %] sign only ", 7, true, 7, "sign only "},
        {"[100%] full ", 7, true, 100, "full "},
        {"[250%] over ", 7, true, 100, "over "},
        {"[999%] far over ", 7, true, 100, "far over "},
        {"[ -1%] under ", 7, true, 0, "under "},
        {"[-20%] far under ", 7, true, 0, "far under "},
        {"[0x1f] hex ", 7, true, 0, "hex "},  // only the "0" is a decimal number
        {"[ 4299] digits behind ", 7, true, 42, " digits behind "},
        {"[ 42%]  ", 7, true, 42, " "},  // seven characters and the line end
        {"[ 42%] ", 7, true, 42, ""},
        {"[ 42%]", 7, true, 42, ""},
        {"[4", 7, true, 4, ""},
        {"[", 7, true, 7, ""},
        {"  [ 42%] not first ", 7, false, 7, "old"},
        {"plain output ", 7, false, 7, "old"},
        {"", 7, false, 7, "old"},
    };
    for (const LineCase& c : cases) {
        progress_data_t rec;
        rec.progress = c.before;
        rec.message = "old";
        EXPECT_EQ(parse_progress_line(c.piece, rec), c.is_progress) << c.piece;
        EXPECT_EQ(rec.progress, c.after) << c.piece;
        EXPECT_EQ(rec.message, c.message) << c.piece;
    }
}

// A back end scripted in the shell. The output is written through printf
// escapes, so that the command line in the log never holds it verbatim.
std::string printing(const std::string& output, const std::string& tail = "")
{
    std::string format;
    for (char c : output) {
        if (c == '\n')
            format += "\\n";
        else if (c == '%')
            format += "%%";
        else
            format += c;
    }
    return "printf " + shell_quote(format) + tail;
}

TEST(ExecWithProgress, KeepsTheLastProgressLineAndTurnsLineEndsIntoBlanks)
{
    ScopedLog log;
    progress_data_t rec;
    rec.action = ACTION_UPGRADE;
    int rc =
        exec_with_progress(printing("[ 10%] one\nnoise\n[ 55%] two\n[   %] three\nrest").c_str(), &rec, nullptr, 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(rec.progress, 55);
    EXPECT_EQ(rec.message, "three ");
    EXPECT_EQ(rec.action, ACTION_UPGRADE);
    EXPECT_NE(log.text().find("exec_with_progress: "), std::string::npos);
}

// What a back end that keeps no log of its own says besides its progress
// (the shell's "not found", a reason to fail, on standard output or joined
// standard error) is in the log, one entry per line, after the command line
// and without the progress lines.
TEST(ExecWithProgress, LogsTheOtherLinesOfABackEndThatWritesNoLog)
{
    ScopedLog log;
    progress_data_t rec;
    std::string cmd = "(" + printing("[ 10%] one\nfirst note\r\nsecond note\n[ 55%] two\n") +
                      "; echo 'installer-cli: cannot open payload' >&2; exit 3) 2>&1";
    EXPECT_EQ(exec_with_progress(cmd.c_str(), &rec, nullptr, 0), 3);
    EXPECT_EQ(std::regex_replace(log.text(), kStamp, "|"),
              "|exec_with_progress: running " + cmd + "\n|first note\n|second note\n" +
                  "|installer-cli: cannot open payload\n|exec_with_progress: " + cmd + " 3\n");

    ScopedLog bulk;
    EXPECT_EQ(exec_with_progress("seq 1 1000", &rec, nullptr, 0), 0);
    std::string entries = std::regex_replace(bulk.text(), kStamp, "|");
    EXPECT_EQ(std::count(entries.begin(), entries.end(), '|'), 1002) << entries.substr(0, 500);
    EXPECT_NE(entries.find("|999\n|1000\n"), std::string::npos);

    // Of a flood, the last mebibyte is kept: the end tells why it failed.
    ScopedLog flood;
    EXPECT_EQ(exec_with_progress("seq 1 300000", &rec, nullptr, 0), 0);
    std::string tail = std::regex_replace(flood.text(), kStamp, "|");
    std::smatch left_out;
    ASSERT_TRUE(std::regex_search(
        tail, left_out, std::regex(R"(\|exec_with_progress: (\d+) earlier lines of output left out\n\|(\d+)\n)")))
        << tail.substr(0, 500);
    EXPECT_EQ(std::stoul(left_out[1]) + 1, std::stoul(left_out[2]));
    EXPECT_NE(tail.find("|299999\n|300000\n|exec_with_progress: seq 1 300000 0\n"), std::string::npos);
    EXPECT_LT(tail.size(), 2u << 20);
}

// A back end that writes its own entries into the log has put its messages
// there as they happened; the same lines on its output are not logged again.
TEST(ExecWithProgress, ABackEndThatWritesTheLogIsNotRepeated)
{
    ScopedLog log;
    progress_data_t rec;
    std::string own = "echo 'installer-cli: installed /opt/x' >> " + shell_quote(log.path().string());
    std::string cmd = printing("[ 10%] one\ninstalled /opt/x\n") + "; " + own + "; exit 4";
    EXPECT_EQ(exec_with_progress(cmd.c_str(), &rec, nullptr, 0), 4);
    EXPECT_EQ(std::regex_replace(log.text(), kStamp, "|"), "|exec_with_progress: running " + cmd +
                                                               "\ninstaller-cli: installed /opt/x\n"
                                                               "|exec_with_progress: " +
                                                               cmd + " 4\n");
}

TEST(ExecWithProgress, JudgesLongLinesPieceByPiece)
{
    ScopedLog log;
    progress_data_t rec;
    // 4095 bytes of text, then a piece that happens to begin with "[".
    std::string line = std::string(4095, 'x') + "[ 77%] tail\n";
    EXPECT_EQ(exec_with_progress(printing(line).c_str(), &rec, nullptr, 0), 0);
    EXPECT_EQ(rec.progress, 77);
    EXPECT_EQ(rec.message, "tail ");

    progress_data_t rec2;
    std::string long_progress = "[ 12%] " + std::string(5000, 'y') + "\n";
    EXPECT_EQ(exec_with_progress(printing(long_progress).c_str(), &rec2, nullptr, 0), 0);
    EXPECT_EQ(rec2.progress, 12);
    EXPECT_EQ(rec2.message, std::string(4095 - 7, 'y'));  // the second piece is no progress line
}

TEST(ExecWithProgress, ManyLinesAcrossReadBoundariesAndAnUnendedLastLine)
{
    ScopedLog log;
    progress_data_t rec;
    // 200,000 lines of varying length, so that lines straddle every read.
    const char* cmd = "awk 'BEGIN { for (i = 0; i < 200000; i++) printf \"[%3d%%] line %d %s\\n\", i % 101, i, "
                      "substr(\"xxxxxxxxxxxxxxxxxxxx\", 1, i % 17) }'; printf '[ 66%%] last'";
    char head[32];
    EXPECT_EQ(exec_with_progress(cmd, &rec, head, sizeof head), 0);
    EXPECT_EQ(rec.progress, 66);
    EXPECT_EQ(rec.message, "last");
    EXPECT_STREQ(head, "[  0%] line 0 \n[  1%] line 1 x\n");  // 31 bytes and the terminator

    progress_data_t rec2;
    std::string last = "[ 12%] a\n[ 13%] b";  // a NUL ends what the rest of the piece says
    EXPECT_EQ(exec_with_progress((printing(last) + "; printf '\\000tail\\n'").c_str(), &rec2, nullptr, 0), 0);
    EXPECT_EQ(rec2.progress, 13);
    EXPECT_EQ(rec2.message, "b");
}

TEST(ExecWithProgress, CopiesRawOutputIntoTheCallersBufferAsFarAsItGoes)
{
    ScopedLog log;
    char buf[10];
    std::memset(buf, '#', sizeof buf);
    progress_data_t rec;
    // 25 bytes of output.
    EXPECT_EQ(exec_with_progress(printing("[ 42%] abc\nline two\nend\n").c_str(), &rec, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "[ 42%] ab");
    EXPECT_EQ(rec.progress, 42);

    char big[64];
    EXPECT_EQ(exec_with_progress(printing("a\nb\n").c_str(), nullptr, big, sizeof big), 0);
    EXPECT_STREQ(big, "a\nb\n");  // line ends kept, no record needed
}

TEST(ExecWithProgress, WithoutARecordNothingIsParsed)
{
    ScopedLog log;
    progress.progress = 7;
    progress.message = "untouched";
    char buf[32];
    EXPECT_EQ(exec_with_progress(printing("[ 42%] x\n", "; exit 3").c_str(), nullptr, buf, sizeof buf), 3);
    // No record is used in its place, the line is output like any other.
    EXPECT_EQ(progress.progress, 7);
    EXPECT_EQ(progress.message, "untouched");
    EXPECT_STREQ(buf, "[ 42%] x\n");
    EXPECT_NE(log.text().find(": [ 42%] x\n"), std::string::npos) << log.text();
}

struct StatusCase {
    const char* cmd;
    int result;
    const char* log_entry;
};

TEST(ExecWithProgress, TurnsTheTerminationIntoOneCode)
{
    const StatusCase cases[] = {
        {"exit 0", 0, "exec_with_progress: exit 0 0\n"},
        {"exit 255", 255, "exec_with_progress: exit 255 255\n"},
        {"true; exit 7", 7, "exec_with_progress: true; exit 7 7\n"},
        {"kill -9 $$", -1, "command kill -9 $$ got signal 9\n"},
        {"kill -15 $$", -1, "command kill -15 $$ got signal 15\n"},
    };
    for (const StatusCase& c : cases) {
        ScopedLog log;
        progress_data_t rec;
        EXPECT_EQ(exec_with_progress(c.cmd, &rec, nullptr, 0), c.result) << c.cmd;
        EXPECT_NE(log.text().find(c.log_entry), std::string::npos) << log.text();
    }
}

TEST(ExecWithProgress, WithoutTheScreenTheRecordIsStillUpdated)
{
    ScopedLog log;
    progress_data_t rec;
    rec.data = reinterpret_cast<progWinData_t*>(&rec);  // any handle: innewt is 0, so it is never used
    EXPECT_EQ(exec_with_progress(printing("[ 99%] x\n").c_str(), &rec, nullptr, 0), 0);
    EXPECT_EQ(rec.progress, 99);
}

// --- an ending signal during the run ---------------------------------------------

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A back end that notes which signal it got and then rolls back for a
// while, printing a line at each step: each line wakes the runner's wait.
std::string rolling_back(const std::filesystem::path& dir)
{
    std::string got = shell_quote((dir / "got").string());
    std::string done = shell_quote((dir / "done").string());
    std::string traps;
    for (const char* name : {"HUP", "INT", "QUIT", "TERM"})
        traps += std::string("trap 'echo ") + name + " > " + got +
                 "; i=0; while [ $i -lt 20 ]; do echo rolling back; i=$((i + 1)); sleep 0.02; done; echo $i > " + done +
                 "; exit 1' " + name + "; ";
    return traps + ": > " + shell_quote((dir / "ready").string()) + "; while :; do sleep 1; done";
}

// The installer's end, in a child process (it ends the program): its
// status, and what it wrote to standard error.
struct SignalledRun {
    int status = -1;
    std::string err;
};

SignalledRun run_until_signalled(const std::filesystem::path& dir, int sig)
{
    std::string cmd = rolling_back(dir);
    std::string err_path = (dir / "stderr").string();
    pid_t pid = ::fork();
    if (pid == 0) {
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(err, STDERR_FILENO);
        catch_ending_signals();
        exec_with_progress(cmd.c_str(), nullptr, nullptr, 0);
        ::_exit(99);  // the signal should have ended the program
    }
    SignalledRun run;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(dir / "ready") && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(pid, sig);
    ::waitpid(pid, &run.status, 0);
    run.err = read_file(err_path);
    return run;
}

struct EndingSignal {
    int sig;
    const char* name;
};

// Each ending signal reaches the back end as it came (a Ctrl-C stays
// SIGINT), the installer waits for the roll-back and then ends as the
// signal asks; the notice that it waits is given once, however often the
// roll-back's output wakes the wait, and that output is logged.
TEST(ExecWithProgress, PassesOnTheSignalItGotAndSaysOnceThatItWaits)
{
    const EndingSignal cases[] = {{SIGHUP, "HUP"}, {SIGINT, "INT"}, {SIGQUIT, "QUIT"}, {SIGTERM, "TERM"}};
    for (const EndingSignal& c : cases) {
        ScopedLog log;
        TempDir dir;
        SignalledRun run = run_until_signalled(dir.path(), c.sig);
        ASSERT_TRUE(WIFEXITED(run.status)) << c.name << ": status " << run.status;
        EXPECT_EQ(WEXITSTATUS(run.status), 128 + c.sig) << c.name;
        EXPECT_EQ(read_file(dir / "got"), std::string(c.name) + "\n");
        EXPECT_EQ(read_file(dir / "done"), "20\n") << c.name << ": the roll-back was cut short";
        std::string text = log.text();
        EXPECT_EQ(count(text, "The back end was asked to end"), 1u) << c.name << "\n" << text;
        // The back end keeps no log of its own here: its output is logged,
        // the installer's own notice meanwhile notwithstanding.
        EXPECT_EQ(count(text, ": rolling back\n"), 20u) << c.name << "\n" << text;
        EXPECT_EQ(count(run.err, "Stopping: the previous state is being restored."), 1u) << c.name << "\n" << run.err;
    }
}

}  // namespace
