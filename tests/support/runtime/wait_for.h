#pragma once
// Waiting on a condition instead of sleeping for a guessed time: tests wait for what other
// threads or processes do (a port that listens, a log line, a handler that ended).

#include <functional>

namespace zelk::test {

// Checks condition every few milliseconds until it holds; false after timeoutMs.
bool waitFor(const std::function<bool()>& condition, int timeoutMs);

}  // namespace zelk::test
