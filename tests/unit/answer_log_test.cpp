// The names that the log's account of answers gives to buttons: the words
// of the label, forgotten with the button.
#include <gtest/gtest.h>
#include <newt.h>

#include "tui/answer_log.h"

namespace {

TEST(AnswerNames, ButtonsAreNamedByTheirWordsUntilDestroyed)
{
    const std::pair<const char*, const char*> cases[] = {
        {" Exit ", "button \"Exit\""},
        {"Next >", "button \"Next >\""},
        {"  Accept  ", "button \"Accept\""},
        {" ", "button \"\""},
    };
    for (auto [label, name] : cases) {
        newtComponent form = newtForm(nullptr, nullptr, 0);
        newtComponent button = newtButton(-1, -1, label);
        newtFormAddComponent(form, button);
        name_button(button, label);
        EXPECT_EQ(answer_name(button), name) << label;
        newtFormDestroy(form);
        EXPECT_EQ(answer_name(button), "") << label;
    }
}

TEST(AnswerNames, AComponentWithoutANameHasNone)
{
    newtComponent button = newtButton(-1, -1, "x");
    EXPECT_EQ(answer_name(button), "");
    EXPECT_EQ(answer_name(nullptr), "");
    newtComponentDestroy(button);
}

}  // namespace
