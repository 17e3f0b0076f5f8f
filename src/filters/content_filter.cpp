#include "filters/content_filter.h"

#include <algorithm>
#include <unordered_set>

#include "forms/form_controls.h"
#include "html/html_token.h"
#include "runtime/buffered_stream.h"
#include "runtime/crc32.h"
#include "runtime/file_stream.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace zelk {

namespace {

// The URL is scored first, and on its own it can decide only through words that would
// block any page of the site.
constexpr int kUrlLimit = 9999;
// A page's text is scored and marked until its score reaches this; no page that a
// reader can take in gets there.
constexpr int kTextLimit = 1000;
// A word that the tokenizer's piece of text cut in two is joined again with its rest in
// the next piece, unless the run of letters is longer than this (no word is).
constexpr std::size_t kMaxJoinedRun = 256;

// The classes of bytes in words. Word bytes are the letters and digits of ASCII and every
// byte of 128 and above (the letters of the 8-bit character sets); joiners stand inside a
// word but are not part of it: "don't" is "dont", "e-mail" is "email".
enum ByteClass : std::uint8_t { kSeparator = 0, kWordByte = 1, kJoiner = 2 };

constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        char byte = static_cast<char>(c);
        if (isLetterOrDigit(byte) || c >= 128) {
            classes[static_cast<std::size_t>(c)] = kWordByte;
        } else if (byte == '-' || byte == '\'') {
            classes[static_cast<std::size_t>(c)] = kJoiner;
        }
    }
    return classes;
}();

inline std::uint8_t byteClass(char c) { return kByteClasses[static_cast<unsigned char>(c)]; }
inline bool isRunByte(char c) { return byteClass(c) != kSeparator; }

// One word of a text: the run of bytes it was read from, and the word as stored (lower
// case, joiners left out, cut after kMaxWordBytes).
struct TextWord {
    std::size_t first = 0;  // the first and one past the last word byte of the run
    std::size_t last = 0;
    std::array<char, WordDictionary::kMaxWordBytes> bytes{};
    std::size_t size = 0;

    std::string_view view() const { return {bytes.data(), size}; }
};

// Reads the next word from at on, leaving at behind its run; false when there is none.
// Dictionary words begin with a word byte; words of a text may also begin with a joiner.
bool nextWord(std::string_view text, std::size_t& at, bool joinerStarts, TextWord& word) {
    // On locals: the loops run over every byte of a page.
    const char* bytes = text.data();
    const std::size_t n = text.size();
    const std::uint8_t starts = joinerStarts ? (kWordByte | kJoiner) : kWordByte;
    std::size_t pos = at;
    while (pos < n && (byteClass(bytes[pos]) & starts) == 0) ++pos;
    if (pos >= n) {
        at = pos;
        return false;
    }
    std::size_t first = std::string_view::npos;
    std::size_t last = pos;
    std::size_t size = 0;
    for (; pos < n; ++pos) {
        char c = bytes[pos];
        std::uint8_t kind = byteClass(c);
        if (kind != kWordByte) {
            if (kind == kJoiner) continue;
            break;
        }
        if (first == std::string_view::npos) first = pos;
        last = pos + 1;
        if (size < WordDictionary::kMaxWordBytes) word.bytes[size++] = toLowerChar(c);
    }
    at = pos;
    word.first = first == std::string_view::npos ? last : first;
    word.last = last;
    word.size = size;
    return true;
}

// Where the run of word bytes and joiners that ends the text begins (the text's size
// when the text does not end in one).
std::size_t trailingRunStart(std::string_view text) {
    std::size_t start = text.size();
    while (start > 0 && isRunByte(text[start - 1])) --start;
    return start;
}

bool isVowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

bool isRawElement(std::string_view name) {
    return name == "script" || name == "style" || name == "textarea" || name == "title";
}

// Scores a text body in block mode: the host and path of the request, then the first part
// of the body.
class ContentBodyFilter : public RawFilter {
public:
    ContentBodyFilter(const FilterContext& context, std::string filterName, bool logging,
                      std::shared_ptr<const WordDictionary> dictionary, int minScore,
                      BlockMode mode)
        : RawFilter(context, std::move(filterName), logging, ContentFilter::kBodyLimit),
          dictionary_(std::move(dictionary)),
          minScore_(minScore),
          mode_(std::move(mode)) {}

    // The judgement is of the site's directory rather than of one page.
    BlockCache::Entry makeCacheEntry(BlockMode::Mode mode, std::string_view url) const override {
        BlockCache::Entry entry = RawFilter::makeCacheEntry(mode, url);
        entry.exact = false;
        return entry;
    }

protected:
    void processBody() override {
        WordScore score(dictionary_);
        const Url& url = context().requestUrl();
        score.scoreText(url.host() + url.path(), kUrlLimit);
        score.scoreText(std::string_view(body()).substr(0, wholeWordsEnd()), minScore_);
        if (score.score() >= minScore_) applyBlockMode(mode_);
    }

private:
    // Where the text to score ends: a word that the end of the buffer cuts could match
    // what the whole word would not ("poker" of "pokerface"), so it is left out. One more
    // byte of the body tells whether the buffer ends inside a word; it is served with the
    // buffer.
    std::size_t wholeWordsEnd() {
        std::string& buffered = body();
        std::size_t end = buffered.size();
        if (endSeen() || source() == nullptr || trailingRunStart(buffered) == end) return end;
        char next;
        if (source()->read(&next, 1) != 1) return end;
        buffered.push_back(next);
        return isRunByte(next) ? trailingRunStart(std::string_view(buffered).substr(0, end)) : end;
    }

    std::shared_ptr<const WordDictionary> dictionary_;
    int minScore_;
    BlockMode mode_;
};

// Censors or highlights the dictionary words of a page's text.
class ContentStage : public HtmlStage {
public:
    ContentStage(const FilterContext& context, std::string filterName, bool logging,
                 std::shared_ptr<const WordDictionary> dictionary, bool highlight)
        : HtmlStage(context, std::move(filterName), logging),
          score_(std::move(dictionary)),
          highlight_(highlight) {}

protected:
    bool produceToken(HtmlTokenPtr& token) override {
        for (;;) {
            if (!pullToken(token)) return false;
            if (token->kind() == HtmlToken::kTag) {
                onTag(token);
                return true;
            }
            if (token->kind() != HtmlToken::kText) return true;
            auto& text = static_cast<HtmlText&>(*token);
            joinCutWord(text);
            // Wholly moved into the next piece.
            if (text.text().empty()) continue;
            markWords(text);
            return true;
        }
    }

private:
    void onTag(HtmlTokenPtr& token) {
        const auto& tag = static_cast<const HtmlTag&>(*token);
        const std::string& name = tag.name();
        if (name == "body") {
            if (tag.closing() != HtmlTag::kEndTag) inBody_ = true;
            if (tag.closing() != HtmlTag::kStartTag && highlight_ && score_.score() > 0) {
                queueToken(std::move(token));
                token = std::make_unique<HtmlText>(wordTable());
            }
        } else if (isRawElement(name)) {
            // A self-closing one has no content.
            if (tag.closing() == HtmlTag::kStartTag) {
                ++rawDepth_;
            } else if (tag.closing() == HtmlTag::kEndTag && rawDepth_ > 0) {
                --rawDepth_;
            }
        }
    }

    // The tokenizer hands long texts out in pieces: a word that a piece ends in is moved
    // to the front of the next piece, so that it is judged (and marked) whole.
    void joinCutWord(HtmlText& text) {
        std::string& bytes = text.text();
        std::size_t start = trailingRunStart(bytes);
        if (start == bytes.size() || bytes.size() - start > kMaxJoinedRun) return;
        HtmlToken* next = peekToken();
        if (next == nullptr || next->kind() != HtmlToken::kText) return;
        std::string& following = static_cast<HtmlText&>(*next).text();
        following.insert(0, bytes, start, std::string::npos);
        bytes.resize(start);
    }

    void markWords(HtmlText& text) {
        matches_.clear();
        score_.scoreText(text.text(), kTextLimit, &matches_);
        if (!inBody_ || (highlight_ && rawDepth_ > 0)) return;
        bool marked = false;
        std::string result;
        std::size_t copied = 0;
        const std::string& bytes = text.text();
        for (const WordScore::Match& match : matches_) {
            if (match.weight == WordDictionary::kContext) continue;
            if (!marked) {
                marked = true;
                result.reserve(bytes.size() + 64);
            }
            result.append(bytes, copied, match.position - copied);
            if (highlight_) {
                result += "<span style=\"{color:red;background-color:yellow;}\">";
                result.append(bytes, match.position, match.length);
                result += "</span>";
            } else {
                result.append(match.length, '*');
            }
            copied = match.position + match.length;
        }
        if (!marked) return;
        result.append(bytes, copied, std::string::npos);
        text.setText(std::move(result));
    }

    std::string wordTable() const {
        std::string html = "<br><hr>\r\n<center><b>";
        html += escapeHtml(filterName());
        html += "</b><br>\r\n<table border=1 bgcolor=#EEEEEE>\r\n";
        for (const auto& [word, count] : score_.foundWords()) {
            html += "<tr><td align=\"left\"><font color=\"black\">";
            html += escapeHtml(word);
            html += "</font></td><td align=\"right\"><font color=\"black\">";
            html += std::to_string(count);
            html += "</font></td></tr>\r\n";
        }
        html += "</table>\r\n</center><br><br>\r\n\r\n";
        return html;
    }

    WordScore score_;
    bool highlight_;
    bool inBody_ = false;
    int rawDepth_ = 0;
    std::vector<WordScore::Match> matches_;
};

}  // namespace

// WordDictionary

bool WordDictionary::isStopWord(std::string_view word) {
    static const std::unordered_set<std::string_view> kStopWords = {
        "the",   "of",    "and",  "to",   "in",    "is",    "you",  "that",  "it",    "he",
        "was",   "for",   "on",   "are",  "as",    "with",  "his",  "they",  "at",    "be",
        "this",  "have",  "from", "or",   "one",   "had",   "by",   "but",   "not",   "what",
        "all",   "were",  "we",   "when", "your",  "can",   "said", "there", "use",   "an",
        "each",  "which", "she",  "do",   "how",   "their", "if",   "will",  "up",    "other",
        "about", "out",   "then", "them", "these", "so",    "some", "her",   "would", "him",
        "into",  "has",   "more", "go",   "see",   "no",    "way",  "could", "my",    "than",
        "been",  "who",   "its",  "now",  "down",  "did",   "get",  "come",  "may",
    };
    return kStopWords.contains(word);
}

int WordDictionary::wordBucket(std::string_view word) {
    std::uint32_t h = static_cast<std::uint32_t>(word.size());
    for (char c : word) h = static_cast<unsigned char>(c) + 5 * h;
    return static_cast<int>(h % 32) + 32;
}

int WordDictionary::prefixBucket(std::string_view word) {
    std::uint32_t first = static_cast<unsigned char>(word[0]);
    std::uint32_t second = static_cast<unsigned char>(word[1]);
    // Unsigned arithmetic wraps at a multiple of 32, so this is the remainder of the
    // signed difference too.
    return static_cast<int>((second - 15 * first) % 32);
}

std::vector<std::string> WordDictionary::inflections(std::string_view word) {
    std::vector<std::string> forms;
    if (word.empty()) return forms;
    const std::string w(word);
    const char last = w.back();
    const bool vowelBefore = w.size() >= 2 && isVowel(w[w.size() - 2]);
    auto add = [&](std::string form) {
        if (form.size() > kMaxWordBytes) form.resize(kMaxWordBytes);
        forms.push_back(std::move(form));
    };
    switch (last) {
        case 'a':
        case 'h':
        case 'q':
        case 'u':
        case 'v':
            add(w + "s");
            break;
        case 'b':
        case 'd':
        case 'f':
        case 'g':
        case 'k':
        case 'l':
        case 'm':
        case 'n':
        case 'p':
        case 'r':
        case 't':
            add(w + "s");
            if (vowelBefore) {
                add(w + last + "ed");
                add(w + last + "ing");
            } else {
                add(w + "ed");
                add(w + "ing");
            }
            break;
        case 'e':
        case 'i':
            add(w + "s");
            add(w + "d");
            add(w + "ing");
            break;
        case 'j':
        case 'x':
            add(w + "es");
            add(w + "ed");
            add(w + "ing");
            break;
        case 'o':
            add(w + "s");
            add(w + "es");
            break;
        case 's':
        case 'z':
            add(w + "es");
            if (vowelBefore) {
                add(w + last + "ed");
                add(w + last + "ing");
            } else {
                add(w + "ed");
                add(w + "ing");
            }
            break;
        case 'w':
            add(w + "s");
            add(w + "ed");
            add(w + "ing");
            break;
        case 'y': {
            std::string stem = w.substr(0, w.size() - 1) + "i";
            add(stem + "es");
            add(stem + "ed");
            add(w + "ing");
            break;
        }
        default:
            break;
    }
    return forms;
}

bool WordDictionary::addWord(std::string_view word, bool prefix, int weight) {
    if (word.size() > kMaxWordBytes) word = word.substr(0, kMaxWordBytes);
    if (word.size() < 2 || isStopWord(word) || full()) return false;
    int bucket = prefix ? prefixBucket(word) : wordBucket(word);
    for (std::uint16_t at = heads_[bucket]; at != kNoEntry; at = entries_[at].next) {
        if (entries_[at].prefix == prefix && entries_[at].word == word) return false;
    }
    Entry entry;
    entry.word = word;
    entry.prefix = prefix;
    entry.weight = static_cast<std::uint8_t>(std::clamp(weight, 0, 2));
    entry.next = heads_[bucket];
    heads_[bucket] = static_cast<std::uint16_t>(entries_.size());
    std::size_t pair = pairOf(word);
    pairs_[pair / 64] |= std::uint64_t{1} << (pair % 64);
    entries_.push_back(std::move(entry));
    return true;
}

void WordDictionary::addLine(std::string_view line) {
    struct Added {
        std::string word;
        int weight;
    };
    std::vector<Added> added;
    std::size_t at = 0;
    TextWord word;
    while (nextWord(line, at, false, word)) {
        bool prefix = false;
        int weight = kNormal;
        if (at < line.size() && line[at] == '*') {
            prefix = true;
            ++at;
        }
        if (at < line.size() && line[at] == '!') {
            weight = kDouble;
            ++at;
        } else if (at < line.size() && line[at] == '~') {
            weight = kContext;
            ++at;
        }
        if (addWord(word.view(), prefix, weight) && !prefix)
            added.push_back({std::string(word.view()), weight});
    }
    for (const Added& whole : added) {
        for (const std::string& form : inflections(whole.word)) addWord(form, false, whole.weight);
    }
}

int WordDictionary::find(std::string_view word) const {
    if (word.size() < 2) return -1;
    // Both a whole word and a prefix that matches begin with the word's first two bytes.
    std::size_t pair = pairOf(word);
    if ((pairs_[pair / 64] & (std::uint64_t{1} << (pair % 64))) == 0) return -1;
    for (std::uint16_t at = heads_[wordBucket(word)]; at != kNoEntry; at = entries_[at].next) {
        const Entry& entry = entries_[at];
        if (!entry.prefix && entry.word == word) return at;
    }
    for (std::uint16_t at = heads_[prefixBucket(word)]; at != kNoEntry; at = entries_[at].next) {
        const Entry& entry = entries_[at];
        if (entry.prefix && word.starts_with(entry.word)) return at;
    }
    return -1;
}

// WordScore

WordScore::WordScore(std::shared_ptr<const WordDictionary> dictionary)
    : dictionary_(dictionary ? std::move(dictionary) : std::make_shared<WordDictionary>()),
      counts_(dictionary_->size(), 0) {}

int WordScore::score() const {
    std::int64_t s = distinct_;
    std::int64_t value = (std::min(4 * s, repeats_) + 8 * s + 4 * std::min(s, context_) + 4) / 8;
    return static_cast<int>(value);
}

bool WordScore::scoreText(std::string_view text, int limit, std::vector<Match>* matches) {
    if (dictionary_->size() == 0) return false;
    bool matched = false;
    std::size_t at = 0;
    TextWord word;
    while (nextWord(text, at, true, word)) {
        std::string_view stored = word.view();
        if (stored.size() < 2) continue;
        int index = dictionary_->find(stored);
        // Most words of a page are in no dictionary: the common words are looked for only
        // among the few that are (a prefix entry could hold one).
        if (index < 0 || WordDictionary::isStopWord(stored)) continue;
        matched = true;
        const int weight = dictionary_->entry(static_cast<std::size_t>(index)).weight;
        std::uint32_t& count = counts_[static_cast<std::size_t>(index)];
        if (count == 0) {
            if (weight == WordDictionary::kContext) {
                ++context_;
            } else {
                distinct_ += weight;
            }
        } else if (weight != WordDictionary::kContext) {
            ++repeats_;
        }
        if (count < UINT32_MAX) ++count;
        if (matches) matches->push_back({word.first, word.last - word.first, weight});
        if (score() >= limit) break;
    }
    return matched;
}

std::vector<std::pair<std::string, int>> WordScore::foundWords() const {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < counts_.size(); ++i) {
        if (counts_[i] > 0) found.push_back(i);
    }
    std::stable_sort(found.begin(), found.end(),
                     [&](std::size_t a, std::size_t b) { return counts_[a] > counts_[b]; });
    std::vector<std::pair<std::string, int>> words;
    words.reserve(found.size());
    for (std::size_t i : found) {
        words.emplace_back(dictionary_->entry(i).word,
                           static_cast<int>(std::min<std::uint32_t>(counts_[i], INT32_MAX)));
    }
    return words;
}

// ContentFilter

ContentFilter::ContentFilter() : dictionary_(std::make_shared<WordDictionary>()) {}

std::unique_ptr<Filter> ContentFilter::clone() const {
    return std::make_unique<ContentFilter>(*this);
}

void ContentFilter::reset() {
    Filter::reset();
    dictionaryFile_.clear();
    dictionary_ = std::make_shared<WordDictionary>();
    minScore_ = kDefaultMinScore;
    blockMode_ = BlockMode();
    mode_ = kBlock;
}

std::string_view ContentFilter::modeText(Mode mode) {
    switch (mode) {
        case kCensor:
            return "censor";
        case kHighlight:
            return "highlight";
        case kBlock:
            break;
    }
    return "block";
}

void ContentFilter::loadDictionary() {
    auto dictionary = std::make_shared<WordDictionary>();
    dictionary_ = dictionary;
    if (dictionaryFile_.empty()) return;
    FileStream file;
    if (!file.open(dictionaryFile_, FileStream::kReadExisting)) {
        log(LogLevel::Error, "Error opening dictionary file " + dictionaryFile_);
        return;
    }
    BufferedStream in(file, 4096);
    std::string line;
    while (in.readLine(line)) {
        addToChecksum(crc32Update(0, line));
        dictionary->addLine(line);
    }
    if (dictionary->full()) {
        log(LogLevel::Warning, "Dictionary file " + dictionaryFile_ + " holds more than " +
                                   std::to_string(WordDictionary::kMaxEntries) +
                                   " words and forms; the rest are left out");
    }
}

std::unique_ptr<HtmlStage> ContentFilter::createHtmlStage(const FilterContext& context) const {
    if (mode_ == kBlock || dictionary_->size() == 0) return nullptr;
    if (!startsWithNoCase(context.responseContentType(), "text/html")) return nullptr;
    if (!matchesUrl(context)) return nullptr;
    return std::make_unique<ContentStage>(context, name(), logging(), dictionary_,
                                          mode_ == kHighlight);
}

std::unique_ptr<RawFilter> ContentFilter::createRawFilter(const FilterContext& context) const {
    if (mode_ != kBlock || dictionary_->size() == 0) return nullptr;
    if (!startsWithNoCase(context.responseContentType(), "text")) return nullptr;
    if (!matchesUrl(context)) return nullptr;
    return std::make_unique<ContentBodyFilter>(context, name(), logging(), dictionary_, minScore_,
                                               blockMode_);
}

std::string ContentFilter::writeEditorForm() const {
    std::string html = Filter::writeEditorForm();
    html += textInput("Dictionary file", "dictionary", dictionaryFile_, 40);
    html += "<br>\r\n";
    html += textInput("Min score", "min_score", std::to_string(minScore_), 4);
    html += "<br><br>\r\nMode:<br>\r\n";
    html += radioInput("Block", "mode", "block", mode_ == kBlock);
    html += "<br>\r\n";
    html += radioInput("Censor", "mode", "censor", mode_ == kCensor);
    html += "<br>\r\n";
    html += radioInput("Highlight", "mode", "highlight", mode_ == kHighlight);
    html += "<br><br>\r\n";
    html += blockMode_.editorFields("Block mode");
    html += "\r\n";
    return html;
}

bool ContentFilter::readSetting(std::string_view key, std::string_view value) {
    if (Filter::readSetting(key, value)) return true;
    if (key == "dictionary") {
        dictionaryFile_ = value;
        loadDictionary();
    } else if (key == "min_score") {
        minScore_ = std::max(1, toInt(value, kDefaultMinScore));
    } else if (key == "action") {
        blockMode_.parse(value);
    } else if (key == "redirect_to") {
        blockMode_.target = value;
    } else if (key == "mode") {
        std::string word = toLower(trim(value));
        mode_ = word == "censor" ? kCensor : word == "highlight" ? kHighlight : kBlock;
    } else {
        return false;
    }
    return true;
}

bool ContentFilter::writeSettings(Stream& out) const {
    return Filter::writeSettings(out) && writeSetting(out, "dictionary", dictionaryFile_) &&
           writeSetting(out, "min_score", std::to_string(minScore_)) &&
           writeSetting(out, "mode", modeText(mode_)) &&
           writeSetting(out, "action", blockMode_.toText());
}

}  // namespace zelk
