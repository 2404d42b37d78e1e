// A small blocking HTTP client for tests: raw requests to 127.0.0.1, replies
// read by their Content-Length, so that every byte the server sends is seen.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testclient {

// Headers are kept in arrival order, and duplicates are kept as they are.
struct Reply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Lengths are compared first, then each byte case-folded. The first match wins.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [n, v] : headers) {
            if (n.size() != name.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < n.size(); ++i)
                if (std::tolower(static_cast<unsigned char>(n[i])) != std::tolower(static_cast<unsigned char>(name[i])))
                    same = false;
            if (same) return v;
        }
        return std::nullopt;
    }
};

class Connection {
public:
    explicit Connection(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // On a failed connect, fd_ becomes -1, so ok() reports false.
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL makes a closed peer show up as an error return rather than a SIGPIPE.
            // The loop covers partial sends.
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(std::size_t(n));
        }
        return true;
    }

    // Reads one reply (skipping "100 Continue"); `head` for the reply to a HEAD request.
    std::optional<Reply> read(bool head = false, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        // Waits for a complete head, splits its lines, and then reads exactly Content-Length body
        // bytes. Anything beyond that stays in buffer_, so several replies sent on one connection
        // can be read one at a time.
        while (true) {
            std::size_t end;
            while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
                if (!fill(timeout)) return std::nullopt;
            Reply reply;
            std::string_view headText = std::string_view(buffer_).substr(0, end);
            auto lineEnd = headText.find("\r\n");
            std::string_view statusLine = headText.substr(0, lineEnd);
            // At least 12 bytes are needed for the status code at offsets 9 to 11. For example,
            // "HTTP/1.1 200" gives "200".
            if (statusLine.size() < 12) return std::nullopt;
            reply.status = std::stoi(std::string(statusLine.substr(9, 3)));
            while (lineEnd != std::string_view::npos) {
                headText.remove_prefix(lineEnd + 2);
                lineEnd = headText.find("\r\n");
                std::string_view line = headText.substr(0, lineEnd);
                auto colon = line.find(':');
                // Only lines with a colon become headers. The loop ends when the last line has no
                // CR LF after it.
                if (colon == std::string_view::npos) continue;
                std::string_view value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
                reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
            }
            buffer_.erase(0, end + 4);
            // An interim 100 reply has already been removed from buffer_, so the loop parses the
            // next head.
            if (reply.status == 100) continue;
            std::size_t length = 0;
            if (auto cl = reply.header("Content-Length")) length = std::stoull(*cl);
            // A reply to HEAD has no body even when it states a Content-Length.
            if (head) length = 0;
            while (buffer_.size() < length)
                if (!fill(timeout)) return std::nullopt;
            reply.body = buffer_.substr(0, length);
            buffer_.erase(0, length);
            return reply;
        }
    }

    // Whether the server closes the connection (without sending anything more) within the time.
    bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        // Reads until fill fails. The result is true only if recv reported the end of the stream
        // or an error, not on a timeout. Bytes that arrive meanwhile stay visible through
        // unread().
        while (fill(timeout)) {
        }
        return closed_;
    }
    const std::string& unread() const { return buffer_; }

private:
    bool fill(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        // A timeout or poll error returns false without marking the connection closed.
        if (::poll(&p, 1, int(timeout.count())) <= 0) return false;
        char buf[65536];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        buffer_.append(buf, std::size_t(n));
        return true;
    }

    int fd_ = -1;
    bool closed_ = false;
    std::string buffer_;
};

// Sends one request on a new connection and reads its reply.
inline std::optional<Reply> fetch(std::uint16_t port, std::string_view request, bool head = false) {
    // The connection closes when `c` leaves scope, right after the reply is read.
    Connection c(port);
    if (!c.ok() || !c.send(request)) return std::nullopt;
    return c.read(head);
}

// The request ends with a blank line, so each line in `extraHeaders` must end in CR LF itself.
inline std::string get(std::string_view target, std::string_view extraHeaders = "") {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extraHeaders) + "\r\n";
}

}  // namespace testclient
