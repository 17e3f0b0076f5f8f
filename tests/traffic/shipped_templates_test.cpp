// The report templates that ship with the proxy: every variable they use is one the
// reports know (an unknown name would silently give nothing), and each report type
// renders them whole.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "runtime/string_stream.h"
#include "runtime/text.h"
#include "traffic/report_generator.h"

namespace zelk {
namespace {

std::string shippedTemplate(std::string_view name) {
    std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/templates/" + std::string(name),
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Traffic in every hour, by two users, so that every variable has something to show.
std::vector<TrafficRecord> busyRows() {
    std::vector<TrafficRecord> rows;
    for (int i = 0; i < 3; ++i) {
        TrafficRecord record;
        record.date = DateTime{2007, 3, static_cast<std::uint8_t>(9 + i), 0, 0, 0};
        record.host = "host" + std::to_string(i) + ".example.com";
        record.user = i == 0 ? "" : "fred";
        record.connects = 1;
        for (int hour = 0; hour < HourlyCounts::kHours; ++hour) {
            record.read.addAt(hour, 1000.0 * (hour + 1) * (i + 1));
            record.written.addAt(hour, 100.0 * (i + 1));
        }
        rows.push_back(record);
    }
    return rows;
}

// The names between two '@' as the template processor finds them, outside directives.
std::set<std::string> variablesOf(const std::string& text) {
    std::set<std::string> names;
    StringStream source(text);
    std::string line;
    while (source.readLine(line)) {
        if (trim(line).starts_with("@@")) continue;
        for (std::size_t at = 0; at + 1 < line.size(); ++at) {
            if (line[at] != '@' || !isLetter(line[at + 1])) continue;
            std::size_t end = at + 2;
            while (end < line.size() &&
                   (isLetterOrDigit(line[end]) || line[end] == '_' || line[end] == '-')) {
                ++end;
            }
            if (end < line.size() && line[end] == '@') {
                names.insert(toLower(line.substr(at + 1, end - at - 1)));
                at = end;
            }
        }
    }
    return names;
}

TEST(ShippedTemplates, UseOnlyVariablesThatTheReportsKnow) {
    for (const ReportType& type : reportTypes()) {
        SCOPED_TRACE(type.id);
        const std::string text = shippedTemplate(type.templateName);
        ASSERT_FALSE(text.empty()) << "no template " << type.templateName;
        Report report(type);
        report.setRange(DateTime{2007, 3, 9, 0, 0, 0}, DateTime{2007, 3, 11, 0, 0, 0});
        report.setHostFilter("*.com,*.net");
        report.load(busyRows());
        // A loop that is never closed leaves its first row the current one.
        StringStream firstRow("@@loop\n");
        StringStream ignored;
        report.processTemplate(firstRow, ignored, DateTime{2007, 3, 11, 9, 5, 0});
        for (const std::string& name : variablesOf(text)) {
            SCOPED_TRACE(name);
            // The sort order is empty by design where the rows are not sorted by traffic.
            if (name == "sort-order" && !type.byTraffic) continue;
            EXPECT_FALSE(report.variable(name).empty()) << "an unknown variable";
        }
    }
}

TEST(ShippedTemplates, RenderWholeForEveryReportType) {
    for (const ReportType& type : reportTypes()) {
        SCOPED_TRACE(type.id);
        Report report(type);
        report.setRange(DateTime{2007, 3, 9, 0, 0, 0}, DateTime{2007, 3, 11, 0, 0, 0});
        report.load(busyRows());
        StringStream source(shippedTemplate(type.templateName));
        StringStream out;
        report.processTemplate(source, out, DateTime{2007, 3, 11, 9, 5, 0});
        const std::string& page = out.text();
        EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\r\n"));
        EXPECT_TRUE(page.ends_with("</html>\r\n"));
        EXPECT_EQ(page.find("\r\n@@"), std::string::npos) << "a directive was written";
        // Every row of a row report appears once.
        for (const TrafficRecord& row : report.rows()) {
            std::string key = row.host;
            if (type.templateName == "summary-by-date") key = formatDate(row.date);
            if (type.templateName == "summary-by-domain") key = "example.com";
            if (type.templateName == "load-analysis") key = "23:00";
            EXPECT_NE(page.find(key), std::string::npos) << key;
        }
        // Each gauge went into a CDATA section of an SVG text.
        EXPECT_NE(page.find("<![CDATA[<b>|"), std::string::npos);
    }
}

}  // namespace
}  // namespace zelk
