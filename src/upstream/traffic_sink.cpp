#include "upstream/traffic_sink.h"

#include <atomic>

namespace zelk {

namespace {

std::atomic<TrafficSink*> installedSink{nullptr};

}  // namespace

void setTrafficSink(TrafficSink* sink) { installedSink.store(sink); }

void recordTransfer(const std::string& host, const std::string& user, double bytesRead,
                    double bytesWritten) {
    if (TrafficSink* sink = installedSink.load()) {
        sink->recordTransfer(host, user, bytesRead, bytesWritten);
    }
}

}  // namespace zelk
