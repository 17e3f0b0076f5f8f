#include "traffic/report_generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "forms/form_controls.h"
#include "http/url.h"
#include "runtime/buffered_stream.h"
#include "runtime/file_stream.h"
#include "runtime/path.h"
#include "runtime/string_stream.h"
#include "runtime/text.h"

namespace zelk {

namespace {

bool byHost(const TrafficRecord& a, const TrafficRecord& b) { return a.host < b.host; }

bool byDomain(const TrafficRecord& a, const TrafficRecord& b) {
    return registeredDomain(a.host) < registeredDomain(b.host);
}

bool byDate(const TrafficRecord& a, const TrafficRecord& b) { return a.date < b.date; }

// Every record is the one row.
bool allInOne(const TrafficRecord&, const TrafficRecord&) { return false; }

bool byTrafficLargestFirst(const TrafficRecord& a, const TrafficRecord& b) {
    return a.traffic() > b.traffic();
}

constexpr ReportType kReportTypes[] = {
    {"summary-by-host", "summary-by-host", byHost, false, true},
    {"summary-by-host-by-traffic", "summary-by-host", byHost, true, true},
    {"summary-by-domain", "summary-by-domain", byDomain, false, true},
    {"summary-by-domain-by-traffic", "summary-by-domain", byDomain, true, true},
    {"summary-by-date", "summary-by-date", byDate, false, true},
    {"load-analysis", "load-analysis", allInOne, false, false},
};

constexpr int kGaugeWidth = 50;

std::string dateText(const DateTime& day) {
    if (day.isEmpty()) return {};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", day.year, day.month, day.day);
    return text;
}

std::string timeText(const DateTime& time) {
    char text[16];
    std::snprintf(text, sizeof text, "%2d:%02d", time.hour, time.minute);
    return text;
}

// The hour that ends a variable name: decimal digits whose value is an hour of the day;
// -1 for anything else.
int hourOf(std::string_view digits) {
    if (digits.empty()) return -1;
    int hour = 0;
    for (char c : digits) {
        if (!isDigit(c)) return -1;
        // Past the last hour the value only needs to stay there.
        hour = std::min(hour * 10 + (c - '0'), HourlyCounts::kHours);
    }
    return hour < HourlyCounts::kHours ? hour : -1;
}

// A directive line: after leading white space, "@@" and a letter. Gives the directive's
// name in lower case.
bool directiveOf(std::string_view line, std::string& name) {
    std::size_t start = 0;
    while (start < line.size() && isWhiteSpace(line[start])) ++start;
    std::string_view rest = line.substr(start);
    if (rest.size() <= 2 || !rest.starts_with("@@") || !isLetter(rest[2])) return false;
    std::size_t end = 3;
    while (end < rest.size() && (isLetterOrDigit(rest[end]) || rest[end] == '_')) ++end;
    name = toLower(rest.substr(2, end - 2));
    return true;
}

// Adds "Label: text" (or "Labels: " for a list) unless the text says nothing.
void addFilterPart(std::string& description, std::string_view label, const std::string& text) {
    if (text.empty() || text == "*") return;
    if (!description.empty()) description += ", ";
    description += label;
    if (text.find(',') != std::string::npos) description += 's';
    description += ": ";
    description += text;
}

}  // namespace

std::span<const ReportType> reportTypes() { return kReportTypes; }

const ReportType* findReportType(std::string_view id) {
    for (const ReportType& type : kReportTypes) {
        if (type.id == id) return &type;
    }
    return nullptr;
}

std::string reportNumber(double value) {
    if (!(value >= 1)) return " ";
    std::string digits = wholeNumber(value);
    std::string text;
    text.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        std::size_t left = digits.size() - i;
        if (i > 0 && left % 3 == 0 && isDigit(digits[i])) text += ',';
        text += digits[i];
    }
    return text;
}

std::string reportGauge(double value, double reference) {
    if (!(reference >= 1)) return {};
    double share = value / reference * kGaugeWidth;
    // The value is part of the reference, so only absurd counts could leave the bar's
    // width; they are kept inside it.
    int count = std::isfinite(share) && share > 0
                    ? static_cast<int>(std::min<double>(share, kGaugeWidth))
                    : 0;
    return "<b>" + std::string(count, '|') + "</b>";
}

Report::Report(const ReportType& type) : type_(type), table_(type.grouping) {}

void Report::setRange(const DateTime& first, const DateTime& last) {
    first_ = first.date();
    last_ = last.date();
}

void Report::setHostFilter(std::string_view text) {
    hosts_.clear();
    std::string hosts = trim(text);
    hosts_.addIncludes(hosts.empty() ? std::string_view("*") : std::string_view(hosts));
}

void Report::setUserFilter(std::string_view text) {
    UserSet given;
    given.parse(text);
    users_.clear();
    std::string names;
    for (const std::string& name : given.names()) {
        if (!names.empty()) names += ',';
        std::string user = normalizeUser(name);
        names += user.empty() ? std::string("localhost") : user;
    }
    users_.parse(names);
}

void Report::normalizeRange(const DateTime& today) {
    if (first_.isEmpty()) {
        first_ = last_.isEmpty() ? today.date() : last_;
        last_ = first_;
    } else if (last_.isEmpty()) {
        last_ = first_;
    } else if (last_ < first_) {
        std::swap(first_, last_);
    }
}

void Report::startLoading() {
    table_ = TrafficTable(type_.grouping);
    table_.setHostFilter(hosts_);
    table_.setUserFilter(users_);
    totalDownload_ = totalUpload_ = 0;
    largestRowDownload_ = largestRowUpload_ = 0;
    largestHourlyDownload_ = largestHourlyUpload_ = 0;
}

void Report::load(const std::string& trafficDirectory) {
    startLoading();
    loadTrafficRange(trafficDirectory, first_, last_, table_);
    finishLoading();
}

void Report::load(const std::vector<TrafficRecord>& records) {
    startLoading();
    for (const TrafficRecord& record : records) table_.add(record);
    finishLoading();
}

void Report::finishLoading() {
    if (type_.byTraffic) table_.setOrder(byTrafficLargestFirst);
    for (const TrafficRecord& row : table_.records()) {
        totalDownload_ += row.read.total;
        totalUpload_ += row.written.total;
        largestRowDownload_ = std::max(largestRowDownload_, row.read.total);
        largestRowUpload_ = std::max(largestRowUpload_, row.written.total);
        for (int hour = 0; hour < HourlyCounts::kHours; ++hour) {
            largestHourlyDownload_ = std::max(largestHourlyDownload_, row.read.hours[hour]);
            largestHourlyUpload_ = std::max(largestHourlyUpload_, row.written.hours[hour]);
        }
    }
    cursor_ = 0;
    current_ = TrafficRecord();
    // The one row of a report without row items is there from the start.
    if (!type_.rowItems && !table_.empty()) current_ = table_.records().front();
}

bool Report::nextItem() {
    if (!type_.rowItems || cursor_ >= table_.size()) return false;
    current_ = table_.records()[cursor_++];
    return true;
}

void Report::processTemplate(Stream& source, Stream& out, const DateTime& now) {
    now_ = now;
    // The whole template is held, so that a loop's end can go back to its start.
    std::vector<std::string> lines;
    std::string line;
    while (source.readLine(line)) lines.push_back(std::move(line));

    struct LoopFrame {
        std::size_t start;  // the line after the "@@loop"
        bool skipping;      // as it was before the loop
    };
    std::vector<LoopFrame> loops;
    bool skipping = false;
    std::string name;
    std::string text;
    for (std::size_t next = 0; next < lines.size();) {
        const std::string& current = lines[next++];
        if (directiveOf(current, name)) {
            if (name == "loop") {
                loops.push_back({next, skipping});
                if (!nextItem()) skipping = true;
            } else if (name == "end" && !loops.empty()) {
                if (!skipping && nextItem()) {
                    next = loops.back().start;
                } else {
                    skipping = loops.back().skipping;
                    loops.pop_back();
                }
            }
            continue;
        }
        if (skipping) continue;
        // Values are inserted as they are and never scanned again.
        text.clear();
        for (std::size_t at = 0; at < current.size();) {
            if (current[at] == '@' && at + 1 < current.size() && isLetter(current[at + 1])) {
                std::size_t end = at + 2;
                while (end < current.size() && (isLetterOrDigit(current[end]) ||
                                                current[end] == '_' || current[end] == '-')) {
                    ++end;
                }
                if (end < current.size() && current[end] == '@') {
                    text +=
                        variable(toLower(std::string_view(current).substr(at + 1, end - at - 1)));
                    at = end + 1;
                    continue;
                }
            }
            text += current[at++];
        }
        if (!out.writeLine(text)) return;
    }
}

std::string Report::reportDate() const {
    std::string text = dateText(first_);
    if (last_ != first_) text += " to " + dateText(last_);
    return text;
}

std::string Report::filterText() const {
    std::string description;
    addFilterPart(description, "Date", reportDate());
    addFilterPart(description, "Host", hosts_.includeTextCommaSeparated());
    addFilterPart(description, "User", users_.toText());
    return description;
}

std::string Report::hourVariable(std::string_view name) const {
    struct HourValue {
        std::string_view prefix;
        bool read;
        bool written;
        bool gauge;
    };
    // The gauge first: "traffic-" is a prefix of its name too.
    static constexpr HourValue kHourValues[] = {
        {"traffic-gauge-", true, true, true},
        {"download-", true, false, false},
        {"upload-", false, true, false},
        {"traffic-", true, true, false},
    };
    for (const HourValue& value : kHourValues) {
        if (!name.starts_with(value.prefix)) continue;
        int hour = hourOf(name.substr(value.prefix.size()));
        if (hour < 0) return {};
        double bytes = (value.read ? current_.read.hours[hour] : 0) +
                       (value.written ? current_.written.hours[hour] : 0);
        return value.gauge ? reportGauge(bytes, largestHourlyDownload_ + largestHourlyUpload_)
                           : reportNumber(bytes);
    }
    return {};
}

std::string Report::variable(std::string_view name) const {
    if (name == "report-date") return reportDate();
    // Host and user names come from clients and the query: they are page text, not markup.
    if (name == "filters") return escapeHtml(filterText());
    if (name == "sort-order") return type_.byTraffic ? "(sorted by traffic)" : "";
    if (name == "date") {
        std::string text = dateText(current_.date);
        int weekday = dayOfWeek(current_.date);
        if (weekday == 0 || weekday == 6) text = "<font color=\"red\">" + text + "</font>";
        return text;
    }
    if (name == "host") return escapeHtml(current_.host);
    if (name == "domain2") return escapeHtml(registeredDomain(current_.host));
    if (name == "user" || name == "client") return escapeHtml(current_.shownUser());
    if (name == "download") return reportNumber(current_.read.total);
    if (name == "upload") return reportNumber(current_.written.total);
    if (name == "traffic") return reportNumber(current_.traffic());
    if (name == "total-download") return reportNumber(totalDownload_);
    if (name == "total-upload") return reportNumber(totalUpload_);
    if (name == "total-traffic") return reportNumber(totalDownload_ + totalUpload_);
    if (name == "traffic-gauge") {
        return reportGauge(current_.traffic(), largestRowDownload_ + largestRowUpload_);
    }
    if (name == "date-ymd") return dateText(now_.date());
    if (name == "time" || name == "time-hm") return timeText(now_);
    return hourVariable(name);
}

namespace {

std::string parameter(const ReportParameters& parameters, std::string_view name) {
    auto found = parameters.find(name);
    return found == parameters.end() ? std::string() : found->second;
}

DateTime dateParameter(const ReportParameters& parameters, std::string_view name) {
    std::string text = parameter(parameters, name);
    return text.empty() ? DateTime() : parseDateTime(text).date();
}

}  // namespace

void reportRange(const ReportParameters& parameters, const DateTime& today, DateTime& first,
                 DateTime& last) {
    const DateTime day = today.date();
    const std::string range = toLower(parameter(parameters, "daterange"));
    first = DateTime();
    last = DateTime();
    if (range == "today") {
        first = day;
    } else if (range == "yesterday") {
        first = addDays(day, -1);
    } else if (range == "this-week" || range == "last-week") {
        first = mondayOfWeek(day);
        if (range == "last-week") first = addDays(first, -7);
        last = addDays(first, 6);
    } else if (range == "this-month" || range == "last-month") {
        DateTime month = firstDayOfMonth(day);
        if (range == "last-month") month = firstDayOfMonth(addDays(month, -1));
        first = month;
        last = lastDayOfMonth(month);
    } else if (range == "this-year" || range == "last-year") {
        DateTime year = firstDayOfYear(day);
        if (range == "last-year") year = firstDayOfYear(addDays(year, -1));
        first = year;
        last = lastDayOfYear(year);
    } else {
        first = parameter(parameters, "date").empty() ? dateParameter(parameters, "startdate")
                                                      : dateParameter(parameters, "date");
        last = dateParameter(parameters, "enddate");
    }
}

std::string reportFormContent() {
    struct Option {
        const char* value;
        const char* text;
    };
    static constexpr Option kTypes[] = {
        {"summary-by-host", "Summary by host"},
        {"summary-by-host-by-traffic", "Summary by host sorted by traffic"},
        {"summary-by-domain", "Summary by second-level domain"},
        {"summary-by-domain-by-traffic", "Summary by second-level domain sorted by traffic"},
        {"summary-by-date", "Summary by date"},
        {"load-analysis", "Load analysis"},
    };
    static constexpr Option kRanges[] = {
        {"", "Custom"},
        {"today", "Today"},
        {"yesterday", "Yesterday"},
        {"this-week", "This week"},
        {"this-month", "This month"},
        {"this-year", "This year"},
        {"last-week", "Last week"},
        {"last-month", "Last month"},
        {"last-year", "Last year"},
    };
    auto select = [](const char* name, std::span<const Option> options) {
        std::string control = std::string("<select name=\"") + name + "\">";
        for (const Option& option : options) {
            control +=
                std::string("<option value=\"") + option.value + "\">" + option.text + "</option>";
        }
        return control + "</select>";
    };
    auto row = [](std::string_view label, std::string_view control, std::string_view hint) {
        return "<tr><td>" + std::string(label) + "</td><td>" + std::string(control) +
               std::string(hint) + "</td></tr>\r\n";
    };
    const std::string spacer = "<tr><td>&nbsp;</td><td></td></tr>\r\n";

    std::string form = "<h3>Traffic Reports</h3>\r\n";
    form += "<form action=\"/report\" method=\"GET\">\r\n";
    form += "<table border=0>\r\n<col align=\"right\">\r\n";
    form += row("Report&nbsp;type:", select("id", kTypes), "");
    form += spacer;
    form += row("Date&nbsp;range:", select("daterange", kRanges),
                " <font size=\"-1\">Dates below matter only if <i>Custom</i> is selected</font>");
    form += row("Start&nbsp;date:", "<input type=\"text\" name=\"startdate\" size=8>",
                "&nbsp;<font size=\"-1\"><i>yyyy-mm-dd</i> format, today by default</font>");
    form += row("End&nbsp;date:", "<input type=\"text\" name=\"enddate\" size=8>",
                "&nbsp;<font size=\"-1\">If left empty, <i>Start Date</i> is assumed</font>");
    form += spacer;
    form += row("Host&nbsp;filter:", "<input type=\"text\" name=\"host\">",
                "<font size=\"-1\">&nbsp;To get data for specific domains only, e.g.&nbsp; "
                "<i>.com,.net,*example*</i></font>");
    form += row("User&nbsp;filter:", "<input type=\"text\" name=\"user\">",
                "<font size=\"-1\">&nbsp;To get data for specific users only, e.g.&nbsp; "
                "<i>fred,barney,127.0.0.1</i></font>");
    form += spacer;
    form += row("", "<input type=\"submit\" value=\"Generate\">", "");
    form += "</table>\r\n</form>\r\n";
    return form;
}

ReportPage generateReportPage(const ReportParameters& parameters, const ReportSources& sources) {
    const ReportType* type = findReportType(toLower(parameter(parameters, "id")));
    if (!type) return ReportPage{404, {}};

    DateTime first;
    DateTime last;
    reportRange(parameters, sources.now, first, last);
    Report report(*type);
    report.setRange(first, last);
    report.setHostFilter(parameter(parameters, "host"));
    report.setUserFilter(parameter(parameters, "user"));
    report.normalizeRange(sources.now);
    report.load(sources.trafficDirectory);

    ReportPage page;
    FileStream file;
    if (!file.open(joinPath(sources.templateDirectory, type->templateName),
                   FileStream::kReadExisting)) {
        return page;
    }
    BufferedStream source(file, 4096);
    StringStream out;
    report.processTemplate(source, out, sources.now);
    page.body = out.text();
    return page;
}

}  // namespace zelk
