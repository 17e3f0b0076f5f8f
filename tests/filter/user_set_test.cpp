#include "filter/user_set.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(UserSet, AnEmptySetMatchesEveryUser) {
    UserSet users;
    EXPECT_TRUE(users.matches(""));
    EXPECT_TRUE(users.matches("anyone"));
    EXPECT_EQ(users.toText(), "");
}

TEST(UserSet, NamesAccumulateAndMatchExactly) {
    UserSet users;
    users.parse(" alice ;bob,, ");
    users.parse("carol");
    EXPECT_EQ(users.toText(), "alice,bob,carol");
    EXPECT_TRUE(users.matches("bob"));
    EXPECT_FALSE(users.matches("Bob"));
    EXPECT_FALSE(users.matches(""));
    EXPECT_FALSE(users.matches("dave"));
}

TEST(UserSet, AStarEmptiesTheSetAndEndsTheValue) {
    UserSet users;
    users.parse("zed");
    users.parse("alice, *, bob");
    EXPECT_TRUE(users.isEmpty());
    EXPECT_EQ(users.toText(), "");
    EXPECT_TRUE(users.matches("anyone"));
    users.parse("bob");
    EXPECT_EQ(users.toText(), "bob");
}

}  // namespace
}  // namespace zelk
