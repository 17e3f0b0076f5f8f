#include "http/http_message.h"

#include "runtime/buffered_stream.h"
#include "runtime/text.h"

namespace zelk {

namespace {

// Accumulates decimal digits without overflowing on hostile input; versions and status
// codes of real messages are far below the cap.
void addDigit(int& number, char c) {
    if (number < 100000000) number = number * 10 + (c - '0');
}

bool parsePlainDecimal(std::string_view text, std::int64_t& value) {
    // 18 digits always fit in 64 bits; longer lengths do not occur in real bodies.
    if (text.empty() || text.size() > 18) return false;
    std::int64_t v = 0;
    for (char c : text) {
        if (!isDigit(c)) return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

// A control byte: below 0x20, or DEL.
constexpr bool isControl(char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
}

bool hasControl(std::string_view text, bool tabAllowed) {
    for (char c : text)
        if (isControl(c) && !(tabAllowed && c == '\t')) return true;
    return false;
}

// The name of a header line as readHead admits it: a blank, a tab or a control byte in
// it would let a peer see another name, or none.
bool acceptableName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (c == ' ' || isControl(c)) return false;
    return true;
}

// The bytes of a line that buffered holds already, up to the next CR or LF and until line
// has limit bytes: appended to line and taken from the buffer in one piece rather than
// one read each. Their count; 0 without a buffer.
std::size_t takeBufferedRun(BufferedStream* buffered, std::string& line, std::size_t limit) {
    if (buffered == nullptr || line.size() >= limit) return 0;
    std::string_view ahead = buffered->peekReadAhead();
    std::size_t room = std::min(ahead.size(), limit - line.size());
    std::size_t run = 0;
    while (run < room && ahead[run] != '\r' && ahead[run] != '\n') ++run;
    line.append(ahead.data(), run);
    buffered->consume(static_cast<int>(run));
    return run;
}

// readLimitedLine for heads: only LF ends a line, and a CR right before it is dropped. A
// lone CR stays in the line.
LineStatus readHeadLine(Stream& stream, std::string& line, std::size_t limit,
                        std::size_t& consumed) {
    line.clear();
    consumed = 0;
    // Heads are read through a buffer: the ordinary bytes of a line that it holds already
    // are taken in one piece rather than one call each, up to the limit as one by one.
    auto* buffered = dynamic_cast<BufferedStream*>(&stream);
    char c;
    while (stream.read(&c, 1) == 1) {
        ++consumed;
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return LineStatus::kLine;
        }
        // One byte over the limit may be the CR of the line end.
        if (line.size() > limit || (line.size() == limit && c != '\r')) return LineStatus::kTooLong;
        line.push_back(c);
        consumed += takeBufferedRun(buffered, line, limit);
    }
    if (consumed == 0 || stream.error() != 0) return LineStatus::kEnd;
    return LineStatus::kLine;
}

}  // namespace

LineStatus readLimitedLine(Stream& stream, std::string& line, std::size_t limit,
                           std::size_t& consumed) {
    line.clear();
    consumed = 0;
    // Heads are read through a buffer: the bytes of a line that it holds already are
    // taken in one piece rather than one call each.
    auto* buffered = dynamic_cast<BufferedStream*>(&stream);
    char c;
    if (stream.read(&c, 1) != 1) return LineStatus::kEnd;
    consumed = 1;
    for (;;) {
        if (c == '\n') return LineStatus::kLine;
        if (c == '\r') {
            if (stream.read(&c, 1) == 1) {
                if (c == '\n' || !stream.unget()) ++consumed;
            }
            return LineStatus::kLine;
        }
        if (line.size() >= limit) return LineStatus::kTooLong;
        line.push_back(c);
        consumed += takeBufferedRun(buffered, line, limit);
        if (stream.read(&c, 1) != 1)
            return stream.error() == 0 ? LineStatus::kLine : LineStatus::kEnd;
        ++consumed;
    }
}

// ---- HttpHeaders

HttpHeaders& HttpHeaders::operator=(const HttpHeaders& other) {
    if (this != &other) {
        clear();
        copyFrom(other);
    }
    return *this;
}

void HttpHeaders::copyFrom(const HttpHeaders& other) {
    major_ = other.major_;
    minor_ = other.minor_;
    for (const auto& r : other.records_) {
        Record& mine = obtain(r->name);
        mine.values = r->values;
    }
}

int HttpHeaders::bucketOf(std::string_view name) {
    std::uint32_t h = 0;
    for (char c : name) {
        auto b = static_cast<signed char>(toLowerChar(c));
        h = h * 5 + static_cast<std::uint32_t>(static_cast<std::int32_t>(b));
    }
    return static_cast<int>(h % kBuckets);
}

std::vector<std::string> HttpHeaders::bucketKeys(int bucket) const {
    std::vector<std::string> keys;
    if (bucket < 0 || bucket >= kBuckets) return keys;
    for (Record* r = buckets_[static_cast<std::size_t>(bucket)]; r; r = r->next)
        keys.push_back(r->key);
    return keys;
}

HttpHeaders::Record* HttpHeaders::findRecord(std::string_view name) const {
    for (Record* r = buckets_[static_cast<std::size_t>(bucketOf(name))]; r; r = r->next)
        if (equalsNoCase(r->key, name)) return r;
    return nullptr;
}

HttpHeaders::Record& HttpHeaders::obtain(std::string_view name) {
    if (Record* r = findRecord(name)) return *r;
    std::unique_ptr<Record> record;
    if (spare_.empty()) {
        record = std::make_unique<Record>();
    } else {
        record = std::move(spare_.back());
        spare_.pop_back();
    }
    record->key.assign(name);
    for (char& c : record->key) c = toLowerChar(c);
    record->name.assign(name);
    Record*& head = buckets_[static_cast<std::size_t>(bucketOf(name))];
    record->next = head;
    head = record.get();
    records_.push_back(std::move(record));
    return *records_.back();
}

std::string HttpHeaders::versionText() const {
    return "HTTP/" + std::to_string(major_) + "." + std::to_string(minor_);
}

std::string HttpHeaders::get(std::string_view name, std::string_view fallback) const {
    const Record* r = findRecord(name);
    if (!r || r->values.empty()) return std::string(fallback);
    return r->values.front();
}

std::string_view HttpHeaders::firstValue(std::string_view name) const {
    const Record* r = findRecord(name);
    if (!r || r->values.empty()) return {};
    return r->values.front();
}

const std::vector<std::string>* HttpHeaders::values(std::string_view name) const {
    const Record* r = findRecord(name);
    return r ? &r->values : nullptr;
}

void HttpHeaders::add(std::string_view name, std::string_view value) {
    obtain(name).values.emplace_back(value);
}

void HttpHeaders::set(std::string_view name, std::string_view value) {
    Record& r = obtain(name);
    r.values.assign(1, std::string(value));
}

void HttpHeaders::remove(std::string_view name) {
    Record* r = findRecord(name);
    if (!r) return;
    for (Record** link = &buckets_[static_cast<std::size_t>(bucketOf(name))]; *link;
         link = &(*link)->next) {
        if (*link == r) {
            *link = r->next;
            break;
        }
    }
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        if (it->get() == r) {
            r->values.clear();
            r->next = nullptr;
            spare_.push_back(std::move(*it));
            records_.erase(it);
            break;
        }
    }
}

void HttpHeaders::clear() {
    for (auto& record : records_) {
        record->values.clear();
        record->next = nullptr;
        spare_.push_back(std::move(record));
    }
    records_.clear();
    buckets_.fill(nullptr);
}

bool HttpHeaders::valueStartsWith(std::string_view name, std::string_view token) const {
    return startsWithNoCase(firstValue(name), token);
}

DeclaredLength HttpHeaders::declaredLength() const {
    DeclaredLength result;
    const Record* r = findRecord("Content-Length");
    if (!r) return result;
    bool any = false, bad = false;
    std::int64_t length = -1;
    for (const std::string& value : r->values) {
        if (value.empty()) continue;
        // Several equal values, on one line or several, name one length; a sender that
        // repeats the header consistently is common enough to accept.
        std::string_view rest = value;
        while (true) {
            auto comma = rest.find(',');
            std::int64_t v = 0;
            if (!parsePlainDecimal(trim(rest.substr(0, comma)), v) || (any && v != length))
                bad = true;
            any = true;
            length = v;
            if (comma == rest.npos) break;
            rest = rest.substr(comma + 1);
        }
    }
    if (!any) return result;
    if (bad) {
        result.state = LengthState::kInvalid;
        return result;
    }
    result.state = LengthState::kValid;
    result.value = length;
    return result;
}

std::int64_t HttpHeaders::contentLength(std::int64_t fallback) const {
    DeclaredLength length = declaredLength();
    return length.state == LengthState::kValid ? length.value : fallback;
}

bool HttpHeaders::isKeepAlive() const {
    if (major_ > 1 || (major_ == 1 && minor_ >= 1)) {
        return !valueStartsWith("Connection", "Close") &&
               !valueStartsWith("Proxy-Connection", "Close");
    }
    return valueStartsWith("Connection", "Keep-Alive") ||
           valueStartsWith("Proxy-Connection", "Keep-Alive");
}

HeadStatus HttpHeaders::readHead(Stream& stream) {
    clear();
    std::string line;
    std::size_t consumed = 0;
    std::size_t budget = kMaxHeadBytes;
    LineStatus status = readHeadLine(stream, line, budget, consumed);
    if (status == LineStatus::kTooLong) return HeadStatus::kStartLineTooLong;
    if (status == LineStatus::kEnd)
        return stream.error() == 0 ? HeadStatus::kNoHead : HeadStatus::kStreamError;

    if (line.find("HTTP/") == std::string::npos) {
        // No head at all: the bytes taken for the line, and exactly those, go back to be
        // read as body data.
        for (std::size_t i = 0; i < consumed; ++i)
            if (!stream.unget()) break;
        parseStartLine("");
        return stream.error() == 0 ? HeadStatus::kOk : HeadStatus::kStreamError;
    }
    parseStartLine(line);
    budget -= std::min(budget, consumed);

    std::string* folded = nullptr;  // the value that a folded line continues
    for (int lines = 0;; ++lines) {
        status = readHeadLine(stream, line, budget, consumed);
        if (status == LineStatus::kTooLong) return HeadStatus::kMalformed;
        if (status == LineStatus::kEnd || line.empty()) break;
        if (lines == kMaxHeaderLines) return HeadStatus::kMalformed;
        budget -= std::min(budget, consumed);
        if (line.find('\0') != std::string::npos || line.find('\r') != std::string::npos)
            return HeadStatus::kInvalid;

        if (line[0] == ' ' || line[0] == '\t') {
            // Passed on as a line of its own, a folded line would be a header of its own,
            // or a part of the one before, or nothing, depending on who reads it.
            if (folded) {
                std::string more = trim(line);
                if (!folded->empty() && !more.empty()) folded->push_back(' ');
                folded->append(more);
            }
            continue;
        }
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string_view name(line.data(), colon);
        if (!acceptableName(name)) return HeadStatus::kInvalid;
        Record& r = obtain(name);
        r.values.emplace_back(trim(std::string_view(line).substr(colon + 1)));
        folded = &r.values.back();
    }
    if (stream.error() != 0) return HeadStatus::kStreamError;
    return acceptable() ? HeadStatus::kOk : HeadStatus::kInvalid;
}

bool HttpHeaders::writeHead(Stream& stream) const {
    if (!stream.writeLine(startLine())) return false;
    std::string line;
    for (const auto& r : records_) {
        for (const std::string& value : r->values) {
            line.assign(r->name);
            line += ": ";
            line += value;
            if (!stream.writeLine(line)) return false;
        }
    }
    return stream.writeLine("");
}

// ---- HttpRequest

std::string HttpRequest::startLine() const {
    return method_ + " " + urlString_ + " " + versionText();
}

void HttpRequest::parseStartLine(std::string_view line) {
    auto first = line.find(' ');
    method_ = line.substr(0, first);
    urlString_.clear();
    major_ = 0;
    minor_ = 0;
    if (first != line.npos) {
        std::string_view rest = line.substr(first + 1);
        auto second = rest.find(' ');
        urlString_ = rest.substr(0, second);
        if (second != rest.npos) {
            bool minor = false;
            for (char c : rest.substr(second + 1)) {
                if (c == '.')
                    minor = true;
                else if (isDigit(c))
                    addDigit(minor ? minor_ : major_, c);
            }
        }
    }
    url_.parse(urlString_, false);
}

bool HttpRequest::acceptable() const {
    if (hasControl(method_, false) || hasControl(urlString_, false)) return false;
    for (int i = 0; i < fieldCount(); ++i) {
        for (const std::string& value : field(i).values)
            if (hasControl(value, true)) return false;
    }
    if (const std::vector<std::string>* host = values("Host"); host && host->size() > 1)
        return false;
    if (const std::vector<std::string>* codings = values("Transfer-Encoding")) {
        if (codings->size() != 1 || !equalsNoCase(trim(codings->front()), "chunked")) return false;
    }
    return declaredLength().state != LengthState::kInvalid;
}

void HttpRequest::setUrl(const Url& url) {
    url_ = url;
    urlString_ = url_.toString();
}

bool HttpRequest::removeUserInfo() {
    // The authority follows the "//" right after the scheme, or at the very start.
    std::size_t slashes = urlString_.find("//");
    if (slashes == std::string::npos) return false;
    if (slashes != 0) {
        std::string_view scheme(urlString_.data(), slashes);
        if (scheme.size() < 2 || scheme.back() != ':') return false;
        for (char c : scheme.substr(0, scheme.size() - 1))
            if (!isLetterOrDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    std::size_t start = slashes + 2;
    std::size_t end = urlString_.find_first_of("/?#", start);
    if (end == std::string::npos) end = urlString_.size();
    std::size_t at = std::string_view(urlString_).substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) return false;
    urlString_.erase(start, at + 1);
    url_.parse(urlString_, false);
    return true;
}

void removeConnectionOptions(HttpHeaders& head) {
    const std::vector<std::string>* options = head.values("Connection");
    if (!options) return;
    std::vector<std::string> names;
    for (const std::string& value : *options) {
        std::string_view rest = value;
        while (!rest.empty()) {
            auto comma = rest.find(',');
            std::string name = trim(rest.substr(0, comma));
            if (!name.empty()) names.push_back(std::move(name));
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
    }
    for (const std::string& name : names) {
        if (equalsNoCase(name, "Host") || equalsNoCase(name, "Content-Length") ||
            equalsNoCase(name, "Transfer-Encoding") || equalsNoCase(name, "Connection"))
            continue;
        head.remove(name);
    }
}

void HttpRequest::setUrl(Url&& url) {
    url_ = std::move(url);
    urlString_ = url_.toString();
}

// ---- HttpResponse

std::string HttpResponse::startLine() const {
    return versionText() + " " + std::to_string(status_) + " " + reason_;
}

void HttpResponse::parseStartLine(std::string_view line) {
    reason_.clear();
    statusValid_ = true;
    if (line.empty()) {
        major_ = 0;
        minor_ = 9;
        status_ = 200;
        return;
    }
    statusValid_ = false;
    major_ = 0;
    minor_ = 0;
    status_ = 0;
    auto first = line.find(' ');
    bool minor = false;
    for (char c : line.substr(0, first)) {
        if (c == '.')
            minor = true;
        else if (isDigit(c))
            addDigit(minor ? minor_ : major_, c);
    }
    if (first == line.npos) return;
    std::string_view rest = line.substr(first + 1);
    auto second = rest.find(' ');
    std::string_view code = rest.substr(0, second);
    status_ = toInt(code, 0);
    statusValid_ = code.size() == 3 && isDigit(code[0]) && isDigit(code[1]) && isDigit(code[2]);
    if (second != rest.npos) reason_ = rest.substr(second + 1);
}

bool HttpResponse::acceptable() const {
    return statusValid_ && status_ >= 100 && !hasControl(reason_, true);
}

bool HttpResponse::hasBody(const HttpRequest& request) const {
    if (request.method() == "HEAD") return false;
    return status_ >= 200 && status_ != 204 && status_ != 304;
}

std::string reasonPhrase(int status) {
    auto exact = [](int code) -> const char* {
        switch (code) {
            case 100:
                return "Continue";
            case 200:
                return "OK";
            case 204:
                return "No Content";
            case 301:
            case 302:
                return "Moved";
            case 304:
                return "Not Modified";
            case 400:
                return "Bad Request";
            case 401:
                return "Unauthorized";
            case 403:
                return "Forbidden";
            case 404:
                return "Not Found";
            case 407:
                return "Proxy Authentication Required";
            case 500:
                return "Server Error";
            default:
                return nullptr;
        }
    };
    if (const char* phrase = exact(status)) return phrase;
    if (const char* phrase = exact(status / 100 * 100)) return phrase;
    return {};
}

}  // namespace zelk
