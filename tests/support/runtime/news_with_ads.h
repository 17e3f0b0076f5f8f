#pragma once
// The news front page full of advertising that bench/make_news_page.py writes (ad iframes,
// banners of the standard sizes, 1x1 web bugs, ad scripts and inline ad calls, Flash
// banners, sponsor tables, "begin ad" comments), in the small copy kept for tests
// (tests/support/pages/news_with_ads.html, about 62 KB). Every URL in it is on
// "http://127.0.0.1:1/"; a test that serves the page puts its own origin there. The
// generator's header says how the copy was made and how to make the 1 MB one.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace zelk::test {

// The page with every "http://127.0.0.1:1/" made "http://" + origin + "/"; empty (and a
// test failure) when the file cannot be read.
inline std::string newsPageWithAds(const std::string& origin = "127.0.0.1:1") {
    std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/tests/support/pages/news_with_ads.html",
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string page = text.str();
    EXPECT_FALSE(page.empty()) << "tests/support/pages/news_with_ads.html cannot be read";
    const std::string placeholder = "http://127.0.0.1:1/";
    const std::string replacement = "http://" + origin + "/";
    for (std::size_t at = page.find(placeholder); at != std::string::npos;
         at = page.find(placeholder, at + replacement.size())) {
        page.replace(at, placeholder.size(), replacement);
    }
    return page;
}

}  // namespace zelk::test
