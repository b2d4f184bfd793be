// The button rows: where each button stands once the row is laid out, for
// the labels the rows supply and for longer (translated) labels.
#include <functional>
#include <gtest/gtest.h>
#include <newt.h>
#include <ostream>
#include <string>
#include <vector>

#include "tui/agreement.h"
#include "tui/choice.h"
#include "tui/screen.h"

namespace {

// Rows are only built while the screen is open; laying them out needs no
// terminal, so the flag alone is raised.
class ScreenFlag {
public:
    ScreenFlag() : saved_(innewt) { innewt = 1; }
    ~ScreenFlag() { innewt = saved_; }

private:
    int saved_;
};

struct Laid {
    int width = 0;
    std::vector<int> lefts;   // each button's column, in row order
    std::vector<int> widths;  // each button's width
};

using Builder = std::function<newtGrid(std::vector<newtComponent>&)>;

Laid lay_out(const Builder& build)
{
    std::vector<newtComponent> buttons(3, nullptr);
    newtGrid grid = build(buttons);
    Laid laid;
    int height = 0;
    newtGridGetSize(grid, &laid.width, &height);
    newtGridPlace(grid, 0, 0);
    for (newtComponent b : buttons) {
        if (!b)
            continue;
        int left = 0, top = 0, w = 0, h = 0;
        newtComponentGetPosition(b, &left, &top);
        newtComponentGetSize(b, &w, &h);
        laid.lefts.push_back(left);
        laid.widths.push_back(w);
    }
    newtGridFree(grid, 1);
    for (newtComponent b : buttons)
        if (b)
            newtComponentDestroy(b);
    return laid;
}

struct RowCase {
    const char* name;
    Builder build;
    std::vector<int> lefts;
    int width;
};

// Builders with two out-parameters fill buttons[0] (left) and buttons[1] (right).
Builder two(newtGrid (*f)(int, newtComponent*, newtComponent*), int w = width)
{
    return [f, w](std::vector<newtComponent>& b) { return f(w, &b[0], &b[1]); };
}

Builder with_labels(const char* left, const char* right)
{
    return [left, right](std::vector<newtComponent>& b) {
        return installButtonsWithTxt(width, &b[0], &b[1], left, right);
    };
}

Builder three_labels(const char* left, const char* right)
{
    return [left, right](std::vector<newtComponent>& b) { return installButtons3(width, &b[0], &b[1], left, right); };
}

void PrintTo(const RowCase& row, std::ostream* os)
{
    *os << row.name;
}

class ButtonRow : public testing::TestWithParam<RowCase> {};

TEST_P(ButtonRow, StandsWhereThePadPutsIt)
{
    ScreenFlag screen;
    Laid laid = lay_out(GetParam().build);
    EXPECT_EQ(laid.lefts, GetParam().lefts);
    EXPECT_EQ(laid.width, GetParam().width);
    // The last button ends the row: nothing stands to its right.
    ASSERT_FALSE(laid.lefts.empty());
    EXPECT_EQ(laid.lefts.back() + laid.widths.back(), laid.width);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ButtonRow,
    testing::Values(
        RowCase{"NextCancel", two(installButtons), {36, 48}, 59},
        RowCase{"CancelAlone",
                [](std::vector<newtComponent>& b) { return installButtons(width, nullptr, &b[1]); },
                {1},
                12},
        RowCase{"RetryCancel", with_labels("Retry", "Cancel"), {37, 48}, 59},
        RowCase{"InstallSkip", two(installButtons2), {35, 48}, 59},
        RowCase{"AcceptDecline", two(licenseButtons), {31, 45}, 59},
        RowCase{"AgreeDisagree", two(cepButtons), {31, 44}, 59},
        RowCase{"ExitReboot",
                [](std::vector<newtComponent>& b) { return finishButtons(60, &b[1], &b[0], 1); },
                {36, 47},
                58},
        RowCase{
            "ExitAlone", [](std::vector<newtComponent>& b) { return finishButtons(60, &b[1], &b[0], 0); }, {42}, 53},
        RowCase{"NextSkipCancel",
                [](std::vector<newtComponent>& b) {
                    return installButtonsNextSkipCancel(width, &b[0], &b[1], &b[2], "Next", "Skip", "Cancel");
                },
                {34, 44, 54},
                65},
        // Longer labels, as a translation brings them: the row keeps its
        // width - 1 columns and moves its first button left.
        RowCase{"LongerRetryCancel", with_labels("Wiederholen", "Abbrechen"), {28, 45}, 59},
        RowCase{"LongerLabelsOfRow3", three_labels(" Akzeptieren ", " Ablehnen "), {25, 44}, 59},
        RowCase{"ShorterLabelsOfRow3", three_labels("Y", "N"), {46, 53}, 59},
        // Labels too long for any pad: the row starts at its left edge.
        RowCase{"LabelsWiderThanTheLayout",
                three_labels("A very long left label of a row", "and a long right one"),
                {0, 37},
                62}),
    [](const testing::TestParamInfo<RowCase>& row) { return row.param.name; });

TEST(FinishButtons, WithoutTheScreenThereIsNoRow)
{
    ASSERT_EQ(innewt, 0);
    newtComponent reboot = reinterpret_cast<newtComponent>(1);
    newtComponent exit = reinterpret_cast<newtComponent>(1);
    EXPECT_EQ(finishButtons(60, &reboot, &exit, 1), nullptr);
    EXPECT_EQ(reboot, nullptr);
    EXPECT_EQ(exit, nullptr);
}

TEST(FinishButtons, WithoutRebootTheRebootButtonIsNull)
{
    ScreenFlag screen;
    newtComponent reboot = reinterpret_cast<newtComponent>(1);
    newtComponent exit = nullptr;
    newtGrid grid = finishButtons(60, &reboot, &exit, 0);
    EXPECT_EQ(reboot, nullptr);
    EXPECT_NE(exit, nullptr);
    newtGridFree(grid, 1);
    newtComponentDestroy(exit);
}

}  // namespace
