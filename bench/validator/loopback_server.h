#pragma once
// A minimal HTTP/1.1 server on 127.0.0.1 for the benchmarks: every GET is
// answered 200 with a body of the configured size (a fixed pattern), one
// connection per thread, as fast as the socket takes it. Keep-alive is
// honoured so that a client may reuse its connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// A socket listening on a free port of 127.0.0.1; the port is written to `port`.
inline int listenOnLoopback(int backlog, int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(fd, backlog);
    return fd;
}

class LoopbackServer {
public:
    // rate: bytes per second per connection, 0 for as fast as the socket takes them.
    explicit LoopbackServer(std::int64_t bodySize, std::int64_t rate = 0)
        : bodySize_(bodySize), rate_(rate), chunk_(rate ? 64 << 10 : 1 << 20) {
        for (size_t i = 0; i < chunk_.size(); ++i) chunk_[i] = static_cast<char>((i * 131) & 0xff);
        fd_ = listenOnLoopback(512, port_);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~LoopbackServer() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        acceptor_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void acceptLoop() {
        while (!stopping_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) {
                if (stopping_) return;
                continue;
            }
            std::thread([this, c] { serve(c); }).detach();
        }
    }
    void serve(int c) {
        std::string buffer;
        char in[4096];
        for (;;) {
            size_t end;
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = ::recv(c, in, sizeof in, 0);
                if (n <= 0) {
                    ::close(c);
                    return;
                }
                buffer.append(in, static_cast<size_t>(n));
            }
            buffer.erase(0, end + 4);
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                     std::to_string(bodySize_) + "\r\n\r\n";
            if (!sendAll(c, head.data(), head.size())) break;
            std::int64_t left = bodySize_;
            bool ok = true;
            const auto start = std::chrono::steady_clock::now();
            while (left > 0 && ok) {
                const size_t n =
                    static_cast<size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk_.size())));
                ok = sendAll(c, chunk_.data(), n);
                left -= static_cast<std::int64_t>(n);
                if (rate_ > 0) {
                    const double due = static_cast<double>(bodySize_ - left) / static_cast<double>(rate_);
                    std::this_thread::sleep_until(start + std::chrono::duration<double>(due));
                }
            }
            if (!ok) break;
        }
        ::close(c);
    }
    static bool sendAll(int c, const char* p, size_t n) {
        while (n > 0) {
            const ssize_t w = ::send(c, p, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

    std::int64_t bodySize_;
    std::int64_t rate_;
    std::vector<char> chunk_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
};

}  // namespace bench
