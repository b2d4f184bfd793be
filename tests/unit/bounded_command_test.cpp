// Commands built from outside values: the longest that fits the buffer runs
// whole, one character more is refused without running.
#include <gtest/gtest.h>
#include <string>

#include "exec/bounded_command.h"
#include "test_support.h"

namespace {

// A command of `size` characters whose exit status comes from its last
// characters, so that a status of 7 shows it ran to its end.
std::string command_of(std::size_t size)
{
    const std::string tail = "exit 7";
    return std::string(size - tail.size(), ' ') + tail;
}

TEST(ExecBounded, TheLongestCommandThatFitsRunsWholeOneMoreIsRefused)
{
    for (bool captured : {false, true}) {
        ScopedLog log;
        std::string out;
        std::string* mess = captured ? &out : nullptr;
        EXPECT_EQ(exec_bounded(command_of(4095), mess), 7) << "captured: " << captured;
        EXPECT_EQ(log.text().find("not run"), std::string::npos) << log.text();
        EXPECT_EQ(exec_bounded(command_of(4096), mess), -1) << "captured: " << captured;
        EXPECT_NE(log.text().find("command of 4096 characters not run, longer than 4095"), std::string::npos)
            << log.text();
    }
}

}  // namespace
