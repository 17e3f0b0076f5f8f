#pragma once
// Image Filter ("Image Filter"): removes or replaces images, inline frames, Flash objects
// and scripts whose source matches its image URL list, optionally only when their size
// matches a size rule, with exceptions for image maps and for images from the page's own
// domain. It works at three levels:
//  - in HTML pages (the filter's URL list selects the page) it rewrites "img", "iframe",
//    "object" and "script" elements;
//  - a directly requested image or Flash file is redirected to the replacement before the
//    server is asked, when no size is needed (the URL list selects the referring page);
//  - an image or Flash response is judged by the size its first bytes give (image_size.h)
//    and redirected to the replacement.
// Deleted images become the proxy's empty "null.gif"; one inside a link is followed by
// the proxy's "link.gif" so that the link stays clickable.
//
// Pages that use image maps are remembered for the process (ImageMapPages), so that with
// "keep image maps" the images such a page requests directly are left alone too.
//
// The per-request objects copy the settings; the HTML stage runs on the handler's thread
// only and holds no more than a Flash object's tokens, within the stage's hold limit.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "filter/filter.h"
#include "filters/image_size.h"
#include "runtime/lock.h"

namespace zelk {

class HtmlTag;

// Which sizes an image must have to be removed.
struct ImageSizeRule {
    enum Mode { kAny = 0, kMinimum = 1, kExact = 2 };

    Mode mode = kAny;
    int minWidth = 1;
    int minHeight = 1;
    // Width over height.
    double minRatio = 0;
    std::vector<ImageSize> sizes;

    // Whether the rule can decide only with a size at hand: an exact list, or a minimum
    // above one pixel.
    bool needsSize() const;
    bool passes(ImageSize size) const;
};

// A size written as text ("468x60", "468 x 60", "min 1 by 2"): the first run of digits is
// the width, the next the height (0 when missing). None without any digit.
std::optional<ImageSize> parseSizeText(std::string_view text);
// "468x60" as the settings and the editor write a size.
std::string sizeText(ImageSize size);

// The size that an image's URL tells: "size=WxH", else "width=" and "height=" numbers,
// else "w=" and "h=" numbers, else the first digits, 'x' and digits in a row. Only a size
// whose numbers both lie in 1..4000 counts.
std::optional<ImageSize> sizeInUrl(std::string_view url);
// The size of an element: its "width" and "height" attributes when it has either (0 for
// the missing one), else what its source URL tells.
std::optional<ImageSize> elementSize(const HtmlTag& tag, std::string_view source);

// The pages seen to use an image map, by the text of their URL; one for the process, any
// thread. It forgets the oldest pages beyond kMaxPages, so that the pages of a long run
// cannot make the proxy grow without end.
class ImageMapPages {
public:
    static constexpr std::size_t kMaxPages = 10000;

    static ImageMapPages& instance();

    void add(std::string_view pageUrl);
    bool contains(std::string_view pageUrl) const;
    void clear();

private:
    mutable Lock lock_;  // guards the members below
    std::unordered_set<std::string> pages_;
    std::deque<std::string> order_;  // oldest first
};

class ImageFilter : public Filter {
public:
    static constexpr std::string_view kTypeName = "Image Filter";
    // How much of an image response the size test sees.
    static constexpr int kBodyLimit = 8192;

    struct Settings {
        ImageSizeRule size;
        bool keepMaps = false;
        bool keepSameDomain = true;
        // Selects the images (and links and movies) themselves.
        UrlList images;
        // Delete: an empty image in the place of each; replace: the target.
        bool replace = false;
        std::string target;
    };

    std::string_view typeName() const override { return kTypeName; }
    std::unique_ptr<Filter> clone() const override;
    void reset() override;
    std::unique_ptr<HttpAction> createHttpAction(const FilterContext& context) const override;
    std::unique_ptr<HtmlStage> createHtmlStage(const FilterContext& context) const override;
    std::unique_ptr<RawFilter> createRawFilter(const FilterContext& context) const override;
    std::string writeEditorForm() const override;
    // "size_match", "min_size", "min_width", "min_height", "min_ratio", "size",
    // "size_list", "keep_maps", "keep_same_domain", "action", "redirect_to" and the image
    // URL list's "src_include", "src_exclude", "src_include_list", "src_exclude_list".
    bool readSetting(std::string_view key, std::string_view value) override;
    [[nodiscard]] bool writeSettings(Stream& out) const override;

    const Settings& settings() const { return settings_; }

private:
    // What the HTTP and raw kinds ask before anything else: whether the referring page is
    // exempt by its image maps or by sharing the image's domain.
    bool exemptsReferrer(const FilterContext& context) const;

    Settings settings_;
};

}  // namespace zelk
