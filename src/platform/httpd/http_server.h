// The embedded HTTP/1.1 server: one thread accepts connections, one other thread
// runs every connection; start, stop and the port query are synchronous. The
// service is advertised over DNS-SD while the server runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <system_error>
#include "platform/httpd/http_connection.h"

namespace platform::httpd {

class HttpServer {
public:
    using ConnectionFactory = std::function<std::shared_ptr<HttpConnection>(std::shared_ptr<const ServerConfig>)>;
    using ErrorLog = std::function<void(std::string_view)>;

    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Configuration, read at each start.
    void setType(std::string type);          // DNS-SD service type, e.g. "_http._tcp."
    void setDomain(std::string domain);      // default "local."
    void setName(std::string name);          // empty: the machine's name is advertised
    void setPort(std::uint16_t port);        // 0: chosen by the system at every start
    void setInterface(std::string address);  // empty: every interface
    void setDocumentRoot(std::string path);
    void setConnectionFactory(ConnectionFactory factory);
    void setLineTimeout(std::chrono::milliseconds timeout);  // each line of a request head; default 30 s
    void setIdleTimeout(std::chrono::milliseconds timeout);  // body and reply without progress; default 60 s
    void setErrorLog(ErrorLog log);                          // where a failed advertisement is reported
    std::string type() const;
    std::string domain() const;
    std::string name() const;
    std::string documentRoot() const;

    // Listens, then advertises. A failure to listen is returned (empty on success) and leaves the
    // server stopped; a failure to advertise is reported to the error log once and
    // the server serves all the same. Starting a running server does nothing.
    std::error_code start();
    // Withdraws the advertisement, closes the listening socket and ends every connection, a
    // reply in the middle included; returns at once, without waiting for a request in hand.
    void stop();
    bool isRunning() const;
    // The bound port while running, 0 when stopped.
    std::uint16_t listeningPort() const;
    // The name under which the service is advertised, empty while not advertised.
    std::string publishedName() const;
    // Connections not yet wound down (a stopped one goes shortly after the stop); for tests.
    std::size_t connectionCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::httpd
