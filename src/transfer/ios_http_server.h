// The process-wide Wi-Fi transfer server: one embedded HTTP server rooted at the
// Documents folder, advertised as "_http._tcp." on a port the system chooses.
#pragma once

#include <memory>

#include "platform/httpd/http_server.h"

class iOSHTTPServer {
public:
    static iOSHTTPServer& sharedInstance();

    // Listens, then advertises; a failure is logged and the server stays stopped.
    void startServer();
    // The server: its listening port (0 while stopped) and its stop.
    platform::httpd::HttpServer& httpServer() { return *httpServer_; }

private:
    iOSHTTPServer();
    std::unique_ptr<platform::httpd::HttpServer> httpServer_;
};
