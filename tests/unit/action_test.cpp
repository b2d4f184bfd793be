#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "base/action.h"
#include "base/system_paths.h"
#include "flow/checks.h"
#include "flow/command_line.h"
#include "test_support.h"

namespace {

TEST(GetActionName, NamesEveryActionAndNothingElse)
{
    const std::pair<int, const char*> cases[] = {
        {ACTION_INSTALL, "installing"},
        {ACTION_UPGRADE, "upgrading"},
        {ACTION_REMOVE, "removing"},
        {ACTION_REMOVE_CONFLICT, "removing"},
        {ACTION_DOWNLOAD, "downloading"},
        {0, "unknown"},
        {6, "unknown"},
        {-1, "unknown"},
        {-2147483647 - 1, "unknown"},
    };
    for (auto [act, word] : cases) {
        EXPECT_STREQ(get_action_name(act), word) << act;
        // Without a catalogue the progress window's title is the same word.
        EXPECT_STREQ(get_action_title(act), word) << act;
    }
}

void write_script(const std::filesystem::path& path, const std::string& body)
{
    write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
}

// A package root whose probes let a run through without a question.
void make_package(const std::filesystem::path& root)
{
    std::filesystem::create_directories(root / "installer");
    write_script(root / "installer-cli", "exit 0");
    write_script(root / "installer/check_selinux.sh", "exit 1");
    write_script(root / "installer/check_disk_space.sh", "exit 0");
    write_file(root / "LICENSE", "licence\n");
}

// Each case runs the checks in a child process of its own and reports the
// settled action in its exit code (kActionBase + action); a fatal end exits
// with its own code. No test of this program runs the checks in its own
// process, so every child starts from the program's initial state.
constexpr int kActionBase = 40;

TEST(Action, ARunInstallsUnlessSomethingElseIsSettled)
{
    struct Case {
        bool installed;
        int install_flag, remove_flag;
        int exit_code;
        const char* stderr_pattern;
    };
    const Case cases[] = {
        {false, 0, 0, kActionBase + ACTION_INSTALL, ""},
        {false, 1, 0, kActionBase + ACTION_INSTALL, ""},
        {false, 0, 1, 1, "Corvane Kestrix Agent is not installed"},
        {true, 1, 0, kActionBase + ACTION_UPGRADE, ""},
        {true, 0, 1, kActionBase + ACTION_REMOVE, ""},
    };
    TempDir tmp;
    make_package(tmp / "pkg");
    write_file(tmp / "installed", "installed\n");
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                std::filesystem::current_path(tmp / "pkg");
                system_paths::installed_manifest = (tmp / (c.installed ? "installed" : "absent")).string();
                unattended_install = c.install_flag;
                unattended_remove = c.remove_flag;
                check_restrictions();
                std::exit(kActionBase + action);
            },
            testing::ExitedWithCode(c.exit_code), c.stderr_pattern)
            << "installed " << c.installed << ", -i " << c.install_flag << ", -r " << c.remove_flag;
    }
}

}  // namespace
