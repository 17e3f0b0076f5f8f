#pragma once
// Animation Filter ("Animation Filter"): stops animated GIF images from looping. It does
// not decode images: in the first part of an image response it looks for the application
// extension that tells browsers to repeat the animation and changes one byte of its
// identifier, so that browsers play the animation once and stop on its last frame. The
// body keeps its length and every other byte.
//
// The filter's URL list is matched against the page that shows the image (the referrer),
// a second list against the image's own address.
//
// The per-request object copies nothing but its name and logging flag; it sees at most
// kBodyLimit bytes of a body and lets the rest pass unbuffered.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "filter/filter.h"

namespace zelk {

// The start of the application extension of a looping GIF: the extension introducer,
// the application label, the block size 11, "NETSCAPE2.0", then the sub-block of 3 bytes
// whose first byte 1 names the loop count.
constexpr std::string_view kLoopingMarker{"\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16};

// Where the first looping marker lies entirely within the bytes, searched from offset 3
// (a GIF's signature comes first); npos when there is none.
std::size_t findLoopingMarker(std::string_view bytes);
// Damages the identifier of the first looping marker ("NETSCAPE2.0" becomes
// "NET-CAPE2.0"); false, with nothing changed, when there is none.
bool stopLooping(std::string& bytes);

class AnimationFilter : public Filter {
public:
    static constexpr std::string_view kTypeName = "Animation Filter";
    // How much of an image response is searched.
    static constexpr int kBodyLimit = 8192;

    std::string_view typeName() const override { return kTypeName; }
    std::unique_ptr<Filter> clone() const override;
    void reset() override;
    std::unique_ptr<RawFilter> createRawFilter(const FilterContext& context) const override;
    std::string writeEditorForm() const override;
    // The image URL list: "src_include", "src_exclude", "src_include_list" and
    // "src_exclude_list".
    bool readSetting(std::string_view key, std::string_view value) override;
    [[nodiscard]] bool writeSettings(Stream& out) const override;

    const UrlList& images() const { return images_; }
    UrlList& images() { return images_; }

private:
    UrlList images_;  // a new filter's includes every image
};

}  // namespace zelk
