// The back end's log changed by another user between the look at it and the
// open: the open itself must not follow a link planted meanwhile.
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <pwd.h>
#include <string>
#include <unistd.h>

#include "look_hook.h"
#include "test_support.h"
#include "trusted_paths.h"

namespace fs = std::filesystem;

namespace {

struct Swap {
    const char* name;
    bool log_there;  // a regular file at the path when it is looked at
};

void PrintTo(const Swap& c, std::ostream* os)
{
    *os << c.name;
}

class BackEndLogLinkPlantedAfterTheLook : public testing::TestWithParam<Swap> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "links of another user need root to make";
    }
    void TearDown() override { look_hook::after_look = nullptr; }
};

TEST_P(BackEndLogLinkPlantedAfterTheLook, IsNotFollowed)
{
    TempDir dir;
    const fs::path log = dir / "log";
    write_file(dir / "target", "secret");
    if (GetParam().log_there)
        write_file(log, "old");
    look_hook::watched = log.string();
    look_hook::after_look = [&] {
        fs::remove(log);
        fs::create_symlink(dir / "target", log);
        const passwd* pw = ::getpwnam("nobody");
        ASSERT_EQ(::lchown(log.c_str(), pw ? pw->pw_uid : 65534, static_cast<gid_t>(-1)), 0);
    };
    std::string why;
    int fd = cli::open_for_append(log.string(), why);
    if (fd >= 0) {
        ASSERT_EQ(::write(fd, "+", 1), 1);
        ::close(fd);
    }
    EXPECT_FALSE(look_hook::after_look) << "the path was never looked at";
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(read_file(dir / "target"), "secret");
}

INSTANTIATE_TEST_SUITE_P(Scenes, BackEndLogLinkPlantedAfterTheLook,
                         testing::Values(Swap{"InPlaceOfTheLog", true}, Swap{"WhereNothingWas", false}),
                         [](const testing::TestParamInfo<Swap>& c) { return std::string(c.param.name); });

}  // namespace
