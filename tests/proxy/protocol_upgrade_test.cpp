#include "proxy/protocol_upgrade.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/string_stream.h"

namespace zelk {
namespace {

HttpRequest requestOf(const std::string& headers) {
    StringStream source("GET /chat HTTP/1.1\r\nHost: example.test\r\n" + headers + "\r\n");
    HttpRequest request;
    EXPECT_EQ(request.readHead(source), HeadStatus::kOk);
    return request;
}

TEST(ProtocolUpgradeTest, OnlyAWebSocketOfferInsideAnInspectedTunnelIsForwarded) {
    struct Case {
        const char* headers;
        bool inspected;
        const char* forwarded;
    } cases[] = {
        {"Upgrade: websocket\r\nConnection: Upgrade\r\n", true, "websocket"},
        {"Upgrade: WebSocket\r\nConnection: keep-alive, upgrade\r\n", true, "WebSocket"},
        // A plain request never carries the offer on.
        {"Upgrade: websocket\r\nConnection: Upgrade\r\n", false, ""},
        // Upgrade must be a connection option, or it is no offer.
        {"Upgrade: websocket\r\n", true, ""},
        {"Upgrade: websocket\r\nConnection: keep-alive\r\n", true, ""},
        {"Upgrade: websocket\r\nConnection: upgrades\r\n", true, ""},
        // Other protocols (HTTP/2 in clear, a list) would take the exchange past the
        // filters without a relay made for them.
        {"Upgrade: h2c\r\nConnection: Upgrade\r\n", true, ""},
        {"Upgrade: websocket, h2c\r\nConnection: Upgrade\r\n", true, ""},
        {"Connection: Upgrade\r\n", true, ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.headers);
        EXPECT_EQ(upgradeToForward(requestOf(row.headers), row.inspected), row.forwarded);
    }
}

TEST(ProtocolUpgradeTest, ASwitchIsOfferedOnlyToTheProtocolTheRequestNamed) {
    HttpRequest offered = requestOf("Connection: Upgrade\r\nUpgrade: websocket\r\n");
    HttpRequest plain = requestOf("");
    HttpResponse toWebSocket;
    toWebSocket.set("Upgrade", "websocket");
    HttpResponse toOther;
    toOther.set("Upgrade", "h2c");
    EXPECT_TRUE(switchWasOffered(offered, toWebSocket));
    EXPECT_FALSE(switchWasOffered(offered, toOther));
    EXPECT_FALSE(switchWasOffered(plain, toWebSocket));
    // What the proxy sends puts the offer back as the server is to see it.
    HttpRequest forwarded = requestOf("");
    offerUpgrade(forwarded, "websocket");
    EXPECT_TRUE(switchWasOffered(forwarded, toWebSocket));
}

}  // namespace
}  // namespace zelk
