// The filter list and editor, its update with every command, and the new-filter form, as
// the site serves them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "admin/administration_site.h"
#include "admin/fake_exchange.h"
#include "admin/page_frame.h"
#include "proxy/proxy_settings.h"
#include "support/filter/test_filter.h"

namespace zelk {
namespace {

using test::FakeExchange;
using test::TestFilter;

constexpr const char* kHostile = "<script>alert(1)</script>";

class FilterPages : public ::testing::Test {
protected:
    FilterPages() {
        filters_.registerType(std::string(TestFilter::kTypeName),
                              [] { return std::make_unique<TestFilter>(); });
        proxySettings().filtering = true;
    }
    ~FilterPages() override { proxySettings().filtering = true; }

    // Filters named exactly so, of the test class, with the given settings lines.
    void add(const std::string& name, const std::string& settings = "enabled = true") {
        FilterManager::Editing editing(filters_);
        Filter* filter = filters_.create(TestFilter::kTypeName, name);
        ASSERT_NE(filter, nullptr);
        filter->reset();
        filter->readSetting("name", name);
        std::size_t at = 0;
        std::string line, key, value;
        while (nextLine(settings, at, line)) {
            if (splitKeyValue(line, key, value)) filter->readSetting(key, value);
        }
    }
    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (int i = 0; i < filters_.count(); ++i) result.push_back(filters_.at(i)->name());
        return result;
    }

    // The content of a framed page (without the frame), checking the frame and its id.
    std::string page(const std::string& target, const std::string& pageId = "filters") {
        FakeExchange exchange("GET", target);
        std::string path = target.substr(1, target.find('?') - 1);
        site_.servePage(path, exchange);
        EXPECT_EQ(exchange.answers, 1);
        const std::string frame = framePage("@", pageId);
        const std::size_t at = frame.find('@');
        const std::string& html = exchange.content;
        EXPECT_EQ(html.substr(0, at), frame.substr(0, at)) << "not framed as " << pageId;
        if (html.size() < frame.size()) return html;
        return html.substr(at, html.size() - (frame.size() - 1));
    }
    // The 302 target of a POST, "" when the answer was none.
    std::string post(const std::string& path, const std::string& body) {
        FakeExchange exchange("POST", "/" + path, body);
        site_.servePage(path, exchange);
        EXPECT_EQ(exchange.answers, 1);
        return exchange.answer == FakeExchange::Answer::Redirect ? exchange.location : "";
    }

    FilterManager filters_;
    Whitelist whitelist_;
    AdministrationSite site_{{.filters = filters_, .whitelist = whitelist_}};
};

// The fixed part of the list column after the list, and the right column's opening.
const std::string kListFooter =
    "<br>\r\n"
    "<form method=\"post\" action=\"/new-filter\">\r\n"
    "<input type=\"submit\" value=\"Add filter\">\r\n"
    "</form><br>\r\n"
    "<font face=Arial size=\"-1\"><b>Legend</b>:<br>\r\n"
    "<img src=\"bullet-red.png\"> Disabled<br>\r\n"
    "<img src=\"bullet-green.png\"> Enabled<br>\r\n"
    "<img src=\"bullet-yellow.png\"> Currently inactive<br>\r\n"
    "</font><br></td>\r\n"
    "<td valign=\"top\">\r\n"
    "<table border=0 cellspacing=0 cellpadding=0>\r\n"
    "<tr>\r\n"
    "<td bgcolor=#F8F8F8>\r\n"
    "<form method=\"post\" action=\"/update-filter\">\r\n";
const std::string kPageEnd =
    "</form>\r\n</td>\r\n</tr>\r\n</table>\r\n</td>\r\n</tr>\r\n</table>\r\n";

std::string pageStart(int width) {
    return "<h3>Filter Editor</h3>\r\n<table border=0 cellspacing=0 cellpadding=0>\r\n<tr>\r\n"
           "<td valign=\"top\" width=" +
           std::to_string(width) + ">\r\n";
}

std::string row(const std::string& bullet, const std::string& link) {
    return "<tr valign=\"top\" height=10><td><img border=0 align=\"bottom\" src=\"" + bullet +
           "\">&nbsp;</td><td>" + link + "</td></tr>\r\n";
}

const std::string kButtonsTop =
    "<input name=\"cmd\" type=\"submit\" value=\"&lt;&lt;\">"
    "<input name=\"cmd\" type=\"submit\" value=\" &lt; \">"
    "<input name=\"cmd\" type=\"submit\" value=\" &gt; \">"
    "<input name=\"cmd\" type=\"submit\" value=\"&gt;&gt;\">";

std::string buttonsBottom(const std::string& view) {
    return "<br>\r\n<a name=\"submit\">\r\n"
           "<input name=\"cmd\" type=\"submit\" value=\"Apply\">\r\n"
           "<input name=\"cmd\" type=\"submit\" value=\"Clone\">\r\n"
           "<input name=\"cmd\" type=\"submit\" value=\"Delete\">\r\n"
           "<input name=\"cmd\" type=\"submit\" value=\"" +
           view +
           "\">&nbsp;&nbsp; \r\n"
           "<input name=\"cmd\" type=\"submit\" value=\"Help\">\r\n";
}

TEST_F(FilterPages, TheFormViewShowsTheListAndTheSelectedFiltersForm) {
    add("Ads", "enabled = true\r\ninclude = ads.example.com");
    add("Off", "enabled = false");
    add("Nights", "enabled = true\r\ntime = sat");
    filters_.updateActive(DateTime{2026, 1, 5, 12, 0, 0});  // a Monday
    ASSERT_FALSE(filters_.at(2)->active());

    const std::string form =
        "<input name=\"enabled\" type=\"checkbox\" value=\"true\" checked> Enabled<br>\r\n"
        "<input name=\"logging\" type=\"checkbox\" value=\"true\"> Logging<br><br>\r\n"
        "<table border=0 cellpadding=0 cellspacing=0>\r\n"
        "<tr><td>Name &nbsp;</td><td> <input name=\"new_name\" type=\"text\" value=\"Ads\" "
        "size=40></td></tr>\r\n"
        "<tr><td>When &nbsp;</td><td> <input name=\"time\" type=\"text\" value=\"\" "
        "size=40></td></tr>\r\n"
        "<tr><td>Users &nbsp;</td><td> <input name=\"user\" type=\"text\" value=\"\" "
        "size=40></td></tr>\r\n"
        "</table><br>\r\n"
        "URL include:<br>\r\n<textarea name=\"include_list\" rows=2 cols=60>\r\n"
        "ads.example.com\r\n</textarea><br>\r\n"
        "URL exclude:<br>\r\n<textarea name=\"exclude_list\" rows=2 cols=60>\r\n"
        "</textarea><br>\r\n<br>\r\n"
        "Kinds <input name=\"kinds\" type=\"text\" value=\"\" size=40><br>\r\n";
    ASSERT_EQ(filters_.at(0)->writeEditorForm(), form) << "the test filter's own form";

    EXPECT_EQ(page("/filters?no=0"),
              pageStart(200) + "<table border=0 cellspacing=0 cellpadding=0 width=99%>\r\n" +
                  row("bullet-green.png",
                      "<a href=\"/filters?no=0\"><font color=red><b>Ads</b></font></a>&nbsp;") +
                  row("bullet-red.png",
                      "<a href=\"/filters?no=1\"><font color=gray>Off</font></a>&nbsp;") +
                  row("bullet-yellow.png",
                      "<a href=\"/filters?no=2\"><font color=gray>Nights</font></a>&nbsp;") +
                  "</table>\r\n" + kListFooter +
                  "<input name=\"name\" type=\"hidden\" value=\"Ads\">\r\n"
                  "<input name=\"type\" type=\"hidden\" value=\"Test Filter\">\r\n"
                  "<input name=\"filter_no\" type=\"hidden\" value=\"0\">\r\n"
                  "<input name=\"raw_view\" type=\"hidden\" value=\"0\">\r\n"
                  "<table border=0 bgcolor=#EEEEEE width=100%>\r\n<tr>\r\n<td width=300>\r\n"
                  "<b>Ads: <i>Test Filter</i></b></td>\r\n<td align=\"right\" valign=\"top\">\r\n" +
                  kButtonsTop + "</td>\r\n</tr>\r\n</table>\r\n<br>\r\n" + form +
                  buttonsBottom("Raw") + kPageEnd);
}

TEST_F(FilterPages, TheRawViewShowsTheSettingsLinesInATextArea) {
    add("Ads", "enabled = true\r\ninclude = ads.example.com\r\nkinds = http");
    add("Second");
    EXPECT_EQ(
        page("/filters?no=*&raw=1"),
        pageStart(200) + "<table border=0 cellspacing=0 cellpadding=0 width=99%>\r\n" +
            row("bullet-green.png", "<a href=\"/filters?no=0&raw=1\"><font>Ads</font></a>&nbsp;") +
            row("bullet-green.png",
                "<a href=\"/filters?no=1&raw=1\"><font color=red><b>Second</b></font></a>"
                "&nbsp;") +
            "</table>\r\n" + kListFooter +
            "<input name=\"name\" type=\"hidden\" value=\"Second\">\r\n"
            "<input name=\"type\" type=\"hidden\" value=\"Test Filter\">\r\n"
            "<input name=\"filter_no\" type=\"hidden\" value=\"1\">\r\n"
            "<input name=\"raw_view\" type=\"hidden\" value=\"1\">\r\n"
            "<table border=0 bgcolor=#EEEEEE width=100%>\r\n<tr>\r\n<td width=300>\r\n"
            "<b>Second: <i>Test Filter</i></b></td>\r\n<td align=\"right\" valign=\"top\">\r\n" +
            kButtonsTop + "</td>\r\n</tr>\r\n</table>\r\n<br>\r\n" +
            "<textarea name=\"raw_text\" rows=20 cols=60>\r\n"
            "name = Second\r\nenabled = true\r\nlogging = false\r\ntime = \r\nuser = \r\n"
            "kinds = \r\nredirect = \r\nstatus = 0\r\nfrom = \r\nto = \r\nlimit = 4096\r\n"
            "\r\n</textarea><br>\r\n" +
            buttonsBottom("Form") + kPageEnd);
}

TEST_F(FilterPages, ASelectionThatNamesNoFilterShowsTheListAlone) {
    const std::string emptyList =
        pageStart(200) + "<table border=0 cellspacing=0 cellpadding=0 width=99%>\r\n</table>\r\n" +
        kListFooter + kPageEnd;
    EXPECT_EQ(page("/filters?no=*"), emptyList);
    EXPECT_EQ(page("/filters"), emptyList);
    add("Only");
    EXPECT_EQ(page("/filters?no=5").find("name=\"name\""), std::string::npos);
    EXPECT_EQ(page("/filters?no=-1").find("name=\"name\""), std::string::npos);
    // Text that is no number reads as 0, as atol reads it.
    EXPECT_NE(page("/filters?no=abc").find("value=\"Only\""), std::string::npos);
}

TEST_F(FilterPages, TheListColumnGrowsWithTheLongestNameUpToItsLimit) {
    const struct {
        std::size_t length;
        int width;
    } rows[] = {{1, 200}, {18, 200}, {19, 202}, {40, 370}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.length);
        FilterManager::Editing editing(filters_);
        while (filters_.count() > 0) filters_.remove(filters_.at(0)->name());
        add(std::string(r.length, 'n'));
        EXPECT_EQ(page("/filters").substr(0, pageStart(r.width).size()), pageStart(r.width));
    }
}

TEST_F(FilterPages, HostileNamesAppearAsText) {
    add(kHostile, "enabled = true");
    const std::string escaped = "&lt;script&gt;alert(1)&lt;/script&gt;";
    for (const char* target : {"/filters?no=0", "/filters?no=0&raw=1"}) {
        SCOPED_TRACE(target);
        std::string html = page(target);
        EXPECT_EQ(html.find("<script>"), std::string::npos);
        EXPECT_NE(html.find("<b>" + escaped + "</b></font></a>"), std::string::npos);
        EXPECT_NE(html.find("<b>" + escaped + ": <i>Test Filter</i></b>"), std::string::npos);
        EXPECT_NE(html.find("name=\"name\" type=\"hidden\" value=\"" + escaped + "\""),
                  std::string::npos);
    }
    // The browser posts the name back as it was.
    EXPECT_EQ(post("update-filter", "filter_no=0&raw_view=0&cmd=Apply&enabled=true&name=" +
                                        encodeForm(kHostile) + "&include_list=%3Cb%3E"),
              "/filters?no=0&raw=0#submit");
    EXPECT_EQ(filters_.at(0)->urls().includeText(), "<b>\r\n");
    EXPECT_EQ(page("/filters?no=0").find("<b>\r\n</textarea>"), std::string::npos);
}

TEST_F(FilterPages, EveryCommandAppliesTheFormFirstAndRedirects) {
    struct Row {
        const char* name;
        std::string form;  // filter_no, raw_view and cmd
        std::string location;
        std::vector<std::string> names;  // afterwards; the posted "B" is renamed "B2"
    };
    const Row rows[] = {
        {"apply",
         "filter_no=1&raw_view=0&cmd=Apply",
         "/filters?no=1&raw=0#submit",
         {"A", "B2", "C"}},
        {"save in the raw view",
         "filter_no=1&raw_view=1&cmd=save",
         "/filters?no=1&raw=1#submit",
         {"A", "B2", "C"}},
        {"to the raw view",
         "filter_no=1&raw_view=0&cmd=Raw",
         "/filters?no=1&raw=1#submit",
         {"A", "B2", "C"}},
        {"to the form view",
         "filter_no=1&raw_view=1&cmd=Form",
         "/filters?no=1&raw=0#submit",
         {"A", "B2", "C"}},
        {"delete", "filter_no=1&raw_view=0&cmd=Delete", "/filters?no=1&raw=0", {"A", "C"}},
        {"clone",
         "filter_no=1&raw_view=0&cmd=Clone",
         "/filters?no=*&raw=0",
         {"A", "B2", "C", "B2 2"}},
        {"up", "filter_no=1&raw_view=0&cmd=+%3C+", "/filters?no=0&raw=0", {"B2", "A", "C"}},
        {"down", "filter_no=1&raw_view=1&cmd=+%3E+", "/filters?no=2&raw=1", {"A", "C", "B2"}},
        {"to the top",
         "filter_no=1&raw_view=0&cmd=%3C%3C",
         "/filters?no=0&raw=0",
         {"B2", "A", "C"}},
        {"to the bottom",
         "filter_no=1&raw_view=0&cmd=%3E%3E",
         "/filters?no=*&raw=0",
         {"A", "C", "B2"}},
        {"help", "filter_no=1&raw_view=0&cmd=Help", "/doc/test-filter.html", {"A", "B2", "C"}},
        {"anything else",
         "filter_no=1&raw_view=1&cmd=Jump",
         "/filters?no=1&raw=1",
         {"A", "B2", "C"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        {
            FilterManager::Editing editing(filters_);
            while (filters_.count() > 0) filters_.remove(filters_.at(0)->name());
        }
        add("A");
        add("B");
        add("C");
        EXPECT_EQ(post("update-filter", r.form + "&name=B&type=Test+Filter&new_name=B2&enabled=true"
                                                 "&include_list=b.example.com"),
                  r.location);
        EXPECT_EQ(names(), r.names);
        Filter* b = filters_.find("B2");
        if (b != nullptr) {
            EXPECT_TRUE(b->enabled());
            EXPECT_EQ(b->urls().includeText(), "b.example.com\r\n");
        }
    }
}

TEST_F(FilterPages, TheRawTextReplacesTheSettings) {
    add("A", "enabled = true\r\ninclude = a.example.com\r\nkinds = http");
    EXPECT_EQ(
        post("update-filter",
             "filter_no=0&raw_view=1&cmd=Apply&name=A&raw_text=" +
                 encodeForm("name = Renamed\r\nenabled = false\r\ninclude = x.example.com\r\n")),
        "/filters?no=0&raw=1#submit");
    ASSERT_EQ(names(), std::vector<std::string>{"Renamed"});
    const Filter& filter = *filters_.at(0);
    EXPECT_FALSE(filter.enabled());
    EXPECT_EQ(filter.urls().includeText(), "x.example.com\r\n");
    EXPECT_TRUE(filters_.isModified());
}

TEST_F(FilterPages, MovesAndDeletesAtTheEndsOfTheList) {
    struct Row {
        const char* name;
        std::string form;
        std::string location;
        std::vector<std::string> names;
    };
    const Row rows[] = {
        {"up from the top", "filter_no=0&cmd=+%3C+&name=A", "/filters?no=0&raw=0", {"A", "B", "C"}},
        {"down from the bottom",
         "filter_no=2&cmd=+%3E+&name=C",
         "/filters?no=3&raw=0",
         {"A", "B", "C"}},
        {"the last one shown", "filter_no=2&cmd=Delete&name=C", "/filters?no=1&raw=0", {"A", "B"}},
        {"the first one", "filter_no=0&cmd=Delete&name=A", "/filters?no=0&raw=0", {"B", "C"}},
        {"an unknown name",
         "filter_no=1&cmd=Delete&name=X",
         "/filters?no=1&raw=0",
         {"A", "B", "C"}},
        {"help for a filter that is gone",
         "filter_no=7&cmd=Help&name=X",
         "/filters?no=7&raw=0",
         {"A", "B", "C"}},
        {"a negative index",
         "filter_no=-1&cmd=+%3C+&name=B",
         "/filters?no=4294967295&raw=0",
         {"A", "B", "C"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        {
            FilterManager::Editing editing(filters_);
            while (filters_.count() > 0) filters_.remove(filters_.at(0)->name());
        }
        add("A");
        add("B");
        add("C");
        EXPECT_EQ(post("update-filter", r.form + "&enabled=true"), r.location);
        EXPECT_EQ(names(), r.names);
    }
    EXPECT_TRUE(proxySettings().filtering);
}

TEST_F(FilterPages, DeletingTheOnlyFilterSwitchesFilteringOffAndAddingTheFirstOnSwitchesItOn) {
    add("Only");
    EXPECT_EQ(post("update-filter", "filter_no=0&cmd=Delete&name=Only"), "/filters?no=0&raw=0");
    EXPECT_EQ(filters_.count(), 0);
    EXPECT_FALSE(proxySettings().filtering);

    EXPECT_EQ(post("add-filter", "cmd=Add&type=Test+Filter&name=First"), "/filters?no=*");
    EXPECT_EQ(names(), std::vector<std::string>{"First"});
    EXPECT_TRUE(proxySettings().filtering);

    proxySettings().filtering = false;
    EXPECT_EQ(post("add-filter", "cmd=Add&type=Test+Filter&name=First"), "/filters?no=*");
    EXPECT_EQ(names(), (std::vector<std::string>{"First", "First 2"}));
    EXPECT_FALSE(proxySettings().filtering) << "only the first filter switches filtering on";
}

TEST_F(FilterPages, AddingAFilterTakesAUniqueNameOrGoesBackToTheList) {
    add("Ads");
    struct Row {
        const char* name;
        std::string form;
        std::string location;
        std::vector<std::string> names;
    };
    const Row rows[] = {
        {"a name taken", "cmd=Add&type=Test+Filter&name=Ads", "/filters?no=*", {"Ads", "Ads 2"}},
        {"no name",
         "cmd=+add+&type=Test+Filter&name=",
         "/filters?no=*",
         {"Ads", "Ads 2", "New Filter"}},
        {"an unknown class",
         "cmd=Add&type=Nothing&name=X",
         "/filters",
         {"Ads", "Ads 2", "New Filter"}},
        {"no class chosen", "cmd=Add&name=X", "/filters", {"Ads", "Ads 2", "New Filter"}},
        {"help",
         "cmd=Help&type=Test+Filter",
         "/doc/add-filter-form.html",
         {"Ads", "Ads 2", "New Filter"}},
        {"cancel",
         "cmd=Cancel&type=Test+Filter&name=Y",
         "/filters",
         {"Ads", "Ads 2", "New Filter"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(post("add-filter", r.form), r.location);
        EXPECT_EQ(names(), r.names);
    }
}

TEST_F(FilterPages, TheNewFilterFormOffersEveryClassAndHighlightsNothing) {
    filters_.registerType("Blacklist", [] { return std::make_unique<TestFilter>(); });
    EXPECT_EQ(page("/new-filter", "new-filter"),
              "<h3>New Filter</h3>\r\n<form action=\"/add-filter\" method=\"post\">\r\n"
              "<b>Filter class:</b><br>\r\n"
              "<input name=\"type\" type=\"radio\" value=\"Blacklist\"> Blacklist<br>\r\n"
              "<input name=\"type\" type=\"radio\" value=\"Test Filter\"> Test Filter<br>\r\n"
              "<br>\r\n<b>Filter name:</b><br>\r\n"
              " <input name=\"name\" type=\"text\" value=\"\" size=40><br><br>\r\n"
              "<input name=\"cmd\" type=\"submit\" value=\"Add\">"
              "<input name=\"cmd\" type=\"submit\" value=\"Cancel\">&nbsp;&nbsp;"
              "<input name=\"cmd\" type=\"submit\" value=\"Help\"></form>\r\n");
}

}  // namespace
}  // namespace zelk
