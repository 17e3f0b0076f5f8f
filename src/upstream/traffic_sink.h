#pragma once
// Where connections report the bytes they carried. The traffic accounting library sits
// above this one, so it cannot be called directly: it implements TrafficSink, and whoever
// creates connections (the server, through the request services) passes its sink in.
// DiscardingTrafficSink, the default, drops every report. Reports come from every handler
// thread and from the pool's expiry on the scheduler thread, so a sink must be safe to
// call from any thread, and it must outlive every connection that reports to it.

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

// No traffic accounting: the reports go nowhere.
class DiscardingTrafficSink : public TrafficSink {
public:
    void recordTransfer(const std::string&, const std::string&, double, double) override {}
};

}  // namespace zelk
