#include "access/login_throttle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zelk {
namespace {

// A throttle with a clock the test moves.
struct ClockedThrottle {
    std::uint64_t now = 5000;
    LoginThrottle throttle{[this] { return now; }};

    // Failures one second apart; the pause the last one began (0: none).
    std::uint64_t fail(const std::string& address, int times) {
        std::uint64_t pause = 0;
        for (int i = 0; i < times; ++i) {
            pause = throttle.recordFailure(address);
            now += 1000;
        }
        return pause;
    }
};

TEST(LoginThrottle, TheTenthFailureWithinAMinutePausesTheAddressForAGrowingTime) {
    ClockedThrottle c;
    EXPECT_EQ(c.fail("10.0.0.5", 9), 0u);
    EXPECT_FALSE(c.throttle.paused("10.0.0.5"));
    EXPECT_EQ(c.throttle.recordFailure("10.0.0.5"), 1000u);
    EXPECT_TRUE(c.throttle.paused("10.0.0.5"));
    EXPECT_FALSE(c.throttle.paused("10.0.0.6"));
    c.now += 999;
    EXPECT_TRUE(c.throttle.paused("10.0.0.5"));
    c.now += 1;
    EXPECT_FALSE(c.throttle.paused("10.0.0.5"));

    // Each failure after a pause, while the minute still holds ten, begins one twice as long.
    const std::uint64_t expected[] = {2000, 4000, 8000, 16000, 32000};
    for (std::uint64_t pause : expected) {
        SCOPED_TRACE(pause);
        EXPECT_EQ(c.throttle.recordFailure("10.0.0.5"), pause);
        c.now += pause - 1;
        EXPECT_TRUE(c.throttle.paused("10.0.0.5"));
        c.now += 1;
        EXPECT_FALSE(c.throttle.paused("10.0.0.5"));
    }
}

TEST(LoginThrottle, PausesEndAtFiveMinutesAndAreForgottenAfterAQuietSpell) {
    // Failures until a pause begins (ten at most), round after round, each pause waited
    // out; the last pause's length.
    auto toTheLongestPause = [](ClockedThrottle& c) {
        std::uint64_t pause = 0;
        for (int round = 0; round < 12; ++round) {
            pause = 0;
            for (int i = 0; i < 10 && pause == 0; ++i) pause = c.throttle.recordFailure("10.0.0.5");
            EXPECT_NE(pause, 0u) << round;
            EXPECT_EQ(c.throttle.recordFailure("10.0.0.5"), 0u) << "a pause within a pause";
            c.now += pause;
        }
        return pause;
    };
    ClockedThrottle quiet;
    EXPECT_EQ(toTheLongestPause(quiet), LoginThrottle::kLongestPauseMs);
    // Five minutes without a failure after the pause: the next pause is the shortest.
    quiet.now += LoginThrottle::kLongestPauseMs;
    EXPECT_EQ(quiet.fail("10.0.0.5", 10), LoginThrottle::kFirstPauseMs);

    ClockedThrottle restless;
    toTheLongestPause(restless);
    restless.now += LoginThrottle::kLongestPauseMs - 1000;
    EXPECT_EQ(restless.fail("10.0.0.5", 10), LoginThrottle::kLongestPauseMs);
}

TEST(LoginThrottle, FailuresOlderThanAMinuteAndThoseBeforeALoginDoNotCount) {
    ClockedThrottle c;
    c.fail("10.0.0.5", 9);
    c.now += 60'000;
    EXPECT_EQ(c.fail("10.0.0.5", 9), 0u);
    c.throttle.recordSuccess("10.0.0.5");
    EXPECT_EQ(c.fail("10.0.0.5", 9), 0u);
    EXPECT_FALSE(c.throttle.paused("10.0.0.5"));
}

}  // namespace
}  // namespace zelk
