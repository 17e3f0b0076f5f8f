#pragma once
// Realistic HTML pages made up on the spot for the tokenizer's tests and benchmark: a
// news front page (many teasers with pictures, thousands of links and inline scripts),
// an old-style forum thread (upper-case table markup, unquoted attributes, Latin-1 text,
// CR LF line ends), and markup that is broken in the ways real pages are. Every page is
// the same on every run. None of them needs normalising: each writes back byte for byte.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelk::test {

// A small deterministic generator, so that pages vary without depending on the library.
class PageRandom {
public:
    explicit PageRandom(std::uint32_t seed) : state_(seed ? seed : 1) {}
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    std::uint32_t below(std::uint32_t n) { return next() % n; }
    const char* pick(const std::vector<const char*>& words) { return words[below(words.size())]; }

private:
    std::uint32_t state_;
};

inline const std::vector<const char*>& pageWords() {
    static const std::vector<const char*> words = {
        "the",     "council",       "agreed", "on",        "a",        "new",    "budget",
        "after",   "long",          "talks",  "with",      "unions",   "while",  "markets",
        "fell",    "sharply",       "as",     "investors", "weighed",  "rates",  "Zürich",
        "München", "café",          "naïve",  "—",         "“quoted”", "2026",   "&amp;",
        "&nbsp;",  "&quot;x&quot;", "and",    "of",        "in",       "report", "said",
    };
    return words;
}

inline void appendSentence(std::string& out, PageRandom& random, int words) {
    for (int i = 0; i < words; ++i) {
        if (i) out += ' ';
        out += random.pick(pageWords());
    }
    out += '.';
}

// A front page of about targetBytes: teasers with a picture, a headline, a summary with
// links, and now and then an inline script with strings that hold markup. At 1 MB it has
// about 1,800 div, 630 img, 80 script and 4,500 a elements.
inline std::string newsPage(std::size_t targetBytes = 1024 * 1024, std::uint32_t seed = 7) {
    PageRandom random(seed);
    std::string page;
    page.reserve(targetBytes + 4096);
    page +=
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Example News &ndash; Front page</title>\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<link rel=\"stylesheet\" href=\"/static/css/main.3f9a.css\">\n"
        "<style>\nbody { font: 16px/1.4 sans-serif; }\n.teaser > .media img { width: 100%; }\n"
        "a[href^=\"http\"]::after { content: \"\\2197\"; }\n</style>\n"
        "<script async src=\"https://cdn.example-ads.com/loader.js\"></script>\n"
        "</head>\n<body class=\"front\">\n<div id=\"page\">\n<div class=\"masthead\">\n"
        "<nav class=\"sections\"><ul>\n";
    const std::vector<const char*> sections = {"world",   "politics", "business", "tech",
                                               "science", "sport",    "culture",  "travel"};
    for (int i = 0; i < 40; ++i) {
        page += "<li><a href=\"/";
        page += sections[static_cast<std::size_t>(i) % sections.size()];
        page += "/" + std::to_string(i) + "\" class=\"nav-link\">";
        page += random.pick(pageWords());
        page += "</a></li>\n";
    }
    page += "</ul></nav>\n</div>\n<div class=\"content\">\n";
    int teaser = 0;
    while (page.size() + 2000 < targetBytes) {
        ++teaser;
        std::string id = std::to_string(teaser);
        std::string url = "https://www.example-news.com/2026/12/";
        url += sections[random.below(static_cast<std::uint32_t>(sections.size()))];
        url += "/article-" + id + ".html";
        page += "<div class=\"teaser\" id=\"t" + id + "\" data-position=\"" + id + "\">\n";
        page += "<a href=\"" + url +
                "\" class=\"media\"><img src=\"https://static.example-news.com/img/";
        page += id + "_640x360.jpg\" alt=\"Picture for story " + id;
        page += "\" width=\"640\" height=\"360\" loading=\"lazy\"></a>\n";
        page += "<div class=\"text\"><h2><a href=\"" + url + "\">";
        appendSentence(page, random, 6 + static_cast<int>(random.below(6)));
        page += "</a></h2>\n<p>";
        for (int s = 0; s < 4; ++s) {
            appendSentence(page, random, 12 + static_cast<int>(random.below(12)));
            page += " <a href=\"/topic/" + std::to_string(random.below(500)) + "\">";
            page += random.pick(pageWords());
            page += "</a> ";
        }
        appendSentence(page, random, 66 + static_cast<int>(random.below(40)));
        page += "</p>\n<div class=\"byline\">By <a href=\"/author/" +
                std::to_string(random.below(60)) + "\" rel=\"author\">";
        page += random.pick(pageWords());
        page +=
            "</a></div>\n<span class=\"meta\">Updated <time "
            "datetime=\"2026-12-21T10:00\">10:00</time>";
        page += " &middot; <a href=\"" + url + "#comments\">" + std::to_string(random.below(900));
        page += " comments</a></span></div>\n</div>\n";
        if (teaser % 7 == 0) {
            page +=
                "<div class=\"ad-slot\" id=\"ad" + id + "\"><!-- ad slot " + id + " --></div>\n";
            page +=
                "<script>\n// fill the slot once the page has settled\n"
                "(function (w, d) {\n  var slot = d.getElementById('ad" +
                id +
                "');\n"
                "  var html = \"<div class=\\\"ad\\\"><a href='https://ads.example.com/c?id=" +
                id + "'><img src='https://ads.example.com/i/" + id +
                ".gif'></a></div>\";\n"
                "  if (slot && w.innerWidth > 600) { slot.innerHTML = html + '<\\/script>'; }\n"
                "  w.dataLayer = w.dataLayer || []; w.dataLayer.push({event: \"teaser\", n: " +
                id + "});\n})(window, document);\n</script>\n";
        }
    }
    page +=
        "</div>\n<div class=\"footer\"><p>&copy; 2026 Example News. <a href=\"/about\">About</a>"
        " <a href=\"/contact\">Contact</a></p></div>\n</div>\n</body>\n</html>\n";
    return page;
}

// A thread of an old forum in the markup of its day, with CR LF line ends.
inline std::string forumPage(int posts = 60, std::uint32_t seed = 11) {
    PageRandom random(seed);
    std::string page;
    page +=
        "<HTML>\r\n<HEAD>\r\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
        "charset=iso-8859-1\">\r\n<TITLE>Board &raquo; Off topic &raquo; Caf\xe9 talk</TITLE>\r\n"
        "<SCRIPT LANGUAGE=\"JavaScript\" TYPE=\"text/javascript\">\r\n<!--\r\n"
        "function popup(url) { window.open(url, '_blank', 'width=400,height=300'); "
        "return false; }\r\nvar msg = \"Don't leave </SCRIPT> here\";\r\n//-->\r\n</SCRIPT>\r\n"
        "<STYLE TYPE=\"text/css\">\r\n<!--\r\nTD.row1 { background-color: #EFEFEF; }\r\n-->\r\n"
        "</STYLE>\r\n</HEAD>\r\n<BODY BGCOLOR=#FFFFFF TEXT=#000000 LINK=#006699 "
        "onLoad=\"if (self != top) top.location = self.location;\">\r\n"
        "<TABLE WIDTH=100% CELLSPACING=1 CELLPADDING=4 BORDER=0 CLASS=forumline>\r\n";
    const std::vector<const char*> users = {"admin", "j\xfcrgen", "Dr. Who", "m_k", "li"};
    const std::vector<const char*> smilies = {"smile", "wink", "sad", "biggrin"};
    for (int i = 1; i <= posts; ++i) {
        std::string n = std::to_string(i);
        page += "<TR>\r\n<TD CLASS=row1 VALIGN=top WIDTH=150><A NAME=" + n + "></A><B>";
        page += random.pick(users);
        page += "</B><BR><SPAN CLASS=postdetails>Joined: 12 Mar 2004<BR>Posts: " +
                std::to_string(random.below(3000)) + "</SPAN></TD>\r\n";
        page += "<TD CLASS=row1 VALIGN=top><FONT FACE=\"Verdana, Arial\" SIZE=2>";
        if (i % 5 == 0) {
            page += "<BLOCKQUOTE><FONT SIZE=1>quote:</FONT><HR>";
            appendSentence(page, random, 12);
            page += "<HR></BLOCKQUOTE>";
        }
        for (int s = 0; s < 3; ++s) {
            appendSentence(page, random, 10 + static_cast<int>(random.below(12)));
            page += " <IMG SRC=\"images/smiles/icon_";
            page += random.pick(smilies);
            page += ".gif\" ALT=\":-)\" BORDER=0> ";
        }
        page += "<br />\r\n_________________<br />\r\n<I>sig: 1 < 2 && 3 > 2</I></FONT></TD>\r\n";
        page += "<TD><A HREF=\"posting.php?mode=quote&amp;p=" + n +
                "\" onClick=\"return popup('posting.php?mode=quote&p=" + n +
                "');\"><IMG SRC=images/quote.gif ALT=Quote BORDER=0></A></TD>\r\n</TR>\r\n";
    }
    page +=
        "</TABLE>\r\n<FORM ACTION=\"posting.php\" METHOD=post NAME=post>\r\n"
        "<INPUT TYPE=hidden NAME=t VALUE=4711>\r\n<TEXTAREA NAME=message ROWS=15 COLS=35 "
        "WRAP=virtual>[quote]<b>bold</b> </textarea > stays</TEXTAREA>\r\n"
        "<INPUT TYPE=\"checkbox\" NAME=\"notify\" CHECKED> Notify me<BR>\r\n"
        "<SELECT NAME=topic><OPTION VALUE=1 SELECTED>one<OPTION VALUE=2>two</SELECT>\r\n"
        "<INPUT TYPE=submit VALUE='Say \"hi\"'>\r\n</FORM>\r\n</BODY>\r\n</HTML>\r\n";
    return page;
}

// One piece of broken markup and how it writes back.
struct MalformedPiece {
    const char* name;
    std::string input;
    std::string output;
};

// Markup that real pages get wrong, each piece with its written-back form. All but the
// last few write back unchanged; those show the normalisations inside tags.
inline std::vector<MalformedPiece> malformedPieces() {
    using namespace std::string_literals;
    return {
        {"unclosed elements", "<ul><li>one<li>two<p>para<div>open<b><i>x</b></i>", ""},
        {"less-than in text", "if a < b and c<3 or d <= e, 1<2<3 then </ > and <>", ""},
        {"declarations", "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><?xml x?>", ""},
        {"odd comments", "<!----><!-- a -- b --><!--->--><!-- <b>in</b> -->", ""},
        {"bytes above 127",
         "<p title=\"\xc3\xa9t\xc3\xa9\">\xe2\x80\x9cquote\xe2\x80\x9d \xff\xfe\x80</p>", ""},
        {"NUL bytes", "<p>a\0b</p><img alt=\"x\0y\">\0<b>\0</b>"s, ""},
        {"CR-only line ends", "<p>\rline one\rline two</p>\r<br\r>\r<a\rhref=x\r>y</a>\r", ""},
        {"quotes inside unquoted values", "<a title=it's href=a\"b>q</a>", ""},
        {"self-closing and slashes", "<br/><br /><img src=/a/b/ alt=/><hr/>", ""},
        {"end tags with attributes", "</p class=x></div >", ""},
        {"raw text of a title", "<title>a <b> & </titles> c</title>", ""},
        {"unterminated script string", "<script>var s = 'no end\n</script>", ""},
        {"textarea with markup", "<textarea><p>x</p></textarea>", ""},
        {"empty raw text", "<script></script><style></style><title></title>", ""},
        {"whitespace around =", "<a href = \"x\" title= y>z</a>", "<a href=\"x\" title=y>z</a>"},
        {"junk between attributes", "<img \"src=a\" ,alt=b ! >", "<img src=a\" alt=b >"},
        {"repeated attribute", "<a href=1 HREF=2 title=t>", "<a href=2 title=t>"},
        {"attributes without space", "<a x=\"1\"y='2'>", "<a x=\"1\" y='2'>"},
        {"slash between attributes", "<img src=a / alt=b>", "<img src=a alt=b>"},
        {"junk after the name", "<div\xe9 id=x>", "<div id=x>"},
    };
}

// Ways a page can stop in the middle of something; each writes back unchanged.
inline std::vector<std::string> malformedEndings() {
    return {
        "<p>last</p>",
        "<a href=\"cut off",
        "<img src=x alt",
        "<p>text <",
        "<p>text </",
        "<!-- never closed <b>x</b>",
        "<script>var a = '</script'; if (a < b) {",
        "<style>p { color: red }",
    };
}

// The pieces one after another, then an ending: the input page, or the page it writes
// back as.
inline std::string malformedPage(bool written, const std::string& ending) {
    std::string page;
    for (const MalformedPiece& piece : malformedPieces()) {
        page += written && !piece.output.empty() ? piece.output : piece.input;
        page += '\n';
    }
    return page + ending;
}

}  // namespace zelk::test
