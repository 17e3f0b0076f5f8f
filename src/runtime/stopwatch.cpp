#include "runtime/stopwatch.h"

#include "platform/process_info.h"

namespace zelk {

Stopwatch::Stopwatch() : last_(platform::tickCount()) {}

void Stopwatch::restart() {
    total_ = 0;
    last_ = platform::tickCount();
    running_ = true;
}

void Stopwatch::pause() {
    elapsed();
    running_ = false;
}

void Stopwatch::resume() {
    if (running_) return;
    last_ = platform::tickCount();
    running_ = true;
}

std::uint64_t Stopwatch::elapsed() {
    if (running_) {
        std::uint64_t now = platform::tickCount();
        total_ += now - last_;
        last_ = now;
    }
    return total_;
}

}  // namespace zelk
