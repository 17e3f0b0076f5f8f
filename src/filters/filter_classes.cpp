#include "filters/filter_classes.h"

#include <memory>
#include <string>
#include <string_view>

#include "filter/blacklist.h"
#include "filters/ad_filter.h"
#include "filters/animation_filter.h"
#include "filters/commented_block_filter.h"
#include "filters/content_filter.h"
#include "filters/content_type_filter.h"
#include "filters/cookie_filter.h"
#include "filters/exe_filter.h"
#include "filters/external_filter.h"
#include "filters/form_filler.h"
#include "filters/image_filter.h"
#include "filters/media_grabber.h"
#include "filters/popup_filter.h"
#include "filters/request_header_filter.h"
#include "filters/script_filter.h"
#include "filters/search_engine_filter.h"
#include "filters/shortcut_filter.h"
#include "filters/tag_filter.h"

namespace zelk {

namespace {

struct FilterClass {
    std::string_view typeName;
    std::unique_ptr<Filter> (*make)();
};

template <typename T>
std::unique_ptr<Filter> make() {
    return std::make_unique<T>();
}

// One row per class, in any order: the manager keeps the table sorted by name.
constexpr FilterClass kFilterClasses[] = {
    {AnimationFilter::kTypeName, make<AnimationFilter>},
    {Blacklist::kTypeName, make<Blacklist>},
    {ContentFilter::kTypeName, make<ContentFilter>},
    {AdFilter::kTypeName, make<AdFilter>},
    {CommentedBlockFilter::kTypeName, make<CommentedBlockFilter>},
    {ContentTypeFilter::kTypeName, make<ContentTypeFilter>},
    {CookieFilter::kTypeName, make<CookieFilter>},
    {ExeFilter::kTypeName, make<ExeFilter>},
    {ExternalFilter::kTypeName, make<ExternalFilter>},
    {FormFiller::kTypeName, make<FormFiller>},
    {ImageFilter::kTypeName, make<ImageFilter>},
    {MediaGrabber::kTypeName, make<MediaGrabber>},
    {PopupFilter::kTypeName, make<PopupFilter>},
    {RequestHeaderFilter::kTypeName, make<RequestHeaderFilter>},
    {ScriptFilter::kTypeName, make<ScriptFilter>},
    {SearchEngineFilter::kTypeName, make<SearchEngineFilter>},
    {ShortcutFilter::kTypeName, make<ShortcutFilter>},
    {TagFilter::kTypeName, make<TagFilter>},
};

}  // namespace

void registerFilterClasses(FilterManager& manager) {
    for (const FilterClass& row : kFilterClasses) {
        manager.registerType(std::string(row.typeName), row.make);
    }
}

}  // namespace zelk
