// The filters file and the whitelist file read from arbitrary bytes: record syntax, URL
// templates and schedules. Whatever is read must write out and read back to the same
// text, and its templates must answer for any URL without a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "filter/filter_manager.h"
#include "filter/whitelist.h"
#include "runtime/record_file.h"
#include "runtime/string_stream.h"

using namespace zelk;

namespace {

// A class with one setting of its own, so that class keys and the common keys meet.
class FuzzFilter : public Filter {
public:
    std::string_view typeName() const override { return "Fuzz Filter"; }
    std::unique_ptr<Filter> clone() const override { return std::make_unique<FuzzFilter>(*this); }
    void reset() override {
        Filter::reset();
        word_.clear();
    }
    bool readSetting(std::string_view key, std::string_view value) override {
        if (Filter::readSetting(key, value)) return true;
        if (key != "word") return false;
        word_ = value;
        return true;
    }
    bool writeSettings(Stream& out) const override {
        return Filter::writeSettings(out) && writeSetting(out, "word", word_);
    }

private:
    std::string word_;
};

std::string written(const FilterManager& manager) {
    StringStream out;
    if (!manager.writeTo(out)) std::abort();
    return out.text();
}

std::string written(const Whitelist& whitelist) {
    StringStream out;
    if (!whitelist.writeTo(out)) std::abort();
    return out.text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // URLs to match: typical ones, and the input's first line read as one.
    std::string firstLine = text.substr(0, text.find_first_of("\r\n"));
    const Url urls[] = {Url("http://www.example.com/ads/banner1.gif?x=1"), Url("http://a.b/"),
                        Url(firstLine), Url(firstLine, true)};

    FilterManager manager;
    auto factory = [] { return std::make_unique<FuzzFilter>(); };
    manager.registerType("Fuzz Filter", factory);
    manager.registerType("Blacklist", factory);
    StringStream source(text);
    (void)manager.load(source);
    for (int i = 0; i < manager.count(); ++i) {
        const Filter& filter = *manager.at(i);
        for (const Url& url : urls) (void)filter.urls().matches(url);
        (void)filter.writeEditorForm();
    }
    std::string first = written(manager);
    FilterManager again;
    again.registerType("Fuzz Filter", factory);
    again.registerType("Blacklist", factory);
    StringStream firstSource(first);
    (void)again.load(firstSource);
    if (again.count() != manager.count() || written(again) != first) std::abort();

    Whitelist whitelist;
    StringStream whitelistSource(text);
    (void)whitelist.load(whitelistSource);
    for (const Url& url : urls) (void)whitelist.matches(url);
    std::string list = written(whitelist);
    Whitelist reread;
    StringStream listSource(list);
    (void)reread.load(listSource);
    if (written(reread) != list) std::abort();
    return 0;
}
