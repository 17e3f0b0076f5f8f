#include "filters/content_type_filter.h"

#include "filter/block_target.h"
#include "forms/form_controls.h"
#include "html/html_token.h"
#include "http/content_type.h"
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

// Points the sources of images and scripts of the blocked types at the proxy's harmless
// replacements, so that the browser does not ask for them at all.
class ContentTypeStage : public HtmlStage {
public:
    ContentTypeStage(const FilterContext& context, std::string filterName, bool logging,
                     BlockMode mode, ContentTypeSet types, UrlList urls)
        : HtmlStage(context, std::move(filterName), logging),
          mode_(std::move(mode)),
          types_(std::move(types)),
          urls_(std::move(urls)) {}

protected:
    bool produceToken(HtmlTokenPtr& token) override {
        if (!pullToken(token)) return false;
        if (token->kind() == HtmlToken::kTag) {
            HtmlTag& tag = static_cast<HtmlTag&>(*token);
            if (tag.isStartTag()) examine(tag);
        }
        return true;
    }

private:
    void examine(HtmlTag& tag) {
        if (tag.name() == "img") {
            if (!tag.hasAttribute("src")) return;
            Url source(tag.attribute("src"));
            source.resolve(context().requestUrl());
            if (!urls_.matches(source) || !imageBlocked(source)) return;
            std::string replacement = mode_.mode == BlockMode::kRedirect
                                          ? chooseMediaTarget(mode_.target, false)
                                          : std::string("null.gif");
            replaceSource(tag, replacement);
        } else if (tag.name() == "script" && types_.javascript()) {
            if (mode_.mode != BlockMode::kRedirect || !tag.hasAttribute("src")) return;
            const std::string& language = tag.attribute("language");
            if (!language.empty() && !startsWithNoCase(language, "javascript")) return;
            if (!endsWithNoCase(mode_.target, ".js")) return;
            replaceSource(tag, mode_.target);
        }
    }

    bool imageBlocked(const Url& source) const {
        if (types_.image()) return true;
        switch (contentClassOfPath(source.path())) {
            case ContentClass::kJpeg:
                return types_.jpeg();
            case ContentClass::kPng:
                return types_.png();
            case ContentClass::kGif:
                return types_.gif();
            default:
                return false;
        }
    }

    void replaceSource(HtmlTag& tag, std::string_view replacement) {
        // The tag's text is made only for a record that is written.
        std::string before = logging() ? tag.toText() : std::string();
        tag.setAttribute("src", selfUrl(replacement), '"');
        if (logging()) logAction("changed", before, "to", tag.toText());
    }

    BlockMode mode_;
    ContentTypeSet types_;
    UrlList urls_;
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

std::unique_ptr<HtmlStage> ContentTypeFilter::createHtmlStage(const FilterContext& context) const {
    // The list picks whole sites here: it is asked about the page's registered domain.
    Url site("http://" + registeredDomain(context.requestUrl().host()));
    if (!urls().matches(site)) return nullptr;
    return std::make_unique<ContentTypeStage>(context, name(), logging(), blockMode_, types_,
                                              urls());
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
