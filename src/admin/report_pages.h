#pragma once
// The two traffic-report pages of the administration site: "reports", the form that asks
// for a report, and "report", the report itself. The report generator does the work; a
// page only reads its query and sends what the generator made. Both are administration
// pages: the handler has made the administrative access check before they run. They run
// on the request's handler thread and keep nothing between requests.
//
// ReportingAdminSite puts the two pages in front of the default site until the site with
// every administration page and the common page frame takes its place; the page frame
// around the form is a bare page here.

#include <string>
#include <string_view>

#include "proxy/admin_site.h"
#include "traffic/report_generator.h"
#include "traffic/traffic_logger.h"

namespace zelk {

// The query of the request URL, a repeated name replacing the earlier value.
ReportParameters reportParameters(const Url& url);

// "report": the generated report (200, a page of its own without the frame) or an empty
// 404 for an unknown id. Reads the templates of the published report template directory
// and the day files of the logger's directory.
void serveReport(AdminExchange& exchange, const TrafficLogger& logger);

// The default site with the two report pages.
class ReportingAdminSite : public DefaultAdminSite {
public:
    explicit ReportingAdminSite(const TrafficLogger& logger) : logger_(logger) {}

    void servePage(const std::string& path, AdminExchange& exchange) override;

private:
    const TrafficLogger& logger_;
};

}  // namespace zelk
