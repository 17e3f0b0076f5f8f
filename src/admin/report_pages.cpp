#include "admin/report_pages.h"

#include "proxy/proxy_settings.h"
#include "runtime/date_time.h"

namespace zelk {

ReportParameters reportParameters(const Url& url) {
    ReportParameters parameters;
    for (const QueryParam& pair : url.query()) parameters[pair.name] = pair.value;
    return parameters;
}

void serveReport(AdminExchange& exchange, const TrafficLogger& logger) {
    ReportSources sources{.templateDirectory = proxySettings().reportDirectory(),
                          .trafficDirectory = logger.directory(),
                          .now = now()};
    ReportPage page = generateReportPage(reportParameters(exchange.url()), sources);
    if (page.status != 200) {
        exchange.sendError(page.status);
        return;
    }
    exchange.sendContent(page.body, "text/html");
}

void ReportingAdminSite::servePage(const std::string& path, AdminExchange& exchange) {
    if (path == "report") return serveReport(exchange, logger_);
    if (path == "reports") {
        // Stands in for the common page frame with the "reports" menu entry highlighted.
        exchange.sendContent(
            "<html>\r\n<body>\r\n" + reportFormContent() + "</body>\r\n</html>\r\n", "text/html");
        return;
    }
    DefaultAdminSite::servePage(path, exchange);
}

}  // namespace zelk
