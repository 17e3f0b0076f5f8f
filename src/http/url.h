#pragma once
// Url: the value type of every URL the proxy handles (request targets, redirects, filter
// patterns). Filters match on its decoded parts, so parsing and the text form are exact.
// A plain value: copied freely, used by one thread at a time.

#include <string>
#include <string_view>
#include <vector>

namespace zelk {

struct QueryParam {
    std::string name;
    std::string value;
    bool operator==(const QueryParam&) const = default;
};

class Url {
public:
    Url() = default;
    // Parses at once; hostFirst lets a text without "//" start with its authority.
    explicit Url(std::string_view text, bool hostFirst = false) { parse(text, hostFirst); }

    // Never fails: a malformed text just gives empty or zero parts. An IPv6 address in
    // the authority keeps its brackets as the host ("[::1]"), so that hostPort and the
    // text form can stand beside a port.
    void parse(std::string_view text, bool hostFirst = false);
    // The parsed text while no part has changed since, else the text built from the parts.
    std::string toString() const;
    // Completes a relative url from base (scheme, authority, directory of the path).
    void resolve(const Url& base);
    // Drops scheme and authority, as a server contacted directly expects the target.
    void toPathForm();
    // The host, with ":port" unless the port is 80.
    std::string hostPort() const;

    const std::string& text() const { return text_; }
    const std::string& scheme() const { return scheme_; }
    const std::string& host() const { return host_; }
    int port() const { return port_; }
    const std::string& path() const { return path_; }
    const std::vector<QueryParam>& query() const { return query_; }
    const std::string& params() const { return params_; }
    const std::string& fragment() const { return fragment_; }
    // The value of the first query pair with exactly this name, or nullptr.
    const std::string* queryValue(std::string_view name) const;

    // Each setter keeps the text when the value does not change, else empties it so that
    // toString rebuilds it.
    void setScheme(std::string_view scheme);
    void setHost(std::string_view host);
    void setPort(int port);
    void setPath(std::string_view path);
    void setFragment(std::string_view fragment);
    // Replaces the value of the first pair with exactly this name, or appends a pair.
    void setQueryParam(std::string_view name, std::string_view value);

    // Empties every part, keeping the room the strings have for the next URL.
    void clear();

private:
    std::string text_;
    std::string scheme_;
    std::string host_;
    int port_ = 0;
    std::string path_;
    std::vector<QueryParam> query_;
    std::string params_;
    std::string fragment_;
};

// '+' gives a space and "%hh" the byte; a broken escape gives '_'.
std::string urlDecode(std::string_view text);
// Percent-encodes all but the safe bytes, and keeps '&', '/' and '='.
std::string encodePath(std::string_view text);
// Percent-encodes all but the safe bytes; a space becomes '+'.
std::string encodeForm(std::string_view text);

// The domain under which a host is registered ("www.example.co.uk" -> "example.co.uk");
// an IPv4 address, a bracketed IPv6 one or a host of too few labels is its own.
std::string registeredDomain(std::string_view host);
// Whether two hosts share their registered domain, letter case ignored.
bool isSameDomain(std::string_view a, std::string_view b);

}  // namespace zelk
