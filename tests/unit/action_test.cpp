#include <gtest/gtest.h>

#include "base/action.h"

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

TEST(Action, ARunInstallsUnlessSomethingElseIsSettled)
{
    EXPECT_EQ(action, ACTION_INSTALL);
}
