#include "traffic/report_generator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/string_stream.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::TempDirectory;

const DateTime kFriday{2007, 3, 9, 0, 0, 0};
const DateTime kSaturday{2007, 3, 10, 0, 0, 0};
// When the reports run: Saturday, 9:05 in the morning.
const DateTime kNow{2007, 3, 10, 9, 5, 0};

void addTransfer(TrafficTable& table, const std::string& host, const std::string& user, int hour,
                 double read, double written) {
    TrafficRecord record;
    record.host = host;
    record.user = normalizeUser(user);
    record.connects = 1;
    record.read.addAt(hour, read);
    record.written.addAt(hour, written);
    table.add(record);
}

std::string bar(int count) { return "<b>" + std::string(count, '|') + "</b>"; }

// Two days of traffic files and one template per report type, written by the tests.
class ReportTest : public ::testing::Test {
protected:
    ReportTest() {
        std::filesystem::create_directory(directory_.path("data"));
        std::filesystem::create_directory(directory_.path("templates"));
        TrafficTable friday;
        addTransfer(friday, "www.example.com", "", 9, 1000, 100);
        addTransfer(friday, "mail.example.com", "Fred", 10, 500, 50);
        addTransfer(friday, "news.bbc.co.uk", "barney", 9, 2000, 200);
        EXPECT_TRUE(saveTrafficDay(data(), kFriday, friday));
        TrafficTable saturday;
        addTransfer(saturday, "www.example.com", "127.0.0.1", 14, 3000, 300);
        addTransfer(saturday, "10.0.0.1", "fred", 14, 13, 1);
        EXPECT_TRUE(saveTrafficDay(data(), kSaturday, saturday));

        writeTemplate("summary-by-host",
                      "<h1>@report-date@ @sort-order@</h1>\n<p>@filters@</p>\n@@loop rows\n"
                      "@host@|@user@|@date@|@download@|@upload@|@traffic@|@traffic-gauge@\n"
                      "@@end\ntotal @total-download@ @total-upload@ @total-traffic@\n");
        writeTemplate("summary-by-domain",
                      "@sort-order@\n@@loop\n@domain2@|@host@|@traffic@|@traffic-gauge@\n@@end\n");
        writeTemplate("summary-by-date",
                      "@@loop\n@date@ @download@ @upload@ @traffic-gauge@\n@@end\n");
        writeTemplate("load-analysis",
                      "@host@ @client@ @date@ @download@ @upload@ @traffic@\n"
                      "9: @download-9@ @upload-9@ @traffic-9@ @traffic-gauge-9@\n"
                      "14: @traffic-14@ @traffic-gauge-14@ 3: [@traffic-3@] [@traffic-gauge-3@]\n"
                      "@@loop\nnever\n@@end\n"
                      "[@download-25@] [@nosuch@] @date-ymd@ @time@ @time-hm@\n");
    }

    std::string data() const { return directory_.path("data"); }

    void writeTemplate(const std::string& name, const std::string& text) {
        directory_.write("templates/" + name, text);
    }

    ReportPage page(ReportParameters parameters, const DateTime& now = kNow) const {
        return generateReportPage(parameters, {directory_.path("templates"), data(), now});
    }

    // Both days, as a custom range.
    std::string report(const std::string& id, ReportParameters more = {}) const {
        ReportParameters parameters{
            {"id", id}, {"startdate", "2007-03-09"}, {"enddate", "2007-03-10"}};
        for (auto& [name, value] : more) parameters[name] = value;
        ReportPage result = page(parameters);
        EXPECT_EQ(result.status, 200);
        return result.body;
    }

    TempDirectory directory_;
};

TEST_F(ReportTest, SummaryByHostListsEveryHostOfTheRangeWithTotals) {
    EXPECT_EQ(report("summary-by-host"),
              "<h1>2007-03-09 to 2007-03-10 </h1>\r\n"
              "<p>Date: 2007-03-09 to 2007-03-10</p>\r\n"
              "10.0.0.1|fred|<font color=\"red\">2007-03-10</font>|13|1|14|" +
                  bar(0) +
                  "\r\n"
                  "mail.example.com|fred|2007-03-09|500|50|550|" +
                  bar(6) +
                  "\r\n"
                  "news.bbc.co.uk|barney|2007-03-09|2,000|200|2,200|" +
                  bar(25) +
                  "\r\n"
                  "www.example.com|localhost|2007-03-09|4,000|400|4,400|" +
                  bar(50) +
                  "\r\n"
                  "total 6,513 651 7,164\r\n");
}

TEST_F(ReportTest, SummaryByHostSortedByTrafficPutsTheLargestFirst) {
    EXPECT_EQ(report("summary-by-host-by-traffic"),
              "<h1>2007-03-09 to 2007-03-10 (sorted by traffic)</h1>\r\n"
              "<p>Date: 2007-03-09 to 2007-03-10</p>\r\n"
              "www.example.com|localhost|2007-03-09|4,000|400|4,400|" +
                  bar(50) +
                  "\r\n"
                  "news.bbc.co.uk|barney|2007-03-09|2,000|200|2,200|" +
                  bar(25) +
                  "\r\n"
                  "mail.example.com|fred|2007-03-09|500|50|550|" +
                  bar(6) +
                  "\r\n"
                  "10.0.0.1|fred|<font color=\"red\">2007-03-10</font>|13|1|14|" +
                  bar(0) +
                  "\r\n"
                  "total 6,513 651 7,164\r\n");
}

TEST_F(ReportTest, SummaryByDomainGroupsUnderTheRegisteredDomain) {
    // A row keeps the host of the record that began it.
    EXPECT_EQ(report("summary-by-domain"),
              "\r\n"
              "10.0.0.1|10.0.0.1|14|" +
                  bar(0) +
                  "\r\n"
                  "bbc.co.uk|news.bbc.co.uk|2,200|" +
                  bar(22) +
                  "\r\n"
                  "example.com|mail.example.com|4,950|" +
                  bar(50) + "\r\n");
    EXPECT_EQ(report("summary-by-domain-by-traffic"),
              "(sorted by traffic)\r\n"
              "example.com|mail.example.com|4,950|" +
                  bar(50) +
                  "\r\n"
                  "bbc.co.uk|news.bbc.co.uk|2,200|" +
                  bar(22) +
                  "\r\n"
                  "10.0.0.1|10.0.0.1|14|" +
                  bar(0) + "\r\n");
}

TEST_F(ReportTest, SummaryByDateHasOneRowPerDayWithWeekendsInRed) {
    // The largest day is 3500 + 350; Saturday has 3314.
    EXPECT_EQ(report("summary-by-date"), "2007-03-09 3,500 350 " + bar(50) +
                                             "\r\n"
                                             "<font color=\"red\">2007-03-10</font> 3,013 301 " +
                                             bar(43) + "\r\n");
}

TEST_F(ReportTest, LoadAnalysisIsOneRowOfEveryHourWithoutLoops) {
    EXPECT_EQ(report("load-analysis"),
              "mail.example.com fred 2007-03-09 6,513 651 7,164\r\n"
              "9: 3,000 300 3,300 " +
                  bar(49) +
                  "\r\n"
                  "14: 3,314 " +
                  bar(50) + " 3: [ ] [" + bar(0) +
                  "]\r\n"
                  "[] [] 2007-03-10  9:05  9:05\r\n");
}

TEST_F(ReportTest, FiltersKeepMatchingHostsAndUsersAndAreDescribed) {
    writeTemplate("summary-by-host", "@filters@\n@@loop\n@host@ @download@\n@@end\n");
    EXPECT_EQ(
        page({{"id", "summary-by-host"}, {"date", "2007-03-10"}, {"host", " .com,*example* "}})
            .body,
        "Date: 2007-03-10, Hosts: .com,*example*\r\nwww.example.com 3,000\r\n");
    // Users are compared as the files store them.
    EXPECT_EQ(report("summary-by-host", {{"user", "Fred;127.0.0.1"}}),
              "Date: 2007-03-09 to 2007-03-10, Users: fred,localhost\r\n"
              "10.0.0.1 13\r\nmail.example.com 500\r\nwww.example.com 4,000\r\n");
    EXPECT_EQ(report("summary-by-host", {{"host", "*.org"}, {"user", "barney"}}),
              "Date: 2007-03-09 to 2007-03-10, Host: *.org, User: barney\r\n");
    // An empty host filter and a "*" user filter count everything and say nothing.
    EXPECT_EQ(
        page({{"id", "summary-by-host"}, {"date", "2007-03-09"}, {"host", ""}, {"user", "*"}}).body,
        "Date: 2007-03-09\r\nmail.example.com 500\r\nnews.bbc.co.uk 2,000\r\n"
        "www.example.com 1,000\r\n");
}

TEST_F(ReportTest, ARangeWithoutDataHasNoRowsAndBlankTotals) {
    EXPECT_EQ(
        page({{"id", "summary-by-host"}, {"daterange", "today"}}, DateTime{2007, 3, 11, 12, 0, 0})
            .body,
        "<h1>2007-03-11 </h1>\r\n<p>Date: 2007-03-11</p>\r\ntotal      \r\n");
    EXPECT_EQ(
        page({{"id", "load-analysis"}, {"daterange", "today"}}, DateTime{2007, 3, 11, 12, 0, 0})
            .body,
        " localhost       \r\n9:       \r\n14:    3: [ ] []\r\n[] [] 2007-03-11 12:00 12:00\r\n");
}

TEST_F(ReportTest, AnUnknownIdIsNotFoundAndAMissingTemplateGivesAnEmptyPage) {
    ReportPage unknown = page({{"id", "summary-by-user"}});
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, "");
    EXPECT_EQ(page({}).status, 404);
    // The id is read in lower case.
    EXPECT_EQ(page({{"id", "Summary-By-Date"}, {"date", "2007-03-09"}}).body,
              "2007-03-09 3,500 350 " + bar(50) + "\r\n");

    std::filesystem::remove(directory_.path("templates/summary-by-date"));
    ReportPage missing = page({{"id", "summary-by-date"}});
    EXPECT_EQ(missing.status, 200);
    EXPECT_EQ(missing.body, "");
}

TEST_F(ReportTest, TemplateDirectivesAndVariablesFollowTheirPatterns) {
    writeTemplate("summary-by-host",
                  "  @@LOOP   all the rows\n"
                  "[@host@]\n"
                  "@@end\n"
                  "@@end\n"
                  "@@include header.html\n"
                  "@@\n"
                  "@@1 is text\n"
                  "mail@example.com @host @Host@ @@host@ @download-25@ @download-x@ "
                  "@traffic-gauge-@ @x_y-z@ @ @@\n"
                  "@@loop\n"
                  "again @host@\n"
                  "@@end\n");
    EXPECT_EQ(report("summary-by-host"),
              "[10.0.0.1]\r\n[mail.example.com]\r\n[news.bbc.co.uk]\r\n[www.example.com]\r\n"
              "@@\r\n"
              "@@1 is text\r\n"
              "mail@example.com @host www.example.com @www.example.com     @ @@\r\n");
}

TEST_F(ReportTest, ValuesAreInsertedAsTextAndNotScannedAgain) {
    TrafficTable table;
    addTransfer(table, "@download@", "", 1, 5, 5);
    addTransfer(table, "<script>x</script>", "<b>", 1, 5, 5);
    const DateTime day{2007, 4, 2, 0, 0, 0};
    ASSERT_TRUE(saveTrafficDay(data(), day, table));
    writeTemplate("summary-by-host", "@filters@\n@@loop\n@host@ @user@\n@@end\n");
    EXPECT_EQ(page({{"id", "summary-by-host"}, {"date", "2007-04-02"}, {"host", "<i>"}}).body,
              "Date: 2007-04-02, Host: &lt;i&gt;\r\n");
    EXPECT_EQ(page({{"id", "summary-by-host"}, {"date", "2007-04-02"}}).body,
              "Date: 2007-04-02\r\n"
              "&lt;script&gt;x&lt;/script&gt; &lt;b&gt;\r\n"
              "@download@ localhost\r\n");
}

TEST(ReportNumber, GroupsThousandsAndShowsNothingAsOneBlank) {
    struct Row {
        double value;
        const char* text;
    };
    const Row rows[] = {{0, " "},
                        {0.99, " "},
                        {1, "1"},
                        {999, "999"},
                        {1000, "1,000"},
                        {100000, "100,000"},
                        {1234567, "1,234,567"},
                        {1e12, "1,000,000,000,000"},
                        {1.5, "2"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(reportNumber(row.value), row.text);
    }
}

TEST(ReportGauge, IsFiftyBarsForTheReferenceTruncated) {
    EXPECT_EQ(reportGauge(10, 0.5), "");
    EXPECT_EQ(reportGauge(0, 100), bar(0));
    EXPECT_EQ(reportGauge(50, 100), bar(25));
    EXPECT_EQ(reportGauge(99.9, 100), bar(49));
    EXPECT_EQ(reportGauge(100, 100), bar(50));
}

TEST(ReportRange, NamedRangesAreWorkedOutFromToday) {
    struct Row {
        const char* range;
        DateTime today;
        DateTime first;
        DateTime last;
    };
    const DateTime wednesday{2007, 3, 14, 16, 30, 0};
    const DateTime sunday{2007, 3, 18, 8, 0, 0};
    const DateTime january{2007, 1, 15, 8, 0, 0};
    const Row rows[] = {
        {"today", wednesday, {2007, 3, 14}, {}},
        {"yesterday", wednesday, {2007, 3, 13}, {}},
        {"this-week", wednesday, {2007, 3, 12}, {2007, 3, 18}},
        {"this-week", sunday, {2007, 3, 12}, {2007, 3, 18}},
        {"THIS-WEEK", sunday, {2007, 3, 12}, {2007, 3, 18}},
        {"last-week", wednesday, {2007, 3, 5}, {2007, 3, 11}},
        {"this-month", wednesday, {2007, 3, 1}, {2007, 3, 31}},
        {"last-month", wednesday, {2007, 2, 1}, {2007, 2, 28}},
        {"last-month", january, {2006, 12, 1}, {2006, 12, 31}},
        {"this-year", wednesday, {2007, 1, 1}, {2007, 12, 31}},
        {"last-year", january, {2006, 1, 1}, {2006, 12, 31}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.range) + " on " + formatDateTime(row.today));
        DateTime first;
        DateTime last;
        reportRange({{"daterange", row.range}}, row.today, first, last);
        EXPECT_EQ(first, row.first);
        EXPECT_EQ(last, row.last);
    }
}

TEST(ReportRange, CustomDatesAreNormalised) {
    struct Row {
        ReportParameters parameters;
        DateTime first;
        DateTime last;
    };
    const DateTime today{2007, 3, 14, 16, 30, 0};
    const Row rows[] = {
        {{{"startdate", "2007-03-10"}, {"enddate", "2007-03-01"}}, {2007, 3, 1}, {2007, 3, 10}},
        {{}, {2007, 3, 14}, {2007, 3, 14}},
        {{{"daterange", "sometime"}, {"startdate", ""}}, {2007, 3, 14}, {2007, 3, 14}},
        {{{"enddate", "2007-02-03"}}, {2007, 2, 3}, {2007, 2, 3}},
        {{{"startdate", "2007-02-03"}}, {2007, 2, 3}, {2007, 2, 3}},
        // "date" wins over "startdate".
        {{{"date", "2006-12-24"}, {"startdate", "2007-02-03"}}, {2006, 12, 24}, {2006, 12, 24}},
        {{{"startdate", "2007-02-03 10:11:12"}}, {2007, 2, 3}, {2007, 2, 3}},
        {{{"startdate", "next week"}, {"enddate", "junk"}}, {2007, 3, 14}, {2007, 3, 14}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(formatDate(row.first));
        DateTime first;
        DateTime last;
        reportRange(row.parameters, today, first, last);
        Report report(*findReportType("summary-by-host"));
        report.setRange(first, last);
        report.normalizeRange(today);
        EXPECT_EQ(report.firstDay(), row.first);
        EXPECT_EQ(report.lastDay(), row.last);
    }
}

TEST(ReportForm, AsksForTypeRangeDatesAndFilters) {
    const std::string form = reportFormContent();
    EXPECT_TRUE(form.starts_with(
        "<h3>Traffic Reports</h3>\r\n<form action=\"/report\" method=\"GET\">\r\n"));
    EXPECT_TRUE(form.ends_with("</table>\r\n</form>\r\n"));
    // Every report id is offered, in the order of the types.
    std::size_t at = 0;
    for (const ReportType& type : reportTypes()) {
        SCOPED_TRACE(type.id);
        at = form.find("<option value=\"" + std::string(type.id) + "\">", at);
        EXPECT_NE(at, std::string::npos);
    }
    for (const char* part :
         {"<select name=\"id\">", "<select name=\"daterange\"><option value=\"\">Custom</option>",
          "<option value=\"last-year\">Last year</option>",
          "<input type=\"text\" name=\"startdate\" size=8>",
          "<input type=\"text\" name=\"enddate\" size=8>", "<input type=\"text\" name=\"host\">",
          "<input type=\"text\" name=\"user\">", "<input type=\"submit\" value=\"Generate\">",
          "<col align=\"right\">", "<i>fred,barney,127.0.0.1</i>"}) {
        SCOPED_TRACE(part);
        EXPECT_NE(form.find(part), std::string::npos);
    }
    // No option is preselected: the browser takes the first.
    EXPECT_EQ(form.find("\" selected"), std::string::npos);
}

}  // namespace
}  // namespace zelk
