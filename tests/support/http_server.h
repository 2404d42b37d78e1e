#pragma once
// The tests' HTTP server (tests/support/http_server.py) as a C++ object: it
// starts the server on 127.0.0.1 with a port of the system's choice and stops
// it when destroyed. See http_server.py for the routes.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The body bytes the server sends for a seed: byte i = (i*131 + seed*7 + (i>>13)) & 0xff.
std::vector<std::uint8_t> patternBytes(int seed, std::int64_t offset, std::int64_t length);
// SHA-256 (hex) of patternBytes(seed, 0, size), computed in pieces.
std::string patternSha256(int seed, std::int64_t size);
std::string sha256OfFile(const std::string& path);

class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const;  // http://127.0.0.1:<port><path>

    // A plain GET to the server itself; returns the body ("" on failure).
    std::string get(const std::string& path) const;
    // Body bytes sent so far for a request path (without the query).
    std::int64_t bytesSent(const std::string& path) const;
    int requestCount(const std::string& path) const;
    // The value of a request header of the n-th request to a path ("" when absent).
    std::string requestHeader(const std::string& path, int n, const std::string& header) const;
    void set(const std::string& name, const std::string& query) const;  // /__set?name=<name>&<query>
    void reset() const;

private:
    int pid_ = -1;
    int stdinFd_ = -1;
    int port_ = 0;
};

}  // namespace testsupport
