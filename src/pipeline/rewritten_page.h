#pragma once
// An HTML page as its pipeline rewrites it, read as a stream: reading pulls tokens through
// the stages from a tokenizer over the page and hands out their HTML. The request handler
// copies it to the client like any other body.
//
// The tokenizer is made at the first read, so that nothing of the page is read before the
// response head has gone out. Written tokens go back to the tokenizer for reuse, so a page
// costs no allocation per token. Text, most of a page's bytes, is copied from its token
// straight into the reader's buffer; a text that does not fit is kept as it is, with how
// much of it has gone, and only the HTML of other tokens goes through a buffer of the
// page's own. At most one token beyond what a read asked for is kept. The page ends where the last
// stage ends: at the end of the page, or earlier when a stage blocked (the rest of the page then
// stays unread in the page stream). error() is the page stream's, so that a body cut off on its way
// in shows as such.
//
// Owns the pipeline; borrows the page stream, which must outlive it. One thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "html/html_tokenizer.h"
#include "pipeline/html_pipeline.h"
#include "runtime/stream.h"

namespace zelk {

class RewrittenPage : public Stream {
public:
    RewrittenPage(std::unique_ptr<HtmlPipeline> pipeline, Stream& page);
    ~RewrittenPage() override;

    int read(char* buffer, int count) override;
    int error() override { return page_.error(); }
    std::string errorText(int code) override { return page_.errorText(code); }

    const HtmlPipeline& pipeline() const { return *pipeline_; }

private:
    Stream& page_;
    // Declared before the pipeline, which reads from it, so that it is destroyed after.
    std::optional<HtmlTokenizer> tokenizer_;
    std::unique_ptr<HtmlPipeline> pipeline_;
    // Copies what is left of the kept token to out; the bytes copied.
    std::size_t serveKept(char* out, std::size_t room);

    // What is left of the last token taken, if it did not fit: a text token, from served_
    // on, or the HTML of another token in output_, from served_ on.
    HtmlTokenPtr keptText_;
    std::string output_;
    std::size_t served_ = 0;
    bool ended_ = false;
};

}  // namespace zelk
