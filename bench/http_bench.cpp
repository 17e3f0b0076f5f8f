// Message heads and URLs on the per-request path: reading and writing a typical browser
// request head and server response head through the connection buffer, and URL parsing.
// Run by hand: cmake -DZELK_BENCH=ON, then build/<preset>/bench/http_bench.
#include <benchmark/benchmark.h>

#include <cstring>

#include "http/http_message.h"
#include "http/url.h"
#include "runtime/buffered_stream.h"
#include "runtime/string_stream.h"

namespace zelk {
namespace {

const char kRequestHead[] =
    "GET http://www.example.com/news/2026/12/article.html?id=4711&ref=front HTTP/1.1\r\n"
    "Host: www.example.com\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,*/*;q=0.8\r\n"
    "Accept-Language: en-GB,en;q=0.5\r\n"
    "Accept-Encoding: gzip, deflate\r\n"
    "Referer: http://www.example.com/\r\n"
    "Connection: keep-alive\r\n"
    "Cookie: session=8f2a9c0e44d1; theme=dark; consent=yes\r\n"
    "Upgrade-Insecure-Requests: 1\r\n"
    "\r\n";

const char kResponseHead[] =
    "HTTP/1.1 200 OK\r\n"
    "Date: Mon, 21 Dec 2026 10:00:00 GMT\r\n"
    "Server: Apache/2.4.57\r\n"
    "Last-Modified: Sun, 20 Dec 2026 08:00:00 GMT\r\n"
    "ETag: \"2aa6-5d8f3c\"\r\n"
    "Cache-Control: max-age=600\r\n"
    "Content-Type: text/html; charset=UTF-8\r\n"
    "Content-Length: 10918\r\n"
    "Set-Cookie: visit=1; path=/\r\n"
    "Keep-Alive: timeout=5, max=100\r\n"
    "Connection: Keep-Alive\r\n"
    "\r\n";

template <typename Message>
void readHeadBench(benchmark::State& state, const char* head) {
    StringStream source(head);
    Message message;
    for (auto _ : state) {
        source.seek(0, Stream::kBegin);
        BufferedStream buffered(source);
        benchmark::DoNotOptimize(message.readHead(buffered));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::strlen(head)));
}

template <typename Message>
void writeHeadBench(benchmark::State& state, const char* head) {
    StringStream source(head);
    Message message;
    if (message.readHead(source) != HeadStatus::kOk) state.SkipWithError("head did not parse");
    StringStream sink;
    for (auto _ : state) {
        sink.setText({});
        BufferedStream buffered(sink);
        benchmark::DoNotOptimize(message.writeHead(buffered));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::strlen(head)));
}

void BM_ReadRequestHead(benchmark::State& state) {
    readHeadBench<HttpRequest>(state, kRequestHead);
}
void BM_WriteRequestHead(benchmark::State& state) {
    writeHeadBench<HttpRequest>(state, kRequestHead);
}
void BM_ReadResponseHead(benchmark::State& state) {
    readHeadBench<HttpResponse>(state, kResponseHead);
}
void BM_WriteResponseHead(benchmark::State& state) {
    writeHeadBench<HttpResponse>(state, kResponseHead);
}

void BM_UrlParse(benchmark::State& state) {
    const char* text =
        "http://www.Example.com:8080/news/2026/a%20b.html;jsessionid=7?id=4711&ref=front&q=x+y#top";
    Url url;
    for (auto _ : state) {
        url.parse(text);
        benchmark::DoNotOptimize(url.path().data());
    }
}

void BM_UrlToStringRebuilt(benchmark::State& state) {
    Url url("http://www.example.com/news/a%20b.html?id=4711&ref=front&q=x+y#top");
    url.setPort(8080);
    for (auto _ : state) benchmark::DoNotOptimize(url.toString());
}

BENCHMARK(BM_ReadRequestHead);
BENCHMARK(BM_WriteRequestHead);
BENCHMARK(BM_ReadResponseHead);
BENCHMARK(BM_WriteResponseHead);
BENCHMARK(BM_UrlParse);
BENCHMARK(BM_UrlToStringRebuilt);

}  // namespace
}  // namespace zelk

BENCHMARK_MAIN();
