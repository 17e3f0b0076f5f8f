#include "filters/image_filter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "filter/block_target.h"
#include "forms/form_controls.h"
#include "html/html_token.h"
#include "proxy/proxy_settings.h"
#include "proxy/request_handler.h"
#include "runtime/record_file.h"
#include "runtime/text.h"

namespace zelk {

namespace {

constexpr int kTextAreaColumns = 60;
constexpr int kSizeFieldSize = 4;
constexpr int kRatioFieldSize = 6;
constexpr int kSizeListColumns = 9;
constexpr int kTargetFieldSize = 40;
// Sizes in URLs outside this range are taken for other numbers that happen to stand there.
constexpr int kMaxUrlSize = 4000;
// Longer script texts are libraries rather than the snippets that place an advertisement.
constexpr std::size_t kMaxJudgedScript = 2000;
// Keeps a run of digits from overflowing; no size comes near it.
constexpr int kNumberCap = 1000000000;
constexpr double kRatioTolerance = 0.0001;

// The digits from at (which must be one) up to the first other byte; at ends after them.
int readNumber(std::string_view text, std::size_t& at) {
    int value = 0;
    for (; at < text.size() && isDigit(text[at]); ++at) {
        int digit = text[at] - '0';
        // Tested before the multiplication, which would overflow first.
        value = value > (kNumberCap - digit) / 10 ? kNumberCap : value * 10 + digit;
    }
    return value;
}

bool digitAt(std::string_view text, std::size_t at) {
    return at < text.size() && isDigit(text[at]);
}

// A number directly after the first occurrence of key that has one.
std::optional<int> numberAfter(std::string_view text, std::string_view key) {
    for (std::size_t at = text.find(key); at != std::string_view::npos;
         at = text.find(key, at + 1)) {
        std::size_t digits = at + key.size();
        if (digitAt(text, digits)) return readNumber(text, digits);
    }
    return std::nullopt;
}

std::optional<ImageSize> findUrlSize(std::string_view url) {
    // "size=WxH"
    for (std::size_t at = url.find("size="); at != std::string_view::npos;
         at = url.find("size=", at + 1)) {
        std::size_t i = at + 5;
        if (!digitAt(url, i)) continue;
        int width = readNumber(url, i);
        if (i >= url.size() || toLowerChar(url[i]) != 'x' || !digitAt(url, i + 1)) continue;
        ++i;
        return ImageSize{width, readNumber(url, i)};
    }
    std::optional<int> width = numberAfter(url, "width=");
    std::optional<int> height = numberAfter(url, "height=");
    if (width && height) return ImageSize{*width, *height};
    width = numberAfter(url, "w=");
    height = numberAfter(url, "h=");
    if (width && height) return ImageSize{*width, *height};
    // The first digits, 'x' and digits in a row ("banner_468x60.gif").
    for (std::size_t at = 1; at + 1 < url.size(); ++at) {
        if (toLowerChar(url[at]) != 'x' || !isDigit(url[at - 1]) || !isDigit(url[at + 1])) continue;
        std::size_t start = at;
        while (start > 0 && isDigit(url[start - 1])) --start;
        int w = readNumber(url, start);
        std::size_t next = at + 1;
        return ImageSize{w, readNumber(url, next)};
    }
    return std::nullopt;
}

bool isSet(const std::string& value) { return !value.empty() && value != HtmlTag::kNoValue; }

// A tag name among the few the stage looks at, compared cheaply: most tags are none.
enum class TagKind { kOther, kAnchor, kMap, kImage, kFrame, kScript, kObject, kParam, kEmbed };

TagKind tagKind(const std::string& name) {
    switch (name.size()) {
        case 1:
            return name[0] == 'a' ? TagKind::kAnchor : TagKind::kOther;
        case 3:
            if (name == "img") return TagKind::kImage;
            if (name == "map") return TagKind::kMap;
            return TagKind::kOther;
        case 5:
            if (name == "param") return TagKind::kParam;
            if (name == "embed") return TagKind::kEmbed;
            return TagKind::kOther;
        case 6:
            if (name == "iframe") return TagKind::kFrame;
            if (name == "script") return TagKind::kScript;
            if (name == "object") return TagKind::kObject;
            return TagKind::kOther;
        default:
            return TagKind::kOther;
    }
}

// A script's reference to an image or a frame: a quoted string that begins with
// "http://", or the quoted source of an image that the script writes into the page.
std::string_view scriptReference(std::string_view code) {
    for (std::size_t at = code.find("http://"); at != std::string_view::npos;
         at = code.find("http://", at + 1)) {
        if (at == 0) continue;
        char quote = code[at - 1];
        if (quote != '"' && quote != '\'') continue;
        std::size_t close = code.find(quote, at);
        if (close != std::string_view::npos) return code.substr(at, close - at);
    }
    std::size_t write = code.find("document.write");
    if (write == std::string_view::npos) return {};
    std::size_t image = code.find("<img", write);
    if (image == std::string_view::npos) return {};
    std::size_t source = code.find("src=", image);
    if (source == std::string_view::npos || source + 4 >= code.size()) return {};
    char quote = code[source + 4];
    if (quote != '"' && quote != '\'') return {};
    std::size_t close = code.find(quote, source + 5);
    if (close == std::string_view::npos) return {};
    return code.substr(source + 5, close - source - 5);
}

// Whether text holds the lower-case word in any letter case. Scripts are searched whole,
// so most bytes are rejected by their first letter alone.
bool containsWordNoCase(std::string_view text, std::string_view word) {
    if (word.empty() || text.size() < word.size()) return false;
    const char first = word[0];
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
        if (toLowerChar(text[at]) != first) continue;
        std::size_t k = 1;
        while (k < word.size() && toLowerChar(text[at + k]) == word[k]) ++k;
        if (k == word.size()) return true;
    }
    return false;
}

bool isFlashObject(const HtmlTag& tag) {
    return containsNoCase(tag.attribute("classid"), "D27CDB6E") ||
           containsNoCase(tag.attribute("type"), "shockwave");
}

bool isKnownSize(const std::optional<ImageSize>& size) {
    return size && size->width > 0 && size->height > 0;
}

class ImageStage : public HtmlStage {
public:
    ImageStage(const FilterContext& context, std::string filterName, bool logging,
               ImageFilter::Settings settings)
        : HtmlStage(context, std::move(filterName), logging),
          settings_(std::move(settings)),
          addresses_(proxySettings().addresses()),
          sizeNeeded_(settings_.size.needsSize()),
          judgesScripts_(!settings_.keepMaps && !settings_.replace && !sizeNeeded_),
          nullImageUrl_(selfUrl("null.gif")),
          linkImageText_("<img src=\"" + selfUrl("link.gif") + "\" border=0>"),
          replacementUrl_(selfUrl(chooseMediaTarget(settings_.target, false))) {
        if (settings_.keepSameDomain) pageDomain_ = registeredDomain(page().host());
    }

protected:
    bool produceToken(HtmlTokenPtr& token) override {
        if (!pullToken(token)) return false;
        if (token->kind() == HtmlToken::kText) {
            if (insideScript_ && judgesScripts_) judgeScriptText(static_cast<HtmlText&>(*token));
            return true;
        }
        if (token->kind() != HtmlToken::kTag) return true;
        auto& tag = static_cast<HtmlTag&>(*token);
        switch (tagKind(tag.name())) {
            case TagKind::kMap:
                markMapPage();
                return true;
            case TagKind::kAnchor:
                followLink(tag);
                return true;
            case TagKind::kImage:
            case TagKind::kFrame:
                judgeImage(token);
                return true;
            case TagKind::kScript:
                judgeScript(token);
                return true;
            case TagKind::kObject:
                if (!tag.isStartTag()) return true;
                if (isFlashObject(tag)) return judgeFlash(token);
                if (tag.hasAttribute("usemap")) markMapPage();
                return true;
            default:
                return true;
        }
    }

private:
    const Url& page() const { return context().requestUrl(); }

    Url resolved(std::string_view text) const {
        Url url(text);
        url.resolve(page());
        return url;
    }
    // The same into a URL of the stage's own, whose memory is reused from image to image.
    const Url& resolveInto(Url& url, std::string_view text) const {
        url.parse(text);
        url.resolve(page());
        return url;
    }
    // The link's target, resolved at most once per link.
    const Url& linkUrl() {
        if (!linkResolved_) {
            resolveInto(link_, linkHref_);
            linkResolved_ = true;
        }
        return link_;
    }

    bool hasPageDomain(const Url& url) const {
        // A registered domain is a tail of its host: most foreign hosts fail without one
        // being made.
        if (!endsWithNoCase(url.host(), pageDomain_)) return false;
        return equalsNoCase(registeredDomain(url.host()), pageDomain_);
    }

    void markMapPage() {
        if (mapPageMarked_) return;
        ImageMapPages::instance().add(page().toString());
        mapPageMarked_ = true;
    }

    void followLink(const HtmlTag& tag) {
        if (tag.isEndTag()) {
            insideLink_ = false;
            return;
        }
        const std::string& href = tag.attribute("href");
        if (!isSet(href)) return;
        insideLink_ = true;
        linkHref_ = href;
        linkResolved_ = false;
    }

    void judgeScriptText(HtmlText& script) {
        std::string& code = script.text();
        if (code.size() > kMaxJudgedScript) return;
        std::string_view reference = scriptReference(code);
        if (!reference.empty()) {
            Url url = resolved(reference);
            if (settings_.keepSameDomain && hasPageDomain(url)) return;
            if (!settings_.images.matches(url)) return;
            code.clear();
            if (logging()) logAction("deleted", "script referencing " + url.toString());
            return;
        }
        if (containsWordNoCase(code, "advertisement") ||
            code.find("DisplayAds") != std::string::npos) {
            code.clear();
            logAction("deleted", "advertisement script");
        }
    }

    // An "img" or "iframe" tag.
    void judgeImage(HtmlTokenPtr& token) {
        auto& tag = static_cast<HtmlTag&>(*token);
        if (tag.hasAttribute("usemap") || tag.hasAttribute("ismap")) {
            markMapPage();
            if (settings_.keepMaps) return;
        }
        const std::string& src = tag.attribute("src");
        if (!isSet(src)) return;
        // Before the source is resolved: with a size rule most images go no further.
        if (sizeNeeded_) {
            std::optional<ImageSize> size = elementSize(tag, src);
            if (!size || !settings_.size.passes(*size)) return;
        }
        const Url& source = resolveInto(source_, src);
        if (isAdminRequest(source, *addresses_)) return;
        // The image counts as the page's only when its link is too; it is selected by
        // its own address or by its link's.
        bool sameDomain = settings_.keepSameDomain && hasPageDomain(source);
        bool selected = settings_.images.matches(source);
        if (insideLink_ && (!selected || sameDomain)) {
            const Url& link = linkUrl();
            if (sameDomain && !hasPageDomain(link)) sameDomain = false;
            if (!selected) selected = settings_.images.matches(link);
        }
        if (!selected || sameDomain) return;
        if (tagKind(tag.name()) == TagKind::kImage) {
            emptyImage(tag);
        } else {
            replaceFrame(token);
        }
    }

    void emptyImage(HtmlTag& image) {
        std::string before;
        if (logging()) before = image.toText();
        if (settings_.replace) {
            image.setAttribute("src", replacementUrl_, '"');
        } else {
            // The link stays clickable through a marker of its own, unless the image was a
            // one-pixel one that nobody could click anyway.
            if (insideLink_ && image.attribute("width") != "1")
                queueToken(std::make_unique<HtmlText>(linkImageText_));
            image.setAttribute("src", nullImageUrl_, '"');
            image.setAttribute("width", "1", '"');
            image.setAttribute("height", "1", '"');
            image.setAttribute("border", "0", '"');
        }
        if (logging()) {
            std::string after = image.toText();
            if (after != before) logAction("changed", before, "to", after);
        }
    }

    // Only the start tag goes: the frame's content is what browsers without frames show.
    void replaceFrame(HtmlTokenPtr& token) {
        std::string before;
        if (logging()) before = token->toText();
        if (settings_.replace) {
            token = replacementImage();
            if (logging()) logAction("changed", before, "to", token->toText());
        } else {
            token = std::make_unique<HtmlText>();
            logAction("deleted", before);
        }
    }

    HtmlTokenPtr replacementImage() const {
        auto image = std::make_unique<HtmlTag>("img", HtmlTag::kStartTag);
        image->setAttribute("src", replacementUrl_, '"');
        return image;
    }

    void judgeScript(HtmlTokenPtr& token) {
        auto& tag = static_cast<HtmlTag&>(*token);
        if (tag.isEndTag()) {
            insideScript_ = false;
            return;
        }
        bool selfClosing = tag.closing() == HtmlTag::kSelfClosing;
        const std::string& src = tag.attribute("src");
        if (!isSet(src) || !isRemovedScript(src)) {
            insideScript_ = !selfClosing;
            return;
        }
        if (logging()) logAction("deleted", tag.toText());
        if (!selfClosing) {
            // The script's code and its end tag go with it.
            HtmlTokenPtr dropped;
            while (pullToken(dropped)) {
                if (dropped->kind() == HtmlToken::kTag) {
                    const auto& end = static_cast<const HtmlTag&>(*dropped);
                    if (end.isEndTag() && end.name() == "script") break;
                }
            }
        }
        token = std::make_unique<HtmlText>();
    }

    bool isRemovedScript(const std::string& src) const {
        if (sizeNeeded_) {
            std::optional<ImageSize> size = sizeInUrl(src);
            if (!size || !settings_.size.passes(*size)) return false;
        }
        Url url = resolved(src);
        if (settings_.keepSameDomain && hasPageDomain(url)) return false;
        return settings_.images.matches(url);
    }

    // A Flash "object" start tag: the whole element is held until its end tag, as its
    // movie may be named by a "param" or an "embed" inside. An element that does not end
    // within the hold limit, or before the page does, passes unchanged.
    bool judgeFlash(HtmlTokenPtr& token) {
        auto& object = static_cast<HtmlTag&>(*token);
        std::string objectText;
        if (logging()) objectText = object.toText();
        std::string movie = object.attribute("data");
        if (!isSet(movie)) movie.clear();
        std::optional<ImageSize> size;
        if (object.hasAttribute("width") || object.hasAttribute("height")) {
            size = ImageSize{toInt(object.attribute("width"), 0),
                             toInt(object.attribute("height"), 0)};
        }
        bool usesMap = object.hasAttribute("usemap");
        if (usesMap) markMapPage();
        bool selfClosing = object.closing() == HtmlTag::kSelfClosing;
        queueToken(std::move(token));
        if (!selfClosing) {
            int depth = 1;
            Hold hold = holdUntil([&](const HtmlToken& held) {
                if (held.kind() != HtmlToken::kTag) return false;
                const auto& tag = static_cast<const HtmlTag&>(held);
                switch (tagKind(tag.name())) {
                    case TagKind::kObject:
                        if (tag.isEndTag()) return --depth == 0;
                        if (tag.closing() == HtmlTag::kStartTag) ++depth;
                        return false;
                    case TagKind::kAnchor:
                        // The element's links open and close as they do on the page.
                        followLink(tag);
                        return false;
                    case TagKind::kParam:
                        if (equalsNoCase(tag.attribute("name"), "movie"))
                            movie = tag.attribute("value");
                        return false;
                    case TagKind::kEmbed: {
                        const std::string& src = tag.attribute("src");
                        if (movie.empty() && isSet(src)) movie = src;
                        if (!isKnownSize(size)) size = elementSize(tag, src);
                        return false;
                    }
                    default:
                        return false;
                }
            });
            if (hold != Hold::kFound) return takeQueued(token);
        }
        if (usesMap && settings_.keepMaps) return takeQueued(token);
        if (!isSet(movie)) return takeQueued(token);
        Url movieUrl = resolved(movie);
        if (settings_.keepSameDomain && hasPageDomain(movieUrl)) return takeQueued(token);
        if (sizeNeeded_ && (!isKnownSize(size) || !settings_.size.passes(*size)))
            return takeQueued(token);
        if (!settings_.images.matches(movieUrl)) return takeQueued(token);

        dropQueued();
        if (settings_.replace) {
            token = replacementImage();
        } else {
            token = std::make_unique<HtmlText>(insideLink_ ? linkImageText_ : std::string());
        }
        if (logging()) {
            std::string replacement = token->toText();
            if (replacement.empty()) {
                logAction("deleted", objectText);
            } else {
                logAction("changed", objectText, "to", replacement);
            }
        }
        return true;
    }

    ImageFilter::Settings settings_;
    std::shared_ptr<const AddressSettings> addresses_;
    bool sizeNeeded_;
    // Whether the code of scripts is looked at: only for a rule that deletes whatever
    // the size and keeps no image maps.
    bool judgesScripts_;
    std::string nullImageUrl_;
    std::string linkImageText_;
    std::string replacementUrl_;
    std::string pageDomain_;  // the page's registered domain, when it keeps its own images
    bool mapPageMarked_ = false;
    bool insideLink_ = false;
    std::string linkHref_;
    Url link_;  // linkHref_ resolved, once linkResolved_
    bool linkResolved_ = false;
    Url source_;  // the image being judged
    bool insideScript_ = false;
};

class ImageRequestAction : public HttpAction {
public:
    ImageRequestAction(const FilterContext& context, std::string filterName, bool logging,
                       std::string target, bool flash)
        : HttpAction(context, std::move(filterName), logging),
          target_(std::move(target)),
          flash_(flash) {}

    void onRequest(HttpRequest&) override { redirect(selfUrl(chooseMediaTarget(target_, flash_))); }

private:
    std::string target_;
    bool flash_;
};

class ImageBodyFilter : public RawFilter {
public:
    ImageBodyFilter(const FilterContext& context, std::string filterName, bool logging,
                    ImageSizeRule rule, bool replace, std::string target)
        : RawFilter(context, std::move(filterName), logging, ImageFilter::kBodyLimit),
          rule_(std::move(rule)),
          replace_(replace),
          target_(std::move(target)) {}

protected:
    void processBody() override {
        if (rule_.needsSize()) {
            std::optional<ImageSize> size = imageBodySize(body());
            if (!size || !rule_.passes(*size)) return;
        }
        bool flash = isFlashBody(body());
        // A replacement of the other kind than the body would not show in its place.
        bool fits = replace_ && endsWithNoCase(target_, "swf") == flash;
        redirect(selfUrl(chooseMediaTarget(fits ? target_ : std::string(), flash)));
    }

private:
    ImageSizeRule rule_;
    bool replace_;
    std::string target_;
};

bool isImageRequestPath(std::string_view path) {
    for (std::string_view extension : {".jpg", ".gif", ".bmp", ".swf"}) {
        if (endsWithNoCase(path, extension)) return true;
    }
    return false;
}

const char* sizeModeText(ImageSizeRule::Mode mode) {
    switch (mode) {
        case ImageSizeRule::kMinimum:
            return "min";
        case ImageSizeRule::kExact:
            return "exact";
        case ImageSizeRule::kAny:
            break;
    }
    return "any";
}

std::string sizeListText(const std::vector<ImageSize>& sizes) {
    std::string text;
    for (const ImageSize& size : sizes) text += sizeText(size) + "\r\n";
    return text;
}

}  // namespace

bool ImageSizeRule::needsSize() const {
    return mode == kExact || (mode == kMinimum && (minWidth > 1 || minHeight > 1));
}

bool ImageSizeRule::passes(ImageSize size) const {
    switch (mode) {
        case kAny:
            return true;
        case kMinimum: {
            double ratio = size.height == 0 ? 0 : double(size.width) / size.height;
            return size.width >= minWidth && size.height >= minHeight &&
                   ratio >= minRatio - kRatioTolerance;
        }
        case kExact:
            return std::find(sizes.begin(), sizes.end(), size) != sizes.end();
    }
    return false;
}

std::optional<ImageSize> parseSizeText(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && !isDigit(text[at])) ++at;
    if (at == text.size()) return std::nullopt;
    ImageSize size;
    size.width = readNumber(text, at);
    while (at < text.size() && !isDigit(text[at])) ++at;
    size.height = readNumber(text, at);
    return size;
}

std::string sizeText(ImageSize size) {
    return formatInt(size.width) + "x" + formatInt(size.height);
}

std::optional<ImageSize> sizeInUrl(std::string_view url) {
    std::optional<ImageSize> size = findUrlSize(url);
    if (!size || size->width < 1 || size->width > kMaxUrlSize || size->height < 1 ||
        size->height > kMaxUrlSize) {
        return std::nullopt;
    }
    return size;
}

std::optional<ImageSize> elementSize(const HtmlTag& tag, std::string_view source) {
    if (tag.hasAttribute("width") || tag.hasAttribute("height")) {
        return ImageSize{toInt(tag.attribute("width"), 0), toInt(tag.attribute("height"), 0)};
    }
    return sizeInUrl(source);
}

ImageMapPages& ImageMapPages::instance() {
    static ImageMapPages pages;
    return pages;
}

void ImageMapPages::add(std::string_view pageUrl) {
    LockGuard guard(lock_);
    if (!pages_.emplace(pageUrl).second) return;
    order_.emplace_back(pageUrl);
    while (order_.size() > kMaxPages) {
        pages_.erase(order_.front());
        order_.pop_front();
    }
}

bool ImageMapPages::contains(std::string_view pageUrl) const {
    LockGuard guard(lock_);
    return pages_.count(std::string(pageUrl)) != 0;
}

void ImageMapPages::clear() {
    LockGuard guard(lock_);
    pages_.clear();
    order_.clear();
}

std::unique_ptr<Filter> ImageFilter::clone() const { return std::make_unique<ImageFilter>(*this); }

void ImageFilter::reset() {
    Filter::reset();
    settings_ = Settings();
    settings_.size.minWidth = 0;
    settings_.size.minHeight = 0;
    settings_.keepSameDomain = false;
    settings_.images.clear();
}

bool ImageFilter::exemptsReferrer(const FilterContext& context) const {
    const Url& referrer = context.referrerUrl();
    if (settings_.keepMaps && ImageMapPages::instance().contains(referrer.toString())) return true;
    return settings_.keepSameDomain && isSameDomain(context.requestUrl().host(), referrer.host());
}

std::unique_ptr<HttpAction> ImageFilter::createHttpAction(const FilterContext& context) const {
    if (settings_.size.needsSize() || exemptsReferrer(context)) return nullptr;
    const Url& request = context.requestUrl();
    if (!isImageRequestPath(request.path())) return nullptr;
    if (!urls().matches(context.referrerUrl()) || !settings_.images.matches(request))
        return nullptr;
    bool flash = endsWithNoCase(request.path(), "swf");
    return std::make_unique<ImageRequestAction>(
        context, name(), logging(), settings_.replace ? settings_.target : std::string(), flash);
}

std::unique_ptr<HtmlStage> ImageFilter::createHtmlStage(const FilterContext& context) const {
    if (!matchesUrl(context)) return nullptr;
    return std::make_unique<ImageStage>(context, name(), logging(), settings_);
}

std::unique_ptr<RawFilter> ImageFilter::createRawFilter(const FilterContext& context) const {
    if (exemptsReferrer(context)) return nullptr;
    std::string type = context.responseContentType();
    if (!startsWithNoCase(type, "image") && !containsNoCase(type, "shockwave-flash"))
        return nullptr;
    if (!urls().matches(context.referrerUrl()) || !settings_.images.matches(context.requestUrl()))
        return nullptr;
    return std::make_unique<ImageBodyFilter>(context, name(), logging(), settings_.size,
                                             settings_.replace, settings_.target);
}

std::string ImageFilter::writeEditorForm() const {
    const ImageSizeRule& size = settings_.size;
    std::string html = Filter::writeEditorForm();
    html += textArea("Image/link URL include", "src_include_list", settings_.images.includeText(),
                     0, kTextAreaColumns);
    html += textArea("Image/link URL exclude", "src_exclude_list", settings_.images.excludeText(),
                     0, kTextAreaColumns);
    html += "<br>\r\n";

    html += "Size match mode:<br>\r\n<table border=0 cellspacing=0 cellpadding=0>\r\n<tr><td>";
    html += radioInput("Any", "size_match", "any", size.mode == ImageSizeRule::kAny);
    html += "</td><td>&nbsp;</td></tr>\r\n<tr><td>";
    html +=
        radioInput("Min. size & ratio:", "size_match", "min", size.mode == ImageSizeRule::kMinimum);
    html += "</td><td>&nbsp;</td><td>";
    html += textInput("", "min_width", formatInt(size.minWidth), kSizeFieldSize);
    html += " x ";
    html += textInput("", "min_height", formatInt(size.minHeight), kSizeFieldSize);
    html += "&nbsp;&nbsp;";
    html += textInput("W/H", "min_ratio", formatDouble(size.minRatio, 0, 0), kRatioFieldSize);
    html += "</td></tr>\r\n<tr valign=\"top\"><td>";
    html += radioInput("Exact, one of:", "size_match", "exact", size.mode == ImageSizeRule::kExact);
    html += "</td><td>&nbsp;</td><td>";
    html += textArea("", "size_list", sizeListText(size.sizes), 0, kSizeListColumns);
    html += "</td></tr>\r\n</table>\r\n";
    html += checkboxInput("Keep images from the same domain", "keep_same_domain", "true",
                          settings_.keepSameDomain);
    html += "<br>\r\n";
    html += checkboxInput("Keep image maps", "keep_maps", "true", settings_.keepMaps);
    html += "<br>\r\n";
    html += "<br>\r\n";

    html += "Image block mode:<br>\r\n";
    html += radioInput("Delete", "action", "delete", !settings_.replace);
    html += "<br>\r\n";
    html += radioInput("Replace with", "action", "redirect", settings_.replace);
    html += textInput("", "redirect_to", settings_.target, kTargetFieldSize);
    html += "<br>\r\n";
    return html;
}

bool ImageFilter::readSetting(std::string_view key, std::string_view value) {
    if (Filter::readSetting(key, value)) return true;
    ImageSizeRule& size = settings_.size;
    if (key == "size_match") {
        std::string word = toLower(value);
        size.mode = word == "min"     ? ImageSizeRule::kMinimum
                    : word == "exact" ? ImageSizeRule::kExact
                                      : ImageSizeRule::kAny;
    } else if (key == "min_size") {
        ImageSize minimum = parseSizeText(value).value_or(ImageSize{});
        size.minWidth = minimum.width;
        size.minHeight = minimum.height;
    } else if (key == "min_width") {
        size.minWidth = toInt(value, 0);
    } else if (key == "min_height") {
        size.minHeight = toInt(value, 0);
    } else if (key == "min_ratio") {
        double ratio = toDouble(value, 0);
        size.minRatio = std::isfinite(ratio) ? ratio : 0;
    } else if (key == "size") {
        if (std::optional<ImageSize> entry = parseSizeText(value)) size.sizes.push_back(*entry);
    } else if (key == "size_list") {
        std::size_t position = 0;
        std::string line;
        while (nextLine(value, position, line)) {
            if (std::optional<ImageSize> entry = parseSizeText(trim(line)))
                size.sizes.push_back(*entry);
        }
    } else if (key == "keep_maps") {
        settings_.keepMaps = parseSettingBool(value, false);
    } else if (key == "keep_same_domain") {
        settings_.keepSameDomain = parseSettingBool(value, false);
    } else if (key == "action") {
        std::string text = trim(value);
        std::size_t colon = text.find(':');
        std::string word = toLower(trim(std::string_view(text).substr(0, colon)));
        settings_.target = colon == std::string::npos
                               ? std::string()
                               : trim(std::string_view(text).substr(colon + 1));
        settings_.replace =
            word.starts_with("redir") || word.starts_with("repl") || word.starts_with("subst");
    } else if (key == "redirect_to") {
        settings_.target = value;
    } else if (key == "src_include") {
        settings_.images.addIncludes(value);
    } else if (key == "src_exclude") {
        settings_.images.addExclude(value);
    } else if (key == "src_include_list") {
        settings_.images.setIncludeLines(value);
    } else if (key == "src_exclude_list") {
        settings_.images.setExcludeLines(value);
    } else {
        return false;
    }
    return true;
}

bool ImageFilter::writeSettings(Stream& out) const {
    const ImageSizeRule& size = settings_.size;
    if (!Filter::writeSettings(out) || !writeSetting(out, "size_match", sizeModeText(size.mode)) ||
        !writeSetting(out, "min_size", sizeText({size.minWidth, size.minHeight})) ||
        !writeSetting(out, "min_ratio", formatDouble(size.minRatio, 0, 0)) ||
        !writeSetting(out, "keep_maps", boolText(settings_.keepMaps)) ||
        !writeSetting(out, "keep_same_domain", boolText(settings_.keepSameDomain))) {
        return false;
    }
    for (const ImageSize& entry : size.sizes) {
        if (!writeSetting(out, "size", sizeText(entry))) return false;
    }
    std::string action = "delete";
    if (settings_.replace) {
        action = "replace";
        if (!settings_.target.empty()) action += ":" + settings_.target;
    }
    return writeSetting(out, "action", action) &&
           settings_.images.writeTo(out, "src_include", "src_exclude");
}

}  // namespace zelk
