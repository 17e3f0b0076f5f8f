#include "filters/form_filler.h"

#include "filters/form_cache.h"
#include "forms/form_controls.h"
#include "html/html_token.h"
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

// What the action log shows in place of a password that was filled in.
constexpr std::string_view kHiddenPassword = "********";

// The attribute's value as the page gives it; a bare attribute (no "=") has the empty value.
std::string_view attributeValue(const HtmlTag& tag, std::string_view name) {
    const std::string& value = tag.attribute(name);
    if (value == HtmlTag::kNoValue) return {};
    return value;
}

// Registers the fillable fields that a page shows and fills in the values known for them.
class FillingStage : public HtmlStage {
public:
    FillingStage(const FilterContext& context, std::string filterName, bool logging, bool autoLearn,
                 FormFiller::StaticEntries entries)
        : HtmlStage(context, std::move(filterName), logging),
          autoLearn_(autoLearn),
          entries_(std::move(entries)) {}

protected:
    bool produceToken(HtmlTokenPtr& token) override {
        if (!pullToken(token)) return false;
        if (token->kind() == HtmlToken::kTag) examine(static_cast<HtmlTag&>(*token));
        return true;
    }

private:
    void examine(HtmlTag& tag) {
        const std::string& name = tag.name();
        if (tag.isStartTag()) {
            if (name == "form") {
                ++formDepth_;
            } else if (name == "select") {
                startList(tag);
            } else if (formDepth_ > 0 && name == "input") {
                fillInput(tag);
            } else if (formDepth_ > 0 && name == "option" && listDepth_ > 0 && listValue_) {
                selectOption(tag);
            }
        }
        if (tag.closing() != HtmlTag::kStartTag) {
            if (name == "form" && formDepth_ > 0) --formDepth_;
            if (name == "select" && listDepth_ > 0) --listDepth_;
        }
    }

    void registerField(std::string_view field) {
        FormCache::instance().registerField(context().userName(), context().requestUrl(),
                                            std::string(field));
    }
    std::optional<std::string> valueFor(std::string_view field) const {
        return FormFiller::valueFor(entries_, autoLearn_, context(), std::string(field));
    }

    void startList(const HtmlTag& tag) {
        ++listDepth_;
        std::string_view listName = attributeValue(tag, "name");
        listValue_.reset();
        // A field without a name is never sent, so there is nothing to learn for it.
        if (listName.empty()) return;
        registerField(listName);
        // A list that acts when it changes is left as the page has it.
        if (formDepth_ > 0 && !tag.hasAttribute("onchange")) listValue_ = valueFor(listName);
    }

    void fillInput(HtmlTag& tag) {
        std::string_view field = attributeValue(tag, "name");
        if (field.empty()) return;
        std::string_view value = attributeValue(tag, "value");
        std::string_view type = attributeValue(tag, "type");
        const bool text = type.empty() || equalsNoCase(type, "text");
        if (text) registerField(field);
        if (!value.empty()) {
            if (equalsNoCase(type, "radio")) checkRadio(tag, field, value);
            return;
        }
        std::optional<std::string> known;
        const bool password = !text && equalsNoCase(type, "password");
        if (text) {
            known = valueFor(field);
        } else if (password) {
            // A password is filled from a static entry only; it is never learned.
            auto entry = entries_.find(toLower(trim(field)));
            if (entry != entries_.end()) known = entry->second;
        }
        if (!known) return;
        std::string before = tag.toText();
        // The action log shows that a password was filled in, never the password.
        std::string logged;
        if (password) {
            setValue(tag, "value", kHiddenPassword);
            logged = tag.toText();
        }
        setValue(tag, "value", *known);
        std::string after = tag.toText();
        if (after != before) logAction("changed", before, "to", password ? logged : after);
    }

    void checkRadio(HtmlTag& tag, std::string_view field, std::string_view value) {
        registerField(field);
        if (tag.hasAttribute("onchange")) return;
        std::optional<std::string> known = valueFor(field);
        if (known) setMark(tag, "checked", value == *known);
    }

    void selectOption(HtmlTag& tag) {
        setMark(tag, "selected", attributeValue(tag, "value") == *listValue_);
    }

    // Gives the tag the bare-looking mark (checked, selected) or takes it away.
    void setMark(HtmlTag& tag, std::string_view mark, bool wanted) {
        if (tag.hasAttribute(mark) == wanted) return;
        std::string before = tag.toText();
        if (wanted) {
            tag.setAttribute(mark, "", '"');
        } else {
            tag.removeAttribute(mark);
        }
        logAction("changed", before, "to", tag.toText());
    }

    // A value to fill in is text, from what users typed or from the settings: it is
    // escaped, so that the page shows it as it is and it cannot end the attribute.
    static void setValue(HtmlTag& tag, std::string_view attribute, std::string_view text) {
        tag.setAttribute(attribute, escapeHtml(text), '"');
    }

    const bool autoLearn_;
    const FormFiller::StaticEntries entries_;
    int formDepth_ = 0;
    int listDepth_ = 0;
    // The value that the current selection list gets; none when it is not filled.
    std::optional<std::string> listValue_;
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

std::unique_ptr<HtmlStage> FormFiller::createHtmlStage(const FilterContext& context) const {
    if (!matchesUrl(context)) return nullptr;
    return std::make_unique<FillingStage>(context, name(), logging(), autoLearn_, entries_);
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
