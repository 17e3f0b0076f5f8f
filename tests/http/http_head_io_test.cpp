#include <gtest/gtest.h>

#include "http/http_message.h"
#include "runtime/buffered_stream.h"
#include "runtime/string_stream.h"
#include "support/runtime/generating_stream.h"

namespace zelk {
namespace {

using test::GeneratingStream;

std::string rest(Stream& stream) {
    std::string text;
    EXPECT_TRUE(readAll(stream, text));
    return text;
}

std::string written(const HttpHeaders& head) {
    StringStream out;
    EXPECT_TRUE(head.writeHead(out));
    return out.text();
}

TEST(ReadHead, ReadsRequestHeadsIntoOrderedCaseInsensitiveFields) {
    const struct {
        const char* name;
        const char* input;
        const char* method;
        const char* target;
        int minor;
        const char* output;  // writeHead of what was read
        const char* body;    // what the stream still holds
    } cases[] = {
        {"repeated header in another case",
         "GET http://h/ HTTP/1.1\r\nAccept: a\r\nHost: h\r\naccept: b\r\n\r\nBODY", "GET",
         "http://h/", 1, "GET http://h/ HTTP/1.1\r\nAccept: a\r\nAccept: b\r\nHost: h\r\n\r\n",
         "BODY"},
        {"bare LF line ends", "POST /f HTTP/1.0\nA:1\nB:  2 \n\nx", "POST", "/f", 0,
         "POST /f HTTP/1.0\r\nA: 1\r\nB: 2\r\n\r\n", "x"},
        {"folded lines are unfolded, stray lines dropped",
         "GET / HTTP/1.1\r\n\tlost: 1\r\nX-Long: one\r\n\ttwo \r\n  three\r\nnoise\r\n"
         "E:\r\n more\r\n\r\n",
         "GET", "/", 1, "GET / HTTP/1.1\r\nX-Long: one two three\r\nE: more\r\n\r\n", ""},
        {"empty values and colons in values", "GET / HTTP/1.1\r\nE:\r\nT: a:b: c\r\n\r\n", "GET",
         "/", 1, "GET / HTTP/1.1\r\nE: \r\nT: a:b: c\r\n\r\n", ""},
        {"stream ends before the empty line", "GET / HTTP/1.1\r\nA: 1\r\nB: 2", "GET", "/", 1,
         "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\n\r\n", ""},
        {"no version is HTTP/0.9-like", "GET /x\r\n\r\n", "", "", 0, "  HTTP/0.0\r\n\r\n",
         "GET /x\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StringStream source(c.input);
        BufferedStream buffered(source);
        HttpRequest request;
        ASSERT_EQ(request.readHead(buffered), HeadStatus::kOk);
        EXPECT_EQ(request.method(), c.method);
        EXPECT_EQ(request.urlString(), c.target);
        EXPECT_EQ(request.minorVersion(), c.minor);
        EXPECT_EQ(written(request), c.output);
        EXPECT_EQ(rest(buffered), c.body);
    }
}

TEST(ReadHead, GivesAnHttp09ResponseBackAsBody) {
    const char* inputs[] = {"<html>hello\r\nmore", "<html>\nmore", "<html>\rmore", "one line only"};
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        StringStream source(input);
        BufferedStream buffered(source);
        HttpResponse response;
        ASSERT_EQ(response.readHead(buffered), HeadStatus::kOk);
        EXPECT_EQ(response.majorVersion(), 0);
        EXPECT_EQ(response.minorVersion(), 9);
        EXPECT_EQ(response.status(), 200);
        EXPECT_EQ(response.fieldCount(), 0);
        EXPECT_EQ(rest(buffered), input);
    }
}

TEST(ReadHead, ReadsAStatusLineAndItsHeaders) {
    StringStream source("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nabc");
    BufferedStream buffered(source);
    HttpResponse response;
    ASSERT_EQ(response.readHead(buffered), HeadStatus::kOk);
    EXPECT_EQ(response.status(), 404);
    EXPECT_EQ(response.reason(), "Not Found");
    EXPECT_EQ(response.contentLength(-1), 3);
    EXPECT_EQ(written(response), "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\n");
}

TEST(ReadHead, TellsAnEmptyStreamAndAFailingStreamApart) {
    StringStream empty;
    HttpRequest request;
    EXPECT_EQ(request.readHead(empty), HeadStatus::kNoHead);

    GeneratingStream failingAtOnce("", "x", 0, 104);
    EXPECT_EQ(request.readHead(failingAtOnce), HeadStatus::kStreamError);
    GeneratingStream failingInHead("GET / HTTP/1.1\r\nA: 1\r\n", "x", 22, 104);
    EXPECT_EQ(request.readHead(failingInHead), HeadStatus::kStreamError);
}

TEST(ReadHead, RefusesHeadsBeyondTheLineAndSizeBounds) {
    std::string atLimit = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < kMaxHeaderLines; ++i) atLimit += "H" + std::to_string(i) + ": v\r\n";
    const struct {
        const char* name;
        std::string input;
        HeadStatus status;
    } cases[] = {
        {"as many header lines as allowed", atLimit + "\r\n", HeadStatus::kOk},
        {"one header line too many", atLimit + "X: 1\r\n\r\n", HeadStatus::kMalformed},
        {"a head over the size bound",
         "GET / HTTP/1.1\r\nA: " + std::string(kMaxHeadBytes / 2, 'a') +
             "\r\nB: " + std::string(kMaxHeadBytes / 2, 'b') + "\r\n\r\n",
         HeadStatus::kMalformed},
        {"a start line over the size bound",
         "GET /" + std::string(kMaxHeadBytes, 'p') + " HTTP/1.1\r\n\r\n",
         HeadStatus::kStartLineTooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StringStream source(c.input);
        BufferedStream buffered(source);
        HttpRequest request;
        EXPECT_EQ(request.readHead(buffered), c.status);
    }
}

TEST(ReadHead, StopsEarlyOnAnEndlessLine) {
    const std::int64_t kHuge = 64 * 1024 * 1024;
    const struct {
        const char* name;
        const char* prefix;
        HeadStatus status;
    } cases[] = {{"endless start line", "GET /", HeadStatus::kStartLineTooLong},
                 {"endless header line", "GET / HTTP/1.1\r\nCookie: ", HeadStatus::kMalformed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GeneratingStream source(c.prefix, "abcdefgh", kHuge);
        BufferedStream buffered(source);
        HttpRequest request;
        EXPECT_EQ(request.readHead(buffered), c.status);
        EXPECT_LE(source.produced(),
                  static_cast<std::int64_t>(kMaxHeadBytes) + BufferedStream::kDefaultCapacity);
    }
    GeneratingStream endlessHeaders("GET / HTTP/1.1\r\n", "A: 1\r\n", kHuge);
    BufferedStream buffered(endlessHeaders);
    HttpRequest request;
    EXPECT_EQ(request.readHead(buffered), HeadStatus::kMalformed);
    EXPECT_LE(endlessHeaders.produced(), static_cast<std::int64_t>(kMaxHeadBytes));
}

// Forms that a server or a client behind the proxy could read otherwise than the proxy
// does: a head that carries one is refused whole, never passed on.
TEST(ReadHead, RefusesRequestHeadsThatAServerCouldReadDifferently) {
    const struct {
        const char* name;
        std::string head;
    } cases[] = {
        {"two Transfer-Encoding headers",
         "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"},
        {"an empty Transfer-Encoding", "Transfer-Encoding:\r\n"},
        {"chunked not the last coding", "Transfer-Encoding: chunked, gzip\r\n"},
        {"a coding the proxy cannot frame", "Transfer-Encoding: gzip, chunked\r\n"},
        {"a blank before the colon", "Transfer-Encoding : chunked\r\n"},
        {"a tab before the colon", "Host\t: other\r\n"},
        {"an empty name", ": x\r\n"},
        {"two Host headers", "Host: other.example\r\n"},
        {"a NUL in a value", std::string("X-A: a\0b\r\n", 10)},
        {"a control byte in a value",
         "X-A: a\x01"
         "b\r\n"},
        {"a NUL in a name", std::string("X\0A: v\r\n", 8)},
        {"a bare CR in a value", "X-A: a\rCookie: injected=1\r\n"},
        {"a length that is no number", "Content-Length: 1x\r\n"},
        {"two differing lengths", "Content-Length: 4\r\nContent-Length: 5\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StringStream source("POST http://h/ HTTP/1.1\r\nHost: h\r\n" + c.head + "\r\nbody");
        BufferedStream buffered(source);
        HttpRequest request;
        EXPECT_EQ(request.readHead(buffered), HeadStatus::kInvalid) << written(request);
    }
    const char* lines[] = {"GE\x01T / HTTP/1.1", "GET /a\x7f HTTP/1.1", "GET /a\tb HTTP/1.1",
                           "GET /a\rb HTTP/1.1"};
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        StringStream source(std::string(line) + "\r\nHost: h\r\n\r\n");
        BufferedStream buffered(source);
        HttpRequest request;
        EXPECT_EQ(request.readHead(buffered), HeadStatus::kInvalid) << written(request);
    }
    // What stays acceptable: one chunked coding in any letter case, one Host, a tab inside
    // a value, bytes above 0x7F.
    StringStream source(
        "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding:  Chunked \r\nX-T: a\tb\xe9\r\n\r\n");
    BufferedStream buffered(source);
    HttpRequest request;
    EXPECT_EQ(request.readHead(buffered), HeadStatus::kOk);
}

TEST(ReadHead, RefusesResponseHeadsThatAClientCouldReadDifferently) {
    const struct {
        const char* name;
        std::string head;
    } cases[] = {
        {"a bare CR in a value", "HTTP/1.1 200 OK\r\nX-A: a\rSet-Cookie: injected=1\r\n"},
        {"a NUL in a value", std::string("HTTP/1.1 200 OK\r\nX-A: a\0b\r\n", 27)},
        {"a blank before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 2\r\n"},
        {"a bare CR in the reason", "HTTP/1.1 200 OK\rSet-Cookie: injected=1\r\n"},
        {"a status beyond three digits", "HTTP/1.1 99999999999 Big\r\n"},
        {"a negative status", "HTTP/1.1 -200 OK\r\n"},
        {"a status below 100", "HTTP/1.1 099 Low\r\n"},
        {"a status of one digit", "HTTP/1.1 2 OK\r\n"},
        {"no status", "HTTP/1.1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StringStream source(c.head + "\r\nok");
        BufferedStream buffered(source);
        HttpResponse response;
        EXPECT_EQ(response.readHead(buffered), HeadStatus::kInvalid) << written(response);
    }
    const char* accepted[] = {"HTTP/1.1 100 Continue", "HTTP/1.1 999 Odd", "HTTP/1.0 204"};
    for (const char* line : accepted) {
        SCOPED_TRACE(line);
        StringStream source(std::string(line) +
                            "\r\nX-A: a\x01"
                            "b\r\n\r\n");
        BufferedStream buffered(source);
        HttpResponse response;
        EXPECT_EQ(response.readHead(buffered), HeadStatus::kOk);
    }
}

TEST(ReadHead, UnfoldsFoldedResponseLines) {
    StringStream source("HTTP/1.1 200 OK\r\nX-A: one\r\n two\r\n\tthree\r\n  X-Hidden: 1\r\n\r\n");
    BufferedStream buffered(source);
    HttpResponse response;
    ASSERT_EQ(response.readHead(buffered), HeadStatus::kOk);
    EXPECT_EQ(written(response), "HTTP/1.1 200 OK\r\nX-A: one two three X-Hidden: 1\r\n\r\n");
}

TEST(ReadLimitedLine, ReadsThroughABufferAsItReadsByteByByte) {
    // Over a buffer, a line is taken in pieces; lines, counts and the bytes left must be
    // those of the reading one byte at a time, wherever the buffer's refills fall.
    const struct {
        const char* name;
        std::string input;
        std::size_t limit;
    } cases[] = {
        {"lines ended three ways", "first\r\nsecond\nthird\rfourth", 100},
        {"a CR then a line", "a\rb\r\n", 100},
        {"a CR at the end", "line\r", 100},
        {"empty lines", "\r\n\n\r\r\nx", 100},
        {"exactly at the limit", "12345\r\n", 5},
        {"one over the limit", "123456\r\n", 5},
        {"long lines across refills",
         std::string(70, 'x') + "\r\n" + std::string(33, 'y') + "\n" + std::string(40, 'z'), 50},
        {"a line longer than the limit across refills", std::string(100, 'q') + "\n", 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StringStream plain(c.input);
        StringStream source(c.input);
        BufferedStream buffered(source, BufferedStream::kMinCapacity);
        for (int line = 0; line < 10; ++line) {
            SCOPED_TRACE(line);
            std::string expected, got;
            std::size_t expectedCount = 0, gotCount = 0;
            LineStatus status = readLimitedLine(plain, expected, c.limit, expectedCount);
            EXPECT_EQ(readLimitedLine(buffered, got, c.limit, gotCount), status);
            EXPECT_EQ(got, expected);
            EXPECT_EQ(gotCount, expectedCount);
            if (status != LineStatus::kLine) break;
        }
    }
}

TEST(WriteHead, ReportsADestinationThatRefusesBytes) {
    class Refusing : public Stream {
    public:
        int write(const char*, int) override { return 0; }
    } refusing;
    HttpResponse response;
    response.add("A", "1");
    EXPECT_FALSE(response.writeHead(refusing));
}

}  // namespace
}  // namespace zelk
