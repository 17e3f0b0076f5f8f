#include "http/url.h"

#include "runtime/text.h"

namespace zelk {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// '+' is deliberately not safe although it needs no escape in a URL: urlDecode turns it
// into a space, so a decoded '+' (which came from "%2B") must go out as "%2B" again, or a
// rebuilt URL would change its meaning.
bool isSafe(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    switch (c) {
        case '!':
        case '"':
        case '$':
        case '\'':
        case '(':
        case ')':
        case '*':
        case ',':
        case '-':
        case '.':
        case '_':
            return true;
        default:
            return false;
    }
}

void appendEscape(std::string& out, unsigned char c) {
    static const char kHex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
}

std::string encode(std::string_view text, bool pathForm) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (isSafe(c) || (pathForm && (c == '&' || c == '/' || c == '=')))
            out.push_back(ch);
        else if (!pathForm && c == ' ')
            out.push_back('+');
        else
            appendEscape(out, c);
    }
    return out;
}

bool isDottedQuad(std::string_view host) {
    int numbers = 0;
    std::size_t i = 0;
    while (numbers < 4) {
        int value = 0, digits = 0;
        while (i < host.size() && isDigit(host[i]) && digits < 4) {
            value = value * 10 + (host[i++] - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        ++numbers;
        if (numbers < 4) {
            if (i >= host.size() || host[i] != '.') return false;
            ++i;
        }
    }
    return i == host.size();
}

// "[" followed, somewhere, by "]": the authority begins with an IPv6 address.
bool isIpLiteralStart(std::string_view authority) {
    return !authority.empty() && authority.front() == '[' &&
           authority.find(']') != std::string_view::npos;
}

// A host that is an IPv6 address in its brackets, which a URL carries as they are.
bool isIpLiteral(std::string_view host) {
    if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
        if (!isHexDigit(c) && c != ':' && c != '.') return false;
    }
    return true;
}

}  // namespace

std::string urlDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c != '%') {
            out.push_back(c);
        } else if (text.size() - i < 3) {
            // Fewer than two bytes follow: the '%' and what is left become one '_'.
            out.push_back('_');
            i = text.size();
        } else {
            int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            out.push_back(high < 0 || low < 0 ? '_' : static_cast<char>(high * 16 + low));
            i += 2;
        }
    }
    return out;
}

std::string encodePath(std::string_view text) { return encode(text, true); }
std::string encodeForm(std::string_view text) { return encode(text, false); }

void Url::clear() {
    text_.clear();
    scheme_.clear();
    host_.clear();
    port_ = 0;
    path_.clear();
    query_.clear();
    params_.clear();
    fragment_.clear();
}

void Url::parse(std::string_view s, bool hostFirst) {
    clear();
    text_ = s;
    std::string_view r = s;

    if (auto hash = r.find('#'); hash != r.npos) {
        fragment_ = urlDecode(r.substr(hash + 1));
        r = r.substr(0, hash);
    }
    if (auto mark = r.find('?'); mark != r.npos) {
        std::string_view rest = r.substr(mark + 1);
        r = r.substr(0, mark);
        while (true) {
            auto amp = rest.find('&');
            std::string_view piece = rest.substr(0, amp);
            // An empty piece ("a=1&&b", a bare "?") names nothing; keeping it would make
            // the rebuilt text gain a stray "=".
            if (!piece.empty()) {
                auto eq = piece.find('=');
                std::string name = urlDecode(piece.substr(0, eq));
                std::string value =
                    eq == piece.npos ? std::string() : urlDecode(piece.substr(eq + 1));
                bool found = false;
                for (QueryParam& p : query_) {
                    if (p.name == name) {
                        p.value = std::move(value);
                        found = true;
                        break;
                    }
                }
                if (!found) query_.push_back({std::move(name), std::move(value)});
            }
            if (amp == rest.npos) break;
            rest = rest.substr(amp + 1);
        }
    }
    if (auto semi = r.find(';'); semi != r.npos) {
        params_ = urlDecode(r.substr(semi + 1));
        r = r.substr(0, semi);
    }
    // A text that begins with an IPv6 address in brackets has no scheme before it.
    if (auto colon = r.find(':'); colon != r.npos && !isIpLiteralStart(r)) {
        auto stop = r.find_first_of("/.");
        if (stop == r.npos || colon < stop) {
            scheme_ = toLower(urlDecode(r.substr(0, colon)));
            r = r.substr(colon + 1);
        }
    }

    bool hasAuthority = false;
    std::string_view authority;
    std::size_t from = 0;
    if (r.substr(0, 2) == "//") {
        hasAuthority = true;
        from = 2;
    } else if (hostFirst) {
        hasAuthority = true;
    }
    if (hasAuthority) {
        auto slash = r.find('/', from);
        if (slash == r.npos) {
            authority = r.substr(from);
            r = "/";
        } else {
            authority = r.substr(from, slash - from);
            r = r.substr(slash);
        }
        // An IPv6 address stands in brackets, its colons inside them: the port's colon
        // is the first one after the closing bracket.
        auto colon = authority.find(':');
        if (isIpLiteralStart(authority)) colon = authority.find(':', authority.find(']'));
        if (colon != authority.npos) {
            host_ = toLower(urlDecode(authority.substr(0, colon)));
            port_ = toInt(authority.substr(colon + 1), 0);
        } else {
            host_ = toLower(urlDecode(authority));
        }
    }
    path_ = urlDecode(r);
    if (scheme_ == "http" && port_ == 0) port_ = 80;
}

std::string Url::toString() const {
    if (!text_.empty()) return text_;
    std::string out;
    if (!scheme_.empty()) {
        out += encodeForm(scheme_);
        out += ':';
    }
    if (!host_.empty()) {
        out += "//";
        out += isIpLiteral(host_) ? host_ : encodeForm(host_);
        if (port_ != 0 && (scheme_ != "http" || port_ != 80)) {
            out += ':';
            out += std::to_string(port_);
        }
    }
    if (!path_.empty()) {
        out += encodePath(path_);
        if (!params_.empty()) {
            out += ';';
            out += params_;
        }
    }
    for (std::size_t i = 0; i < query_.size(); ++i) {
        out += i == 0 ? '?' : '&';
        out += encodeForm(query_[i].name);
        out += '=';
        out += encodeForm(query_[i].value);
    }
    if (!fragment_.empty()) {
        out += '#';
        out += encodeForm(fragment_);
    }
    return out;
}

void Url::resolve(const Url& base) {
    if (!scheme_.empty()) return;
    text_.clear();
    scheme_ = base.scheme_;
    if (!host_.empty()) return;
    host_ = base.host_;
    port_ = base.port_;
    if (path_.empty()) path_ = base.path_;
    if (path_.empty() || path_[0] != '/') {
        if (path_.starts_with("./")) path_.erase(0, 2);
        auto slash = base.path_.rfind('/');
        std::string directory = slash == std::string::npos ? "/" : base.path_.substr(0, slash + 1);
        path_.insert(0, directory);
    }
}

void Url::toPathForm() {
    bool hadScheme = !scheme_.empty();
    scheme_.clear();
    host_.clear();
    if (text_.empty()) return;
    // The text is a prefix-preserving source of the parts: with a scheme, its first ':'
    // ends the scheme; an authority follows only as "//" right there.
    std::size_t start = 0;
    if (hadScheme) start = text_.find(':') + 1;
    if (text_.compare(start, 2, "//") == 0) {
        // The authority ends at the path, or at a query or fragment that has no path
        // before it ("http://host?x=1" asks for "/?x=1").
        auto end = text_.find_first_of("/?#", start + 2);
        if (end == std::string::npos)
            text_ = "/";
        else if (text_[end] == '/')
            text_.erase(0, end);
        else
            text_.replace(0, end, 1, '/');
        return;
    }
    auto slash = text_.find('/', start);
    text_ = slash == std::string::npos ? std::string("/") : text_.substr(slash);
}

std::string Url::hostPort() const {
    if (port_ == 80) return host_;
    return host_ + ":" + std::to_string(port_);
}

const std::string* Url::queryValue(std::string_view name) const {
    for (const QueryParam& p : query_)
        if (p.name == name) return &p.value;
    return nullptr;
}

void Url::setScheme(std::string_view scheme) {
    std::string lower = toLower(scheme);
    if (lower == scheme_) return;
    scheme_ = std::move(lower);
    text_.clear();
}

void Url::setHost(std::string_view host) {
    std::string lower = toLower(host);
    if (lower == host_) return;
    host_ = std::move(lower);
    text_.clear();
}

void Url::setPort(int port) {
    if (port == port_) return;
    port_ = port;
    text_.clear();
}

void Url::setPath(std::string_view path) {
    if (path == path_) return;
    path_ = path;
    text_.clear();
}

void Url::setFragment(std::string_view fragment) {
    if (fragment == fragment_) return;
    fragment_ = fragment;
    text_.clear();
}

void Url::setQueryParam(std::string_view name, std::string_view value) {
    for (QueryParam& p : query_) {
        if (p.name == name) {
            if (p.value == value) return;
            p.value = value;
            text_.clear();
            return;
        }
    }
    query_.push_back({std::string(name), std::string(value)});
    text_.clear();
}

std::string registeredDomain(std::string_view host) {
    if (host.empty() || isDottedQuad(host) || isIpLiteral(host)) return std::string(host);
    auto last = host.rfind('.');
    if (last == host.npos || last == 0) return std::string(host);
    auto second = host.rfind('.', last - 1);
    if (second == host.npos) return std::string(host);
    std::string_view lastTwo = host.substr(second + 1);
    bool commercial = (lastTwo.size() == 5 && startsWithNoCase(lastTwo, "co.")) ||
                      (lastTwo.size() == 6 && startsWithNoCase(lastTwo, "com."));
    if (!commercial) return std::string(lastTwo);
    if (second == 0) return std::string(host);
    auto third = host.rfind('.', second - 1);
    if (third == host.npos) return std::string(host);
    return std::string(host.substr(third + 1));
}

bool isSameDomain(std::string_view a, std::string_view b) {
    return equalsNoCase(registeredDomain(a), registeredDomain(b));
}

}  // namespace zelk
