// The command runner: exit codes, capture into the caller's string, the log
// entries, and the waiting animation's thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <pthread.h>
#include <regex>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "exec/output_lines.h"
#include "exec/progress_runner.h"
#include "exec/run_command.h"
#include "exec/shell_word.h"
#include "test_support.h"

namespace {

const std::regex kStamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{4}: )");

// The log with every time stamp written as "|", so entries can be compared.
std::string entries(const ScopedLog& log)
{
    return std::regex_replace(log.text(), kStamp, "|");
}

TEST(ExecCmd, ReturnsTheExitCodeAndLogsIt)
{
    for (int code : {0, 1, 42, 123, 124, 255}) {
        ScopedLog log;
        std::string cmd = "exit " + std::to_string(code);
        EXPECT_EQ(execCmd(cmd.c_str()), code);
        EXPECT_EQ(entries(log),
                  "|execCmd: running " + cmd + "\n|execCmd: " + cmd + " [" + std::to_string(code) + "]\n");
    }
}

TEST(ExecCmd, ACommandEndedByASignalGivesMinusOne)
{
    ScopedLog log;
    EXPECT_EQ(execCmd("kill -9 $$"), -1);
    EXPECT_EQ(entries(log), "|execCmd: running kill -9 $$\n|command kill -9 $$ got signal 9\n");
}

TEST(ExecCmd2, CapturesOutputAndLogsAnEndlessLineInPiecesOf4095Bytes)
{
    ScopedLog log;
    std::string out;
    const char* cmd = "head -c 10000 /dev/zero | tr '\\0' x";
    EXPECT_EQ(execCmd2(cmd, &out), 0);
    EXPECT_EQ(out, std::string(10000, 'x'));
    EXPECT_EQ(entries(log), "|execCmd: running " + std::string(cmd) + "\n|" + std::string(4095, 'x') + "\n|" +
                                std::string(4095, 'x') + "\n|" + std::string(1810, 'x') + "\n|execCmd: " + cmd +
                                " [0]\n");
}

// The command line comes first, then each line of output as it arrives,
// among the entries that the command writes into the log itself.
TEST(ExecCmd2, LogsEachLineInTimeOrderWithTheCommandsOwnEntries)
{
    ScopedLog log;
    std::string path = shell_quote(log.path().string());
    // The command waits until its first line is in the log (for a bounded
    // time: a runner that holds it back fails the comparison below).
    std::string cmd = "echo one; i=0; while ! grep -q ': one$' " + path +
                      " && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done; echo 'its own entry' >> " + path +
                      "; printf 'two\\nthree'";
    std::string out;
    EXPECT_EQ(execCmd2(cmd.c_str(), &out), 0);
    EXPECT_EQ(out, "one\ntwo\nthree");
    EXPECT_EQ(entries(log),
              "|execCmd: running " + cmd + "\n|one\nits own entry\n|two\n|three\n|execCmd: " + cmd + " [0]\n");
}

TEST(ExecCmd2, OnlyStandardOutputIsCapturedUnlessTheCommandJoinsItsErrors)
{
    std::string out;
    EXPECT_EQ(execCmd2("echo out; echo err >&2", &out), 0);
    EXPECT_EQ(out, "out\n");
    EXPECT_EQ(execCmd2("(echo out; echo err >&2) 2>&1", &out), 0);
    EXPECT_EQ(out, "out\nerr\n");
}

TEST(ExecCmd2, ALaterCallOverwritesTheStringAndSilenceLeavesItAlone)
{
    ScopedLog log;
    std::string out = "from an earlier call";
    EXPECT_EQ(execCmd2("head -c 9000 /dev/zero | tr '\\0' L", &out), 0);
    EXPECT_EQ(out.size(), 9000u);
    EXPECT_EQ(execCmd2("printf short", &out), 0);
    EXPECT_EQ(out, "short");
    EXPECT_EQ(execCmd2("true", &out), 0);
    EXPECT_EQ(out, "short");
    EXPECT_EQ(execCmd2("exit 7", &out), 7);
    EXPECT_EQ(out, "short");
    EXPECT_NE(entries(log).find("|execCmd: running printf short\n|short\n|execCmd: printf short [0]\n"
                                "|execCmd: running true\n|execCmd: true [0]\n"
                                "|execCmd: running exit 7\n|execCmd: exit 7 [7]\n"),
              std::string::npos)
        << entries(log);
}

TEST(ExecCmd2, ANulByteEndsTheLoggedBlockAndTheText)
{
    ScopedLog log;
    command_output out;
    EXPECT_EQ(execCmd2("printf 'ab\\000cd'", &out), 0);
    EXPECT_STREQ(out.c_str(), "ab");
    EXPECT_EQ(entries(log), "|execCmd: running printf 'ab\\000cd'\n|ab\n|execCmd: printf 'ab\\000cd' [0]\n");

    // The same for the flow's strings; a NUL first leaves an empty text, yet
    // the command did write, so the earlier text is gone.
    std::string text = "earlier";
    EXPECT_EQ(execCmd2("printf 'ab\\000cd'", &text), 0);
    EXPECT_EQ(text, "ab");
    text = "earlier";
    EXPECT_EQ(execCmd2("printf '\\000m a\\n'", &text), 0);
    EXPECT_EQ(text, "");
    // Nothing behind the NUL is kept, however long.
    EXPECT_EQ(execCmd2("printf 'x\\000'; head -c 100000 /dev/zero | tr '\\0' y", &out), 0);
    EXPECT_EQ(out.size(), 1u);
}

TEST(ExecCmd2, QuotedWordsStayLiteral)
{
    std::string out;
    std::string value = "a b'c\"$(touch /nonexistent-dir/x);`id`\\";
    EXPECT_EQ(execCmd2(("printf %s " + shell_quote(value)).c_str(), &out), 0);
    EXPECT_EQ(out, value);
}

// A spinner that counts its frames, as the real one draws them.
struct SpinnerProbe {
    static inline std::atomic<int> frames{0};
    static inline std::string seen_message;
    static void run(progress_func_arg* arg)
    {
        seen_message = arg->message;
        do {
            frames++;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (arg->is_running);
    }
};

TEST(ExecCmd3, TheSpinnerTurnsWhileTheCommandRunsAndIsJoinedBeforeReturn)
{
    ScopedLog log;
    SpinnerProbe::frames = 0;
    std::string out;
    EXPECT_EQ(execCmd3("sleep 0.2; echo done", &out, SpinnerProbe::run, "Working"), 0);
    int frames_at_return = SpinnerProbe::frames;
    EXPECT_GT(frames_at_return, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(SpinnerProbe::frames, frames_at_return);
    EXPECT_EQ(SpinnerProbe::seen_message, "Working");
    EXPECT_EQ(out, "done\n");
}

TEST(ExecCmd3, TheSpinnerTextIsCutAndDefaults)
{
    std::string long_text(5000, 'm');
    execCmd3("true", nullptr, SpinnerProbe::run, long_text.c_str());
    EXPECT_EQ(SpinnerProbe::seen_message, std::string(4095, 'm'));
    execCmd3("true", nullptr, SpinnerProbe::run, nullptr);
    EXPECT_EQ(SpinnerProbe::seen_message, "Please wait while the download is in progress");
}

// Makes every new thread ask for more stack than any machine has, so that
// thread creation fails; restores the default afterwards.
class NoThreads {
public:
    NoThreads()
    {
        pthread_getattr_default_np(&saved_);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~NoThreads()
    {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }

private:
    pthread_attr_t saved_;
};

TEST(ExecCmd3, WithoutAThreadTheCommandRunsTheSame)
{
    ScopedLog log;
    SpinnerProbe::frames = 0;
    std::string out;
    int rc;
    {
        NoThreads no_threads;
        rc = execCmd3("echo hello; exit 3", &out, SpinnerProbe::run, "Working");
    }
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(out, "hello\n");
    EXPECT_EQ(SpinnerProbe::frames, 0);
    EXPECT_TRUE(std::regex_match(
        entries(log), std::regex(R"(\|execCmd: running echo hello; exit 3\n\|can't start thread: .+\n\|hello\n)"
                                 R"(\|execCmd: echo hello; exit 3 \[3\]\n)")))
        << entries(log);
}

}  // namespace

namespace {

// Output far beyond the first mapping, so that it grows (and may move)
// several times while being written.
// --- the output as the log keeps it ------------------------------------------------

struct LinesCase {
    const char* name;
    std::string output;
    std::string lines;
};

TEST(OutputLines, OneLinePerEntryAsATerminalWouldLeaveIt)
{
    const std::vector<LinesCase> cases = {
        {"plain lines", "a\nb\n", "a\nb\n"},
        {"an unended last line", "a\nb", "a\nb\n"},
        {"empty lines stay", "\n\na\n", "\n\na\n"},
        {"progress redrawn in place", "(Reading database ... 5%\r(Reading database ... 100%\rdone\nnext\n",
         "done\nnext\n"},
        {"progress that ends the output", "10%\r20%\r30%", "30%\n"},
        {"a carriage return before the line end", "a\r\nb\r\n", "a\nb\n"},
        {"a carriage return at the very end", "a\r", "a\n"},
        {"a NUL ends its line's text", std::string("ab\0cd\nef\n", 9), "ab\nef\n"},
        {"a redraw after a NUL", std::string("ab\0cd\ref\n", 9), "ef\n"},
        {"a line in pieces", std::string(5000, 'x') + "\n",
         std::string(4095, 'x') + "\n" + std::string(905, 'x') + "\n"},
        {"a piece that fills the line exactly", std::string(4095, 'y') + "\nz\n", std::string(4095, 'y') + "\nz\n"},
    };
    for (const LinesCase& c : cases) {
        // Whole, and in pieces of every size from one byte: the blocks that
        // a pipe delivers may split a line anywhere, a "\r\n" too.
        for (std::size_t step : {c.output.size(), std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
            OutputLines lines;
            std::string got;
            for (std::size_t at = 0; at < c.output.size(); at += step) {
                lines.add(c.output.data() + at, std::min(step, c.output.size() - at));
                got += lines.take();
            }
            lines.finish();
            got += lines.take();
            EXPECT_EQ(got, c.lines) << c.name << ", in steps of " << step;
        }
    }
}

TEST(CommandOutput, LargeOutputArrivesWholeAndInOrder)
{
    command_output out;
    out.append("stale", 5);
    EXPECT_EQ(execCmd2("seq 1 3000000", &out), 0);
    std::string expected;
    for (int i = 1; i <= 3000000; ++i)
        expected += std::to_string(i) + '\n';
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out.view() == expected);
    EXPECT_EQ(out.c_str()[out.size()], '\0');
}

TEST(CommandOutput, ClearAndMoveKeepItATerminatedText)
{
    command_output a;
    EXPECT_STREQ(a.c_str(), "");
    a.append("abc", 3);
    a.clear();
    EXPECT_STREQ(a.c_str(), "");
    a.append("xyz", 3);
    command_output b = std::move(a);
    EXPECT_EQ(b.view(), "xyz");
    EXPECT_TRUE(a.empty());
    a = std::move(b);
    EXPECT_EQ(a.str(), "xyz");
}

}  // namespace

namespace {

// Both runners, run the same way: (exit code, what the command printed).
struct Runner {
    const char* name;
    std::pair<int, std::string> (*run)(const std::string& cmd);
};

const Runner kRunners[] = {
    {"execCmd2",
     [](const std::string& cmd) {
         std::string out;
         int rc = execCmd2(cmd.c_str(), &out);
         return std::pair{rc, out};
     }},
    {"exec_with_progress",
     [](const std::string& cmd) {
         static char buf[1 << 20];
         int rc = exec_with_progress(cmd.c_str(), nullptr, buf, sizeof buf);
         return std::pair{rc, std::string(buf)};
     }},
};

// Makes the test's own standard input a pipe holding one line, as a
// terminal with a typed line would be, for the test's lifetime.
class InputWithALine {
public:
    InputWithALine()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        [[maybe_unused]] ssize_t n = ::write(fds[1], "typed\n", 6);
        ::close(fds[1]);
        saved_ = ::dup(STDIN_FILENO);
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
    }
    ~InputWithALine()
    {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }

private:
    int saved_;
};

TEST(HelperRuns, StandardInputIsTheNullDevice)
{
    InputWithALine input;
    for (const Runner& r : kRunners) {
        ScopedLog log;
        auto [rc, out] = r.run("readlink /proc/self/fd/0; if read line; then echo got; else echo eof; fi");
        EXPECT_EQ(rc, 0) << r.name;
        EXPECT_EQ(out, "/dev/null\neof\n") << r.name;
    }
}

// Whether `pid` runs: an ended process not yet collected does not.
bool runs(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A helper that starts a process in the background, which keeps the output
// pipe open: the run ends with the helper, everything the helper printed
// read, and the process left running. (Were the run to wait for it, it
// would end after 30 s, and the process with it.)
TEST(HelperRuns, EndWithTheHelperThoughItsBackgroundProcessHoldsThePipe)
{
    for (const Runner& r : kRunners) {
        ScopedLog log;
        TempDir dir;
        std::string pidfile = (dir / "pid").string();
        auto [rc, out] = r.run("seq 1 20000; sleep 30 & echo $! > " + shell_quote(pidfile) + "; exit 4");
        EXPECT_EQ(rc, 4) << r.name;
        std::string expected;
        for (int i = 1; i <= 20000; ++i)
            expected += std::to_string(i) + '\n';
        EXPECT_TRUE(out == expected) << r.name << ": " << out.size() << " bytes";
        pid_t left = std::stoi(read_file(pidfile));
        EXPECT_TRUE(runs(left)) << r.name << ": the run waited for the background process";
        ::kill(left, SIGKILL);
    }
}

}  // namespace
