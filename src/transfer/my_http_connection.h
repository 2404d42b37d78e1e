// The connection class of the Wi-Fi transfer server: which methods a request
// may use, when a body is read, the folder page, and the storing of uploads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/httpd/http_connection.h"
#include "platform/httpd/multipart_parser.h"

class MyHTTPConnection : public platform::httpd::HttpConnection, public platform::httpd::MultipartParserDelegate {
public:
    explicit MyHTTPConnection(std::shared_ptr<const platform::httpd::ServerConfig> config);
    ~MyHTTPConnection() override;

    bool supportsMethod(const std::string& method, const std::string& path) override;
    bool expectsRequestBodyFromMethod(const std::string& method, const std::string& path) override;
    void prepareForBodyWithSize(std::optional<std::uint64_t> contentLength) override;
    void processBodyData(std::string_view data) override;
    std::size_t preferredBodyPieceSize() override;
    void finishBody(bool complete) override;
    std::shared_ptr<platform::httpd::HttpResponse> httpResponseForMethod(const std::string& method,
                                                                         const std::string& uri) override;
    bool isBrowseable(const std::string& path) const;

    // The HTML page that lists one folder and carries the upload form.
    std::string createBrowseableIndex(const std::string& path) const;

    // The part handlers.
    void processStartOfPart(const platform::httpd::MultipartMessageHeader& header) override;
    void processContent(std::string_view data, const platform::httpd::MultipartMessageHeader& header) override;
    void processEndOfPart(const platform::httpd::MultipartMessageHeader& header) override;
    void processPreambleData(std::string_view data) override;
    void processEpilogueData(std::string_view data) override;

    // The boundary of a "multipart/form-data" Content-Type, or nothing when such a
    // POST expects no body.
    static std::optional<std::string> boundaryFromContentType(std::string_view contentType);

private:
    void closeStoreFile();

    std::unique_ptr<platform::httpd::MultipartParser> parser;
    std::optional<int> storeFile;    // descriptor of the file receiving the current part
    std::uint64_t storedBytes = 0;   // written to storeFile so far
    std::size_t storeBlockSize = 0;  // its preferred write block, 0 when not a usable one
};
