/*
 * Checks planned_change, which turns the remove flag, whether the product is installed, and the
 * installed and package versions into an exit code and a sentence saying what a run would do. Each
 * PlanCase row becomes one instance of the parameterized test, named after its name field.
 * Failures give code 1 and a line starting "would fail:", while every other outcome gives 0.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "flow/dry_run.h"

namespace {

struct PlanCase {
    const char* name;
    bool remove;
    bool installed;
    std::optional<std::string> installed_version;
    std::optional<std::string> package_version;
    int code;
    std::string line;
};

// googletest calls this to describe a failing parameter, so a failure shows the row's name instead
// of a dump of the struct's bytes.
void PrintTo(const PlanCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlannedChange : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlannedChange, SaysWhatTheRunWouldDo)
{
    const PlanCase& c = GetParam();
    DryRunVerdict v = planned_change(c.remove, c.installed, c.installed_version, c.package_version);
    EXPECT_EQ(v.code, c.code);
    EXPECT_EQ(v.line, c.line);
}

// A shorthand for an absent version in the rows below.
const std::optional<std::string> none;

// The last argument names each instance after its row, so every name must be unique and made only
// of letters, digits and underscores, as in remove_absent. A removal needs an installation even
// when the package has a version, and a fresh install needs a package version.
INSTANTIATE_TEST_SUITE_P(
    Versions, PlannedChange,
    ::testing::Values(PlanCase{"fresh", false, false, none, "1.0.0.0", 0, "would install 1.0.0.0"},
                      // Number by number: 1.0.0.10 is newer than 1.0.0.9.
                      PlanCase{"upgrade", false, true, "1.0.0.9", "1.0.0.10", 0, "would upgrade 1.0.0.9 to 1.0.0.10"},
                      PlanCase{"downgrade", false, true, "1.0.0.10", "1.0.0.9", 0,
                               "would downgrade 1.0.0.10 to 1.0.0.9"},
                      PlanCase{"same", false, true, "1.0.0.0", "1.0.0.0", 0, "would reinstall 1.0.0.0"},
                      PlanCase{"unversioned", false, true, none, "1.0.0.0", 0,
                               "would upgrade an installation without a version to 1.0.0.0"},
                      PlanCase{"bad_package", false, false, none, none, 1,
                               "would fail: the package's manifest names no version of the product"},
                      PlanCase{"remove", true, true, "1.0.0.0", none, 0, "would remove 1.0.0.0"},
                      PlanCase{"remove_absent", true, false, none, "1.0.0.0", 1,
                               "would fail: Corvane Kestrix Agent is not installed"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
