#pragma once
// In-memory HTTP/1.x message heads. The request handler reads every client request and
// every server response into these, filters inspect and change them, and the same objects
// are written out again. A head belongs to the handler thread that read it.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/url.h"
#include "runtime/stream.h"

namespace zelk {

// Limits on what one head may take: a peer that never ends a line or sends endless
// header lines must not make the proxy allocate without bound.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr int kMaxHeaderLines = 256;

// One header name with all its values, in the order they were added.
struct HeaderField {
    std::string key;   // the name in lower case
    std::string name;  // the name as first given; written out this way
    std::vector<std::string> values;
};

enum class HeadStatus {
    kOk,
    kNoHead,       // the stream ended before the first line
    kStreamError,  // the stream reported an error (see its error())
    kMalformed,    // the header section broke the size limits
    // The first line alone broke them (a request line: the target is too long).
    kStartLineTooLong,
    // The head carries a form that a peer on the other side could read otherwise than the
    // proxy does (see readHead); it is refused whole, never passed on.
    kInvalid,
};

enum class LengthState { kAbsent, kValid, kInvalid };

// The body length a message declares. Invalid covers anything but plain decimal digits
// and several differing values; such a request is answered with 400.
struct DeclaredLength {
    LengthState state = LengthState::kAbsent;
    std::int64_t value = 0;
};

// The header list and version common to requests and responses. Names compare without
// regard to letter case; the list keeps the order in which each name first appeared.
class HttpHeaders {
public:
    static constexpr int kBuckets = 23;

    HttpHeaders() = default;
    HttpHeaders(const HttpHeaders& other) { copyFrom(other); }
    HttpHeaders& operator=(const HttpHeaders& other);
    virtual ~HttpHeaders() = default;

    virtual std::string startLine() const { return {}; }
    virtual void parseStartLine(std::string_view line) { (void)line; }

    int majorVersion() const { return major_; }
    int minorVersion() const { return minor_; }
    void setVersion(int major, int minor) {
        major_ = major;
        minor_ = minor;
    }
    // "HTTP/major.minor".
    std::string versionText() const;

    // The first value, or fallback when the header is absent or has no values.
    std::string get(std::string_view name, std::string_view fallback = {}) const;
    // The same without a copy (empty when absent); valid until the header changes.
    std::string_view firstValue(std::string_view name) const;
    // All values of the header, or nullptr when it is absent.
    const std::vector<std::string>* values(std::string_view name) const;
    bool has(std::string_view name) const { return findRecord(name) != nullptr; }
    void add(std::string_view name, std::string_view value);
    void set(std::string_view name, std::string_view value);
    void remove(std::string_view name);
    void clear();

    int fieldCount() const { return static_cast<int>(records_.size()); }
    const HeaderField& field(int index) const { return *records_[static_cast<std::size_t>(index)]; }

    // Whether the first value (empty when absent) begins with token, letter case ignored.
    bool valueStartsWith(std::string_view name, std::string_view token) const;
    // Content-Length as declared, telling absent apart from invalid.
    DeclaredLength declaredLength() const;
    // The declared length when it is valid, else fallback.
    std::int64_t contentLength(std::int64_t fallback) const;
    bool isKeepAlive() const;

    // Reads a start line and header lines up to the empty line. An HTTP/0.9 response (a
    // first line without "HTTP/") is given back to the stream as body bytes.
    //
    // Only LF ends a line (a CR right before it is dropped): a lone CR is a byte of the
    // line, which a peer behind the proxy may well read as a line end, so it is refused
    // with the other forms that peers read differently: a name that is empty or holds a
    // blank, a tab or a control byte (a blank before the colon among them), and a NUL or
    // CR in a value, in any head; the further rules of each kind of head are in
    // acceptable. A folded line (one that begins with a blank or a tab) continues the
    // value before it, joined with one blank; before the first header it is dropped.
    [[nodiscard]] HeadStatus readHead(Stream& stream);
    // True when every line was written whole.
    [[nodiscard]] bool writeHead(Stream& stream) const;

    // The hash bucket of a header name; the chain of a bucket lists its keys newest
    // first. Exposed so that the layout can be checked.
    static int bucketOf(std::string_view name);
    std::vector<std::string> bucketKeys(int bucket) const;

protected:
    // Whether a head read whole may be passed on, by the rules of its kind beyond those
    // that readHead applies to every head. Not asked of a head that readHead gave back as
    // body bytes (HTTP/0.9).
    virtual bool acceptable() const { return true; }

    int major_ = 1;
    int minor_ = 0;

private:
    struct Record : HeaderField {
        Record* next = nullptr;  // the next record of the same bucket
    };

    Record* findRecord(std::string_view name) const;
    Record& obtain(std::string_view name);
    void copyFrom(const HttpHeaders& other);

    std::vector<std::unique_ptr<Record>> records_;  // in order of first appearance
    std::array<Record*, kBuckets> buckets_{};
    // Records let go by clear and remove, kept with the room their strings have, so that
    // the heads read one after the other on a connection take no new ones. Never more
    // than the most records one head has held.
    std::vector<std::unique_ptr<Record>> spare_;
};

class HttpRequest : public HttpHeaders {
public:
    std::string startLine() const override;
    void parseStartLine(std::string_view line) override;

    const std::string& method() const { return method_; }
    void setMethod(std::string_view method) { method_ = method; }
    // The request target exactly as it stood on the request line (or as last set).
    const std::string& urlString() const { return urlString_; }
    const Url& url() const { return url_; }
    // Stores the url and makes the request target its text form.
    void setUrl(const Url& url);
    void setUrl(Url&& url);
    // Takes user information ("user:password@") out of an absolute target's authority,
    // so that no server, log or page is shown it. True when there was some.
    bool removeUserInfo();

protected:
    // A control byte in the method, the target or a value (a tab in a value aside);
    // several Host headers; a Transfer-Encoding other than one "chunked" (the one body
    // framing besides a length that the proxy reads); a Content-Length that names no one
    // length: each leaves the request open to another reading by the server.
    bool acceptable() const override;

private:
    std::string method_;
    std::string urlString_;
    Url url_;
};

class HttpResponse : public HttpHeaders {
public:
    std::string startLine() const override;
    void parseStartLine(std::string_view line) override;

    int status() const { return status_; }
    const std::string& reason() const { return reason_; }
    void setStatus(int status) { status_ = status; }
    void setReason(std::string_view reason) { reason_ = reason; }
    // Whether a body follows this response to that request.
    bool hasBody(const HttpRequest& request) const;

protected:
    // A status of three digits from 100 on, and a reason without control bytes (a tab
    // aside): the client reads the status line the proxy writes from these.
    bool acceptable() const override;

private:
    int status_ = 200;
    std::string reason_;
    bool statusValid_ = true;  // the status of the last start line parsed was three digits
};

// Removes the headers that the "Connection" header names: they are options of the one
// connection the head came on. Those that say where the message goes and where its body
// ends (Host, Content-Length, Transfer-Encoding) stay, as the proxy has read the message
// by them and passes it on framed alike; "Connection" itself is left to the caller.
void removeConnectionOptions(HttpHeaders& head);

// The phrase of a status code, or that of its hundred, or empty.
std::string reasonPhrase(int status);

enum class LineStatus { kLine, kEnd, kTooLong };

// readLine with a bound: a line longer than limit bytes stops the read with kTooLong
// before more than limit bytes are held. consumed counts the bytes taken from the
// stream, line end included.
LineStatus readLimitedLine(Stream& stream, std::string& line, std::size_t limit,
                           std::size_t& consumed);

}  // namespace zelk
