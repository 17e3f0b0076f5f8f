#include "http/message_body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/buffered_stream.h"
#include "runtime/string_stream.h"
#include "support/runtime/compression.h"
#include "support/runtime/generating_stream.h"

namespace zelk {
namespace {

using test::GeneratingStream;
using test::zlibCompress;

std::string chunked(const std::string& body, std::size_t piece) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); i += piece) {
        std::string part = body.substr(i, piece);
        char size[32];
        std::snprintf(size, sizeof size, "%zx", part.size());
        out += std::string(size) + "\r\n" + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

std::string readBody(Stream& body) {
    std::string text;
    readAll(body, text);
    return text;
}

HttpResponse responseOf(const char* head) {
    StringStream source(head);
    BufferedStream buffered(source);
    HttpResponse response;
    EXPECT_EQ(response.readHead(buffered), HeadStatus::kOk);
    return response;
}

HttpRequest requestOf(const char* method) {
    HttpRequest request;
    request.parseStartLine(std::string(method) + " http://h/ HTTP/1.1");
    return request;
}

TEST(ChunkedReader, IgnoresExtensionsAndDropsTrailers) {
    std::string data(26, 'z');
    StringStream source(
        "1a;name=value\r\n" + data +
        "\r\n  5\r\nhello\r\nA;x\r\n0123456789\r\n0\r\nExpires: never\r\nX: y\r\n\r\nNEXT");
    BufferedStream buffered(source);
    ChunkedReader reader(buffered);
    EXPECT_EQ(readBody(reader), data + "hello0123456789");
    EXPECT_TRUE(reader.ended());
    EXPECT_EQ(reader.error(), 0);
    EXPECT_EQ(readBody(buffered), "NEXT");
}

TEST(ChunkedReader, ReadsInAnyPieceSize) {
    std::string body;
    for (int i = 0; i < 3000; ++i) body.push_back(static_cast<char>('a' + i % 26));
    for (int size : {1, 7, 4096}) {
        SCOPED_TRACE(size);
        StringStream source(chunked(body, 300));
        BufferedStream buffered(source);
        ChunkedReader reader(buffered);
        std::string out;
        char block[4096];
        for (int n; (n = reader.read(block, size)) > 0;)
            out.append(block, static_cast<std::size_t>(n));
        EXPECT_EQ(out, body);
    }
}

TEST(ChunkedReader, DeliversWhatArrivedAndReportsABodyThatEndsBeforeItsLastChunk) {
    const struct {
        const char* name;
        const char* text;
        const char* body;
    } cases[] = {
        {"inside a chunk", "10\r\nonly-this", "only-this"},
        {"after a chunk", "3\r\nabc\r\n", "abc"},
        {"before any chunk", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StringStream source(c.text);
        BufferedStream buffered(source);
        ChunkedReader reader(buffered);
        EXPECT_EQ(readBody(reader), c.body);
        EXPECT_EQ(reader.error(), kTruncatedBody);
        EXPECT_EQ(reader.errorText(reader.error()), "Body ended early");
    }
}

TEST(ChunkedReader, FailsOnFramingBeyondItsBounds) {
    const std::int64_t kHuge = 32 * 1024 * 1024;
    std::string manyTrailers = "3\r\nabc\r\n0\r\n";
    for (int i = 0; i <= kMaxHeaderLines; ++i) manyTrailers += "T: 1\r\n";
    const struct {
        const char* name;
        std::string prefix;
        std::string pattern;
        std::int64_t total;
        std::string body;
    } cases[] = {
        {"endless size line", "3;", "e", kHuge, ""},
        {"endless line after the data", "3\r\nabc", "junk", kHuge, "abc"},
        {"size beyond any body", "1000000000000000000\r\n", "x", 200, ""},
        {"endless trailers", "3\r\nabc\r\n0\r\n", "T: 1\r\n", kHuge, "abc"},
        {"too many trailers", manyTrailers, "\r\n",
         static_cast<std::int64_t>(manyTrailers.size()) + 2, "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GeneratingStream source(c.prefix, c.pattern, c.total);
        BufferedStream buffered(source);
        ChunkedReader reader(buffered);
        EXPECT_EQ(readBody(reader), c.body);
        EXPECT_EQ(reader.error(), kMalformedChunkedBody);
        EXPECT_EQ(reader.errorText(reader.error()), "Malformed chunked body");
        EXPECT_LE(source.produced(),
                  static_cast<std::int64_t>(kMaxHeadBytes) + 2 * BufferedStream::kDefaultCapacity);
    }
}

TEST(LengthReader, StopsAtTheLengthOrReadsToTheEnd) {
    StringStream source("0123456789");
    LengthReader five(source, 5);
    EXPECT_EQ(readBody(five), "01234");
    EXPECT_EQ(five.remaining(), 0);
    LengthReader untilClose(source, kUntilClose);
    EXPECT_EQ(readBody(untilClose), "56789");
    EXPECT_EQ(untilClose.remaining(), kUntilClose);
}

TEST(LengthReader, ReportsABodyShorterThanItsLength) {
    StringStream source("0123");
    LengthReader reader(source, 10);
    EXPECT_EQ(readBody(reader), "0123");
    EXPECT_EQ(reader.remaining(), 6);
    EXPECT_EQ(reader.error(), kTruncatedBody);
    EXPECT_EQ(reader.errorText(reader.error()), "Body ended early");

    // Through the whole response stack, gzip decoder included.
    HttpRequest request;
    HttpResponse response;
    StringStream head("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 500\r\n\r\n");
    ASSERT_EQ(response.readHead(head), HeadStatus::kOk);
    StringStream cut(std::string("\x1f\x8b\x08\x00", 4));
    std::unique_ptr<Stream> body = responseBodyReader(response, request, cut);
    readBody(*body);
    EXPECT_EQ(body->error(), kTruncatedBody);
}

TEST(FramingReaders, GiveBackOneByteWithoutLosingItFromTheCount) {
    StringStream lengthSource("abcdeXYZ");
    StringStream chunkSource("2\r\nab\r\n3\r\ncde\r\n0\r\n\r\nXYZ");
    BufferedStream chunkBuffered(chunkSource);
    LengthReader length(lengthSource, 5);
    ChunkedReader chunks(chunkBuffered);
    for (Stream* reader : {static_cast<Stream*>(&length), static_cast<Stream*>(&chunks)}) {
        char c = 0;
        ASSERT_EQ(reader->read(&c, 1), 1);
        ASSERT_TRUE(reader->unget());
        EXPECT_FALSE(reader->unget());
        EXPECT_EQ(readBody(*reader), "abcde");
    }
}

TEST(RequestBodyReader, ChoosesTheFramingFromTheHead) {
    const struct {
        const char* name;
        const char* headers;
        const char* input;
        const char* body;
    } cases[] = {
        {"no framing headers", "", "left over", ""},
        {"content length", "Content-Length: 4\r\n", "abcdef", "abcd"},
        {"chunked wins over length", "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n",
         "3\r\nabc\r\n0\r\n\r\n", "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StringStream headSource(std::string("POST / HTTP/1.1\r\n") + c.headers + "\r\n");
        HttpRequest request;
        ASSERT_EQ(request.readHead(headSource), HeadStatus::kOk);
        StringStream source(c.input);
        auto body = requestBodyReader(request, source);
        EXPECT_EQ(readBody(*body), c.body);
    }
    // readHead refuses a length that is no number; a head that carries one all the same
    // has an empty body.
    HttpRequest request;
    request.parseStartLine("POST / HTTP/1.1");
    request.add("Content-Length", "4x");
    StringStream source("abcdef");
    auto body = requestBodyReader(request, source);
    EXPECT_EQ(readBody(*body), "");
}

TEST(ResponseBodyReader, DefaultsTheFramingByStatusAndConnection) {
    const struct {
        const char* name;
        const char* head;
        const char* method;
        const char* body;
    } cases[] = {
        {"keep-alive redirect without length or type is empty",
         "HTTP/1.1 302 Moved\r\nLocation: /x\r\n\r\n", "GET", ""},
        {"keep-alive 200 without length reads to the close", "HTTP/1.1 200 OK\r\n\r\n", "GET",
         "all of it"},
        {"a typed redirect reads to the close",
         "HTTP/1.1 302 Moved\r\nContent-Type: text/html\r\n\r\n", "GET", "all of it"},
        {"a closing redirect reads to the close", "HTTP/1.0 302 Moved\r\n\r\n", "GET", "all of it"},
        {"an empty length counts as absent", "HTTP/1.1 404 Not Found\r\nContent-Length:\r\n\r\n",
         "GET", ""},
        {"a length delimits", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", "GET", "all"},
        {"an invalid length reads to the close",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 3, 4\r\n\r\n", "GET", "all of it"},
        {"HEAD has no body", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", "HEAD", ""},
        {"304 has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 3\r\n\r\n", "GET", ""},
        {"204 has no body", "HTTP/1.0 204 No Content\r\n\r\n", "GET", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse response = responseOf(c.head);
        StringStream source("all of it");
        auto body = responseBodyReader(response, requestOf(c.method), source);
        EXPECT_EQ(readBody(*body), c.body);
    }
}

TEST(ResponseBodyReader, DecodesGzipAndDeflateBodies) {
    std::string page = "<html><body>" + std::string(5000, 'x') + "</body></html>";
    const struct {
        const char* name;
        const char* coding;
        int windowBits;
        bool chunkedFraming;
    } cases[] = {
        {"gzip by length", "gzip", 31, false},
        {"x-gzip chunked", "X-GZIP", 31, true},
        {"raw deflate", "deflate", -15, false},
        {"raw deflate chunked", "Deflate", -15, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = zlibCompress(page, c.windowBits);
        std::string head = std::string("HTTP/1.1 200 OK\r\nContent-Encoding: ") + c.coding + "\r\n";
        head += c.chunkedFraming ? "Transfer-Encoding: chunked\r\n\r\n"
                                 : "Content-Length: " + std::to_string(data.size()) + "\r\n\r\n";
        HttpResponse response = responseOf(head.c_str());
        StringStream source(c.chunkedFraming ? chunked(data, 100) + "NEXT" : data + "NEXT");
        BufferedStream buffered(source);
        auto body = responseBodyReader(response, requestOf("GET"), buffered);
        EXPECT_EQ(readBody(*body), page);
        EXPECT_EQ(body->error(), 0);
        EXPECT_EQ(readBody(buffered), "NEXT");
    }
}

TEST(ResponseBodyReader, PassesABodyThatOnlyClaimsToBeGzipByteForByte) {
    const struct {
        const char* name;
        const char* head;
        const char* input;
        const char* body;
    } cases[] = {
        {"counted", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 5\r\n\r\n",
         "plainNEXT", "plain"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
         "1\r\np\r\n4\r\nlain\r\n0\r\n\r\nNEXT", "plain"},
        {"one byte", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 1\r\n\r\n",
         "pNEXT", "p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse response = responseOf(c.head);
        StringStream source(c.input);
        BufferedStream buffered(source);
        auto body = responseBodyReader(response, requestOf("GET"), buffered);
        EXPECT_EQ(readBody(*body), c.body);
        EXPECT_EQ(readBody(buffered), "NEXT");
    }
}

TEST(ResponseBodyReader, StopsWithAZlibErrorOnDeflateDataWithAHeader) {
    std::string page(3000, 'q');
    std::string data = zlibCompress(page, 15);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: " +
                       std::to_string(data.size()) + "\r\n\r\n";
    HttpResponse response = responseOf(head.c_str());
    StringStream source(data);
    auto body = responseBodyReader(response, requestOf("GET"), source);
    std::string text = readBody(*body);
    EXPECT_LT(text.size(), page.size());
    EXPECT_LT(body->error(), 0);
    EXPECT_EQ(body->errorText(body->error()).rfind("Zlib: ", 0), 0u);
}

TEST(ChunkedWriter, WritesChunksOfAtLeastTheThresholdAndTheLastChunk) {
    StringStream out;
    {
        ChunkedWriter writer(out);
        std::string data(300, 'd');
        EXPECT_EQ(writer.write(data.data(), 300), 300);
    }
    EXPECT_EQ(out.text(), "12C\r\n" + std::string(300, 'd') + "\r\n0\r\n\r\n");

    StringStream small;
    {
        ChunkedWriter writer(small);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(writer.write("abc", 3), 3);
        EXPECT_TRUE(writer.flush());
        EXPECT_TRUE(writer.flush());
        EXPECT_EQ(small.text(), "1E\r\n" + std::string("abc") + "abcabcabcabcabcabcabcabcabc\r\n");
    }
    EXPECT_EQ(small.text(), "1E\r\nabcabcabcabcabcabcabcabcabcabc\r\n0\r\n\r\n");
}

TEST(ChunkedWriter, HandsEachChunkWithItsFramingToTheDestinationInOneWrite) {
    // Over a socket every write can be a system call and a packet of its own.
    class Recording : public Stream {
    public:
        int write(const char* data, int count) override {
            writes.emplace_back(data, static_cast<std::size_t>(count));
            return count;
        }
        std::vector<std::string> writes;
    } out;
    const std::string big(5000, 'b');
    {
        ChunkedWriter writer(out);
        EXPECT_EQ(writer.write(big.data(), 5000), 5000);
        EXPECT_EQ(writer.write("tail", 4), 4);
    }
    ASSERT_EQ(out.writes.size(), 2u);
    EXPECT_EQ(out.writes[0], "1388\r\n" + big + "\r\n");
    // The last data chunk and the last chunk travel together.
    EXPECT_EQ(out.writes[1], "4\r\ntail\r\n0\r\n\r\n");

    Recording empty;
    { ChunkedWriter writer(empty); }
    EXPECT_EQ(empty.writes, std::vector<std::string>{"0\r\n\r\n"});
}

TEST(ChunkedWriter, ReportsADestinationThatRefusesBytes) {
    class Refusing : public Stream {
    public:
        int write(const char*, int) override { return 0; }
    } refusing;
    ChunkedWriter writer(refusing);
    std::string data(300, 'd');
    EXPECT_EQ(writer.write(data.data(), 300), 0);
    EXPECT_EQ(writer.write("a", 1), 0);
    EXPECT_FALSE(writer.flush());
}

TEST(BodyWriter, ChunksOnlyWhenTheHeadSaysSoAndABodyFollows) {
    const struct {
        const char* name;
        const char* head;
        const char* method;
        const char* output;
    } cases[] = {
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n", "GET",
         "4\r\nbody\r\n0\r\n\r\n"},
        {"plain", "HTTP/1.1 200 OK\r\n\r\n", "GET", "body"},
        {"chunked head of a HEAD response", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n",
         "HEAD", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse response = responseOf(c.head);
        StringStream out;
        {
            auto writer = bodyWriter(response, requestOf(c.method), out);
            if (response.hasBody(requestOf(c.method))) {
                EXPECT_EQ(writer->write("body", 4), 4);
            }
            EXPECT_TRUE(writer->flush());
        }
        EXPECT_EQ(out.text(), c.output);
    }
}

TEST(ChooseClientFraming, KeepsTheServersLengthForAnUnchangedBodyOnly) {
    const struct {
        const char* name;
        const char* head;
        const char* method;
        bool unchanged;
        bool http11;
        ClientFraming framing;
    } cases[] = {
        {"length, unchanged", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "GET", true, true,
         ClientFraming::kLength},
        {"length, unchanged, HTTP/1.0 client", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n",
         "GET", true, false, ClientFraming::kLength},
        {"length, rewritten", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "GET", false, true,
         ClientFraming::kChunked},
        {"length, rewritten, HTTP/1.0 client", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n",
         "GET", false, false, ClientFraming::kToClose},
        {"length, decoded",
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Encoding: GZIP\r\n\r\n", "GET", true,
         true, ClientFraming::kChunked},
        {"length of another coding",
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Encoding: br\r\n\r\n", "GET", true, true,
         ClientFraming::kLength},
        {"length beside chunks",
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\n", "GET", true,
         true, ClientFraming::kChunked},
        {"invalid length", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n", "GET", true, true,
         ClientFraming::kChunked},
        {"until close", "HTTP/1.0 200 OK\r\n\r\n", "GET", true, false, ClientFraming::kToClose},
        {"HEAD with a length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "HEAD", true, true,
         ClientFraming::kLength},
        {"decoded HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Encoding: gzip\r\n\r\n",
         "HEAD", true, true, ClientFraming::kNoBody},
        {"304 without a length", "HTTP/1.1 304 Not Modified\r\n\r\n", "GET", true, false,
         ClientFraming::kNoBody},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            chooseClientFraming(responseOf(c.head), requestOf(c.method), c.unchanged, c.http11),
            c.framing);
    }
}

TEST(PrepareClientResponseHead, ReframesForTheClientConnection) {
    const struct {
        const char* name;
        const char* head;
        ClientFraming framing;
        bool stayOpen;
        const char* output;
    } cases[] = {
        {"kept client gets chunks",
         "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 10\r\nContent-Encoding: "
         "gzip\r\n"
         "Keep-Alive: timeout=5\r\n\r\n",
         ClientFraming::kChunked, true,
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: "
         "Keep-Alive\r\nTransfer-Encoding: Chunked\r\n\r\n"},
        {"closing client gets chunks too", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n",
         ClientFraming::kChunked, false,
         "HTTP/1.1 200 OK\r\nConnection: Close\r\nTransfer-Encoding: Chunked\r\n\r\n"},
        {"the server's length, kept client",
         "HTTP/1.0 200 OK\r\nContent-Length: 10\r\nKeep-Alive: timeout=5\r\n\r\n",
         ClientFraming::kLength, true,
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: Keep-Alive\r\n\r\n"},
        {"the server's length, closing client",
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: keep-alive\r\n\r\n",
         ClientFraming::kLength, false,
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: Close\r\n\r\n"},
        {"decoded HEAD with a length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n",
         ClientFraming::kNoBody, true,
         "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nTransfer-Encoding: Chunked\r\n\r\n"},
        {"304 without a length keeps its framing",
         "HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n", ClientFraming::kNoBody, true,
         "HTTP/1.1 304 Not Modified\r\nConnection: Keep-Alive\r\n\r\n"},
        {"until close",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: br\r\n\r\n",
         ClientFraming::kToClose, false,
         "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\nConnection: Close\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse response = responseOf(c.head);
        prepareClientResponseHead(response, c.framing, c.stayOpen);
        StringStream out;
        ASSERT_TRUE(response.writeHead(out));
        EXPECT_EQ(out.text(), c.output);
    }
}

TEST(DrainStream, ReadsToTheEndAndReportsTheError) {
    GeneratingStream clean("", "x", 10000);
    EXPECT_TRUE(drainStream(clean));
    EXPECT_EQ(clean.produced(), 10000);
    GeneratingStream failing("", "x", 10, 104);
    EXPECT_FALSE(drainStream(failing));
}

}  // namespace
}  // namespace zelk
