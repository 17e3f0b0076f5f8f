#include "filter/blacklist.h"

#include <charconv>
#include <cmath>

#include "forms/form_controls.h"
#include "runtime/file_stream.h"
#include "runtime/log.h"
#include "runtime/record_file.h"

namespace zelk {

namespace {

constexpr int kListFieldSize = 60;

class BlacklistAction : public HttpAction {
public:
    BlacklistAction(const FilterContext& context, std::string filterName, bool logging,
                    BlockMode mode)
        : HttpAction(context, std::move(filterName), logging), mode_(std::move(mode)) {}

    void onRequest(HttpRequest&) override { applyBlockMode(mode_); }

private:
    BlockMode mode_;
};

// Days as a decimal number above 0; fractions are allowed (a list refreshed hourly).
bool parseDays(std::string_view text, double& days) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value <= 0) {
        return false;
    }
    days = value;
    return true;
}

}  // namespace

std::unique_ptr<Filter> Blacklist::clone() const { return std::make_unique<Blacklist>(*this); }

void Blacklist::reset() {
    Filter::reset();
    blockMode_ = BlockMode();
    listFile_.clear();
    listUrl_.clear();
    subscription_.reset();
    listRefreshDays_ = kDefaultRefreshDays;
    listRefreshText_.clear();
    // The loaded rules stay: a record or form that names the same list again goes on with
    // them should the list not be readable now. Without a list setting they are not used.
}

bool Blacklist::listMatches(const Url& url, bool& excluded) const {
    bool included = false;
    auto consider = [&](const BlockListRules& rules) {
        if (rules.excludes(url)) {
            excluded = true;
        } else if (!included) {
            included = rules.includes(url);
        }
    };
    if (list_ && !listFile_.empty()) consider(list_->rules);
    if (subscription_ && !listUrl_.empty()) consider(subscription_->current().rules);
    return included && !excluded;
}

std::unique_ptr<HttpAction> Blacklist::createHttpAction(const FilterContext& context) const {
    const Url& url = context.requestUrl();
    bool excluded = false;
    bool listed = listMatches(url, excluded);
    if (excluded || urls().excludes().contains(url)) return nullptr;
    if (!listed && !urls().includes().contains(url)) return nullptr;
    return std::make_unique<BlacklistAction>(context, name(), logging(), blockMode_);
}

std::string Blacklist::writeEditorForm() const {
    std::string html = Filter::writeEditorForm() + blockMode_.editorFields("Block mode");
    if (!hasList()) return html;
    html += textInput("Block list file", "list_file", listFile_, kListFieldSize);
    html += "<br>\r\n";
    html += textInput("Block list address", "list_url", listUrl_, kListFieldSize);
    html += "<br>\r\n";
    html += textInput("Refresh every (days)", "list_refresh", listRefreshText_, 6);
    html += "<br>\r\n";
    if (subscription_) {
        BlockListSubscription::Status status = subscription_->status();
        std::shared_ptr<const LoadedList> rules = subscription_->rules();
        html += "Subscription " + escapeHtml(subscription_->url()) + ": last fetched " +
                (status.lastFetched.isEmpty() ? std::string("never since start")
                                              : escapeHtml(formatDateTime(status.lastFetched)));
        if (!rules->rules.empty()) {
            html += ", rules read from " + escapeHtml(rules->source) + ": " +
                    std::to_string(rules->rules.taken) + " rules taken, " +
                    std::to_string(rules->rules.skipped) + " skipped";
        }
        if (!status.lastError.empty()) {
            html += ", last attempt " + escapeHtml(formatDateTime(status.lastAttempt)) +
                    " failed: " + escapeHtml(status.lastError);
        }
        html += "<br>\r\n";
    }
    if (listFile_.empty()) {
        // Only the subscription.
    } else if (list_) {
        html += "Block list read from " + escapeHtml(list_->source) + " at " +
                escapeHtml(formatDateTime(list_->loaded)) + ": " +
                std::to_string(list_->rules.taken) + " rules taken, " +
                std::to_string(list_->rules.skipped) + " skipped<br>\r\n";
    } else {
        html += "Block list not read yet<br>\r\n";
    }
    return html;
}

bool Blacklist::useListText(std::string_view text, const std::string& source,
                            const DateTime& when) {
    auto loaded = std::make_shared<LoadedList>();
    loaded->rules = readAdblockList(text);
    loaded->source = source;
    loaded->loaded = when;
    if (loaded->rules.empty()) {
        log(LogLevel::Warning, "Block list of " + name() + " has no rule it can use, keeping " +
                                   (list_ ? "the rules read before" : "none") + ": " + source);
        return false;
    }
    log(LogLevel::Info, "Block list of " + name() + " read from " + source + ": " +
                            std::to_string(loaded->rules.taken) + " rules taken, " +
                            std::to_string(loaded->rules.skipped) + " skipped");
    list_ = std::move(loaded);
    return true;
}

bool Blacklist::loadListFile() {
    if (listFile_.empty()) return false;
    FileStream file;
    std::string text;
    if (!file.open(listFile_, FileStream::kReadExisting) || !readAll(file, text) ||
        file.error() != 0) {
        log(LogLevel::Warning, "Block list of " + name() + " cannot be read from " + listFile_);
        return false;
    }
    return useListText(text, listFile_, now());
}

bool Blacklist::readSetting(std::string_view key, std::string_view value) {
    if (Filter::readSetting(key, value)) return true;
    if (key == "action") {
        blockMode_.parse(value);
    } else if (key == "redirect_to") {
        blockMode_.target = value;
    } else if (key == "list_file") {
        listFile_ = value;
        if (!listFile_.empty()) loadListFile();
    } else if (key == "list_url") {
        listUrl_ = value;
        subscription_.reset();
        if (!listUrl_.empty()) {
            subscription_ =
                BlockListSubscriptions::instance().subscribe(name(), listUrl_, listRefreshDays_);
        }
    } else if (key == "list_refresh") {
        listRefreshText_ = value;
        if (!parseDays(value, listRefreshDays_)) listRefreshDays_ = kDefaultRefreshDays;
        if (subscription_) subscription_->setRefreshDays(listRefreshDays_);
    } else {
        return false;
    }
    return true;
}

bool Blacklist::writeSettings(Stream& out) const {
    if (!Filter::writeSettings(out) || !writeSetting(out, "action", blockMode_.toText())) {
        return false;
    }
    // Only what was set, so that a Blacklist without a list saves as it always did.
    if (!listFile_.empty() && !writeSetting(out, "list_file", listFile_)) return false;
    if (!listUrl_.empty() && !writeSetting(out, "list_url", listUrl_)) return false;
    if (!listRefreshText_.empty() && !writeSetting(out, "list_refresh", listRefreshText_)) {
        return false;
    }
    return true;
}

}  // namespace zelk
