#pragma once
// A proxy mapping: which target hosts go through which upstream proxies, and whether such
// a target may be connected directly when none of them can be reached. The ProxyManager
// keeps the ordered list of mappings (first match wins) and the ranks of the proxies they
// name; a mapping is a plain value that reads its own settings (the proxy file's record,
// the editor's form fields) and writes them back.
//
// An upstream proxy line may carry credentials for that proxy, "user:password@host:port";
// requests and CONNECTs sent through it then carry them as Basic credentials. Wherever a
// mapping is shown (the editor's form and raw text) the password is replaced by
// kPasswordPlaceholder, and an edit that sends the placeholder back keeps the password it
// stands for; only the proxy file holds the password itself.
//
// Used by one thread at a time: its owner, the manager, under the manager's lock.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "filter/url_list.h"
#include "http/url.h"
#include "net/endpoint.h"
#include "runtime/stream.h"

namespace zelk {

// What the pages show in place of an upstream proxy's password.
constexpr std::string_view kPasswordPlaceholder = "********";

// One "proxy" line of a mapping: an upstream proxy and the credentials it is used with.
struct UpstreamProxy {
    // The port of a proxy line that names none (or one that is not a number).
    static constexpr int kDefaultPort = 8080;

    Endpoint endpoint;  // host in lower case
    std::string user;
    std::string password;

    // Reads a proxy line: blanks around it and an "http://" in front are dropped; what
    // stands before the last '@' is the credentials, user and password split at the first
    // ':'; the rest is host and port, split at the first ':', in lower case. False when the
    // host is empty.
    static bool parse(std::string_view text, UpstreamProxy& proxy);

    bool hasCredentials() const { return !user.empty() || !password.empty(); }
    // "host:port", behind "user:password@" when there are credentials; the password as
    // kPasswordPlaceholder unless revealPassword.
    std::string text(bool revealPassword) const;
    // The "Proxy-Authorization" value for these credentials; empty without any.
    std::string authorization() const;

    bool operator==(const UpstreamProxy&) const = default;
};

class ProxyMapping {
public:
    // Whether writeMappingSettings writes the passwords (the proxy file) or the placeholder
    // (a page).
    enum class Passwords { kWritten, kHidden };

    // What the proxy file and the editor start a mapping from: no hosts (it matches
    // nothing), no proxies, no direct connection.
    ProxyMapping();
    // A mapping as the "Add Mapping" button makes it: every host, no proxies, direct
    // connections allowed.
    static ProxyMapping created(std::string name);

    const std::string& name() const { return name_; }
    // Line breaks become blanks, so that the name stays on its line in the file.
    void setName(std::string_view name);
    const UrlList& hosts() const { return hosts_; }
    // In the order written; the same proxy may appear more than once.
    const std::vector<UpstreamProxy>& proxies() const { return proxies_; }
    std::vector<UpstreamProxy>& proxies() { return proxies_; }
    bool direct() const { return direct_; }
    void setDirect(bool direct) { direct_ = direct; }

    bool matches(const Url& url) const { return hosts_.matches(url); }

    // Hosts and proxies emptied, direct off: the start of an edit.
    void clearSettings();
    // Appends the proxy of the line (UpstreamProxy::parse); a line without a host is
    // ignored.
    void addProxy(std::string_view text);
    // One setting of the proxy file or of the editor; keys are lower case. Unknown keys
    // are ignored. Host entries keep only their host: a scheme in front and anything from
    // the first '/' on are dropped.
    void readMappingSetting(std::string_view key, std::string_view value);

    // The proxies' lines for the editor, each followed by CR LF, passwords hidden.
    std::string proxyListText() const;
    // The editor's form fields: "new_name", "include_list", "exclude_list", "proxy_list"
    // and "direct".
    std::string writeMappingForm() const;
    // The mapping's record: name, hosts, proxies, direct and the empty line that ends it.
    [[nodiscard]] bool writeMappingSettings(Stream& out, Passwords passwords) const;

    bool hasCredentials() const;

private:
    std::string name_;
    UrlList hosts_;
    std::vector<UpstreamProxy> proxies_;
    bool direct_ = false;
};

}  // namespace zelk
