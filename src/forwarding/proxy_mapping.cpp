#include "forwarding/proxy_mapping.h"

#include <algorithm>

#include "filter/filter.h"
#include "forms/form_controls.h"
#include "runtime/base64.h"
#include "runtime/record_file.h"
#include "runtime/text.h"

namespace zelk {

namespace {

// A mapping serves hosts: of an entry written as a URL only its host is kept. Cutting at
// the first '/' alone would leave "http:" of "http://host", which reads as any host.
std::string hostPart(std::string_view entry) {
    std::string text = trim(entry);
    std::size_t scheme = text.find("://");
    if (scheme != std::string::npos && text.find('/') == scheme + 1) text.erase(0, scheme + 3);
    std::size_t slash = text.find('/');
    if (slash != std::string::npos) text.erase(slash);
    return text;
}

// Each piece of a value split at ',' and ';' as an include: the cut goes per piece, so that
// a path in one piece does not cost the pieces after it.
void addIncludeHosts(UrlList& hosts, std::string_view value) {
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = value.find_first_of(",;", start);
        if (end == std::string_view::npos) end = value.size();
        std::string host = hostPart(value.substr(start, end - start));
        if (!host.empty()) hosts.addIncludes(host);
        start = end + 1;
    }
}

template <typename Add>
void forEachLine(std::string_view text, Add add) {
    std::size_t position = 0;
    std::string line;
    while (nextLine(text, position, line)) {
        std::string trimmed = trim(line);
        if (!trimmed.empty()) add(trimmed);
    }
}

std::string withoutLineBreaks(std::string_view text) {
    std::string flat(text);
    std::replace_if(
        flat.begin(), flat.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return flat;
}

}  // namespace

bool UpstreamProxy::parse(std::string_view text, UpstreamProxy& proxy) {
    std::string line = trim(text);
    if (startsWithNoCase(line, "http://")) line = trim(std::string_view(line).substr(7));
    UpstreamProxy parsed;
    // The last '@': a password may hold one, a host never does.
    std::size_t at = line.rfind('@');
    std::string address = line;
    if (at != std::string::npos) {
        std::string credentials = line.substr(0, at);
        address = trim(std::string_view(line).substr(at + 1));
        std::size_t colon = credentials.find(':');
        parsed.user = credentials.substr(0, colon);
        if (colon != std::string::npos) parsed.password = credentials.substr(colon + 1);
    }
    parsed.endpoint = Endpoint::parse(toLower(address));
    if (parsed.endpoint.host.empty()) return false;
    if (parsed.endpoint.port == 0) parsed.endpoint.port = kDefaultPort;
    proxy = std::move(parsed);
    return true;
}

std::string UpstreamProxy::text(bool revealPassword) const {
    std::string address = endpoint.toString();
    if (!hasCredentials()) return address;
    std::string line = user + ":" +
                       (revealPassword ? password : std::string(kPasswordPlaceholder)) + "@" +
                       address;
    // The user "http" with a password that starts with "//" reads as a scheme in front of
    // the line, which parse takes away; a scheme written before it is the one taken.
    if (startsWithNoCase(line, "http://")) line.insert(0, "http://");
    return line;
}

std::string UpstreamProxy::authorization() const {
    if (!hasCredentials()) return {};
    return "Basic " + base64Encode(user + ":" + password);
}

ProxyMapping::ProxyMapping() { hosts_.clear(); }

ProxyMapping ProxyMapping::created(std::string name) {
    ProxyMapping mapping;
    mapping.setName(name);
    mapping.hosts_ = UrlList();
    mapping.direct_ = true;
    return mapping;
}

void ProxyMapping::setName(std::string_view name) { name_ = withoutLineBreaks(name); }

void ProxyMapping::clearSettings() {
    hosts_.clear();
    proxies_.clear();
    direct_ = false;
}

void ProxyMapping::addProxy(std::string_view text) {
    UpstreamProxy proxy;
    if (UpstreamProxy::parse(text, proxy)) proxies_.push_back(std::move(proxy));
}

void ProxyMapping::readMappingSetting(std::string_view key, std::string_view value) {
    if (key == "name") {
        setName(value);
    } else if (key == "include") {
        addIncludeHosts(hosts_, value);
    } else if (key == "exclude") {
        std::string host = hostPart(value);
        if (!host.empty()) hosts_.addExclude(host);
    } else if (key == "include_list") {
        forEachLine(value, [this](const std::string& line) { addIncludeHosts(hosts_, line); });
    } else if (key == "exclude_list") {
        forEachLine(value, [this](const std::string& line) {
            std::string host = hostPart(line);
            if (!host.empty()) hosts_.addExclude(host);
        });
    } else if (key == "proxy") {
        addProxy(value);
    } else if (key == "proxy_list") {
        forEachLine(value, [this](const std::string& line) { addProxy(line); });
    } else if (key == "direct") {
        direct_ = parseBool(value, false);
    }
}

std::string ProxyMapping::proxyListText() const {
    std::string text;
    for (const UpstreamProxy& proxy : proxies_) text += proxy.text(false) + "\r\n";
    return text;
}

std::string ProxyMapping::writeMappingForm() const {
    std::string form =
        "<table border=0 cellpadding=0 cellspacing=0>\r\n<tr><td>Name &nbsp;</td><td>";
    form += textInput("", "new_name", name_, 40);
    form += "</td></tr>\r\n</table><br>\r\n";
    form += textArea("Hosts include", "include_list", hosts_.includeText(), 0, 60);
    form += "<br>\r\n";
    form += textArea("Hosts exclude", "exclude_list", hosts_.excludeText(), 0, 60);
    form += "<br>\r\n";
    form += "<br>\r\n";
    form += textArea("Forward to one of these proxies", "proxy_list", proxyListText(), 0, 60);
    form += "<br><br>\r\n";
    form += checkboxInput("Direct connect if no proxies available", "direct", "true", direct_);
    form += "<br>\r\n";
    return form;
}

bool ProxyMapping::writeMappingSettings(Stream& out, Passwords passwords) const {
    bool ok = writeSetting(out, "name", name_) && hosts_.writeTo(out, "include", "exclude");
    for (const UpstreamProxy& proxy : proxies_) {
        ok = ok && writeSetting(out, "proxy", proxy.text(passwords == Passwords::kWritten));
    }
    return ok && writeKeyValue(out, "direct", flagText(direct_)) && out.writeLine("");
}

bool ProxyMapping::hasCredentials() const {
    return std::any_of(proxies_.begin(), proxies_.end(),
                       [](const UpstreamProxy& proxy) { return proxy.hasCredentials(); });
}

}  // namespace zelk
