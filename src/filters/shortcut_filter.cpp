#include "filters/shortcut_filter.h"

#include <optional>

#include "forms/form_controls.h"
#include "http/url.h"
#include "runtime/text.h"

namespace zelk {

namespace {

constexpr int kTextAreaColumns = 60;

class ShortcutAction : public HttpAction {
public:
    ShortcutAction(const FilterContext& context, std::string filterName, bool logging,
                   ShortcutFilter::Shortcuts shortcuts)
        : HttpAction(context, std::move(filterName), logging), shortcuts_(std::move(shortcuts)) {}

    void onRequest(HttpRequest&) override {
        const Url& request = context().requestUrl();
        if (std::optional<std::string> target = lookup(request.host())) {
            Url url(*target, true);
            if (!request.path().empty() && request.path() != "/") url.setPath(request.path());
            redirect(url.toString());
            return;
        }
        if (std::optional<std::string> target = lookup(request.toString())) {
            redirect(Url(*target, true).toString());
            return;
        }
        Url site;
        site.setScheme(request.scheme());
        site.setHost(request.host());
        site.setPort(request.port());
        std::optional<std::string> target = lookup(site.toString());
        if (!target) {
            site.setPath("/");
            target = lookup(site.toString());
        }
        if (target) redirect(Url(*target, true).toString());
    }

private:
    std::optional<std::string> lookup(std::string_view key) const {
        auto found = shortcuts_.find(toLower(key));
        if (found == shortcuts_.end()) return std::nullopt;
        if (found->second.find("://") == std::string::npos) return "http://" + found->second;
        return found->second;
    }

    ShortcutFilter::Shortcuts shortcuts_;
};

}  // namespace

std::unique_ptr<Filter> ShortcutFilter::clone() const {
    return std::make_unique<ShortcutFilter>(*this);
}

void ShortcutFilter::reset() {
    Filter::reset();
    urls().addIncludes("*");
    shortcuts_.clear();
}

std::unique_ptr<HttpAction> ShortcutFilter::createHttpAction(const FilterContext& context) const {
    if (shortcuts_.empty()) return nullptr;
    return std::make_unique<ShortcutAction>(context, name(), logging(), shortcuts_);
}

std::string ShortcutFilter::writeEditorForm() const {
    std::string lines;
    for (const auto& [keyword, target] : shortcuts_) lines += keyword + ": " + target + "\r\n";
    return Filter::writeEditorForm() +
           textArea("Shortcuts", "shortcut_list", lines, 0, kTextAreaColumns) + "<br>\r\n";
}

void ShortcutFilter::addShortcut(std::string_view value) {
    // The colon of a scheme at the start is part of the keyword, not the separator.
    std::size_t from = 0;
    if (startsWithNoCase(value, "http://")) {
        from = 7;
    } else if (startsWithNoCase(value, "https://")) {
        from = 8;
    }
    std::size_t colon = value.find(':', from);
    if (colon == std::string_view::npos) return;
    std::string keyword = toLower(trim(value.substr(0, colon)));
    std::string target = trim(value.substr(colon + 1));
    if (keyword.empty() || target.empty()) return;
    shortcuts_[keyword] = target;
}

bool ShortcutFilter::readSetting(std::string_view key, std::string_view value) {
    if (key == "include" || key == "include_list" || key == "exclude" || key == "exclude_list") {
        return true;
    }
    if (Filter::readSetting(key, value)) return true;
    if (key == "shortcut") {
        addShortcut(value);
    } else if (key == "shortcut_list") {
        std::size_t position = 0;
        std::string line;
        while (nextLine(value, position, line)) addShortcut(line);
    } else {
        return false;
    }
    return true;
}

bool ShortcutFilter::writeSettings(Stream& out) const {
    if (!Filter::writeSettings(out)) return false;
    for (const auto& [keyword, target] : shortcuts_) {
        if (!writeSetting(out, "shortcut", keyword + ": " + target)) return false;
    }
    return true;
}

}  // namespace zelk
