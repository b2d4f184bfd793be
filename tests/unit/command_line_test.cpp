// The command-line table: what each accepted command line sets, and that
// everything else ends the program with exit code 2.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "base/log.h"
#include "flow/command_line.h"

namespace {

// One expected value for each global that parseCmdLine sets. A null log means no log path at all,
// which keeps it apart from the case where an empty path was given.
struct Flags {
    int install, remove, xen, help, version, unattended;
    const char* log;
};

// Clears every global the parser writes before each case, because parseCmdLine only sets what the
// words name, and a flag from an earlier case would otherwise carry over. Prepends "install" as
// argv[0] and ends argv with a null pointer, as main receives it. words is taken by value, so the
// char pointers into its strings stay valid through the call.
void parse(std::vector<std::string> words)
{
    unattended_install = unattended_remove = is_xen = help = show_version = unattended = 0;
    log_path.reset();
    progName = "install";
    words.insert(words.begin(), "install");
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    parseCmdLine(static_cast<int>(words.size()), argv.data());
}

TEST(ParseCmdLine, AcceptedCommandLines)
{
    // Short options combine ("-ix"), and -i or -r also set unattended, while -x alone does not.
    // --log-path takes its value either as the next word or after "=", where it may be empty.
    const std::pair<std::vector<std::string>, Flags> cases[] = {
        {{}, {0, 0, 0, 0, 0, 0, nullptr}},
        {{"-i"}, {1, 0, 0, 0, 0, 1, nullptr}},
        {{"--install", "--xen"}, {1, 0, 1, 0, 0, 1, nullptr}},
        {{"-ix"}, {1, 0, 1, 0, 0, 1, nullptr}},
        {{"-r"}, {0, 1, 0, 0, 0, 1, nullptr}},
        {{"--remove", "-x"}, {0, 1, 1, 0, 0, 1, nullptr}},
        {{"-x"}, {0, 0, 1, 0, 0, 0, nullptr}},
        {{"-h", "-v"}, {0, 0, 0, 1, 1, 0, nullptr}},
        {{"--log-path", "/tmp/a b.log"}, {0, 0, 0, 0, 0, 0, "/tmp/a b.log"}},
        {{"--log-path=rel.log", "-i"}, {1, 0, 0, 0, 0, 1, "rel.log"}},
        {{"--log-path="}, {0, 0, 0, 0, 0, 0, ""}},
    };
    for (const auto& [words, want] : cases) {
        parse(words);
        std::string label = words.empty() ? "(none)" : words.front();
        EXPECT_EQ(unattended_install, want.install) << label;
        EXPECT_EQ(unattended_remove, want.remove) << label;
        EXPECT_EQ(is_xen, want.xen) << label;
        EXPECT_EQ(help, want.help) << label;
        EXPECT_EQ(show_version, want.version) << label;
        EXPECT_EQ(unattended, want.unattended) << label;
        EXPECT_EQ(log_path.has_value(), want.log != nullptr) << label;
        if (want.log && log_path) {
            EXPECT_EQ(*log_path, want.log) << label;
        }
    }
}

// Each case runs in a child process, so the exit ends only that child. An option value that is
// missing, a stray word, and -i together with -r are all refused.
TEST(ParseCmdLineDeathTest, EverythingElseExitsWith2)
{
    const std::vector<std::string> cases[] = {
        {"--bogus"}, {"-z"}, {"--log-path"}, {"word"}, {"-i", "word"}, {"-i", "-r"}, {"--help=yes"}, {"-"},
    };
    for (const auto& words : cases)
        EXPECT_EXIT(parse(words), testing::ExitedWithCode(2), "") << words.front();
}

// Behaves as dirname(1) does: a name without a slash gives ".", and a name directly under the root
// gives "/".
TEST(DirectoryOf, FollowsDirname)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/pkg/bin/install", "/opt/pkg/bin"},
        {"install", "."},
        {"/install", "/"},
        {"bin/install", "bin"},
    };
    for (auto [path, dir] : cases)
        EXPECT_EQ(directory_of(path), dir) << path;
}

}  // namespace
