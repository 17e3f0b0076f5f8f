// Requests that would lead the proxy back to itself, end to end: every address of this
// machine on the listening port is the proxy, a name that leads there is refused, and so
// is a tunnel to it. The built program and a raw client.

#include <gtest/gtest.h>

#include <string>

#include "support/net/proxy_program.h"
#include "support/net/raw_client.h"

namespace zelk {
namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(ForwardingLoopE2e, TheProxysOwnAddressesAreItselfAndNamesThatLeadThereAreRefused) {
    test::ProxyProgram proxy;
    ASSERT_TRUE(proxy.start("tunnel_ports = all\r\n"));
    const std::string port = std::to_string(proxy.port());
    struct Row {
        const char* name;
        std::string request;
        const char* status;
    };
    const Row rows[] = {
        {"the wildcard address", "GET http://0.0.0.0:" + port + "/null.gif HTTP/1.1", "200"},
        {"another loopback address", "GET http://127.0.0.2:" + port + "/null.gif HTTP/1.1", "200"},
        // Names the resolver turns into 0.0.0.0 and 127.0.0.2.
        {"a name for the wildcard", "GET http://0:" + port + "/x HTTP/1.1", "403"},
        {"a name for a loopback address", "GET http://2130706434:" + port + "/x HTTP/1.1", "403"},
        {"a tunnel to the listening address", "CONNECT 127.0.0.1:" + port + " HTTP/1.1", "400"},
        {"a tunnel to the wildcard", "CONNECT 0.0.0.0:" + port + " HTTP/1.1", "400"},
        {"a tunnel to localhost", "CONNECT localhost:" + port + " HTTP/1.1", "400"},
    };
    test::RawClient client(proxy.endpoint());
    ASSERT_TRUE(client.connected());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One connection for all: a refusal leaves it usable.
        client.send(row.request + "\r\nHost: x\r\n\r\n");
        std::string head = client.receiveUntil("\r\n\r\n");
        ASSERT_TRUE(startsWith(head, std::string("HTTP/1.1 ") + row.status + " ")) << head;
        std::size_t length = head.find("Content-Length: ");
        if (length != std::string::npos) {
            client.receiveBytes(std::stoul(head.substr(length + 16)));
        } else {
            client.receiveUntil("\r\n0\r\n\r\n");
        }
    }
    EXPECT_TRUE(proxy.waitForLog("Forwarding loop detected")) << proxy.logText();
    EXPECT_EQ(proxy.logText().find("Connected to "), std::string::npos) << proxy.logText();
    EXPECT_EQ(proxy.logText().find("Tunnelling to "), std::string::npos) << proxy.logText();
}

}  // namespace
}  // namespace zelk
