// The per-connection behaviour of the embedded server. The server makes one
// object per accepted connection (through the factory it is configured with)
// and asks it, request by request, what to allow and what to answer. All of
// these calls run on the server's connection thread, one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/httpd/confined_file.h"
#include "platform/httpd/http_request.h"
#include "platform/httpd/http_response.h"

namespace platform::httpd {

struct ServerConfig {
    std::string documentRoot;      // as configured
    std::string realDocumentRoot;  // the same with every symbolic link resolved, at start
    std::string name;              // the configured service name (may be empty)
    // The resolved root, open, that request paths are resolved beneath; without
    // it every path takes the slower lookup of each of its symbolic links.
    std::shared_ptr<const RootDescriptor> root;
};

class HttpConnection {
public:
    explicit HttpConnection(std::shared_ptr<const ServerConfig> config) : config_(std::move(config)) {}
    virtual ~HttpConnection() = default;
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // GET and HEAD.
    virtual bool supportsMethod(const std::string& method, const std::string& path);
    // POST and PUT.
    virtual bool expectsRequestBodyFromMethod(const std::string& method, const std::string& path);
    // Called before the first piece of a body; `contentLength` is empty for a chunked body.
    virtual void prepareForBodyWithSize(std::optional<std::uint64_t> contentLength);
    // Pieces of the body in arrival order, each at most 32768 bytes.
    virtual void processBodyData(std::string_view data);
    // How long the next piece of the body should preferably be (1 to 32768): a
    // connection that stores the body in a file asks for pieces that end where
    // the file's blocks end, so that no write covers a block in part. The server
    // never hands out more; the socket may give less. The default is 32768.
    virtual std::size_t preferredBodyPieceSize();
    // The body ended: `complete` is false when the connection broke off in its middle.
    virtual void finishBody(bool complete);
    // The reply, or nothing for 404. The default serves files only.
    virtual std::shared_ptr<HttpResponse> httpResponseForMethod(const std::string& method, const std::string& uri);

    // Maps a request target onto the document root, or nothing when it leaves it:
    // the query and fragment dropped, escapes decoded (a malformed escape or a NUL
    // maps to nothing), "." and ".." resolved, and then every symbolic link, so
    // that a link can lead nowhere outside the root. With `allowDirectory` the
    // mapped path itself is returned; otherwise a folder maps to its "index.html"
    // or "index.htm" file, or to nothing when it has neither.
    std::optional<std::string> filePathForURI(const std::string& uri, bool allowDirectory) const;
    // The status of a file path that filePathForURI just returned: that of the
    // file it was mapped to and holds open for FileResponse::open, with no second
    // lookup; otherwise the path's own (symbolic links followed). Nothing when
    // the path names nothing.
    static std::optional<struct stat> mappedFileStatus(const std::string& path);

    HttpRequest& request() { return request_; }
    const HttpRequest& request() const { return request_; }
    void setRequest(HttpRequest request) { request_ = std::move(request); }
    const ServerConfig& config() const { return *config_; }

private:
    std::optional<std::optional<std::string>> mappedBeneathRoot(const std::string& relative, bool allowDirectory) const;

    std::shared_ptr<const ServerConfig> config_;
    HttpRequest request_;
};

// The decoded path of a request target (query and fragment dropped; the path of
// an absolute-form target), or nothing for a malformed escape or a decoded NUL.
std::optional<std::string> decodedRequestPath(std::string_view target);

// `path` joined to `root` with "." and ".." resolved by components, or nothing
// when the result is not `root` or inside it.
std::optional<std::string> confinedJoin(const std::string& root, std::string_view path);

}  // namespace platform::httpd
