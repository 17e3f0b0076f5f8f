#pragma once
// The two traffic-report pages of the administration site: "reports", the form that asks
// for a report, and "report", the report itself. The report generator does the work; a
// page only reads its query and sends what the generator made. Both are administration
// pages: the handler has made the administrative access check before they run. They run
// on the request's handler thread and keep nothing between requests.
// The form goes out in the common page frame (AdministrationSite), the report as a page
// of its own.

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

}  // namespace zelk
