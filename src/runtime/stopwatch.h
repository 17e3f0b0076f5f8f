#pragma once
// Measures elapsed milliseconds on the monotonic clock; used for time-outs and for the
// pauses that the logs and the pool measure.

#include <cstdint>

namespace zelk {

class Stopwatch {
public:
    // Starts running at once.
    Stopwatch();

    // Sets the total to 0 and runs from now.
    void restart();
    // Stops accumulating; the total is kept.
    void pause();
    void resume();
    bool running() const { return running_; }

    // Total milliseconds; reading a running stopwatch adds the time since the last reading.
    std::uint64_t elapsed();

private:
    std::uint64_t last_ = 0;
    std::uint64_t total_ = 0;
    bool running_ = true;
};

}  // namespace zelk
