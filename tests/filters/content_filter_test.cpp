// The Content Filter: its dictionary (line syntax, buckets, inflections, skipped words),
// the score of a text, the block mode over the first part of a text body (with the edge
// of that part), censoring and highlighting in pages, and its settings and form.

#include "filters/content_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "filter_test_helpers.h"
#include "forms/form_controls.h"
#include "html/html_tokenizer.h"
#include "pipeline/html_pipeline.h"
#include "pipeline/rewritten_page.h"
#include "runtime/crc32.h"
#include "runtime/string_stream.h"
#include "support/filter/fake_filter_context.h"
#include "support/runtime/log_capture.h"
#include "support/runtime/news_with_ads.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::FakeFilterContext;

const char kLine[] = "casino*, poker! and cards~";

// word, prefix flag, weight
using EntryRow = std::tuple<std::string, bool, int>;

std::set<EntryRow> entries(const WordDictionary& dictionary) {
    std::set<EntryRow> set;
    for (std::size_t i = 0; i < dictionary.size(); ++i) {
        const WordDictionary::Entry& entry = dictionary.entry(i);
        set.insert({entry.word, entry.prefix, entry.weight});
    }
    return set;
}

std::shared_ptr<WordDictionary> dictionaryOf(std::initializer_list<std::string_view> lines) {
    auto dictionary = std::make_shared<WordDictionary>();
    for (std::string_view line : lines) dictionary->addLine(line);
    return dictionary;
}

TEST(WordDictionary, ALineAddsItsWordsWithTheirFlagsAndTheFormsOfTheWholeWords) {
    auto dictionary = dictionaryOf({kLine});
    EXPECT_EQ(entries(*dictionary), (std::set<EntryRow>{
                                        {"casino", true, 1},
                                        {"poker", false, 2},
                                        {"pokers", false, 2},
                                        {"pokerred", false, 2},
                                        {"pokerring", false, 2},
                                        {"cards", false, 0},
                                        {"cardses", false, 0},
                                        {"cardsed", false, 0},
                                        {"cardsing", false, 0},
                                    }));

    struct Row {
        const char* line;
        std::set<EntryRow> entries;
    };
    const Row rows[] = {
        // One letter, common words and what is no word character are never stored.
        {"x The OF - '' ++ 7", {}},
        // Letter case goes, apostrophes and hyphens inside a word are dropped.
        {"Dice-Game's",
         {{"dicegames", false, 1},
          {"dicegameses", false, 1},
          {"dicegamessed", false, 1},
          {"dicegamessing", false, 1}}},
        // A second copy with the same flag is skipped, one with another flag is not.
        {"bet* bet* bet!",
         {{"bet", true, 1},
          {"bet", false, 2},
          {"bets", false, 2},
          {"betted", false, 2},
          {"betting", false, 2}}},
        // The marks count only directly after the word.
        {"slot *! wager ~",
         {{"slot", false, 1},
          {"slots", false, 1},
          {"slotted", false, 1},
          {"slotting", false, 1},
          {"wager", false, 1},
          {"wagers", false, 1},
          {"wagerred", false, 1},
          {"wagerring", false, 1}}},
        // Bytes of 128 and above are letters and keep their case.
        {"Caf\xc3\xa9", {{"caf\xc3\xa9", false, 1}}},
        // Cut after 30 bytes.
        {"abcdefghijklmnopqrstuvwxyz0123456789*", {{"abcdefghijklmnopqrstuvwxyz0123", true, 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(entries(*dictionaryOf({row.line})), row.entries);
    }
}

TEST(WordDictionary, InflectionsFollowTheLastLetterAndTheVowelBeforeIt) {
    struct Row {
        const char* word;
        std::set<std::string> forms;
    };
    const Row rows[] = {
        {"pizza", {"pizzas"}},
        {"fish", {"fishs"}},
        {"stop", {"stops", "stopped", "stopping"}},
        {"jump", {"jumps", "jumped", "jumping"}},
        {"bake", {"bakes", "baked", "bakeing"}},
        {"ski", {"skis", "skid", "skiing"}},
        {"fix", {"fixes", "fixed", "fixing"}},
        {"zero", {"zeros", "zeroes"}},
        {"bus", {"buses", "bussed", "bussing"}},
        {"pass", {"passes", "passed", "passing"}},
        {"show", {"shows", "showed", "showing"}},
        {"play", {"plaies", "plaied", "playing"}},
        {"quiz", {"quizes", "quizzed", "quizzing"}},
        {"waltz", {"waltzes", "waltzed", "waltzing"}},
        {"mp3", {}},
        {"caf\xc3\xa9", {}},
        // Cut after 30 bytes.
        {"qqqqqqqqqqqqqqqqqqqqqqqqqqqt",
         {"qqqqqqqqqqqqqqqqqqqqqqqqqqqts", "qqqqqqqqqqqqqqqqqqqqqqqqqqqted",
          "qqqqqqqqqqqqqqqqqqqqqqqqqqqtin"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        std::vector<std::string> forms = WordDictionary::inflections(row.word);
        EXPECT_EQ(std::set<std::string>(forms.begin(), forms.end()), row.forms);
    }
    // Forms are not inflected again, and prefixes get none.
    EXPECT_EQ(dictionaryOf({"jump"})->size(), 4u);
    EXPECT_EQ(dictionaryOf({"jump*"})->size(), 1u);
}

TEST(WordDictionary, WordsAreFoundInTheirBucketsWholeOrByPrefix) {
    auto dictionary = dictionaryOf({"casino* poker ca* pa"});
    struct Row {
        const char* word;
        const char* found;  // null: no entry
    };
    const Row rows[] = {
        {"poker", "poker"},
        {"pokers", "pokers"},
        {"pokerface", nullptr},
        // The newer entry of a bucket is its head and found first.
        {"casinos", "ca"},
        {"casin", "ca"},
        {"cat", "ca"},
        {"pa", "pa"},
        {"pas", "pas"},
        {"pat", nullptr},
        {"c", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        int index = dictionary->find(row.word);
        if (row.found == nullptr) {
            EXPECT_EQ(index, -1);
        } else {
            ASSERT_GE(index, 0);
            EXPECT_EQ(dictionary->entry(static_cast<std::size_t>(index)).word, row.found);
        }
    }
    // Whole words and prefixes each have 32 buckets of their own.
    for (const char* word : {"ab", "poker", "zz", "\xff\xfe"}) {
        SCOPED_TRACE(word);
        EXPECT_GE(WordDictionary::wordBucket(word), 32);
        EXPECT_LT(WordDictionary::wordBucket(word), 64);
        EXPECT_GE(WordDictionary::prefixBucket(word), 0);
        EXPECT_LT(WordDictionary::prefixBucket(word), 32);
    }
    EXPECT_EQ(WordDictionary::prefixBucket("ab"), ('b' - 15 * 'a' + 32 * 64) % 32);
    EXPECT_EQ(WordDictionary::wordBucket("ab"), ('b' + 5 * ('a' + 5 * 2)) % 32 + 32);
}

TEST(WordScore, TheScoreWeighsDistinctWordsRepeatsAndContext) {
    struct Row {
        const char* text;
        int distinct, repeats, context, score;
    };
    const Row rows[] = {
        // (min(12, 1) + 24 + 0 + 4) / 8
        {"poker casinos casinos", 3, 1, 0, 3},
        {"POKER, Casino.", 3, 0, 0, 3},
        {"pokers poker", 4, 0, 0, 4},
        // A context word counts once and never as a repeat.
        {"cards cards cardsing poker", 2, 0, 2, 3},
        // Repeats count up to four times the distinct weight.
        {"casino casino casino casino casino casino", 1, 5, 0, 2},
        // Joiners inside and before a word.
        {"po-ker 'casino' --casinos", 3, 1, 0, 3},
        {"pokerface casin cardsharp", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
    };
    auto dictionary = dictionaryOf({kLine});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        WordScore score(dictionary);
        EXPECT_EQ(score.scoreText(row.text, 1000), row.distinct + row.context > 0);
        EXPECT_EQ(score.distinctWeight(), row.distinct);
        EXPECT_EQ(score.repeats(), row.repeats);
        EXPECT_EQ(score.contextWords(), row.context);
        EXPECT_EQ(score.score(), row.score);
    }
}

TEST(WordScore, SkippedWordsNeverMatchAndScoringStopsAtTheLimit) {
    // Words the dictionary would skip cannot be reached through a prefix either.
    auto skipping = dictionaryOf({"th* a* x yo*"});
    EXPECT_EQ(entries(*skipping), (std::set<EntryRow>{{"th", true, 1}, {"yo", true, 1}}));
    WordScore common(skipping);
    EXPECT_FALSE(common.scoreText("the THE you a x", 1000));
    EXPECT_TRUE(common.scoreText("thus", 1000));

    auto dictionary = dictionaryOf({"alpha beta gamma delta"});
    WordScore score(dictionary);
    std::vector<WordScore::Match> matches;
    // After alpha 12 / 8 = 1, after beta 20 / 8 = 2: the limit.
    EXPECT_TRUE(score.scoreText("x alpha, Be-ta gamma delta", 2, &matches));
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].position, 2u);
    EXPECT_EQ(matches[0].length, 5u);
    EXPECT_EQ(matches[1].position, 9u);
    EXPECT_EQ(matches[1].length, 5u);  // "Be-ta", the hyphen included
    EXPECT_EQ(score.score(), 2);
    // The counts go on across texts.
    EXPECT_TRUE(score.scoreText("gamma alpha alpha", 1000));
    EXPECT_EQ(score.foundWords(),
              (std::vector<std::pair<std::string, int>>{{"alpha", 3}, {"beta", 1}, {"gamma", 1}}));
}

// ---- the filter

std::string dictionaryPath(const test::TempDirectory& directory, const std::string& text) {
    directory.write("words.txt", text);
    return directory.path("words.txt");
}

TEST(ContentFilter, SettingsResetDefaultsAndEditorForm) {
    test::TempDirectory directory;
    std::string path = dictionaryPath(directory, "casino*\r\npoker!\ncards~\n");
    ContentFilter fresh;
    EXPECT_EQ(fresh.minScore(), 5);
    EXPECT_EQ(fresh.mode(), ContentFilter::kBlock);
    EXPECT_EQ(fresh.dictionary().size(), 0u);

    ContentFilter filter;
    test::loadSettings(filter, "name = Words\ndictionary = " + path +
                                   "\nmin_score = 7\nmode =  Highlight \n"
                                   "action = redirect\nredirect_to = /stop.html\n");
    EXPECT_EQ(filter.dictionaryFile(), path);
    EXPECT_EQ(filter.dictionary().size(), 9u);
    EXPECT_EQ(filter.minScore(), 7);
    EXPECT_EQ(filter.mode(), ContentFilter::kHighlight);
    EXPECT_EQ(filter.blockMode(), (BlockMode{BlockMode::kRedirect, "/stop.html"}));
    // Each line of the dictionary adds its CRC to the filter's checksum.
    EXPECT_EQ(filter.checksum(),
              crc32Update(0, "casino*") + crc32Update(0, "poker!") + crc32Update(0, "cards~"));
    std::string text = test::settingsText(filter);
    EXPECT_NE(
        text.find("dictionary = " + path +
                  "\r\nmin_score = 7\r\nmode = highlight\r\naction = redirect:/stop.html\r\n"),
        std::string::npos)
        << text;

    std::string form = filter.writeEditorForm();
    std::size_t own = form.find("Dictionary file");
    ASSERT_NE(own, std::string::npos) << form;
    EXPECT_EQ(form.substr(own),
              textInput("Dictionary file", "dictionary", path, 40) + "<br>\r\n" +
                  textInput("Min score", "min_score", "7", 4) + "<br><br>\r\nMode:<br>\r\n" +
                  radioInput("Block", "mode", "block", false) + "<br>\r\n" +
                  radioInput("Censor", "mode", "censor", false) + "<br>\r\n" +
                  radioInput("Highlight", "mode", "highlight", true) + "<br><br>\r\n" +
                  filter.blockMode().editorFields("Block mode") + "\r\n");

    std::unique_ptr<Filter> copy = filter.clone();
    EXPECT_EQ(test::settingsText(*copy), text);
    EXPECT_EQ(static_cast<ContentFilter&>(*copy).dictionary().size(), 9u);

    struct Row {
        const char* key;
        const char* value;
        int minScore;
        ContentFilter::Mode mode;
    };
    const Row rows[] = {
        {"min_score", "", 5, ContentFilter::kBlock},
        {"min_score", "0", 1, ContentFilter::kBlock},
        {"min_score", "-4", 1, ContentFilter::kBlock},
        {"min_score", "12x", 12, ContentFilter::kBlock},
        {"mode", "CENSOR", 5, ContentFilter::kCensor},
        {"mode", "censored", 5, ContentFilter::kBlock},
        {"mode", "", 5, ContentFilter::kBlock},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " = " + row.value);
        ContentFilter one;
        one.reset();
        EXPECT_TRUE(one.readSetting(row.key, row.value));
        EXPECT_EQ(one.minScore(), row.minScore);
        EXPECT_EQ(one.mode(), row.mode);
    }
    EXPECT_FALSE(filter.readSetting("command", "x"));

    filter.reset();
    EXPECT_EQ(filter.dictionaryFile(), "");
    EXPECT_EQ(filter.dictionary().size(), 0u);
    EXPECT_EQ(filter.minScore(), 5);
    EXPECT_EQ(filter.mode(), ContentFilter::kBlock);
    EXPECT_EQ(filter.blockMode(), BlockMode());
    EXPECT_EQ(filter.checksum(), 0u);
}

TEST(ContentFilter, AMissingDictionaryIsLoggedAtEachLoadAndLeavesTheFilterWithoutEffect) {
    test::LogCapture capture;
    test::TempDirectory directory;
    std::string missing = directory.path("no such words.txt");
    ContentFilter filter;
    for (int load = 0; load < 2; ++load) {
        test::loadSettings(
            filter, "name = Words\nenabled = true\ninclude = *\ndictionary = " + missing + "\n");
    }
    EXPECT_EQ(capture.messages(LogLevel::Error),
              (std::vector<std::string>{"Error opening dictionary file " + missing,
                                        "Error opening dictionary file " + missing}));
    EXPECT_EQ(filter.dictionary().size(), 0u);
    FakeFilterContext context("http://poker.test/casino/poker.html");
    context.responseHead.set("Content-Type", "text/html");
    EXPECT_EQ(filter.createRawFilter(context), nullptr);
    // Found again once it is there.
    std::string path = dictionaryPath(directory, "poker");
    EXPECT_TRUE(filter.readSetting("dictionary", path));
    EXPECT_NE(filter.createRawFilter(context), nullptr);
}

struct BodyRun {
    bool made = false;
    int code = 0;
    std::string redirect;
    std::string body;
};

BodyRun runBody(const ContentFilter& filter, const std::string& url, const std::string& type,
                const std::string& body) {
    BodyRun run;
    FakeFilterContext context(url, "alice");
    context.responseHead.set("Content-Type", type);
    std::unique_ptr<RawFilter> raw = filter.createRawFilter(context);
    if (!raw) return run;
    run.made = true;
    StringStream source(body);
    raw->setSource(source);
    char buffer[1000];
    for (int n; (n = raw->read(buffer, sizeof buffer)) > 0;) run.body.append(buffer, n);
    run.code = raw->actionCode();
    run.redirect = raw->redirectUrl();
    return run;
}

class ContentBlocking : public ::testing::Test {
protected:
    void SetUp() override {
        BlockCache::instance().clear();
        test::loadSettings(filter_, "name = Words\nenabled = true\ninclude = *\ndictionary = " +
                                        dictionaryPath(directory_, kLine) + "\nmin_score = 3\n");
    }
    void TearDown() override { BlockCache::instance().clear(); }

    test::TempDirectory directory_;
    ContentFilter filter_;
};

TEST_F(ContentBlocking, TheUrlAndTheFirstPartOfATextBodyDecide) {
    const std::string pad(ContentFilter::kBodyLimit, ' ');
    const int limit = ContentFilter::kBodyLimit;
    struct Row {
        const char* name;
        std::string url;
        std::string type;
        std::string body;
        bool made;
        bool blocked;
    };
    const Row rows[] = {
        {"words in the body", "http://news.test/a/page.html", "text/html; charset=utf-8",
         "<p>Poker and casinos</p>", true, true},
        {"too few", "http://news.test/a/page.html", "text/html", "<p>poker</p>", true, false},
        // poker in the path (2) and casino in the host (1) alone.
        {"the URL alone", "http://casino.test/poker/index.html", "Text/Plain", "nothing", true,
         true},
        {"the words in markup count too", "http://news.test/a/", "text/html",
         "<a href=\"/poker/casino\">x</a>", true, true},
        {"not text", "http://news.test/a/page.json", "application/json", "poker casino", false,
         false},
        {"no type", "http://news.test/a/page", "", "poker casino", false, false},
        // The edge of the buffered part: what lies wholly within it counts...
        {"words ending at the edge of a body", "http://news.test/a/", "text/plain",
         pad.substr(0, limit - 13) + "poker casinos", true, true},
        {"words ending at the edge, more behind", "http://news.test/a/", "text/plain",
         pad.substr(0, limit - 13) + "poker casinos and more", true, true},
        // ...a word that the edge cuts is not taken for its part within ("poker")...
        {"a word cut by the edge", "http://news.test/a/", "text/plain",
         pad.substr(0, limit - 13) + "casinos pokerface", true, false},
        // ...nor anything behind the edge.
        {"words behind the edge", "http://news.test/a/", "text/plain", pad + "poker casinos", true,
         false},
        {"words behind the edge of a word", "http://news.test/a/", "text/plain",
         pad.substr(0, limit - 4) + "word poker casinos", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BlockCache::instance().clear();
        BodyRun run = runBody(filter_, row.url, row.type, row.body);
        EXPECT_EQ(run.made, row.made);
        if (!run.made) continue;
        EXPECT_EQ(run.code, row.blocked ? FilterAction::kBlocked : FilterAction::kNone);
        // Passed byte for byte, or not at all.
        const std::string& expected = row.blocked ? std::string() : row.body;
        EXPECT_TRUE(run.body == expected) << run.body.size() << " bytes, not " << expected.size();
    }
}

TEST_F(ContentBlocking, ABlockCoversTheWholeDirectoryForTheUser) {
    BodyRun run = runBody(filter_, "http://news.test/casino/today/page.html", "text/html",
                          "poker and more poker");
    ASSERT_EQ(run.code, FilterAction::kBlocked);
    for (const char* url :
         {"http://news.test/casino/today/other.html", "http://news.test/casino/today/",
          "http://news.test/casino/today/x/y"}) {
        SCOPED_TRACE(url);
        std::optional<BlockCache::Entry> entry = BlockCache::instance().lookup(Url(url), "alice");
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->filter, "Words");
        EXPECT_FALSE(entry->exact);
        EXPECT_EQ(entry->mode.mode, BlockMode::kDisconnect);
    }
    EXPECT_FALSE(BlockCache::instance().lookup(Url("http://news.test/casino/"), "alice"));
    EXPECT_FALSE(
        BlockCache::instance().lookup(Url("http://news.test/casino/today/page.html"), "bob"));

    // Redirected: to the block page when no target is set, and remembered the same way.
    BlockCache::instance().clear();
    filter_.readSetting("action", "redirect");
    run = runBody(filter_, "http://news.test/casino/today/page.html", "text/html",
                  "poker and more poker");
    EXPECT_EQ(run.code, FilterAction::kRedirected);
    EXPECT_EQ(run.redirect, "blocked.html");
    std::optional<BlockCache::Entry> entry =
        BlockCache::instance().lookup(Url("http://news.test/casino/today/next.html"), "alice");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->mode, (BlockMode{BlockMode::kRedirect, "blocked.html"}));
}

// ---- censor and highlight

std::string rewrite(const ContentFilter& filter, const std::string& page,
                    const std::string& type = "text/html") {
    FakeFilterContext context("http://news.test/page.html");
    context.responseHead.set("Content-Type", type);
    return test::rewritePage(filter, context, page);
}

class ContentMarking : public ::testing::Test {
protected:
    ContentFilter filterIn(const char* mode, const char* name = "Words") {
        ContentFilter filter;
        test::loadSettings(filter, std::string("name = ") + name +
                                       "\nenabled = true\ninclude = *\ndictionary = " + path_ +
                                       "\nmode = " + mode + "\n");
        return filter;
    }

    test::TempDirectory directory_;
    std::string path_ = dictionaryPath(directory_, kLine);
};

const char kSpan[] = "<span style=\"{color:red;background-color:yellow;}\">";

TEST_F(ContentMarking, CensorReplacesTheWeightedWordsOfTheBodyEvenInScripts) {
    ContentFilter filter = filterIn("censor");
    struct Row {
        const char* name;
        std::string page;
        std::string result;
    };
    const Row rows[] = {
        {"body text, script and textarea",
         "<html><head><title>Poker</title></head><body><p>Poker's night: 2 casinos, cards."
         "</p><script>var poker = 1;</script><textarea>casino</textarea></body></html>",
         "<html><head><title>Poker</title></head><body><p>******* night: 2 *******, cards."
         "</p><script>var ***** = 1;</script><textarea>******</textarea></body></html>"},
        {"before the body", "<p>poker</p><body>poker", "<p>poker</p><body>*****"},
        {"joined words", "<body>po-ker --casino! pokerface", "<body>****** --******! pokerface"},
        {"no words", "<body><p>Nothing to see</p></body>", "<body><p>Nothing to see</p></body>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(rewrite(filter, row.page), row.result);
    }
    // No table in censor mode, and no stage for other types or in block mode.
    EXPECT_EQ(rewrite(filter, "<body>x</body>", "text/plain"), "no stage");
    EXPECT_EQ(rewrite(filterIn("block"), "<body>poker</body>"), "no stage");
}

TEST_F(ContentMarking, AWordCutBetweenTwoPiecesOfALongTextIsMarkedWhole) {
    ContentFilter filter = filterIn("censor");
    // The tokenizer cuts long texts into pieces; wherever the cut falls, the word is one.
    const std::size_t piece = HtmlTokenizer::kMaxTextBytes;
    for (std::size_t at : {piece - 6, piece - 5, piece - 3, piece - 1, piece, piece + 1}) {
        SCOPED_TRACE(at);
        // The text after "<body>" has poker at offset at.
        std::string page = "<body>" + std::string(at - 1, 'x') + " poker" + std::string(100, ' ');
        std::string expected = page;
        expected.replace(6 + at, 5, "*****");
        std::string result = rewrite(filter, page);
        EXPECT_TRUE(result == expected)
            << "poker at " << result.find("poker") << ", * at " << result.find('*');
    }
}

TEST_F(ContentMarking, HighlightMarksTheBodyTextOutsideRawElementsAndAddsTheTable) {
    ContentFilter filter = filterIn("highlight", "Gambling <words>");
    const std::string table =
        "<br><hr>\r\n<center><b>Gambling &lt;words&gt;</b><br>\r\n"
        "<table border=1 bgcolor=#EEEEEE>\r\n"
        "<tr><td align=\"left\"><font color=\"black\">casino</font></td>"
        "<td align=\"right\"><font color=\"black\">3</font></td></tr>\r\n"
        "<tr><td align=\"left\"><font color=\"black\">poker</font></td>"
        "<td align=\"right\"><font color=\"black\">1</font></td></tr>\r\n"
        "<tr><td align=\"left\"><font color=\"black\">cards</font></td>"
        "<td align=\"right\"><font color=\"black\">1</font></td></tr>\r\n"
        "</table>\r\n</center><br><br>\r\n\r\n";
    EXPECT_EQ(rewrite(filter,
                      "<html><head><title>Casino</title></head><BODY class=x>"
                      "<p>Poker and casinos, cards</p><script>var casino;</script></BODY></html>"),
              std::string("<html><head><title>Casino</title></head><BODY class=x><p>") + kSpan +
                  "Poker</span> and " + kSpan +
                  "casinos</span>, cards</p>"
                  "<script>var casino;</script>" +
                  table + "</BODY></html>");

    // Nothing found: the end of the body passes alone.
    EXPECT_EQ(rewrite(filter, "<body><p>quiet</p></body>"), "<body><p>quiet</p></body>");
    // A self-closing script holds no text: what follows is marked.
    std::string page = rewrite(filter, "<body><script src=x.js/>poker");
    EXPECT_EQ(page, std::string("<body><script src=x.js/>") + kSpan + "poker</span>");
}

TEST_F(ContentMarking, OnARealisticPageOnlyTheWordsChange) {
    const std::string page = test::newsPageWithAds("127.0.0.1:8000");
    ASSERT_GT(page.size(), 50000u);
    directory_.write("news.txt", "council budget* snow!");
    ContentFilter filter;
    test::loadSettings(filter, "name = News\nenabled = true\ninclude = *\ndictionary = " +
                                   directory_.path("news.txt") + "\nmode = censor\n");
    std::string censored = rewrite(filter, page);
    ASSERT_EQ(censored.size(), page.size());
    std::size_t changed = 0;
    for (std::size_t i = 0; i < page.size(); ++i) {
        if (censored[i] == page[i]) continue;
        ++changed;
        ASSERT_EQ(censored[i], '*') << "at " << i;
    }
    EXPECT_GT(changed, 100u);
    EXPECT_EQ(censored.find("council"), std::string::npos);

    // A dictionary that the page does not hold: tokenized, the page comes back byte for
    // byte.
    directory_.write("none.txt", "zyzzyva");
    filter.readSetting("dictionary", directory_.path("none.txt"));
    filter.readSetting("mode", "highlight");
    EXPECT_TRUE(rewrite(filter, page) == page);
}

}  // namespace
}  // namespace zelk
