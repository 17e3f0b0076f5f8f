// The proxy-mapping list with the editor of the selected mapping, its update, and the
// creation of a mapping. Every page holds the mappings' lock from its first look at the
// list until its answer has gone out; the model saves each change itself.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>

#include "admin/form_parameters.h"
#include "admin/page_frame.h"
#include "admin/pages.h"
#include "forms/form_controls.h"
#include "proxy/proxy_settings.h"
#include "runtime/text.h"

namespace zelk {

namespace {

constexpr std::size_t kListWidthStart = 220;
constexpr std::size_t kListWidthPadding = 30;
constexpr std::size_t kListWidthLimit = 400;
constexpr std::size_t kPixelsPerCharacter = 8;

std::string listWidth(ProxyMappings& mappings) {
    std::size_t width = kListWidthStart;
    for (int i = 0; i < mappings.mappingCount(); ++i) {
        width = std::max(width, kPixelsPerCharacter * mappings.mappingName(i).size());
    }
    return formatUnsigned(
        static_cast<unsigned>(std::min(width + kListWidthPadding, kListWidthLimit)));
}

std::string indexText(std::int64_t index) {
    return formatUnsigned(static_cast<unsigned>(static_cast<std::uint32_t>(index)));
}

int clampToInt(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

bool validIndex(ProxyMappings& mappings, int index) {
    return index >= 0 && index < mappings.mappingCount();
}

std::string mappingList(ProxyMappings& mappings, int selected, bool raw) {
    std::string html;
    for (int i = 0; i < mappings.mappingCount(); ++i) {
        const bool current = i == selected;
        html += "<a href=\"/proxies?no=" + formatUnsigned(static_cast<unsigned>(i));
        if (raw) html += "&raw=1";
        html += "\">";
        if (current) html += "<b><font color=red>";
        html += escapeHtml(mappings.mappingName(i));
        if (current) html += "</font></b>";
        html += "</a>&nbsp;<br>\r\n";
    }
    return html;
}

std::string editorBlock(ProxyMappings& mappings, int index, bool raw) {
    const std::string name = mappings.mappingName(index);
    std::string html = hiddenInput("name", name);
    html += "\r\n";
    html += hiddenInput("mapping_no", indexText(index));
    html += "\r\n";
    html += hiddenInput("raw_view", raw ? "1" : "0");
    html += "\r\n<table border=0 bgcolor=#EEEEEE width=100%>\r\n<tr>\r\n<td width=300>\r\n<b>";
    html += escapeHtml(name);
    html += "</b></td>\r\n<td align=\"right\" valign=\"top\">\r\n";
    html += submitButton("cmd", "<<");
    html += submitButton("cmd", " < ");
    html += submitButton("cmd", " > ");
    html += submitButton("cmd", ">>");
    html += "</td>\r\n</tr>\r\n</table>\r\n";
    html += "<br>\r\n";
    if (raw) {
        html += textArea("", "raw_text", mappings.mappingSettings(index), 20, 60);
        html += "<br>\r\n";
    } else {
        html += mappings.mappingForm(index);
    }
    html += "<br>\r\n<a name=\"submit\">\r\n";
    html += submitButton("cmd", "Apply");
    html += "\r\n";
    html += submitButton("cmd", "Clone");
    html += "\r\n";
    html += submitButton("cmd", "Delete");
    html += "\r\n";
    html += submitButton("cmd", raw ? "Form" : "Raw");
    html += "&nbsp;&nbsp; \r\n";
    html += submitButton("cmd", "Help");
    html += "\r\n";
    return html;
}

constexpr std::string_view kListFooter =
    "<br>\r\n"
    "<form method=\"post\" action=\"/add-proxy-mapping\">\r\n"
    "<input type=\"submit\" value=\"Add Mapping\">\r\n"
    "</form></td>\r\n"
    "<td width=10>\r\n"
    "&nbsp;&nbsp;\r\n"
    "</td>\r\n"
    "<td valign=\"top\" bgcolor=#F8F8F8>\r\n"
    "<form method=\"post\" action=\"/update-proxy-mapping\">\r\n";

}  // namespace

void serveProxyMappingEditor(AdminExchange& exchange, ProxyMappings& mappings) {
    std::lock_guard guard(mappings);
    const Url& url = exchange.url();
    const std::string* no = url.queryValue("no");
    const std::string* rawParameter = url.queryValue("raw");
    const int selected = no != nullptr && *no == "*" ? mappings.mappingCount() - 1
                                                     : toInt(no != nullptr ? *no : "", 0);
    const bool raw = toInt(rawParameter != nullptr ? *rawParameter : "", 0) != 0;

    std::string content =
        "<h3>Proxy Mapping Editor</h3>\r\n<table border=0 cellspacing=0 cellpadding=0>\r\n"
        "<tr>\r\n<td valign=\"top\" width=";
    content += listWidth(mappings);
    content += ">\r\n";
    content += mappingList(mappings, selected, raw);
    content += kListFooter;
    if (validIndex(mappings, selected)) content += editorBlock(mappings, selected, raw);
    content += "</form>\r\n</td>\r\n</tr>\r\n</table>\r\n";
    sendFramedPage(exchange, content, page_id::kProxies);
}

void addProxyMapping(AdminExchange& exchange, ProxyMappings& mappings) {
    {
        std::lock_guard guard(mappings);
        mappings.createMapping("");
    }
    // Forwarding has something to forward by now.
    proxySettings().forwarding = true;
    exchange.sendRedirect("/proxies?no=*");
}

void updateProxyMapping(AdminExchange& exchange, ProxyMappings& mappings) {
    FormParameters parameters;
    if (!readFormOrRefuse(exchange, parameters)) return;
    const std::int64_t index = toInt(formValue(parameters, "mapping_no"), 0);
    std::string selection = indexText(index);
    const std::string command = formCommand(parameters);
    const std::string raw = toInt(formValue(parameters, "raw_view"), 0) != 0 ? "1" : "0";

    std::lock_guard guard(mappings);
    // Every button applies the form first, so that switching views or moving keeps edits.
    (void)mappings.updateMapping(parameters);
    const std::string name = formValue(parameters, "name");
    const std::string list = "/proxies?no=";

    if (command == "save" || command == "apply") {
        exchange.sendRedirect(list + selection + "&raw=" + raw + "#submit");
        return;
    }
    if (command == "raw") {
        exchange.sendRedirect(list + selection + "&raw=1#submit");
        return;
    }
    if (command == "form") {
        exchange.sendRedirect(list + selection + "&raw=0#submit");
        return;
    }
    if (command == "help") {
        exchange.sendRedirect("/doc/proxy-mapping-editor.html");
        return;
    }
    if (command == "delete") {
        mappings.removeMapping(name);
        if (index != 0 && index >= mappings.mappingCount()) selection = indexText(index - 1);
        // Nothing is left to forward through.
        if (mappings.mappingCount() == 0) proxySettings().forwarding = false;
    } else if (command == "clone") {
        mappings.cloneMapping(name);
        selection = "*";
    } else if (command == "<") {
        if (mappings.moveMapping(name, clampToInt(index - 1))) selection = indexText(index - 1);
    } else if (command == ">") {
        if (mappings.moveMapping(name, clampToInt(index + 1))) selection = indexText(index + 1);
    } else if (command == "<<") {
        mappings.moveMapping(name, 0);
        selection = "0";
    } else if (command == ">>") {
        if (mappings.moveMapping(name, mappings.mappingCount() - 1)) selection = "*";
    }
    exchange.sendRedirect(list + selection + "&raw=" + raw);
}

}  // namespace zelk
