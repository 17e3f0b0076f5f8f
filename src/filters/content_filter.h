#pragma once
// Content Filter ("Content Filter"): judges text by a dictionary of weighted words that
// the user keeps in a file. In block mode it scores the request's host and path and the
// first kBodyLimit bytes of every text response, and applies its block mode when the
// score reaches the minimum; the decision is stored in the block cache for the whole
// directory of the URL, since a directory that serves one such page usually serves more.
// In censor mode it replaces the dictionary words in the text of HTML pages by asterisks;
// in highlight mode it marks them in colour and adds a table of the words found before
// the end of the page's body.
//
// Words are compared in lower case. The dictionary holds English inflections of its
// words besides the words themselves, and the most common English words are never looked
// up. A dictionary word may stand for every word that begins with it ("casino*"), and
// counts twice ("poker!") or only as context ("cards~").
//
// The dictionary is read when the setting is, and shared, unchanged, by the filter's
// clones and per-request objects; each per-request object counts the matches of its own
// response.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filter/block_mode.h"
#include "filter/filter.h"

namespace zelk {

// The words of a dictionary, in 64 hash buckets: 32 for whole words, 32 for prefixes
// (keyed by their first two bytes). Built once, then only read; any thread may read it.
class WordDictionary {
public:
    enum Weight : std::uint8_t { kContext = 0, kNormal = 1, kDouble = 2 };

    static constexpr std::size_t kMaxWordBytes = 30;
    static constexpr int kBuckets = 64;
    static constexpr std::uint16_t kNoEntry = 65535;
    // Entries are chained by 16-bit indices, kNoEntry marking the end.
    static constexpr std::size_t kMaxEntries = kNoEntry;

    struct Entry {
        std::string word;  // lower case, 2 to kMaxWordBytes bytes
        bool prefix = false;
        std::uint8_t weight = kNormal;
        std::uint16_t next = kNoEntry;  // the next entry of the same bucket
    };

    WordDictionary() { heads_.fill(kNoEntry); }

    // Adds the words of one line of a dictionary file, then the inflected forms of the
    // whole words among them that were new.
    void addLine(std::string_view line);
    // Adds a word as it is stored; false when it is skipped: a single byte, a common
    // word, already there with the same prefix flag, or the dictionary is full.
    bool addWord(std::string_view word, bool prefix, int weight);
    // The index of the entry that the text word (lower case, as stored) matches: a whole
    // word equal to it, else a prefix it begins with; -1 for none.
    int find(std::string_view word) const;

    std::size_t size() const { return entries_.size(); }
    const Entry& entry(std::size_t index) const { return entries_[index]; }
    bool full() const { return entries_.size() >= kMaxEntries; }

    // The 79 common English words that are neither stored nor looked up.
    static bool isStopWord(std::string_view word);
    static int wordBucket(std::string_view word);
    static int prefixBucket(std::string_view word);
    // The forms added for a whole word, by its last letter (each cut to kMaxWordBytes).
    static std::vector<std::string> inflections(std::string_view word);

private:
    static std::size_t pairOf(std::string_view word) {
        return static_cast<unsigned char>(word[0]) * 256u + static_cast<unsigned char>(word[1]);
    }

    std::array<std::uint16_t, kBuckets> heads_;
    std::vector<Entry> entries_;
    // A bit for each pair of first two bytes that an entry begins with, so that most words
    // of a text are passed over without a look into the buckets.
    std::vector<std::uint64_t> pairs_ = std::vector<std::uint64_t>(65536 / 64, 0);
};

// The matches of one response against a dictionary and the score they give. The score
// grows with the weights of the distinct words found (S), a little with repeats of
// weighted words (R) and with context words found beside them (Z):
// (min(4S, R) + 8S + 4 min(S, Z) + 4) / 8. One thread.
class WordScore {
public:
    // Where a match stands in the text that was scored: the bytes from the word's first
    // letter to its last (apostrophes and hyphens inside it included).
    struct Match {
        std::size_t position;
        std::size_t length;
        int weight;
    };

    explicit WordScore(std::shared_ptr<const WordDictionary> dictionary);

    // Scores the words of text until the score reaches limit; true when any of them
    // matched. The matches are appended to matches when it is given.
    bool scoreText(std::string_view text, int limit, std::vector<Match>* matches = nullptr);
    int score() const;

    std::int64_t distinctWeight() const { return distinct_; }
    std::int64_t repeats() const { return repeats_; }
    std::int64_t contextWords() const { return context_; }
    // The dictionary words found, with how often, the most frequent first (entries found
    // equally often in dictionary order).
    std::vector<std::pair<std::string, int>> foundWords() const;

private:
    std::shared_ptr<const WordDictionary> dictionary_;
    std::vector<std::uint32_t> counts_;
    // A long page can repeat its words more often than an int counts.
    std::int64_t distinct_ = 0;
    std::int64_t repeats_ = 0;
    std::int64_t context_ = 0;
};

class ContentFilter : public Filter {
public:
    static constexpr std::string_view kTypeName = "Content Filter";
    // How much of a text body block mode reads and scores.
    static constexpr int kBodyLimit = 24576;
    static constexpr int kDefaultMinScore = 5;

    enum Mode { kBlock = 0, kCensor = 1, kHighlight = 2 };

    ContentFilter();

    std::string_view typeName() const override { return kTypeName; }
    std::unique_ptr<Filter> clone() const override;
    void reset() override;
    // Censor and highlight mode, for "text/html" responses.
    std::unique_ptr<HtmlStage> createHtmlStage(const FilterContext& context) const override;
    // Block mode, for "text..." responses.
    std::unique_ptr<RawFilter> createRawFilter(const FilterContext& context) const override;
    std::string writeEditorForm() const override;
    // "dictionary" (the file, read at once), "min_score", "mode", "action" and
    // "redirect_to".
    bool readSetting(std::string_view key, std::string_view value) override;
    [[nodiscard]] bool writeSettings(Stream& out) const override;

    const std::string& dictionaryFile() const { return dictionaryFile_; }
    const WordDictionary& dictionary() const { return *dictionary_; }
    int minScore() const { return minScore_; }
    Mode mode() const { return mode_; }
    const BlockMode& blockMode() const { return blockMode_; }

    static std::string_view modeText(Mode mode);

    // Uses a dictionary made elsewhere instead of the file's (for checks that have no
    // file); the next "dictionary" setting reads the file again.
    void useDictionary(std::shared_ptr<const WordDictionary> dictionary) {
        if (dictionary) dictionary_ = std::move(dictionary);
    }

private:
    // Empties the dictionary and reads the file, adding each line's CRC to the checksum.
    void loadDictionary();

    std::string dictionaryFile_;
    std::shared_ptr<const WordDictionary> dictionary_;
    int minScore_ = kDefaultMinScore;
    BlockMode blockMode_;
    Mode mode_ = kBlock;
};

}  // namespace zelk
