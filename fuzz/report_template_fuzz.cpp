// A report template read from arbitrary bytes, processed against a few rows: every
// directive and variable pattern, loops nested or unbalanced, lines of any length. The
// first byte picks the report type. Processing must end, and a template without '@'
// comes out line for line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/string_stream.h"
#include "traffic/report_generator.h"

using namespace zelk;

namespace {

std::vector<TrafficRecord> rows() {
    std::vector<TrafficRecord> records;
    const char* hosts[] = {"www.example.com", "news.example.co.uk", "10.0.0.1"};
    for (int i = 0; i < 3; ++i) {
        TrafficRecord record;
        record.date = DateTime{2007, 3, static_cast<std::uint8_t>(9 + i), 0, 0, 0};
        record.host = hosts[i];
        record.user = i == 1 ? "fred" : "";
        record.connects = i + 1;
        record.read.addAt(i * 7, 1000.0 * (i + 1));
        record.written.addAt(23 - i, 10.0 * (i + 1));
        records.push_back(record);
    }
    return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const std::vector<TrafficRecord> records = rows();
    const auto types = reportTypes();
    Report report(types[data[0] % types.size()]);
    report.setRange(DateTime{2007, 3, 9, 0, 0, 0}, DateTime{2007, 3, 11, 0, 0, 0});
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    report.setHostFilter(text.substr(0, text.find('\n')));
    report.load(records);

    StringStream source(text);
    StringStream out;
    report.processTemplate(source, out, DateTime{2007, 3, 10, 9, 5, 0});

    if (text.find('@') == std::string::npos) {
        // Lines are read as readLine reads them and written with CR LF.
        StringStream lines(text);
        std::string expected;
        std::string line;
        while (lines.readLine(line)) expected += line + "\r\n";
        if (out.text() != expected) std::abort();
    }
    return 0;
}
