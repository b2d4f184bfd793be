// The back end's log changed by another user between the look at it and the
// open: the open itself must not follow a link planted meanwhile.
#include <gtest/gtest.h>
#include <string>

#include "link_swap.h"
#include "trusted_paths.h"

namespace {

class BackEndLogLinkPlantedAfterTheLook : public LinkPlantedAfterTheLook {};

TEST_P(BackEndLogLinkPlantedAfterTheLook, IsNotFollowed)
{
    std::string why;
    expect_not_followed(cli::open_for_append(log_.string(), why));
}

INSTANTIATE_TEST_SUITE_P(Scenes, BackEndLogLinkPlantedAfterTheLook, testing::ValuesIn(kLinkSwaps), link_swap_name);

}  // namespace
