#pragma once
// The traffic reports: a report reads the day files of a date range, groups their records
// by host, by registered domain, by date or into one row, and fills a template file of the
// report template directory with the result. The template language has two whole-line
// directives, "@@loop" and "@@end", which repeat the lines between them once per row, and
// variables written between two '@' ("@host@", "@traffic-gauge-13@") that are replaced by
// the values of the current row or of the whole report. How a report looks is thus up to
// its template; the program fixes the data, the variables and their number formats.
//
// The administration pages "reports" (the form) and "report" (the output) are thin: they
// parse the query into parameters and call reportFormContent and generateReportPage, which
// do everything else. A report runs on the handler thread of its request and shares
// nothing; it reads the day files without the logger's lock, so today is seen as last
// saved.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filter/url_list.h"
#include "filter/user_set.h"
#include "runtime/date_time.h"
#include "runtime/stream.h"
#include "traffic/traffic_table.h"

namespace zelk {

// One value of the query parameter "id".
struct ReportType {
    std::string_view id;
    std::string_view templateName;  // a file of the report template directory
    TrafficOrder grouping;          // records equivalent in it are one row
    bool byTraffic;                 // rows sorted by traffic, largest first
    bool rowItems;                  // "@@loop" repeats per row; false: one row, no loop
};

std::span<const ReportType> reportTypes();
// nullptr for an id that names no report.
const ReportType* findReportType(std::string_view id);

// Bytes as reports show them: a single blank below 1, else the whole number with a ','
// between groups of three digits ("1,234,567").
std::string reportNumber(double value);
// A bar of '|' characters in bold, 50 for the reference value; empty when the reference
// is below 1.
std::string reportGauge(double value, double reference);

class Report {
public:
    explicit Report(const ReportType& type);

    // Either day may be empty; normalizeRange completes them.
    void setRange(const DateTime& first, const DateTime& last);
    // Templates separated by ',' or ';'; every host when the text is empty.
    void setHostFilter(std::string_view text);
    // Names separated by ',' or ';'; every user when the text is empty. Names are taken as
    // the day files store users, so "Fred" finds fred and "127.0.0.1" the local users.
    void setUserFilter(std::string_view text);
    // No first day: both days become the last day, or today without one. No last day: the
    // first. A last day before the first: the two are swapped.
    void normalizeRange(const DateTime& today);
    // Reads the day files of the range from the directory into the rows and works out the
    // totals.
    void load(const std::string& trafficDirectory);
    // The same with records at hand instead of the files.
    void load(const std::vector<TrafficRecord>& records);

    // Writes the template to out, each line ended by CR LF, with the directives carried
    // out and the variables replaced. now is the moment the date and time variables show.
    void processTemplate(Stream& source, Stream& out, const DateTime& now);

    // The value of a variable (its name without the '@', lower case) for the current row;
    // empty for a name that is no variable.
    std::string variable(std::string_view name) const;

    const DateTime& firstDay() const { return first_; }
    const DateTime& lastDay() const { return last_; }
    const std::vector<TrafficRecord>& rows() const { return table_.records(); }

private:
    // An empty table of the grouping with the filters, and no totals.
    void startLoading();
    // The totals, the cursor and the current row, once the rows are there.
    void finishLoading();
    // Makes the row at the cursor the current one; false when no row is left (and always
    // for a report without row items).
    bool nextItem();
    std::string hourVariable(std::string_view name) const;
    std::string reportDate() const;
    std::string filterText() const;

    const ReportType& type_;
    DateTime first_;
    DateTime last_;
    UrlList hosts_;
    UserSet users_;
    TrafficTable table_;
    std::size_t cursor_ = 0;
    TrafficRecord current_;
    double totalDownload_ = 0;
    double totalUpload_ = 0;
    double largestRowDownload_ = 0;
    double largestRowUpload_ = 0;
    double largestHourlyDownload_ = 0;
    double largestHourlyUpload_ = 0;
    DateTime now_;
};

// The query of a report request, name to value.
using ReportParameters = std::map<std::string, std::string, std::less<>>;

// The first and last day that the parameters ask for ("daterange", else the custom dates
// "date" or "startdate", and "enddate"), relative to today; days left open are empty.
void reportRange(const ReportParameters& parameters, const DateTime& today, DateTime& first,
                 DateTime& last);

// The content of the "reports" page: the form that asks for a report. The page frame goes
// around it.
std::string reportFormContent();

// What the "report" page answers: 404 with an empty body for an unknown id; otherwise 200
// and the filled template, a whole HTML page of its own (no frame around it), empty when
// the template cannot be read.
struct ReportPage {
    int status = 200;
    std::string body;
};

// Where a report reads from, and when it runs.
struct ReportSources {
    std::string templateDirectory;  // the server's report template directory
    std::string trafficDirectory;   // the traffic logger's directory
    DateTime now;                   // the local time; today is its date
};

ReportPage generateReportPage(const ReportParameters& parameters, const ReportSources& sources);

}  // namespace zelk
