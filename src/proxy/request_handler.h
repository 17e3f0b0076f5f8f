#pragma once
// RequestHandler: the "Request handler" thread of one accepted client connection. It reads
// the client's requests one after the other, answers those addressed to the proxy itself
// through the admin site, forwards the others to their servers through its
// ServerConnection, lets the filters take part at fixed points, and passes the responses
// back re-framed (chunked to clients that stay open, delimited by the close to the
// others). A state machine whose state name shows in its exception report.
//
// The listener creates it with the accepted socket and the request services of its
// serving period, and hands it to startDetached; from then on the handler's own thread
// owns it, its sockets, streams and the exchange's context. The one call from another
// thread is stop (server shutdown), which only sets the flag and closes the sockets so
// that a blocked read or write returns at once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/message_body.h"
#include "http/url.h"
#include "net/endpoint.h"
#include "net/socket.h"
#include "platform/socket_relay.h"
#include "proxy/inspected_server_pool.h"
#include "proxy/proxy_settings.h"
#include "proxy/request_context.h"
#include "proxy/request_filters.h"
#include "proxy/request_services.h"
#include "runtime/buffered_stream.h"
#include "runtime/filter_stream.h"
#include "runtime/lock.h"
#include "runtime/thread.h"
#include "upstream/server_connection.h"

namespace zelk {

// The last host name looked up for isAdminRequest and whether it named this machine.
struct LocalHostMemo {
    std::string host;  // empty: nothing looked up yet
    bool local = false;
};

// Whether url addresses the proxy's own pages: no host, the pseudo domain, or one of the
// proxy's own names or any address of this machine together with the port it listens on.
// A host name that has to be looked up for it is looked up once for as long as memo (when
// given) holds the answer: a client tends to ask one server many times in a row.
bool isAdminRequest(const Url& url, const AddressSettings& addresses,
                    LocalHostMemo* memo = nullptr);

// Whether a connection to target would reach this proxy again: the port it listens on at
// an address of this machine (the wildcard and the whole loopback range among them).
// Names are looked up.
bool leadsToProxy(const Endpoint& target, const AddressSettings& addresses);

// The file of the HTTP root directory root that serves the url's path ("index.html" for
// the root and for a directory path ending in '/'), or empty when there is none. A path
// with ".." or one that leads outside root (through symbolic links too) gives empty.
std::string localFilePath(const Url& url, const std::string& root);

class RequestHandler : public HandlerThread {
public:
    enum State {
        kReadingRequest = 0,
        kFilteringRequest = 1,
        kProcessingRequest = 2,
        kPumpingRequestBody = 3,
        kReadingResponse = 4,
        kFilteringResponse = 5,
        kPumpingResponseBody = 6,
        kTunneling = 7,
        kDone = 8,
    };

    // Sending a request head is tried this often (the connection layer reconnects once on
    // its own inside each try) before the connection is given up.
    static constexpr int kMaxRequestHeadAttempts = 3;
    // The buffers through which responses pass (the server's reader and the client's
    // writer). A typical page and its head then take one read and one write, where the
    // 4096 bytes of the other buffers would need several of each.
    static constexpr int kResponseBuffer = BufferedStream::kMaxCapacity;
    static constexpr const char* kProxyAgent = "zelk/1.3.0";

    RequestHandler(std::unique_ptr<ConnectedSocket> client,
                   std::shared_ptr<const RequestServices> services);
    ~RequestHandler() override;

    void run() override;
    void stop() override;
    void onException(const std::string& text) override;

    static const char* stateName(int state);
    int state() const { return state_; }
    // The exchange in progress, which the filters see as their context.
    const RequestContext& context() const { return context_; }

    // Responses the proxy makes itself. Each builds the connection's one response object
    // and ends with sendResponseHead; true when everything went out.
    bool sendErrorResponse(int code, std::string_view headerName = {},
                           std::string_view headerValue = {});
    // An error status with a short HTML page that says what went wrong, for the faults of
    // servers that the client should hear about.
    bool sendErrorPage(int code, std::string_view title, std::string_view explanation);
    bool sendRedirect(std::string_view location);
    bool sendContent(std::string_view body, std::string_view contentType);
    bool sendConnectEstablished();
    bool sendAuthChallenge();
    // Answers with the file of the HTTP root directory that the admin request names, or
    // 404; true when everything went out.
    bool serveFile();
    // Whether a body of the proxy's own goes to the client in chunks on a connection that
    // stays open (true), or delimited by the close (false, and the connection ends).
    bool chunksToClient();
    // Logs and writes the response head; "Connection: Keep-Alive" when the client stays.
    // Without a body it goes out at once. When a body follows, the head waits in the
    // client's buffer to go out together with the body's first bytes, and the caller ends
    // the answer with flushResponse.
    bool sendResponseHead(bool bodyFollows = false);
    // Sends what is still buffered of the answer; true when everything went out.
    bool flushResponse();

    // The proxy's own site; sets the next state.
    void serveAdmin();

    // The address check and the proxy login of the current request. On a refusal it has
    // answered (403, or the login challenge) and set the next state; false then.
    bool checkClientAccess(bool administrative);
    // Whether the request's user is known: no users are configured, the credentials
    // check, or the client's address is recognised. Sets the user name as far as known.
    bool authenticateUser(bool administrative);

private:
    class SiteExchange;
    // An inspected HTTPS tunnel's TLS sides (request_handler_inspection.cpp).
    struct Inspection;
    struct InspectionDeleter {
        void operator()(Inspection* inspection) const;
    };

    // A stream that passes everything to the one it currently points at, so that the
    // client's or the server's bytes can go through TLS from some point on.
    class Switchable final : public FilterStream {
    public:
        explicit Switchable(Stream& inner) : FilterStream(inner) {}
        void switchTo(Stream& inner) { inner_ = &inner; }
    };

    // The client socket as the client reader reads it. While a request head is read, each
    // read waits no longer than the head's deadline, so that a client sending a byte now
    // and then cannot hold the handler beyond client_timeout; while the handler is idle
    // between two requests, the first bytes that come make it busy again.
    class ClientSource final : public FilterStream {
    public:
        ClientSource(ConnectedSocket& socket, HandlerThread& handler)
            : FilterStream(socket), socket_(socket), handler_(handler) {}
        // Reads the client's bytes from inner (which reads the socket) from now on.
        void switchTo(Stream& inner) { inner_ = &inner; }
        // Reads end at the deadline from now on, until endHead.
        void beginHead(std::chrono::steady_clock::time_point deadline, bool idle);
        // False when the listener stopped the handler while it was idle.
        bool endHead();
        int read(char* buffer, int count) override;

    private:
        ConnectedSocket& socket_;
        HandlerThread& handler_;
        std::optional<std::chrono::steady_clock::time_point> deadline_;
        bool idle_ = false;
    };

    void setState(int state);
    void step();

    void readRequest();
    void filterRequest();
    void processRequest();
    void pumpRequestBody();
    void readResponse();
    void filterResponse();
    void pumpResponseBody();

    // Answers a request head that could not be read whole or is refused (400, 414 or
    // 431; nothing when there was none) and ends the connection.
    void refuseRequestHead(HeadStatus status);
    // Ends the client connection after a last answer while the client may still be
    // sending: closing with its bytes unread would reset the connection, and a reset may
    // destroy the answer before the client has read it.
    void closeAfterLastAnswer();
    // The server's answer cannot be passed on: the client gets status with a short page,
    // and the server connection, whose next byte is unknown, is closed.
    void answerServerFault(int status, std::string_view title, std::string_view explanation);
    // The server connection ended or failed before the first byte of an answer: 504 when
    // the server ran out of time; a request that may be sent twice goes out once more on a
    // new connection when the one that failed was reused; 502 otherwise.
    void serverGaveNoAnswer();
    // Whether the request has a body, which is gone once sent and cannot be sent again.
    bool requestHasBody() const;
    bool completeRequest();
    // A body framing the proxy and the server could read differently is refused.
    bool checkRequestFraming();
    // reuse false: a new connection, not the kept or a pooled one.
    bool connectToServer(bool reuse = true);
    bool sendRequest();
    // Sends the server's response with body, which the filters left as it came when
    // filtersLeftItAlone (the content decoding aside: the framing looks at that itself).
    bool sendResponse(Stream& body, bool filtersLeftItAlone);
    // The framing reader of the response body when the body can pass from the server's
    // socket to the client's without the proxy reading it: a long rest of a body of known
    // length that nothing decodes or filters, to a client that gets that length. Null
    // when it cannot.
    LengthReader* relayableBody(ClientFraming framing, bool filtersLeftItAlone);
    // Copies what the server's reader holds of the body, then moves the rest between the
    // sockets; false when the body or the client broke off.
    bool relayResponseBody(Stream& body, Stream& writer, LengthReader& framing);
    bool retryWithCompression();
    // Carries out what the filters decided, in the request's filtering (state 1) or with
    // the response head read and its body unread (states 5 and 6): answers, or ends the
    // connection, and sets the next state; nextState when they let the exchange go on.
    void applyVerdict(const FilterVerdict& verdict, int nextState);
    void drainRequestBody();
    // Reads and drops the rest of the response body; a body that cannot be read to its
    // end leaves the server connection unfit to keep.
    void drainResponseBody();
    // After a rewritten page: the server's body that the page left unread, if any.
    void leaveUnreadBody();
    // The response's decoded body, built on first use for each response.
    Stream& responseBody();
    // Sets a status; an unchanged code keeps its reason phrase.
    void setStatus(int code);
    void logHead(std::string_view title, const HttpHeaders& head);
    // Logs that the response head could not be sent, when not even the head went out.
    void noteHeadFailure();

    // The CONNECT checks of state 0: the port, then the access check; sets the state.
    void admitTunnel();
    // State 7: relays the CONNECT tunnel and ends the connection.
    void tunnel();
    // The tunnel socket, if any, published for stop; guarded by the stop lock.
    void setTunnelSocket(ConnectedSocket* socket);
    // Whether the tunnel to the request's target is to be inspected; the settings then.
    std::shared_ptr<const InspectionSettings> inspectionFor() const;
    // After the CONNECT was answered: when the client starts TLS, completes the handshake
    // and goes on reading requests from the decrypted stream, with server (connected to
    // the target) as the first server connection, and returns true. False when the client
    // does not start TLS; early then holds what it sent first, to be relayed.
    bool startInspection(std::shared_ptr<const InspectionSettings> settings,
                         std::unique_ptr<ConnectedSocket>& server, std::string& early);
    // The server connection of an inspected tunnel, kept or new, through TLS; false, with
    // the client answered when a check failed, when there is none.
    bool connectInspected(bool reuse);
    // Inside an inspected tunnel: the request's URL is https and names the tunnel's host.
    bool completeInspectedRequest();
    // Sends the TLS close to the client and points the streams at the sockets again; keeps
    // the server's TLS connection for another tunnel when it is fit for one.
    void endInspection();
    // Whether the client, after its tunnel opened, starts TLS; waits for its first bytes
    // (early) unless other becomes readable first.
    bool clientStartsTls(Socket& other, std::string& early);
    // An inspected tunnel over a kept TLS connection to the target, without connecting
    // anew; false (nothing sent) when none is kept.
    bool inspectOverKeptServer(std::shared_ptr<const InspectionSettings> settings);
    // The TLS handshake with the client, then reading requests from it; unused is the
    // CONNECT's own server socket, kept a kept TLS connection (one of them or neither).
    void beginInspection(std::shared_ptr<const InspectionSettings> settings,
                         std::unique_ptr<ConnectedSocket> unused,
                         std::unique_ptr<InspectedServer> kept, std::string& early);
    // TLS over the new socket of fresh to the tunnel's server, which becomes the current
    // server connection; false, with the client answered, when a check fails.
    bool connectServerTls(std::unique_ptr<InspectedServer> fresh);
    // Points the server streams at the current inspected server connection.
    void useInspectedServer();
    bool inspectedServerReused() const;
    // Follows the handler's states to know when an exchange with the server is under way.
    void noteInspectedState(int state);
    // After a 101: the response head goes to the client unless the switch was not asked
    // for, then the connection is relayed both ways (request_handler_upgrade.cpp).
    void switchProtocols();
    // The relay of an inspected tunnel after its switch: client TLS to server TLS until a
    // side ends, the tunnel idle limit passes or the handler stops.
    void relayUpgradedInspection();

    std::shared_ptr<const RequestServices> services_;
    ProxySettings& settings_;  // the services' settings
    std::unique_ptr<ConnectedSocket> client_;
    ServerConnection server_;
    ClientSource clientSource_;
    BufferedStream clientReader_;
    Switchable clientSink_;
    BufferedStream clientWriter_;
    Switchable serverSink_;
    // Kept from request to request, and emptied whenever the server connection changes;
    // replaced when the server's bytes start or stop going through TLS.
    std::unique_ptr<BufferedStream> serverReader_;
    BufferedStream serverWriter_;
    // Reads from serverReader_, so it goes first whenever that is emptied or replaced.
    std::unique_ptr<Stream> responseBody_;
    // Carries long bodies from the server's socket to the client's; opened on first use.
    platform::RelayPipe bodyPipe_;
    bool bodyPipeTried_ = false;

    // Taken again for a request only when the configuration published anything new.
    ProxySettings::Snapshots snapshots_;
    LocalHostMemo localHost_;  // for the addresses in snapshots_

    int state_ = kReadingRequest;
    const char* stateName_ = "Initializing";
    RequestContext context_;
    // The connection's, across its requests.
    bool clientKeepAlive_ = true;
    bool serverKeepAlive_ = true;
    bool compressionRetry_ = false;
    int requestsRead_ = 0;
    // The client writer's count of bytes written out when the current answer's head was
    // buffered.
    std::uint64_t headMark_ = 0;
    // The open tunnel's server side, borrowed from tunnel() while it runs, so that stop
    // (called from another thread) can wake a connect to it.
    Lock tunnelLock_;  // guards tunnelSocket_
    ConnectedSocket* tunnelSocket_ = nullptr;
    // Set while an inspected tunnel runs; the streams above may point into it.
    std::unique_ptr<Inspection, InspectionDeleter> inspection_;
};

}  // namespace zelk
