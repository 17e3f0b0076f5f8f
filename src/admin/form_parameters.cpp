#include "admin/form_parameters.h"

#include <unordered_map>
#include <utility>

#include "http/url.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace zelk {

bool parseFormParameters(std::string_view text, FormParameters& parameters) {
    // Where each name already stands, so that a body of many pieces costs one pass.
    std::unordered_map<std::string, std::size_t> positions;
    for (std::size_t i = 0; i < parameters.size(); ++i) positions.emplace(parameters[i].name, i);
    std::size_t pieces = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        if (++pieces > kMaxFormParameters) {
            parameters.clear();
            return false;
        }
        std::size_t equals = piece.find('=');
        std::string name = urlDecode(piece.substr(0, equals));
        std::string value =
            equals == std::string_view::npos ? std::string() : urlDecode(piece.substr(equals + 1));
        auto [found, inserted] = positions.emplace(name, parameters.size());
        if (inserted) {
            parameters.push_back({std::move(name), std::move(value)});
        } else {
            parameters[found->second].value = std::move(value);
        }
    }
    return true;
}

std::string formValue(const FormParameters& parameters, std::string_view name,
                      std::string_view fallback) {
    for (const QueryParam& parameter : parameters) {
        if (parameter.name == name) return parameter.value;
    }
    return std::string(fallback);
}

std::string formCommand(const FormParameters& parameters) {
    return toLower(trim(formValue(parameters, "cmd")));
}

FormRead readFormParameters(AdminExchange& exchange, FormParameters& parameters) {
    Stream& body = exchange.requestBody();
    std::string text;
    char buffer[16384];
    for (;;) {
        int count = body.read(buffer, static_cast<int>(sizeof buffer));
        if (count < 0 || body.error() != 0) return FormRead::Broken;
        if (count == 0) break;
        if (text.size() + static_cast<std::size_t>(count) > kMaxFormBytes) {
            return FormRead::TooLarge;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return parseFormParameters(text, parameters) ? FormRead::Ok : FormRead::TooLarge;
}

bool readFormOrRefuse(AdminExchange& exchange, FormParameters& parameters) {
    switch (readFormParameters(exchange, parameters)) {
        case FormRead::Ok:
            return true;
        case FormRead::TooLarge:
            log(LogLevel::Warning, "Refused an oversized form from " +
                                       exchange.clientEndpoint().toString() + " for " +
                                       exchange.url().path());
            exchange.endConnection();
            exchange.sendError(413);
            return false;
        case FormRead::Broken:
            exchange.endConnection();
            exchange.sendError(400);
            return false;
    }
    return false;
}

}  // namespace zelk
