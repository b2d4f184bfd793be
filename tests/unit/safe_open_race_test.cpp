// The log's path changed by another user between the look at it and the
// open: the open itself must not follow a link planted meanwhile.
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <pwd.h>
#include <string>
#include <unistd.h>

#include "base/safe_open.h"
#include "look_hook.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

void plant_foreign_link(const fs::path& target, const fs::path& link)
{
    const passwd* pw = ::getpwnam("nobody");
    fs::create_symlink(target, link);
    ASSERT_EQ(::lchown(link.c_str(), pw ? pw->pw_uid : 65534, static_cast<gid_t>(-1)), 0);
}

struct Swap {
    const char* name;
    bool log_there;  // a regular file at the path when it is looked at
};

void PrintTo(const Swap& c, std::ostream* os)
{
    *os << c.name;
}

class LinkPlantedAfterTheLook : public testing::TestWithParam<Swap> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "links of another user need root to make";
    }
    void TearDown() override { look_hook::after_look = nullptr; }
};

TEST_P(LinkPlantedAfterTheLook, IsNotFollowed)
{
    TempDir dir;
    const fs::path log = dir / "log";
    write_file(dir / "target", "secret");
    if (GetParam().log_there)
        write_file(log, "old");
    look_hook::watched = log.string();
    look_hook::after_look = [&] {
        fs::remove(log);
        plant_foreign_link(dir / "target", log);
    };
    SafeOpen f = open_append_safely(log.string());
    if (f.fd >= 0) {
        ASSERT_EQ(::write(f.fd, "+", 1), 1);
        ::close(f.fd);
    }
    EXPECT_FALSE(look_hook::after_look) << "the path was never looked at";
    EXPECT_EQ(f.fd, -1);
    EXPECT_TRUE(f.refused);
    EXPECT_EQ(read_file(dir / "target"), "secret");
}

INSTANTIATE_TEST_SUITE_P(Scenes, LinkPlantedAfterTheLook,
                         testing::Values(Swap{"InPlaceOfTheLog", true}, Swap{"WhereNothingWas", false}),
                         [](const testing::TestParamInfo<Swap>& c) { return std::string(c.param.name); });

}  // namespace
