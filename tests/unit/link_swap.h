// A link of another user planted at a log's path right after the code under
// test has looked at it, where the old log was or where nothing was: the
// open that follows must not follow the link.
#pragma once

#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <pwd.h>
#include <string>
#include <unistd.h>

#include "look_hook.h"
#include "test_support.h"

struct LinkSwap {
    const char* name;
    bool log_there;  // a regular file at the path when it is looked at
};

inline void PrintTo(const LinkSwap& c, std::ostream* os)
{
    *os << c.name;
}

inline std::string link_swap_name(const testing::TestParamInfo<LinkSwap>& c)
{
    return c.param.name;
}

inline const LinkSwap kLinkSwaps[] = {{"InPlaceOfTheLog", true}, {"WhereNothingWas", false}};

class LinkPlantedAfterTheLook : public testing::TestWithParam<LinkSwap> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "links of another user need root to make";
        write_file(target_, "secret");
        if (GetParam().log_there)
            write_file(log_, "old");
        look_hook::watched = log_.string();
        look_hook::after_look = [this] { plant_link(); };
    }
    void TearDown() override { look_hook::after_look = nullptr; }

    // What the open gave: a descriptor that is refused (-1), and the file
    // the link leads to untouched. A descriptor opened anyway is written
    // through, as the code under test would.
    void expect_not_followed(int fd)
    {
        if (fd >= 0) {
            ASSERT_EQ(::write(fd, "+", 1), 1);
            ::close(fd);
        }
        EXPECT_FALSE(look_hook::after_look) << "the path was never looked at";
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(read_file(target_), "secret");
    }

    TempDir dir_;
    const std::filesystem::path log_ = dir_ / "log";
    const std::filesystem::path target_ = dir_ / "target";

private:
    void plant_link()
    {
        const passwd* pw = ::getpwnam("nobody");
        std::filesystem::remove(log_);
        std::filesystem::create_symlink(target_, log_);
        ASSERT_EQ(::lchown(log_.c_str(), pw ? pw->pw_uid : 65534, static_cast<gid_t>(-1)), 0);
    }
};
