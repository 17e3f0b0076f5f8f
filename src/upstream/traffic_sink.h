#pragma once
// Where upstream connections report the bytes they carried. The traffic accounting
// library sits above this one, so it cannot be called directly: the server installs its
// logger here at start, and until then (and in tests without a sink) reports go nowhere.
// Reports come from every handler thread and from the pool's expiry on the scheduler
// thread, so an installed sink must be safe to call from any thread.

#include <string>

namespace zelk {

class TrafficSink {
public:
    TrafficSink() = default;
    TrafficSink(const TrafficSink&) = delete;
    TrafficSink& operator=(const TrafficSink&) = delete;
    virtual ~TrafficSink() = default;

    // bytesRead came from the server (downloaded), bytesWritten went to it (uploaded).
    virtual void recordTransfer(const std::string& host, const std::string& user, double bytesRead,
                                double bytesWritten) = 0;
};

// Installs the sink (borrowed: it must stay alive while connections may report, in
// practice for the rest of the process). Null restores the default that drops reports.
void setTrafficSink(TrafficSink* sink);

// Passes one report to the installed sink, if any.
void recordTransfer(const std::string& host, const std::string& user, double bytesRead,
                    double bytesWritten);

}  // namespace zelk
