#include "startup/service_host.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(ServiceHostDeathTest, SecondHostInOneProcessAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ServiceHost first({});
            ServiceHost second({});
        },
        "");
}

}  // namespace
}  // namespace zelk
