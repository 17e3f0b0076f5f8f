#include "filter/url_list.h"

#include "runtime/text.h"

namespace zelk {

UrlList::UrlList() : body_(new Body) { body_->include.add("*"); }

UrlList::UrlList(const UrlList& other) : body_(other.body_) {
    body_->holders.fetch_add(1, std::memory_order_relaxed);
}

UrlList& UrlList::operator=(const UrlList& other) {
    if (other.body_ != body_) {
        other.body_->holders.fetch_add(1, std::memory_order_relaxed);
        release(body_);
        body_ = other.body_;
    }
    return *this;
}

UrlList::~UrlList() { release(body_); }

void UrlList::release(Body* body) {
    // The last holder deletes; its reads of the body must not pass the other holders'
    // releases, hence acquire and release.
    if (body->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete body;
}

UrlList::Body& UrlList::own(bool keepInclude, bool keepExclude) {
    // Acquire pairs with the release of the other holders: once they are all gone, their
    // reads of the body are over before this list starts writing to it.
    if (body_->holders.load(std::memory_order_acquire) == 1) {
        if (!keepInclude) body_->include.clear();
        if (!keepExclude) body_->exclude.clear();
        return *body_;
    }
    Body* fresh = new Body;
    if (keepInclude) fresh->include = body_->include;
    if (keepExclude) fresh->exclude = body_->exclude;
    release(body_);
    body_ = fresh;
    return *body_;
}

void UrlList::addIncludes(std::string_view value) {
    Body& body = own();
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = value.find_first_of(",;", start);
        if (end == value.npos) end = value.size();
        // Pieces are trimmed: "a.com, b.com" names b.com, not a host starting with a blank.
        body.include.add(trim(value.substr(start, end - start)));
        start = end + 1;
    }
}

void UrlList::addExclude(std::string_view value) { own().exclude.add(trim(value)); }

void UrlList::setIncludeLines(std::string_view text) {
    own(false, true).include.replaceFromLines(text);
}

void UrlList::setExcludeLines(std::string_view text) {
    own(true, false).exclude.replaceFromLines(text);
}

void UrlList::setSingle(std::string_view value) {
    Body& body = own(false, false);
    std::string single = trim(value);
    body.include.add(single.empty() ? std::string("*") : single);
}

void UrlList::clear() { own(false, false); }

bool UrlList::writeTo(Stream& out, std::string_view includeKey, std::string_view excludeKey) const {
    return body_->include.writeLines(out, includeKey) && body_->exclude.writeLines(out, excludeKey);
}

}  // namespace zelk
