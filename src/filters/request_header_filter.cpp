#include "filters/request_header_filter.h"

#include <chrono>
#include <mutex>

#include "forms/form_controls.h"
#include "http/url.h"
#include "runtime/record_file.h"
#include "runtime/text.h"

namespace zelk {

namespace {

constexpr int kTextAreaColumns = 60;
constexpr std::size_t kRuleRestLimit = 999;
constexpr std::string_view kForwardedFor = "X-Forwarded-For";
constexpr std::string_view kForwardedForChanged = "X-Forwarded-For-Changed";

std::uint32_t millisecondClock() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// The process-wide generator; every composite value is made under the lock in one go.
std::mutex generatorMutex;
HeaderRandom& generator() {
    static HeaderRandom instance(millisecondClock);
    return instance;
}

// A value that is made anew on its first use and every 256th use after it.
class CachedValue {
public:
    explicit CachedValue(std::string (HeaderRandom::*make)()) : make_(make) {}

    std::string get() {
        std::lock_guard lock(mutex_);
        if (uses_ % 256 == 0) {
            std::lock_guard generatorLock(generatorMutex);
            value_ = (generator().*make_)();
        }
        ++uses_;
        return value_;
    }

private:
    std::mutex mutex_;
    std::string (HeaderRandom::*make_)();
    std::string value_;
    unsigned uses_ = 0;
};

class HeaderRuleAction : public HttpAction {
public:
    HeaderRuleAction(const FilterContext& context, std::string filterName, bool logging,
                     std::vector<HeaderRule> rules)
        : HttpAction(context, std::move(filterName), logging), rules_(std::move(rules)) {}

    void onRequest(HttpRequest& request) override {
        for (const HeaderRule& rule : rules_) {
            if (equalsNoCase(rule.name, "Referer") && request.has("Referer") &&
                isSameDomain(Url(request.get("Referer"), true).host(),
                             context().requestUrl().host())) {
                // Within one site a true Referer tells it nothing new, and some sites
                // refuse pages and images requested without one.
                continue;
            }
            apply(rule, request);
        }
    }

private:
    void apply(const HeaderRule& rule, HttpRequest& request) {
        bool present = request.has(rule.name);
        switch (rule.action) {
            case HeaderRule::kDelete:
                if (present) {
                    logAction("deleted header", rule.name);
                    request.remove(rule.name);
                }
                // Also when the client sent none: the handler must not add one either.
                if (equalsNoCase(rule.name, kForwardedFor)) {
                    request.set(kForwardedForChanged, "true");
                }
                break;
            case HeaderRule::kReplace:
                setHeader(request, rule.name, rule.value, present);
                break;
            case HeaderRule::kRandom:
                if (equalsNoCase(rule.name, kForwardedFor)) {
                    setHeader(request, rule.name, cachedRandomAddress(), present);
                } else if (equalsNoCase(rule.name, "Referer")) {
                    if (present) setHeader(request, rule.name, cachedRandomSiteAddress(), true);
                } else if (equalsNoCase(rule.name, "User-Agent")) {
                    if (present) setHeader(request, rule.name, cachedRandomProductToken(), true);
                } else {
                    setHeader(request, rule.name, processRandomWord(3, 16), present);
                }
                break;
            case HeaderRule::kLeave:
                break;
        }
    }

    void setHeader(HttpRequest& request, const std::string& name, const std::string& value,
                   bool present) {
        logAction(present ? "changed header" : "added header", name, "value", value);
        request.set(name, value);
        // On the intranet the handler still appends the client's address to a given value.
        if (equalsNoCase(name, kForwardedFor) && context().requestUrl().host() != "intranet") {
            request.set(kForwardedForChanged, "true");
        }
    }

    std::vector<HeaderRule> rules_;
};

}  // namespace

HeaderRule::Action parseHeaderAction(std::string_view text) {
    std::string word = toLower(text);
    if (word == "delete" || word == "remove") return HeaderRule::kDelete;
    if (word == "replace") return HeaderRule::kReplace;
    if (word == "random" || word == "randomize") return HeaderRule::kRandom;
    return HeaderRule::kLeave;
}

std::string_view headerActionText(HeaderRule::Action action) {
    switch (action) {
        case HeaderRule::kDelete:
            return "delete";
        case HeaderRule::kReplace:
            return "replace";
        case HeaderRule::kRandom:
            return "random";
        case HeaderRule::kLeave:
            break;
    }
    return "leave";
}

std::string HeaderRule::toText() const {
    std::string text = name + ":" + std::string(headerActionText(action));
    if (!value.empty()) text += ":" + value;
    return text;
}

std::optional<HeaderRule> HeaderRule::parse(std::string_view text) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    HeaderRule rule;
    rule.name = trim(text.substr(0, colon));
    std::string rest = trim(text.substr(colon + 1, kRuleRestLimit));
    std::size_t second = rest.find(':');
    if (second == std::string::npos) {
        rule.action = parseHeaderAction(trim(rest));
    } else {
        rule.action = parseHeaderAction(trim(rest.substr(0, second)));
        rule.value = trim(rest.substr(second + 1));
    }
    return rule;
}

std::uint32_t HeaderRandom::draw() {
    std::uint8_t taken = counter_++;
    state_ = taken == 0 ? seed_() : state_ * 7u + 5u;
    return state_;
}

std::string HeaderRandom::word(int min, int max) {
    int length = min + static_cast<int>(drawHalf() % static_cast<std::uint32_t>(max - min + 1));
    std::string text;
    char previous = 0;
    for (int i = 0; i < length; ++i) {
        char letter = static_cast<char>('a' + drawHalf() % 26);
        // The generator cannot be trusted never to repeat itself for long; a bounded
        // number of tries keeps the word from hanging on it.
        for (int tries = 0; letter == previous && tries < 64; ++tries) {
            letter = static_cast<char>('a' + drawHalf() % 26);
        }
        if (letter == previous) letter = static_cast<char>('a' + (letter - 'a' + 1) % 26);
        text += letter;
        previous = letter;
    }
    return text;
}

std::string HeaderRandom::address() {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) text += '.';
        text += formatUnsigned(drawHalf() % 256);
    }
    return text;
}

std::string HeaderRandom::siteAddress() {
    std::string text = "http://";
    if ((draw() & 6) != 0) {
        if ((draw() & 8) != 0) text += "www.";
        text += word(5, 8);
        if ((draw() & 6) == 0) text += "." + word(5, 8);
        std::uint32_t s = draw();
        if ((s & 6) == 0) {
            text += ".org";
        } else if (((s >> 1) & 3) == 1) {
            text += ".net";
        } else {
            text += ".com";
        }
    } else {
        text += address();
    }
    if ((draw() & 4) != 0) {
        text += "/" + word(3, 8);
        if ((draw() & 6) == 6) text += "/" + word(3, 8);
        static constexpr std::string_view kEndings[] = {".html", ".htm", ".asp", ".php"};
        std::uint32_t ending = drawHalf() & 7;
        if (ending < 4) text += kEndings[ending];
    }
    return text;
}

std::string HeaderRandom::productToken() {
    std::string text(1, static_cast<char>('A' + drawHalf() % 25));
    text += word(2, 7);
    if (text.size() <= 4) text = toUpper(text);
    text += "/" + formatUnsigned(1 + (drawHalf() & 3));
    text += "." + formatUnsigned(1 + (drawHalf() & 7));
    return text;
}

std::string cachedRandomAddress() {
    static CachedValue value(&HeaderRandom::address);
    return value.get();
}

std::string cachedRandomSiteAddress() {
    static CachedValue value(&HeaderRandom::siteAddress);
    return value.get();
}

std::string cachedRandomProductToken() {
    static CachedValue value(&HeaderRandom::productToken);
    return value.get();
}

std::string processRandomWord(int min, int max) {
    std::lock_guard lock(generatorMutex);
    return generator().word(min, max);
}

std::unique_ptr<Filter> RequestHeaderFilter::clone() const {
    return std::make_unique<RequestHeaderFilter>(*this);
}

void RequestHeaderFilter::reset() {
    Filter::reset();
    rules_.clear();
}

std::unique_ptr<HttpAction> RequestHeaderFilter::createHttpAction(
    const FilterContext& context) const {
    if (!matchesUrl(context)) return nullptr;
    return std::make_unique<HeaderRuleAction>(context, name(), logging(), rules_);
}

std::string RequestHeaderFilter::writeEditorForm() const {
    std::string lines;
    for (const HeaderRule& rule : rules_) lines += rule.toText() + "\r\n";
    return Filter::writeEditorForm() +
           textArea("Header filters", "header_list", lines, 0, kTextAreaColumns) + "<br>\r\n";
}

void RequestHeaderFilter::addRule(std::string_view text) {
    std::optional<HeaderRule> rule = HeaderRule::parse(text);
    // A rule that leaves its header changes nothing and is not kept.
    if (rule && !rule->name.empty() && rule->action != HeaderRule::kLeave) {
        rules_.push_back(std::move(*rule));
    }
}

bool RequestHeaderFilter::readSetting(std::string_view key, std::string_view value) {
    if (Filter::readSetting(key, value)) return true;
    if (key == "header") {
        addRule(value);
    } else if (key == "header_list") {
        std::size_t position = 0;
        std::string line;
        while (nextLine(value, position, line)) addRule(line);
    } else {
        return false;
    }
    return true;
}

bool RequestHeaderFilter::writeSettings(Stream& out) const {
    if (!Filter::writeSettings(out)) return false;
    for (const HeaderRule& rule : rules_) {
        if (!writeSetting(out, "header", rule.toText())) return false;
    }
    return true;
}

}  // namespace zelk
