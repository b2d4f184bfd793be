// The log's path changed by another user between the look at it and the
// open: the open itself must not follow a link planted meanwhile.
#include <gtest/gtest.h>

#include "base/safe_open.h"
#include "link_swap.h"

namespace {

TEST_P(LinkPlantedAfterTheLook, IsNotFollowed)
{
    SafeOpen f = open_append_safely(log_.string());
    EXPECT_TRUE(f.refused);
    expect_not_followed(f.fd);
}

INSTANTIATE_TEST_SUITE_P(Scenes, LinkPlantedAfterTheLook, testing::ValuesIn(kLinkSwaps), link_swap_name);

}  // namespace
