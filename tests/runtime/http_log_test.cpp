#include "runtime/http_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "runtime/file_system.h"
#include "runtime/stopwatch.h"
#include "support/runtime/compression.h"
#include "support/runtime/log_capture.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::TempDirectory;

constexpr char kHead[] = "GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n";

// Waits until condition holds or deadlineMs passed; the elapsed milliseconds when it held.
template <typename Condition>
std::int64_t waitFor(Condition condition, std::uint64_t deadlineMs) {
    Stopwatch watch;
    while (!condition()) {
        if (watch.elapsed() > deadlineMs) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return static_cast<std::int64_t>(watch.elapsed());
}

TEST(HttpLog, WritesAnEntryOnlyAfterAQuietSpell) {
    TempDirectory dir;
    HttpLog log;
    ASSERT_TRUE(log.open(dir.path("http.log")));
    log.write("Received request", kHead);
    EXPECT_EQ(dir.read("http.log"), "");

    std::int64_t waited = waitFor([&] { return !dir.read("http.log").empty(); }, 10000);

    ASSERT_GE(waited, 0) << "the entry never reached the file";
    EXPECT_GE(waited, 1500);
    const std::string text = dir.read("http.log");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        text, match,
        std::regex(
            R"(Received request, thread \d+, time \d{4}-\d\d-\d\d [ 12]\d:\d\d:\d\d\r\n\r\n([^]*))")))
        << text;
    EXPECT_EQ(match[1].str(), std::string(kHead) + "\r\n");
}

TEST(HttpLog, RotatesAFullFileWhenItFlushes) {
    TempDirectory dir;
    const std::string old(HttpLog::kSizeLimit, 'x');
    dir.write("http.log", old);
    HttpLog log;
    ASSERT_TRUE(log.open(dir.path("http.log")));
    log.write("Sent response", "HTTP/1.1 200 OK\r\n\r\n");

    ASSERT_GE(waitFor([&] { return fileExists(dir.path("http.log.0.gz")); }, 10000), 0);
    // The archive appears when compression starts; isOpen waits for the flusher to finish.
    ASSERT_GE(waitFor([&] { return log.isOpen(); }, 1000), 0);
    std::string text;
    ASSERT_TRUE(test::readGzipFile(dir.path("http.log.0.gz"), text));
    EXPECT_TRUE(text.starts_with(old));
    EXPECT_TRUE(text.ends_with("\r\n\r\nHTTP/1.1 200 OK\r\n\r\n\r\n"));
    log.close();
    EXPECT_EQ(dir.read("http.log"), "");
}

TEST(HttpLog, KeepsEntriesOfTwoThreadsWhole) {
    TempDirectory dir;
    HttpLog log;
    ASSERT_TRUE(log.open(dir.path("http.log")));
    constexpr int kEntries = 60;  // many buffer fills
    auto writer = [&log](char marker) {
        const std::string head = std::string("X-Thread: ") + std::string(150, marker) + "\r\n\r\n";
        for (int i = 0; i < kEntries; ++i) log.write(std::string("Sent request ") + marker, head);
    };
    std::thread first(writer, 'a');
    std::thread second(writer, 'b');
    first.join();
    second.join();
    log.close();

    const std::string text = dir.read("http.log");
    const std::regex entry(
        R"(Sent request ([ab]), thread \d+, time [^\r]+\r\n\r\nX-Thread: (\1{150})\r\n\r\n\r\n)");
    int entries = 0;
    auto begin = text.cbegin();
    std::smatch match;
    while (begin != text.cend()) {
        ASSERT_TRUE(std::regex_search(begin, text.cend(), match, entry,
                                      std::regex_constants::match_continuous))
            << "cut entry at offset " << (begin - text.cbegin());
        begin = match[0].second;
        ++entries;
    }
    EXPECT_EQ(entries, 2 * kEntries);
}

TEST(HttpLog, ReportsAFileThatCannotBeCreatedAndStaysClosed) {
    test::LogCapture captured(LogLevel::Info);
    TempDirectory dir;
    HttpLog log;
    const std::string path = dir.path("missing/http.log");
    EXPECT_FALSE(log.open(path));
    EXPECT_FALSE(log.isOpen());
    log.write("Received request", kHead);
    auto lines = captured.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ERROR: Failed to create file " + path + ": "), std::string::npos)
        << lines[0];
}

}  // namespace
}  // namespace zelk
