#include "filters/form_filler.h"

#include "filters/form_cache.h"
#include "forms/form_controls.h"
#include "http/url.h"
#include "runtime/text.h"

namespace zelk {

namespace {

constexpr int kTextAreaColumns = 60;

void learnAll(const FilterContext& context, const std::vector<QueryParam>& parameters) {
    for (const QueryParam& parameter : parameters) {
        FormCache::instance().learnValue(context.userName(), context.referrerUrl(), parameter.name,
                                         parameter.value);
    }
}

class QueryLearner : public HttpAction {
public:
    using HttpAction::HttpAction;

    void onRequest(HttpRequest&) override { learnAll(context(), context().requestUrl().query()); }
};

class BodyLearner : public RawFilter {
public:
    BodyLearner(const FilterContext& context, std::string filterName, bool logging)
        : RawFilter(context, std::move(filterName), logging, FormFiller::kBodyLimit) {}

protected:
    void processBody() override {
        // A form body follows the rules of a query.
        Url parsed("http://form/?" + body());
        learnAll(context(), parsed.query());
    }
};

}  // namespace

std::unique_ptr<Filter> FormFiller::clone() const { return std::make_unique<FormFiller>(*this); }

void FormFiller::reset() {
    Filter::reset();
    autoLearn_ = false;
    entries_.clear();
}

std::unique_ptr<HttpAction> FormFiller::createHttpAction(const FilterContext& context) const {
    if (context.requestUrl().query().empty()) return nullptr;
    if (!urls().matches(context.referrerUrl())) return nullptr;
    return std::make_unique<QueryLearner>(context, name(), logging());
}

std::unique_ptr<RawFilter> FormFiller::createRawRequestFilter(const FilterContext& context) const {
    if (!startsWithNoCase(context.requestContentType(), "application/x-www-form-urlencoded")) {
        return nullptr;
    }
    if (!urls().matches(context.referrerUrl())) return nullptr;
    return std::make_unique<BodyLearner>(context, name(), logging());
}

std::optional<std::string> FormFiller::valueFor(const StaticEntries& entries, bool autoLearn,
                                                const FilterContext& context,
                                                const std::string& field) {
    auto entry = entries.find(toLower(trim(field)));
    if (entry != entries.end()) return entry->second;
    if (!autoLearn) return std::nullopt;
    return FormCache::instance().lookupValue(context.userName(), context.requestUrl(), field);
}

std::string FormFiller::writeEditorForm() const {
    std::string lines;
    for (const auto& [field, value] : entries_) lines += field + ":" + value + "\r\n";
    return Filter::writeEditorForm() + checkboxInput("Auto-learn", "auto", "true", autoLearn_) +
           "<br><br>\r\n" + textArea("Static entries", "field_list", lines, 0, kTextAreaColumns) +
           "<br>\r\n";
}

void FormFiller::addField(std::string_view text) {
    std::size_t colon = text.find(':');
    std::string field = toLower(trim(text.substr(0, colon)));
    std::string value =
        colon == std::string_view::npos ? std::string() : std::string(text.substr(colon + 1));
    entries_[field] = value;
}

bool FormFiller::readSetting(std::string_view key, std::string_view value) {
    if (Filter::readSetting(key, value)) return true;
    if (key == "auto") {
        autoLearn_ = parseSettingBool(value, false);
        return true;
    }
    if (key == "field") {
        addField(value);
        return true;
    }
    if (key == "field_list") {
        std::size_t position = 0;
        std::string line;
        while (nextLine(value, position, line)) {
            std::string trimmed = trim(line);
            if (!trimmed.empty()) addField(trimmed);
        }
        // Its lines stand for "field" settings; the key itself is not one of the record.
        return false;
    }
    return false;
}

bool FormFiller::writeSettings(Stream& out) const {
    if (!Filter::writeSettings(out) || !writeSetting(out, "auto", autoLearn_ ? "true" : "false")) {
        return false;
    }
    for (const auto& [field, value] : entries_) {
        if (!writeSetting(out, "field", field + ":" + value)) return false;
    }
    return true;
}

}  // namespace zelk
