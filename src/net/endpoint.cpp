#include "net/endpoint.h"

#include <climits>

namespace zelk {

namespace {

int leadingNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

Endpoint Endpoint::parse(std::string_view text) {
    std::size_t colon = text.find(':');
    if (!text.empty() && text.front() == '[') {
        if (std::size_t close = text.find(']'); close != std::string_view::npos) {
            colon = text.find(':', close);
        }
    }
    if (colon == std::string_view::npos) return Endpoint(std::string(text), 0);
    return Endpoint(std::string(text.substr(0, colon)), leadingNumber(text.substr(colon + 1)));
}

std::string Endpoint::toString() const {
    if (host.find(':') != std::string::npos && !host.starts_with('[')) {
        return "[" + host + "]:" + std::to_string(port);
    }
    return host + ":" + std::to_string(port);
}

}  // namespace zelk
