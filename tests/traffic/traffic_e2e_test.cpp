// Traffic accounting end to end: the built program between curl (or a raw client) and
// origins on 127.0.0.1. The day file holds exactly the bytes each origin received and
// sent, per host and per Basic-authenticated user, for plain requests and for CONNECT
// tunnels; the counts survive a clean stop and merge after a restart; a kill -9 loses at
// most the counts since the last save and never the file; the report pages show them.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/date_time.h"
#include "runtime/string_stream.h"
#include "support/net/curl_client.h"
#include "support/net/loopback_port.h"
#include "support/net/proxy_program.h"
#include "support/net/raw_client.h"
#include "support/net/recording_origin.h"
#include "support/runtime/wait_for.h"
#include "traffic/report_generator.h"
#include "traffic/traffic_table.h"

namespace zelk {
namespace {

using test::CurlOptions;
using test::CurlRun;
using test::fetchThroughProxy;
using test::LoopbackConnection;
using test::ProcessResult;
using test::ProxyProgram;
using test::RawClient;
using test::ReceivedRequest;
using test::RecordingOrigin;

// An origin that answers "/<n>" with a body of n bytes and counts what it sent.
class CountingOrigin {
public:
    const Endpoint& endpoint() const { return origin_.endpoint(); }
    // The URL of a response body of size bytes, with the host named as given.
    std::string url(std::size_t size, const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(endpoint().port) + "/" +
               std::to_string(size);
    }
    double sent() const { return static_cast<double>(sent_.load()); }
    double received() const {
        double bytes = 0;
        for (const ReceivedRequest& request : origin_.requests()) {
            bytes += static_cast<double>(request.head.size() + request.body.size());
        }
        return bytes;
    }
    std::size_t requestCount() const { return origin_.requests().size(); }

private:
    std::atomic<long long> sent_{0};
    RecordingOrigin origin_{[this](LoopbackConnection& connection, const ReceivedRequest& request,
                                   int) {
        std::string line = request.line();
        std::size_t slash = line.find('/', line.find("://") + 3);
        std::size_t size = std::stoul(line.substr(slash + 1, line.find(' ', slash) - slash - 1));
        std::string response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                               "\r\n\r\n" + std::string(size, 'z');
        sent_ += static_cast<long long>(response.size());
        return connection.send(response);
    }};
};

struct Counts {
    double read = 0;
    double written = 0;
    double connects = 0;
    bool operator==(const Counts&) const = default;
};

using Key = std::pair<std::string, std::string>;  // host, user as stored
using DayCounts = std::map<Key, Counts>;

// Every day file of the data directory read as the proxy reads them (normally just
// today's; two when a test runs over midnight).
DayCounts readDayFiles(const std::string& dataDirectory) {
    DayCounts counts;
    if (!std::filesystem::is_directory(dataDirectory)) return counts;
    for (const auto& entry : std::filesystem::directory_iterator(dataDirectory)) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with("traffic")) continue;
        TrafficTable table;
        EXPECT_TRUE(loadTrafficDay(
            dataDirectory,
            parseDateTime(name.substr(7, 4) + "-" + name.substr(11, 2) + "-" + name.substr(13, 2)),
            table))
            << name;
        for (const TrafficRecord& record : table.records()) {
            Counts& sum = counts[{record.host, record.user}];
            sum.read += record.read.total;
            sum.written += record.written.total;
            sum.connects += record.connects;
            double hours = 0;
            for (double value : record.read.hours) hours += value;
            EXPECT_EQ(hours, record.read.total);
        }
    }
    return counts;
}

// The read and written bytes (connects left out) of every key.
std::map<Key, std::pair<double, double>> bytesOf(const DayCounts& counts) {
    std::map<Key, std::pair<double, double>> bytes;
    for (const auto& [key, value] : counts) bytes[key] = {value.read, value.written};
    return bytes;
}

// Whether a day file is whole: records of the four lines the proxy writes, each ended by
// an empty line.
bool isWholeDayFile(const std::string& text) {
    StringStream source(text);
    std::string line;
    std::vector<std::string> record;
    while (source.readLine(line)) {
        if (!line.empty()) {
            record.push_back(line.substr(0, line.find(" = ")));
            continue;
        }
        if (record.empty()) return false;
        if (record.front() != "host" || record.back() != "connects") return false;
        record.clear();
    }
    return record.empty() && text.ends_with("\r\n\r\n");
}

std::string dayFileText(const ProxyProgram& proxy) {
    std::string name = trafficFileName(now());
    return proxy.directory().read("data/" + name);
}

CurlRun fetch(const ProxyProgram& proxy, const std::vector<std::string>& urls,
              const std::string& user = {}, bool tunnel = false) {
    CurlOptions options;
    if (!user.empty()) options.extraArguments = {"--proxy-user", user};
    if (tunnel) options.extraArguments.push_back("-p");
    CurlRun run = fetchThroughProxy(proxy.proxyUrl(), urls, options);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.responses.size(), urls.size());
    // Through a tunnel curl shows the proxy's answer to the CONNECT first.
    for (const auto& response : run.responses) {
        EXPECT_TRUE(tunnel || response.statusLine() == "HTTP/1.1 200 OK") << response.head;
    }
    return run;
}

using Bytes = std::map<Key, std::pair<double, double>>;

// What an origin has sent and received since the last look.
class OriginSteps {
public:
    explicit OriginSteps(const CountingOrigin& origin) : origin_(origin) {}
    std::pair<double, double> next() {
        std::pair<double, double> step{origin_.sent() - sent_, origin_.received() - received_};
        sent_ = origin_.sent();
        received_ = origin_.received();
        return step;
    }

private:
    const CountingOrigin& origin_;
    double sent_ = 0;
    double received_ = 0;
};

std::pair<double, double> operator+(std::pair<double, double> a, std::pair<double, double> b) {
    return {a.first + b.first, a.second + b.second};
}

TEST(TrafficE2e, CountsTheOriginsBytesPerHostAndUserAcrossRestarts) {
    CountingOrigin plain;      // addressed as 127.0.0.1
    CountingOrigin named;      // addressed as localhost
    CountingOrigin tunnelled;  // reached through CONNECT
    OriginSteps plainSteps(plain);
    OriginSteps namedSteps(named);
    OriginSteps tunnelledSteps(tunnelled);
    ProxyProgram proxy;
    const std::string data = proxy.directory().path("data");

    // Anonymous clients: no user in the file. Two requests on one connection, then one to
    // another host on it.
    ASSERT_TRUE(proxy.start());
    fetch(proxy, {plain.url(1234), plain.url(10), named.url(777, "localhost")});
    ProcessResult stopped = proxy.stop();
    ASSERT_EQ(stopped.exitStatus, 0) << stopped.err;
    const auto anonymousPlain = plainSteps.next();
    const auto anonymousNamed = namedSteps.next();
    EXPECT_EQ(bytesOf(readDayFiles(data)),
              (Bytes{{{"127.0.0.1", ""}, anonymousPlain}, {{"localhost", ""}, anonymousNamed}}));
    EXPECT_EQ(dayFileText(proxy).find("user ="), std::string::npos) << dayFileText(proxy);

    // Proxy users: one record per user; a tunnel counts the bytes
    // it carried to and from its origin.
    proxy.setPort(test::unusedLoopbackPort());
    ASSERT_TRUE(proxy.start("user = alice:secret\r\nuser = bob:pw\r\ntunnel_ports = *\r\n"));
    fetch(proxy, {plain.url(5000), named.url(1, "localhost")}, "alice:secret");
    CurlRun tunnel = fetch(proxy, {tunnelled.url(4321)}, "bob:pw", true);
    ASSERT_EQ(tunnel.responses.size(), 1u);
    EXPECT_EQ(tunnel.responses[0].body.size(), 4321u);
    stopped = proxy.stop();
    ASSERT_EQ(stopped.exitStatus, 0) << stopped.err;
    const auto alicePlain = plainSteps.next();
    const auto aliceNamed = namedSteps.next();
    const auto bobTunnel = tunnelledSteps.next();
    EXPECT_EQ(bytesOf(readDayFiles(data)), (Bytes{{{"127.0.0.1", ""}, anonymousPlain},
                                                  {{"127.0.0.1", "alice"}, alicePlain},
                                                  {{"127.0.0.1", "bob"}, bobTunnel},
                                                  {{"localhost", ""}, anonymousNamed},
                                                  {{"localhost", "alice"}, aliceNamed}}))
        << dayFileText(proxy);
    EXPECT_NE(dayFileText(proxy).find("user = alice\r\n"), std::string::npos);

    // Anonymous again: the new counts merge into the record of the first run.
    const double connectsBefore = readDayFiles(data)[{"127.0.0.1", ""}].connects;
    proxy.setPort(test::unusedLoopbackPort());
    ASSERT_TRUE(proxy.start());
    fetch(proxy, {plain.url(99)});
    stopped = proxy.stop();
    ASSERT_EQ(stopped.exitStatus, 0) << stopped.err;
    DayCounts last = readDayFiles(data);
    EXPECT_EQ(bytesOf(last), (Bytes{{{"127.0.0.1", ""}, anonymousPlain + plainSteps.next()},
                                    {{"127.0.0.1", "alice"}, alicePlain},
                                    {{"127.0.0.1", "bob"}, bobTunnel},
                                    {{"localhost", ""}, anonymousNamed},
                                    {{"localhost", "alice"}, aliceNamed}}));
    EXPECT_EQ((last[{"127.0.0.1", ""}].connects), connectsBefore + 1);
    EXPECT_TRUE(isWholeDayFile(dayFileText(proxy))) << dayFileText(proxy);
}

TEST(TrafficE2e, SavesWhileRunningAndAKillLosesAtMostTheLatestCountsNeverTheFile) {
    CountingOrigin origin;
    ProxyProgram proxy;
    const std::string data = proxy.directory().path("data");
    const Key anonymous{"127.0.0.1", ""};
    // Without the main log: its console copy goes to a pipe that the test reads only when
    // the program has ended, and the many requests below would fill it.
    ASSERT_TRUE(proxy.start("log = false\r\n"));
    fetch(proxy, {origin.url(2000)});
    // The periodic save writes the counts while the proxy runs.
    const Bytes first{{anonymous, {origin.sent(), origin.received()}}};
    ASSERT_TRUE(test::waitFor([&] { return bytesOf(readDayFiles(data)) == first; }, 10000))
        << dayFileText(proxy);

    // Requests go on, each on a connection of its own, while the file is saved over and
    // over; the kill comes at whatever moment that is.
    std::atomic<bool> loading{true};
    std::thread load;
    // Ends the load also when an assertion below returns early.
    struct LoadEnd {
        std::atomic<bool>& loading;
        std::thread& load;
        ~LoadEnd() {
            loading = false;
            if (load.joinable()) load.join();
        }
    } loadEnd{loading, load};
    load = std::thread([&] {
        const std::string request = "GET " + origin.url(100) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                    std::to_string(origin.endpoint().port) +
                                    "\r\nConnection: close\r\n\r\n";
        while (loading) {
            RawClient client(proxy.endpoint());
            if (client.connected() && client.send(request)) client.receiveAll();
        }
    });
    std::string seen = dayFileText(proxy);
    for (int save = 0; save < 2; ++save) {
        ASSERT_TRUE(test::waitFor(
            [&] {
                std::string text = dayFileText(proxy);
                if (text == seen) return false;
                seen = text;
                return true;
            },
            10000))
            << seen;
    }
    const Counts saved = readDayFiles(data)[anonymous];
    ASSERT_TRUE(proxy.sendSignal(SIGKILL));
    proxy.wait(10000);
    loading = false;
    load.join();
    EXPECT_GT(origin.requestCount(), 3u);

    const std::string text = dayFileText(proxy);
    EXPECT_TRUE(isWholeDayFile(text)) << text;
    Counts kept = readDayFiles(data)[anonymous];
    EXPECT_GE(kept.read, saved.read);
    EXPECT_GE(kept.connects, saved.connects);
    EXPECT_LE(kept.read, origin.sent());
    EXPECT_LE(kept.written, origin.received());
    EXPECT_GT(kept.connects, 1);

    // The next run goes on from the file.
    proxy.setPort(test::unusedLoopbackPort());
    const double sentBefore = origin.sent();
    const double receivedBefore = origin.received();
    ASSERT_TRUE(proxy.start());
    EXPECT_TRUE(proxy.waitForLog("Previous run terminated abnormally"));
    fetch(proxy, {origin.url(3000)});
    ProcessResult stopped = proxy.stop();
    ASSERT_EQ(stopped.exitStatus, 0) << stopped.err;
    const Bytes last{{anonymous,
                      {kept.read + origin.sent() - sentBefore,
                       kept.written + origin.received() - receivedBefore}}};
    EXPECT_EQ(bytesOf(readDayFiles(data)), last);
}

TEST(TrafficE2e, TheReportPagesShowTheSavedCounts) {
    CountingOrigin origin;
    ProxyProgram proxy;
    const std::string data = proxy.directory().path("data");
    std::filesystem::create_directory(proxy.directory().path("templates"));
    proxy.directory().write("templates/summary-by-host",
                            "<html>\n@@loop\n@host@ @user@ @download@ @upload@\n@@end\n"
                            "total @total-traffic@\n</html>\n");
    ASSERT_TRUE(proxy.start("report_dir = " + proxy.directory().path("templates") + "\r\n"));
    fetch(proxy, {origin.url(1500), origin.url(123456, "localhost")});
    ASSERT_TRUE(test::waitFor([&] { return readDayFiles(data).size() == 2; }, 10000));
    const Bytes bytes = bytesOf(readDayFiles(data));
    const auto& plain = bytes.at({"127.0.0.1", ""});
    const auto& named = bytes.at({"localhost", ""});

    CurlRun pages = fetchThroughProxy("", {proxy.url("/report?id=summary-by-host&daterange=today"),
                                           proxy.url("/report?id=x"), proxy.url("/reports")});
    ASSERT_EQ(pages.exitStatus, 0) << pages.err;
    ASSERT_EQ(pages.responses.size(), 3u);
    EXPECT_EQ(pages.responses[0].statusLine().substr(0, 12), "HTTP/1.1 200");
    EXPECT_EQ(pages.responses[0].body,
              "<html>\r\n127.0.0.1 localhost " + reportNumber(plain.first) + " " +
                  reportNumber(plain.second) + "\r\nlocalhost localhost " +
                  reportNumber(named.first) + " " + reportNumber(named.second) + "\r\ntotal " +
                  reportNumber(plain.first + plain.second + named.first + named.second) +
                  "\r\n</html>\r\n");
    EXPECT_EQ(pages.responses[1].statusLine().substr(0, 12), "HTTP/1.1 404");
    EXPECT_EQ(pages.responses[1].body, "");
    EXPECT_EQ(pages.responses[2].statusLine().substr(0, 12), "HTTP/1.1 200");
    EXPECT_NE(pages.responses[2].body.find(reportFormContent()), std::string::npos);
}

}  // namespace
}  // namespace zelk
