#pragma once
// Exe Filter ("Exe Filter"): keeps programs and batch files away from the browser. The
// request is judged by the extension of its path (exe, bat; a URL with a query is left to
// the body test, as such a URL names a script rather than a file), and the response body
// by its first bytes: a DOS/Windows executable header with binary data behind it, or a
// batch file's "@echo off". Either way the filter's block mode is applied.
//
// The per-request objects copy the block mode; the raw one looks at no more than the first
// 1024 bytes of a body and lets the rest pass unbuffered.

#include <memory>
#include <string>
#include <string_view>

#include "filter/block_mode.h"
#include "filter/filter.h"

namespace zelk {

// Whether the first part of a body looks like a program or a batch file.
bool isExecutableContent(std::string_view bytes);

class ExeFilter : public Filter {
public:
    static constexpr std::string_view kTypeName = "Exe Filter";
    // How much of a body the raw test sees.
    static constexpr int kBodyLimit = 1024;

    std::string_view typeName() const override { return kTypeName; }
    std::unique_ptr<Filter> clone() const override;
    void reset() override;
    std::unique_ptr<HttpAction> createHttpAction(const FilterContext& context) const override;
    std::unique_ptr<RawFilter> createRawFilter(const FilterContext& context) const override;
    std::string writeEditorForm() const override;
    // "action" (the block mode's text form) and "redirect_to" (its target).
    bool readSetting(std::string_view key, std::string_view value) override;
    [[nodiscard]] bool writeSettings(Stream& out) const override;

    const BlockMode& blockMode() const { return blockMode_; }

private:
    BlockMode blockMode_;
};

}  // namespace zelk
