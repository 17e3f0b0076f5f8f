// The switches for filtering and forwarding. The pages change the published flags; the
// server's watcher notices the change and rewrites the toggle file.

#include <string>

#include "admin/form_parameters.h"
#include "admin/page_frame.h"
#include "admin/pages.h"
#include "forms/form_controls.h"
#include "proxy/proxy_settings.h"
#include "runtime/record_file.h"

namespace zelk {

void serveToggleForm(AdminExchange& exchange) {
    const ProxySettings& settings = proxySettings();
    std::string content = "<h3>Toggle</h3>\r\n<form action=\"toggle-update\" method=\"post\">\r\n";
    content += checkboxInput("Filtering", "filtering", "true", settings.filtering);
    content += "<br>\r\n";
    content += checkboxInput("Forwarding", "forwarding", "true", settings.forwarding);
    content += "<br><br>\r\n";
    content += submitButton("cmd", "Apply");
    content += "&nbsp;\r\n";
    content += submitButton("cmd", "Help");
    content += "</form>\r\n";
    sendFramedPage(exchange, content, page_id::kToggle);
}

void updateToggle(AdminExchange& exchange) {
    FormParameters parameters;
    if (!readFormOrRefuse(exchange, parameters)) return;
    const std::string command = formCommand(parameters);
    if (command == "apply") {
        // An unchecked box sends nothing, and so switches off.
        ProxySettings& settings = proxySettings();
        settings.filtering = parseBool(formValue(parameters, "filtering"), false);
        settings.forwarding = parseBool(formValue(parameters, "forwarding"), false);
        exchange.sendRedirect("/");
    } else if (command == "help") {
        exchange.sendRedirect("/doc/toggle-form.html");
    } else {
        exchange.sendRedirect("/");
    }
}

}  // namespace zelk
