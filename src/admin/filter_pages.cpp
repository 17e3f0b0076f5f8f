// The filter list with the editor of the selected filter, its update, and the new-filter
// form with its submission. Every page holds the filter manager's lock (an Editing) from
// its first look at the list until its answer has gone out, so an edit and a page never
// interleave; the manager saves nothing itself: the server's watcher writes a modified
// list back to the filters file.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "admin/form_parameters.h"
#include "admin/page_frame.h"
#include "admin/pages.h"
#include "forms/form_controls.h"
#include "proxy/proxy_settings.h"
#include "runtime/string_stream.h"
#include "runtime/text.h"

namespace zelk {

namespace {

// The width of the list column: room for the longest name, within bounds.
constexpr std::size_t kListWidthStart = 150;
constexpr std::size_t kListWidthPadding = 50;
constexpr std::size_t kListWidthLimit = 370;
constexpr std::size_t kPixelsPerCharacter = 8;

std::string listWidth(FilterManager& manager) {
    std::size_t width = kListWidthStart;
    for (int i = 0; i < manager.count(); ++i) {
        width = std::max(width, kPixelsPerCharacter * manager.at(i)->name().size());
    }
    return formatUnsigned(
        static_cast<unsigned>(std::min(width + kListWidthPadding, kListWidthLimit)));
}

// The text form of an index as the pages write it: unsigned decimal, so that what an
// index of -1 posts back is what it was.
std::string indexText(std::int64_t index) {
    return formatUnsigned(static_cast<unsigned>(static_cast<std::uint32_t>(index)));
}

int clampToInt(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

std::string bullet(const Filter& filter) {
    const char* image = !filter.enabled() ? "bullet-red.png"
                        : filter.active() ? "bullet-green.png"
                                          : "bullet-yellow.png";
    return std::string("<img border=0 align=\"bottom\" src=\"") + image + "\">";
}

std::string filterList(FilterManager& manager, int selected, bool raw) {
    std::string html = "<table border=0 cellspacing=0 cellpadding=0 width=99%>\r\n";
    for (int i = 0; i < manager.count(); ++i) {
        const Filter& filter = *manager.at(i);
        const bool current = i == selected;
        html += "<tr valign=\"top\" height=10><td>";
        html += bullet(filter);
        html += "&nbsp;</td><td><a href=\"/filters?no=" + formatUnsigned(static_cast<unsigned>(i));
        if (raw) html += "&raw=1";
        html += "\"><font";
        if (current) {
            html += " color=red";
        } else if (!filter.enabled() || !filter.active()) {
            html += " color=gray";
        }
        html += ">";
        if (current) html += "<b>";
        html += escapeHtml(filter.name());
        if (current) html += "</b>";
        html += "</font></a>&nbsp;</td></tr>\r\n";
    }
    html += "</table>\r\n";
    return html;
}

// The filter's settings as the filters file holds them after its "type" line.
std::string settingsText(const Filter& filter) {
    StringStream out;
    (void)filter.writeSettings(out);
    std::string text = out.text();
    text += "\r\n";
    return text;
}

std::string editorBlock(const Filter& filter, int index, bool raw) {
    std::string html = hiddenInput("name", filter.name());
    html += "\r\n";
    html += hiddenInput("type", filter.typeName());
    html += "\r\n";
    html += hiddenInput("filter_no", indexText(index));
    html += "\r\n";
    html += hiddenInput("raw_view", raw ? "1" : "0");
    html += "\r\n<table border=0 bgcolor=#EEEEEE width=100%>\r\n<tr>\r\n<td width=300>\r\n<b>";
    html += escapeHtml(filter.name());
    html += ": <i>";
    html += escapeHtml(filter.typeName());
    html += "</i></b></td>\r\n<td align=\"right\" valign=\"top\">\r\n";
    html += submitButton("cmd", "<<");
    html += submitButton("cmd", " < ");
    html += submitButton("cmd", " > ");
    html += submitButton("cmd", ">>");
    html += "</td>\r\n</tr>\r\n</table>\r\n";
    html += "<br>\r\n";
    if (raw) {
        html += textArea("", "raw_text", settingsText(filter), 20, 60);
        html += "<br>\r\n";
    } else {
        html += filter.writeEditorForm();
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
    "<form method=\"post\" action=\"/new-filter\">\r\n"
    "<input type=\"submit\" value=\"Add filter\">\r\n"
    "</form><br>\r\n"
    "<font face=Arial size=\"-1\"><b>Legend</b>:<br>\r\n"
    "<img src=\"bullet-red.png\"> Disabled<br>\r\n"
    "<img src=\"bullet-green.png\"> Enabled<br>\r\n"
    "<img src=\"bullet-yellow.png\"> Currently inactive<br>\r\n"
    "</font><br></td>\r\n"
    "<td valign=\"top\">\r\n"
    "<table border=0 cellspacing=0 cellpadding=0>\r\n"
    "<tr>\r\n"
    "<td bgcolor=#F8F8F8>\r\n"
    "<form method=\"post\" action=\"/update-filter\">\r\n";

// The manual page of a filter class: its type name lower-cased, blanks as dashes.
std::string helpPage(std::string_view typeName) {
    std::string page = toLower(typeName);
    std::replace(page.begin(), page.end(), ' ', '-');
    return "/doc/" + page + ".html";
}

}  // namespace

void serveFilterEditor(AdminExchange& exchange, FilterManager& manager) {
    FilterManager::Editing editing(manager);
    const Url& url = exchange.url();
    const std::string* no = url.queryValue("no");
    const std::string* rawParameter = url.queryValue("raw");
    const int selected =
        no != nullptr && *no == "*" ? manager.count() - 1 : toInt(no != nullptr ? *no : "", 0);
    const bool raw = toInt(rawParameter != nullptr ? *rawParameter : "", 0) != 0;

    std::string content =
        "<h3>Filter Editor</h3>\r\n<table border=0 cellspacing=0 cellpadding=0>\r\n<tr>\r\n"
        "<td valign=\"top\" width=";
    content += listWidth(manager);
    content += ">\r\n";
    content += filterList(manager, selected, raw);
    content += kListFooter;
    if (const Filter* filter = manager.at(selected)) content += editorBlock(*filter, selected, raw);
    content += "</form>\r\n</td>\r\n</tr>\r\n</table>\r\n</td>\r\n</tr>\r\n</table>\r\n";
    sendFramedPage(exchange, content, page_id::kFilters);
}

void updateFilter(AdminExchange& exchange, FilterManager& manager) {
    FormParameters parameters;
    if (!readFormOrRefuse(exchange, parameters)) return;
    const std::int64_t index = toInt(formValue(parameters, "filter_no"), 0);
    std::string selection = indexText(index);
    const std::string command = formCommand(parameters);
    const std::string raw = toInt(formValue(parameters, "raw_view"), 0) != 0 ? "1" : "0";

    FilterManager::Editing editing(manager);
    // Every button applies the form first, so that switching views or moving keeps edits.
    (void)manager.update(parameters);
    const std::string name = formValue(parameters, "name");
    const std::string list = "/filters?no=";

    if (command == "save" || command == "apply") {
        exchange.sendRedirect(list + selection + "&raw=" + raw + "#submit");
        return;
    }
    if (command.find("raw") != std::string::npos) {
        exchange.sendRedirect(list + selection + "&raw=1#submit");
        return;
    }
    if (command.find("form") != std::string::npos) {
        exchange.sendRedirect(list + selection + "&raw=0#submit");
        return;
    }
    if (command.find("delete") != std::string::npos) {
        manager.remove(name);
        if (index != 0 && index >= manager.count()) selection = indexText(index - 1);
        if (manager.count() == 0) proxySettings().filtering = false;
    } else if (command.find("clone") != std::string::npos) {
        if (manager.cloneFilter(name) != nullptr) selection = "*";
    } else if (command == "<") {
        if (manager.move(name, clampToInt(index - 1))) selection = indexText(index - 1);
    } else if (command == ">") {
        if (manager.move(name, clampToInt(index + 1))) selection = indexText(index + 1);
    } else if (command == "<<") {
        manager.move(name, 0);
        selection = "0";
    } else if (command == ">>") {
        if (manager.move(name, manager.count() - 1)) selection = "*";
    } else if (command == "help") {
        // The filter shown may have gone meanwhile (another administrator); then the
        // list is shown again.
        if (const Filter* filter = manager.at(clampToInt(index))) {
            exchange.sendRedirect(helpPage(filter->typeName()));
            return;
        }
    }
    exchange.sendRedirect(list + selection + "&raw=" + raw);
}

void serveNewFilterForm(AdminExchange& exchange, FilterManager& manager) {
    std::string content =
        "<h3>New Filter</h3>\r\n<form action=\"/add-filter\" method=\"post\">\r\n"
        "<b>Filter class:</b><br>\r\n";
    {
        FilterManager::Editing editing(manager);
        for (int i = 0; i < manager.typeCount(); ++i) {
            const std::string type = manager.typeNameAt(i);
            content += radioInput(type, "type", type, false);
            content += "<br>\r\n";
        }
    }
    content += "<br>\r\n<b>Filter name:</b><br>\r\n";
    content += textInput("", "name", "", 40);
    content += "<br><br>\r\n";
    content += submitButton("cmd", "Add");
    content += submitButton("cmd", "Cancel");
    content += "&nbsp;&nbsp;";
    content += submitButton("cmd", "Help");
    content += "</form>\r\n";
    sendFramedPage(exchange, content, page_id::kNewFilter);
}

void addFilter(AdminExchange& exchange, FilterManager& manager) {
    FormParameters parameters;
    if (!readFormOrRefuse(exchange, parameters)) return;
    const std::string command = formCommand(parameters);
    const std::string type = formValue(parameters, "type");
    const std::string name = formValue(parameters, "name");

    FilterManager::Editing editing(manager);
    if (command == "add") {
        if (manager.create(type, name) == nullptr) {
            exchange.sendRedirect("/filters");
            return;
        }
        // The first filter switches filtering on, as the last one switched it off.
        if (manager.count() == 1) proxySettings().filtering = true;
        exchange.sendRedirect("/filters?no=*");
    } else if (command == "help") {
        exchange.sendRedirect("/doc/add-filter-form.html");
    } else {
        exchange.sendRedirect("/filters");
    }
}

}  // namespace zelk
