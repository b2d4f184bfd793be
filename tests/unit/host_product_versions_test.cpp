/*
 * Checks that manifest_version takes the version from a manifest's product line and that
 * compare_versions orders versions by their numbers. Each ManifestCase is written to a file in a
 * new temporary directory and read back. A version is expected only when the product line comes
 * before any section, names the expected product and ends with exactly four numeric parts;
 * comments, blank lines, extra blanks or tabs, and trailing zero bytes do not prevent it.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/product_versions.h"
#include "test_support.h"

namespace {

struct ManifestCase {
    const char* name;
    std::string text;
    std::optional<std::string> version;
};

class ManifestVersion : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestVersion, IsTheProductLinesOrNone)
{
    TempDir dir;
    write_file(dir / "Manifest.kestrix", GetParam().text);
    EXPECT_EQ(manifest_version((dir / "Manifest.kestrix").string()), GetParam().version);
}

// A section after the product line, so the cases test that line and not an empty rest of file.
const std::string body = "\n[program]\nfile 0755 a /opt/a\nend\n";

// The name generator turns each case's name into its test name, which is why the names use
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Manifests, ManifestVersion,
    ::testing::Values(
        ManifestCase{"plain", "product corvane-kestrix-agent 1.0.0.0\n" + body, "1.0.0.0"},
        ManifestCase{"after_comments_and_blanks",
                     "# made by the build\n\n  \tproduct\tcorvane-kestrix-agent  0.9.12.3\n" + body, "0.9.12.3"},
        ManifestCase{"zero_filled_tail", "product corvane-kestrix-agent 1.2.0.0\n" + std::string(64, '\0'), "1.2.0.0"},
        ManifestCase{"another_product", "product corvane-telvar 1.0.0.0\n" + body, std::nullopt},
        ManifestCase{"three_numbers", "product corvane-kestrix-agent 1.0.0\n" + body, std::nullopt},
        ManifestCase{"letters", "product corvane-kestrix-agent 1.0.0.x\n" + body, std::nullopt},
        ManifestCase{"extra_word", "product corvane-kestrix-agent 1.0.0.0 beta\n" + body, std::nullopt},
        ManifestCase{"entry_before_product", "[program]\nproduct corvane-kestrix-agent 1.0.0.0\n", std::nullopt},
        ManifestCase{"empty", "", std::nullopt}, ManifestCase{"zero_filled", std::string(4096, '\0'), std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A file that does not exist gives nullopt rather than an error.
TEST(ManifestVersionFile, MissingGivesNone)
{
    TempDir dir;
    EXPECT_EQ(manifest_version((dir / "absent").string()), std::nullopt);
}

TEST(CompareVersions, OrdersNumberByNumberNotAsText)
{
    struct {
        const char* a;
        const char* b;
        int sign;
    } const cases[] = {
        {"1.0.0.0", "1.0.0.0", 0},  {"0.9.0.0", "1.0.0.0", -1},  {"1.0.0.10", "1.0.0.9", 1},
        {"1.10.0.0", "1.9.0.0", 1}, {"2.0.0.0", "10.0.0.0", -1}, {"1.0.0.1", "1.0.0.0", 1},
    };
    for (const auto& c : cases) {
        int got = compare_versions(c.a, c.b);
        // Maps any result to -1, 0 or 1 before comparing.
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " against " << c.b;
    }
}

}  // namespace
