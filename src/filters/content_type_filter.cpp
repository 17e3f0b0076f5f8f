#include "filters/content_type_filter.h"

#include "forms/form_controls.h"
#include "runtime/text.h"

namespace zelk {

namespace {

constexpr int kTextAreaColumns = 60;

struct ShortName {
    std::string_view name;
    std::string_view type;
};

constexpr ShortName kShortNames[] = {
    {"html", "text/html"},
    {"htm", "text/html"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"swf", "application/x-shockwave-flash"},
    {"shockwave", "application/x-shockwave-flash"},
    {"flash", "application/x-shockwave-flash"},
    {"javascript", "text/javascript"},
    {"js", "text/javascript"},
    {"script", "text/javascript"},
};

class ContentTypeHttpAction : public HttpAction {
public:
    ContentTypeHttpAction(const FilterContext& context, std::string filterName, bool logging,
                          BlockMode mode, ContentTypeSet types)
        : HttpAction(context, std::move(filterName), logging),
          mode_(std::move(mode)),
          types_(std::move(types)) {}

    void onResponse(HttpResponse&) override {
        if (types_.contains(context().responseContentType())) applyBlockMode(mode_);
    }

private:
    BlockMode mode_;
    ContentTypeSet types_;
};

}  // namespace

std::string ContentTypeSet::normalise(std::string_view entry) {
    std::string text = trim(entry);
    if (text.empty()) return {};
    if (text[0] == '*') return "*/*";
    text = toLower(text);
    std::size_t slash = text.find('/');
    if (slash == std::string::npos) slash = text.find('\\');
    if (slash != std::string::npos) {
        if (slash + 1 == text.size() || text[slash + 1] == '*') text.resize(slash);
        return text;
    }
    for (const ShortName& row : kShortNames) {
        if (text == row.name) return std::string(row.type);
    }
    return text;
}

void ContentTypeSet::insert(std::string_view entry) {
    std::string type = normalise(entry);
    if (type.empty()) return;
    types_.insert(std::move(type));
    updateFlags();
}

void ContentTypeSet::insertLines(std::string_view text) {
    std::size_t position = 0;
    std::string line;
    while (nextLine(text, position, line)) insert(line);
}

void ContentTypeSet::updateFlags() {
    all_ = types_.count("*/*") > 0;
    image_ = all_ || types_.count("image") > 0;
    jpeg_ = image_ || types_.count("image/jpeg") > 0;
    gif_ = image_ || types_.count("image/gif") > 0;
    png_ = image_ || types_.count("image/png") > 0;
    javascript_ = all_ || types_.count("text/javascript") > 0;
}

bool ContentTypeSet::contains(std::string_view type) const {
    if (all_) return true;
    std::string lower = toLower(type);
    if (types_.count(lower) > 0) return true;
    std::size_t slash = lower.find('/');
    return slash != std::string::npos && types_.count(lower.substr(0, slash)) > 0;
}

std::string ContentTypeSet::editorLines() const {
    std::string lines;
    for (const std::string& type : types_) {
        lines += type;
        if (type.find('/') == std::string::npos) lines += "/*";
        lines += "\r\n";
    }
    return lines;
}

std::unique_ptr<Filter> ContentTypeFilter::clone() const {
    return std::make_unique<ContentTypeFilter>(*this);
}

void ContentTypeFilter::reset() {
    Filter::reset();
    blockMode_ = BlockMode();
    types_ = ContentTypeSet();
}

std::unique_ptr<HttpAction> ContentTypeFilter::createHttpAction(
    const FilterContext& context) const {
    if (!matchesUrl(context)) return nullptr;
    return std::make_unique<ContentTypeHttpAction>(context, name(), logging(), blockMode_, types_);
}

std::string ContentTypeFilter::writeEditorForm() const {
    return Filter::writeEditorForm() +
           textArea("Content-Type values", "content_type_list", types_.editorLines(), 0,
                    kTextAreaColumns) +
           "<br>\r\n" + blockMode_.editorFields("Block mode");
}

bool ContentTypeFilter::readSetting(std::string_view key, std::string_view value) {
    if (Filter::readSetting(key, value)) return true;
    if (key == "action") {
        blockMode_.parse(value);
    } else if (key == "redirect_to") {
        blockMode_.target = value;
    } else if (key == "content_type" || key == "content-type" || key == "content_type_list") {
        types_.insertLines(value);
    } else {
        return false;
    }
    return true;
}

bool ContentTypeFilter::writeSettings(Stream& out) const {
    if (!Filter::writeSettings(out) || !writeSetting(out, "action", blockMode_.toText())) {
        return false;
    }
    for (const std::string& type : types_.types()) {
        if (!writeSetting(out, "content_type", type)) return false;
    }
    return true;
}

}  // namespace zelk
