#pragma once
// Endpoint: where to connect or listen, as a host text and a port. The host is kept as
// written (a name, a dotted quad, "*", or an IPv6 address in brackets as URLs write it)
// and resolved only when a socket uses it, so two endpoints are the same exactly when
// their texts are. Pool keys and log lines use the text form "host:port". A plain value,
// used from any thread.

#include <string>
#include <string_view>

namespace zelk {

struct Endpoint {
    std::string host;
    int port = 0;

    Endpoint() = default;
    Endpoint(std::string hostText, int portNumber) : host(std::move(hostText)), port(portNumber) {}

    // Splits at the first ':'; the port is the leading decimal number after it (as atoi
    // reads it: blanks and a sign allowed, the rest ignored, 0 when there is none, clamped
    // to the int range). Text without ':' is all host, with port 0. Text that begins with
    // '[' splits at the first ':' after the first ']' instead, the brackets staying part of
    // the host, so that "[::1]:8080" is the host "[::1]" and the port 8080.
    static Endpoint parse(std::string_view text);

    // "host:port"; a host that holds a ':' and is not in brackets (an IPv6 address as a
    // socket reports it) is put in brackets, so that the text parses back to its port.
    std::string toString() const;

    // Byte for byte: letter case matters.
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

}  // namespace zelk
