// The whitelist editor and its submission. The whitelist locks inside each of its
// operations; the server's watcher writes a modified whitelist back to its file.

#include <string>

#include "admin/form_parameters.h"
#include "admin/page_frame.h"
#include "admin/pages.h"
#include "forms/form_controls.h"

namespace zelk {

void serveWhitelistEditor(AdminExchange& exchange, Whitelist& whitelist) {
    std::string content =
        "<h3>Whitelist Editor</h3>\r\n<form action=\"/update-whitelist\" method=\"post\">\r\n";
    content += textArea("URLs and URL templates to be exempted from filtering", "include_list",
                        whitelist.includeText(), 0, 60);
    content += "<br><br>\r\n";
    content += textArea("Exception URLs which will still be filtered", "exclude_list",
                        whitelist.excludeText(), 0, 60);
    content += "<br><br>\r\n";
    content += submitButton("cmd", "Apply");
    content += " ";
    content += submitButton("cmd", "Help");
    content += "</form>\r\n";
    sendFramedPage(exchange, content, page_id::kWhitelist);
}

void updateWhitelist(AdminExchange& exchange, Whitelist& whitelist) {
    FormParameters parameters;
    if (!readFormOrRefuse(exchange, parameters)) return;
    const std::string command = formCommand(parameters);
    if (command == "apply") {
        whitelist.setIncludeLines(formValue(parameters, "include_list"));
        whitelist.setExcludeLines(formValue(parameters, "exclude_list"));
        exchange.sendRedirect("/");
    } else if (command == "help") {
        exchange.sendRedirect("/doc/whitelist.html");
    } else {
        exchange.sendRedirect("/");
    }
}

}  // namespace zelk
