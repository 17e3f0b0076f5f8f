#pragma once
// The whitelist: the URLs that pass without meeting any filter. One process-wide instance,
// loaded by the server from the whitelist file ("whitelist.cfg") when it applies its
// settings, edited by the whitelist page, saved by the server's periodic task when
// modified, and asked by every request handler.
//
// Until the file has been loaded the list includes "*", so that nothing is filtered by a
// list that is not known yet. Edits, loading and saving are serialised by the whitelist's
// lock; request threads match against the list last published, which every change
// replaces, without taking that lock.

#include <cstdint>
#include <string>
#include <string_view>

#include "filter/published.h"
#include "filter/url_list.h"
#include "http/url.h"
#include "runtime/lock.h"
#include "runtime/stream.h"

namespace zelk {

class Whitelist {
public:
    static Whitelist& instance();

    Whitelist();
    Whitelist(const Whitelist&) = delete;
    Whitelist& operator=(const Whitelist&) = delete;

    // Replaces the list by the file's "include" and "exclude" lines and computes the
    // checksum over all of its key/value lines; clears modified. A file that cannot be
    // opened gives an empty list (which exempts nothing) and false.
    bool load(const std::string& path);
    // The same from a stream of the file's lines; false when the stream reports an error.
    bool load(Stream& input);
    // Rewrites the file in one step (the old one stays whole when that fails) and clears
    // modified; false, with modified still set, when it failed.
    bool save(const std::string& path);
    // Writes the file's lines to out, leaving modified alone; false when a write failed.
    [[nodiscard]] bool writeTo(Stream& out) const;

    bool matches(const Url& url) const { return published_.current().matches(url); }

    std::string includeText() const;
    std::string excludeText() const;
    // The editor's text areas; both set modified.
    void setIncludeLines(std::string_view text);
    void setExcludeLines(std::string_view text);

    bool isModified() const;
    std::uint32_t checksum() const;

private:
    // Under lock_.
    void publish();

    mutable Lock lock_;  // guards modified_, list_ and checksum_
    bool modified_ = false;
    UrlList list_;
    std::uint32_t checksum_ = 0;
    Published<UrlList> published_;
};

}  // namespace zelk
