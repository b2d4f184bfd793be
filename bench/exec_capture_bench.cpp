// How fast the command runner captures a large output, against the pipe's
// own limit and against the least the runner's design must do: read blocks
// of 4095 bytes and append each to the log, reopening it every time.
//
//   build/bench/exec_capture_bench [MiB]     (default 256)
//
// Prints the rate of each, the runner's ratio to the plain C loop, and the
// runner's peak resident memory against the output's size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/log.h"
#include "exec/run_command.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_of(void (*fn)(const std::string&, const std::string&), const std::string& src, const std::string& log)
{
    fs::remove(log);
    auto start = Clock::now();
    fn(src, log);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void shell(const std::string& cmd)
{
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
}

void pipe_only(const std::string& src, const std::string&)
{
    shell("cat '" + src + "' | cat > /dev/null");
}

void pipe_tee(const std::string& src, const std::string& log)
{
    shell("cat '" + src + "' | tee '" + log + "' > /dev/null");
}

// The design's own cost, written as plainly as C allows.
void c_loop(const std::string& src, const std::string& log)
{
    FILE* in = popen(("cat '" + src + "'").c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, 4095, in)) > 0) {
        buf[n] = '\0';
        FILE* out = fopen(log.c_str(), "a");
        char stamp[64];
        time_t now = time(nullptr);
        struct tm tm;
        localtime_r(&now, &tm);
        strftime(stamp, sizeof stamp, "%Y-%m-%dT%T%z", &tm);
        fprintf(out, "%s: ", stamp);
        fprintf(out, "%s", buf);
        fclose(out);
    }
    pclose(in);
}

void runner(const std::string& src, const std::string& log)
{
    log_path = log;
    command_output out;
    execCmd2(("cat '" + src + "'").c_str(), &out);
    if (out.size() != fs::file_size(src))
        std::fprintf(stderr, "captured %zu bytes of %ju\n", out.size(), static_cast<uintmax_t>(fs::file_size(src)));
}

// Peak resident memory of the runner alone, in a child of its own.
long runner_peak_kib(const std::string& src, const std::string& log)
{
    pid_t pid = fork();
    if (pid == 0) {
        runner(src, log);
        _exit(0);
    }
    int status;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv)
{
    const long mib = argc > 1 ? std::atol(argv[1]) : 256;
    fs::path dir = fs::temp_directory_path() / ("kestrix-bench." + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string src = (dir / "output").string(), log = (dir / "install.log").string();
    shell("head -c " + std::to_string(mib) + "M /dev/zero | tr '\\0' 'k' > '" + src + "'");

    struct Case {
        const char* name;
        void (*fn)(const std::string&, const std::string&);
        double best = 1e9;
    } cases[] = {{"cat | cat > /dev/null", pipe_only},
                 {"cat | tee log > /dev/null", pipe_tee},
                 {"C loop, log reopened per block", c_loop},
                 {"execCmd2, output captured", runner}};
    for (int round = 0; round < 3; ++round)
        for (auto& c : cases)
            c.best = std::min(c.best, seconds_of(c.fn, src, log));

    const double gib = mib / 1024.0;
    std::printf("%ld MiB of output, best of 3 alternating runs\n", mib);
    for (auto& c : cases)
        std::printf("  %-32s %6.3f s  %5.2f GiB/s\n", c.name, c.best, gib / c.best);
    std::printf("execCmd2 / C loop rate: %.2fx (target >= 0.90x)\n", cases[2].best / cases[3].best);
    long peak = runner_peak_kib(src, log);
    std::printf("execCmd2 peak resident memory: %ld MiB for %ld MiB of output (%.2fx)\n", peak / 1024, mib,
                peak / 1024.0 / mib);
    fs::remove_all(dir);
}
