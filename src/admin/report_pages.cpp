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

}  // namespace zelk
