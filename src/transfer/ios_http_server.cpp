#include "transfer/ios_http_server.h"

#include <string>

#include "foundation/kt_utility.h"
#include "platform/core/error.h"
#include "platform/log/log.h"
#include "transfer/my_http_connection.h"

iOSHTTPServer& iOSHTTPServer::sharedInstance() {
    static iOSHTTPServer instance;  // thread-safe one-time initialisation
    return instance;
}

iOSHTTPServer::iOSHTTPServer() : httpServer_(std::make_unique<platform::httpd::HttpServer>()) {
    httpServer_->setType("_http._tcp.");
    httpServer_->setConnectionFactory([](std::shared_ptr<const platform::httpd::ServerConfig> config) {
        return std::make_shared<MyHTTPConnection>(std::move(config));
    });
    httpServer_->setDocumentRoot(KTUtility::baseFilePath());
    // Only a failure to start goes to the logging facility; a failed advertisement
    // leaves the server serving and is a line of the formatted log.
    httpServer_->setErrorLog([](std::string_view text) { platform::log::nslog(text); });
}

void iOSHTTPServer::startServer() {
    if (std::error_code ec = httpServer_->start()) {
        const platform::Error error = platform::Error::posix(ec.value());
        platform::log::error("Error starting HTTP Server: Error Domain=" + error.domain +
                             " Code=" + std::to_string(error.code) + " \"" + error.description + "\"");
    }
}
