// Boost 1.74's asio coroutine headers need <utility> first with GCC 12.
#include <utility>

#include "platform/httpd/http_server.h"

#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "platform/httpd/byte_ranges.h"
#include "platform/httpd/chunked_decoder.h"
#include "platform/httpd/dns_service.h"

namespace platform::httpd {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::size_t kBodyPiece = 32768;
constexpr unsigned kPiecesPerTurn = 16;  // body pieces read in a row before the other connections get a turn
constexpr std::uint64_t kSendfilePiece = 1 << 20;
constexpr std::uint64_t kSmallFilePiece = 16384;  // file stretches up to this size are read and sent, not sendfile'd

// Reads `length` bytes at `offset`, fewer only at the file's end or on an error.
std::size_t readFully(int fd, char* to, std::size_t length, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, to + done, length - done, off_t(offset + done));
        if (n > 0)
            done += std::size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return done;
}

std::string_view reasonPhrase(int status) {
    auto text = boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(unsigned(status)));
    return std::string_view(text.data(), text.size());
}

// The Date field's value, formatted once a second.
std::string_view currentHttpDate() {
    struct Cached {
        std::time_t second = -1;
        std::string text;
    };
    static thread_local Cached cached;
    const auto now = std::chrono::system_clock::now();
    const std::time_t second = std::chrono::system_clock::to_time_t(now);
    if (second != cached.second) {
        cached.text = formatHttpDate(now);
        cached.second = second;
    }
    return cached.text;
}

std::string makeByteRangesBoundary() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string b = "pellamo-";
    for (int i = 0; i < 24; ++i) b += digits[rng() % 36];
    return b;
}

// The reply to send: status, extra header lines, and the body as segments.
struct Reply {
    int status = 200;
    std::string extraHeaders;  // complete "Name: value\r\n" lines
    std::vector<BodySegment> body;
    std::uint64_t bodyLength = 0;
    bool close = false;
};

Reply buildReply(const HttpResponse& response, const HttpRequest& request) {
    Reply reply;
    const std::uint64_t length = response.contentLength();
    const std::string typeLine =
        response.contentType().empty() ? std::string() : "Content-Type: " + response.contentType() + "\r\n";
    std::optional<std::vector<ByteRange>> ranges;
    if (request.method == "GET" || request.method == "HEAD") {
        if (auto header = request.fields.value("Range")) ranges = parseByteRanges(*header, length);
    }
    if (!ranges) {
        reply.extraHeaders = typeLine;
        response.appendSegments(0, length, reply.body);
        reply.bodyLength = length;
        return reply;
    }
    reply.status = 206;
    const std::string total = "/" + std::to_string(length);
    if (ranges->size() == 1) {
        const ByteRange& r = ranges->front();
        reply.extraHeaders = typeLine + "Content-Range: bytes " + std::to_string(r.first) + "-" +
                             std::to_string(r.last) + total + "\r\n";
        response.appendSegments(r.first, r.length(), reply.body);
        reply.bodyLength = r.length();
        return reply;
    }
    const std::string boundary = makeByteRangesBoundary();
    reply.extraHeaders = "Content-Type: multipart/byteranges; boundary=" + boundary + "\r\n";
    for (const ByteRange& r : *ranges) {
        BodySegment head;
        head.bytes = "\r\n--" + boundary + "\r\n" + typeLine + "Content-Range: bytes " + std::to_string(r.first) + "-" +
                     std::to_string(r.last) + total + "\r\n\r\n";
        reply.bodyLength += head.bytes.size() + r.length();
        reply.body.push_back(std::move(head));
        response.appendSegments(r.first, r.length(), reply.body);
    }
    BodySegment tail;
    tail.bytes = "\r\n--" + boundary + "--\r\n";
    reply.bodyLength += tail.bytes.size();
    reply.body.push_back(std::move(tail));
    return reply;
}

}  // namespace

struct HttpServer::Impl {
    // Configuration; guarded by configMutex.
    mutable std::mutex configMutex;
    std::string type, domain = "local.", name, interfaceAddress, documentRoot;
    std::uint16_t port = 0;
    ConnectionFactory factory;
    std::chrono::milliseconds lineTimeout{30000};
    std::chrono::milliseconds idleTimeout{60000};
    ErrorLog errorLog;

    asio::io_context acceptContext{1};
    asio::io_context connectionContext{1};
    asio::executor_work_guard<asio::io_context::executor_type> acceptWork{acceptContext.get_executor()};
    asio::executor_work_guard<asio::io_context::executor_type> connectionWork{connectionContext.get_executor()};
    std::thread acceptThread, connectionThread;

    // Touched on the accept thread only.
    std::shared_ptr<tcp::acceptor> acceptor;
    std::uint16_t boundPort = 0;

    class Session;
    // Touched on the connection thread only.
    std::set<std::shared_ptr<Session>> sessions;
    std::atomic<std::size_t> sessionCount{0};
    // The descriptor of every accepted connection not yet closed, from its acceptance on. A stop
    // resets them from its own thread, whatever the connection thread is busy with; a
    // descriptor leaves the set before it is closed, so a stop never reaches a reused one.
    std::mutex liveMutex;
    std::set<int> liveSockets;

    DnsServicePublisher publisher;

    Impl() {
        acceptThread = std::thread([this] { acceptContext.run(); });
        connectionThread = std::thread([this] {
            // sendfile has no MSG_NOSIGNAL: a client gone in the middle of a file
            // would raise SIGPIPE, which ends the whole program. Blocked here, it
            // stays pending on this thread alone and the call fails with EPIPE.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            connectionContext.run();
        });
    }

    template <typename F>
    auto runOn(asio::io_context& context, F&& fn) {
        using R = decltype(fn());
        std::packaged_task<R()> task(std::forward<F>(fn));
        auto result = task.get_future();
        asio::post(context, [&task] { task(); });
        return result.get();
    }

    asio::awaitable<void> acceptLoop(std::shared_ptr<tcp::acceptor> listener,
                                     std::shared_ptr<const ServerConfig> config, ConnectionFactory make,
                                     std::chrono::milliseconds lineLimit, std::chrono::milliseconds idleLimit);
    void startSession(tcp::socket socket, std::shared_ptr<HttpConnection> connection,
                      std::chrono::milliseconds lineLimit, std::chrono::milliseconds idleLimit);
};

class HttpServer::Impl::Session : public std::enable_shared_from_this<Session> {
public:
    Session(Impl& server, tcp::socket socket, std::shared_ptr<HttpConnection> connection,
            std::chrono::milliseconds lineTimeout, std::chrono::milliseconds idleTimeout)
        : server_(server),
          socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          connection_(std::move(connection)),
          lineTimeout_(lineTimeout),
          idleTimeout_(idleTimeout) {}

    ~Session() { forget(); }

    // With `reset`, what the client has not read yet is dropped and it sees its connection reset.
    void close(bool reset = false) {
        boost::system::error_code ec;
        if (socket_.is_open()) {
            forget();
            if (reset) socket_.set_option(asio::socket_base::linger(true, 0), ec);
            socket_.shutdown(tcp::socket::shutdown_both, ec);
            socket_.close(ec);
        }
        timer_.cancel();
    }

    asio::awaitable<void> run();

private:
    enum class LineResult { line, tooLong, closed };

    void forget() {
        if (!socket_.is_open()) return;
        std::lock_guard lock(server_.liveMutex);
        server_.liveSockets.erase(socket_.native_handle());
    }

    // Closes the socket when the operation that follows makes no progress in time.
    // Re-arming only moves a deadline; the timer itself is set again only when it
    // fires early, so a busy transfer costs no timer call per piece.
    void arm(std::chrono::milliseconds limit) { armUntil(std::chrono::steady_clock::now() + limit); }
    void armUntil(std::chrono::steady_clock::time_point deadline) {
        deadline_ = deadline;
        if (timerPending_ && timer_.expiry() <= deadline_) return;
        startTimer();
    }
    void disarm() { deadline_ = std::chrono::steady_clock::time_point::max(); }
    void startTimer() {
        timerPending_ = true;
        timer_.expires_at(deadline_);
        timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
            auto self = weak.lock();
            if (!self) return;
            if (ec) {
                // Cancelled by a re-arm to an earlier deadline, which started its own wait.
                return;
            }
            self->timerPending_ = false;
            if (self->deadline_ == std::chrono::steady_clock::time_point::max()) return;
            if (std::chrono::steady_clock::now() < self->deadline_)
                self->startTimer();
            else
                self->close();
        });
    }

    std::string_view pending() const { return std::string_view(buffer_.data() + offset_, filled_ - offset_); }
    void consume(std::size_t n) {
        offset_ += n;
        if (offset_ == filled_) offset_ = filled_ = 0;
    }

    // Reads what has arrived; the socket is closed when nothing has by the deadline.
    asio::awaitable<bool> readMore(std::chrono::steady_clock::time_point deadline) {
        if (offset_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + offset_, filled_ - offset_);
            filled_ -= offset_;
            offset_ = 0;
        }
        // The buffer only grows: no fresh bytes to clear at every read.
        if (buffer_.size() < filled_ + kBodyPiece) buffer_.resize(filled_ + kBodyPiece);
        armUntil(deadline);
        // What has arrived already is taken at once, with no pass through the
        // reactor; as with body pieces, a client that keeps the socket full
        // (pipelined requests, a chunked body) lets the others have their turn.
        if (!std::exchange(waitBeforeRead_, false)) {
            const ssize_t got = ::recv(socket_.native_handle(), buffer_.data() + filled_, kBodyPiece, MSG_DONTWAIT);
            if (got > 0) {
                filled_ += std::size_t(got);
                if (++piecesWithoutWait_ >= kPiecesPerTurn) {
                    piecesWithoutWait_ = 0;
                    co_await asio::post(socket_.get_executor(), asio::use_awaitable);
                }
                co_return true;
            }
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) co_return false;
        }
        piecesWithoutWait_ = 0;
        boost::system::error_code ec;
        std::size_t n = co_await socket_.async_read_some(asio::buffer(buffer_.data() + filled_, kBodyPiece),
                                                         asio::redirect_error(asio::use_awaitable, ec));
        filled_ += n;
        co_return !ec && n > 0;
    }

    // The next line when it has arrived whole (or a line too long); nothing
    // when more must be read first.
    std::optional<LineResult> takeLine(std::string& line) {
        // The line is handed on with its ending, which counts toward the length limit.
        auto nl = pending().find('\n');
        if (nl != std::string_view::npos) {
            if (nl + 1 > RequestHeadParser::kMaxLineLength) return LineResult::tooLong;
            line.assign(pending().substr(0, nl + 1));
            consume(nl + 1);
            return LineResult::line;
        }
        // A line that already fills the limit has no room left for its ending.
        if (pending().size() >= RequestHeadParser::kMaxLineLength) return LineResult::tooLong;
        return std::nullopt;
    }

    asio::awaitable<LineResult> readLine(std::string& line) {
        // Each line gets the full time limit of its own, counted from its start:
        // a line that trickles in byte by byte gets no more time than one sent whole.
        const auto deadline = std::chrono::steady_clock::now() + lineTimeout_;
        while (true) {
            if (auto taken = takeLine(line)) co_return *taken;
            if (!co_await readMore(deadline)) co_return LineResult::closed;
        }
    }

    // Sends what the socket takes at once, which is the rule, and leaves the
    // rest in `bytes`; false when the connection failed. With `more`, the bytes
    // may wait in the socket for what follows them.
    bool sendNow(std::string_view& bytes, bool more) {
        const ssize_t n = ::send(socket_.native_handle(), bytes.data(), bytes.size(),
                                 (more ? MSG_MORE : 0) | MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            bytes.remove_prefix(std::size_t(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        return true;
    }

    asio::awaitable<bool> writeAll(std::string_view bytes, bool more = false) {
        if (!sendNow(bytes, more)) co_return false;
        if (bytes.empty()) co_return true;
        // Only the rest waits for room.
        arm(idleTimeout_);
        boost::system::error_code ec;
        co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()),
                                   asio::redirect_error(asio::use_awaitable, ec));
        co_return !ec;
    }

    asio::awaitable<bool> sendFile(const BodySegment& segment) {
        if (!socket_.native_non_blocking()) {
            boost::system::error_code ec;
            socket_.native_non_blocking(true, ec);
            if (ec) co_return false;
        }
        off_t offset = off_t(segment.offset);
        std::uint64_t remaining = segment.length;
        while (remaining > 0) {
            ssize_t n = ::sendfile(socket_.native_handle(), segment.fd, &offset,
                                   std::size_t(std::min(remaining, kSendfilePiece)));
            if (n > 0) {
                remaining -= std::uint64_t(n);
                continue;
            }
            if (n == 0) co_return false;  // the file shrank under us
            if (errno == EINTR) continue;
            if (errno != EAGAIN) co_return false;
            arm(idleTimeout_);
            boost::system::error_code ec;
            co_await socket_.async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return false;
        }
        co_return true;
    }

    // The status line and header fields of a reply, appended to `out`.
    static void appendHead(std::string& out, int status, std::string_view extra, std::uint64_t contentLength,
                           bool close, const HttpRequest* request) {
        char number[24];
        out += "HTTP/1.1 ";
        out.append(number, std::size_t(std::to_chars(number, number + sizeof number, status).ptr - number));
        out += ' ';
        out += reasonPhrase(status);
        out += "\r\nContent-Length: ";
        out.append(number, std::size_t(std::to_chars(number, number + sizeof number, contentLength).ptr - number));
        out += "\r\nDate: ";
        out += currentHttpDate();
        out += "\r\nAccept-Ranges: bytes\r\n";
        out += extra;
        if (close)
            out += "Connection: close\r\n";
        else if (request && request->versionMinor == 0)
            out += "Connection: keep-alive\r\n";
        out += "\r\n";
    }

    asio::awaitable<bool> sendError(int status, bool close, const HttpRequest* request) {
        std::string out;
        appendHead(out, status, {}, 0, close, request);
        co_return co_await writeAll(out) && !close;
    }

    asio::awaitable<bool> sendReply(Reply& reply, const HttpRequest& request) {
        std::string out;
        std::size_t gathered = 256 + reply.extraHeaders.size();  // the head, and what is sent with it
        for (const BodySegment& segment : reply.body)
            gathered += segment.fd < 0 ? segment.bytes.size() : segment.length <= kSmallFilePiece ? segment.length : 0;
        out.reserve(std::min<std::size_t>(gathered, kBodyPiece * 4));
        appendHead(out, reply.status, reply.extraHeaders, reply.bodyLength, reply.close, &request);
        if (request.method != "HEAD") {
            for (BodySegment& segment : reply.body) {
                if (segment.fd < 0) {
                    out += segment.bytes;
                    if (out.size() < kBodyPiece * 4) continue;
                    if (!co_await writeAll(out)) co_return false;
                    out.clear();
                    continue;
                }
                if (segment.length <= kSmallFilePiece) {
                    // A small stretch of a file is read behind what is gathered and leaves
                    // with it in one send: cheaper than a send and a sendfile.
                    const std::size_t at = out.size();
                    out.resize(at + std::size_t(segment.length));
                    const std::size_t got =
                        readFully(segment.fd, out.data() + at, std::size_t(segment.length), segment.offset);
                    if (got < segment.length) {
                        // The file shrank under us: what there is goes, and the connection ends.
                        out.resize(at + got);
                        co_await writeAll(out);
                        co_return false;
                    }
                    if (out.size() >= kBodyPiece * 4) {
                        if (!co_await writeAll(out)) co_return false;
                        out.clear();
                    }
                    continue;
                }
                // What is gathered goes ahead of the file's bytes, held back so that
                // both leave in one packet when they fit (no small packet of its own
                // waiting on an acknowledgement).
                if (!out.empty() && !co_await writeAll(out, true)) co_return false;
                out.clear();
                if (!co_await sendFile(segment)) co_return false;
            }
        }
        // Mostly it all goes at once, without a coroutine of its own; nothing
        // left (the last piece went by sendfile) makes no call.
        std::string_view rest = out;
        if (!rest.empty() && !sendNow(rest, false)) co_return false;
        if (!rest.empty() && !co_await writeAll(rest)) co_return false;
        co_return !reply.close;
    }

    // Reads up to `limit` bytes of a body into bodyBuffer_; 0 when the connection
    // ended or failed. While bytes are waiting, which is the rule during an upload,
    // this is a plain non-blocking read: one system call per piece, with no
    // asynchronous operation and no pass through the reactor. Only an empty socket
    // costs a wait for readiness. So that a client that keeps the socket full
    // cannot hold the connection thread, the other connections get a turn after
    // every kPiecesPerTurn pieces read without a wait.
    asio::awaitable<std::size_t> readPiece(std::size_t limit) {
        if (bodyBuffer_.empty()) bodyBuffer_.resize(kBodyPiece);
        boost::system::error_code ec;
        if (!socket_.non_blocking()) {
            socket_.non_blocking(true, ec);
            if (ec) co_return 0;
        }
        while (true) {
            arm(idleTimeout_);
            const std::size_t n = socket_.read_some(asio::buffer(bodyBuffer_.data(), limit), ec);
            if (!ec && n > 0) {
                if (++piecesWithoutWait_ >= kPiecesPerTurn) {
                    piecesWithoutWait_ = 0;
                    co_await asio::post(socket_.get_executor(), asio::use_awaitable);
                }
                co_return n;
            }
            if (ec != asio::error::would_block && ec != asio::error::try_again) co_return 0;
            piecesWithoutWait_ = 0;
            co_await socket_.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return 0;
        }
    }

    std::size_t nextPieceSize() {
        return std::clamp<std::size_t>(connection_->preferredBodyPieceSize(), 1, kBodyPiece);
    }

    // Reads the body, handing it to the connection in pieces of at most 32 KiB.
    asio::awaitable<bool> readBody(std::optional<std::uint64_t> length) {
        connection_->prepareForBodyWithSize(length);
        if (length) {
            std::uint64_t remaining = *length;
            while (remaining > 0) {
                if (pending().empty()) {
                    // Straight from the socket to the connection, one piece at a time.
                    const std::size_t n =
                        co_await readPiece(std::size_t(std::min<std::uint64_t>(remaining, nextPieceSize())));
                    if (n == 0) {
                        connection_->finishBody(false);
                        co_return false;
                    }
                    connection_->processBodyData(std::string_view(bodyBuffer_.data(), n));
                    remaining -= n;
                    continue;
                }
                std::size_t take = std::size_t(std::min<std::uint64_t>({remaining, pending().size(), nextPieceSize()}));
                connection_->processBodyData(pending().substr(0, take));
                consume(take);
                remaining -= take;
            }
            connection_->finishBody(true);
            co_return true;
        }
        ChunkedDecoder decoder;
        std::string piece;
        while (!decoder.done()) {
            if (pending().empty() && !co_await readMore(std::chrono::steady_clock::now() + idleTimeout_)) {
                connection_->finishBody(false);
                co_return false;
            }
            std::string_view in = pending();
            const std::size_t before = in.size();
            piece.clear();
            decoder.decode(in, piece, kBodyPiece);
            consume(before - in.size());
            if (!piece.empty()) connection_->processBodyData(piece);
            if (decoder.failed()) {
                connection_->finishBody(false);
                co_return false;
            }
        }
        connection_->finishBody(true);
        co_return true;
    }

    // One request and its reply; false when the connection is to be closed.
    asio::awaitable<bool> serveOne();

    Impl& server_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    std::shared_ptr<HttpConnection> connection_;
    std::chrono::milliseconds lineTimeout_, idleTimeout_;
    std::string buffer_;  // what was read and not yet taken: [offset_, filled_)
    std::size_t offset_ = 0;
    std::size_t filled_ = 0;
    std::vector<char> bodyBuffer_;
    unsigned piecesWithoutWait_ = 0;
    bool waitBeforeRead_ = false;  // the next read is expected to find nothing yet
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    bool timerPending_ = false;
};

asio::awaitable<bool> HttpServer::Impl::Session::serveOne() {
    RequestHeadParser parser;
    std::string line;
    while (true) {
        auto taken = takeLine(line);
        LineResult got = taken ? *taken : co_await readLine(line);
        if (got != LineResult::line) co_return false;  // closed, timed out or a line too long: no reply
        switch (parser.feedLine(line)) {
            case RequestHeadParser::Status::needMore:
                continue;
            case RequestHeadParser::Status::complete:
                break;
            case RequestHeadParser::Status::tooLarge:
                co_return false;
            case RequestHeadParser::Status::badRequest:
                co_return co_await sendError(400, true, nullptr);
            case RequestHeadParser::Status::versionNotSupported:
                co_return co_await sendError(505, true, nullptr);
        }
        break;
    }
    disarm();
    connection_->setRequest(parser.takeRequest());
    const HttpRequest& request = connection_->request();
    const std::string method = request.method, target = request.target;

    // Framing of the body: refuse anything ambiguous.
    std::optional<std::string> transferEncoding = request.fields.combinedValue("Transfer-Encoding");
    bool chunked = false;
    if (transferEncoding) {
        // Exactly one coding, "chunked": any other coding, or chunked applied twice
        // (also over several fields, which arrive joined by a comma), is refused.
        std::string_view te = *transferEncoding;
        while (!te.empty() && (te.front() == ' ' || te.front() == '\t')) te.remove_prefix(1);
        while (!te.empty() && (te.back() == ' ' || te.back() == '\t')) te.remove_suffix(1);
        if (!equalsIgnoringCase(te, "chunked")) co_return co_await sendError(400, true, &request);
        chunked = true;
    }
    std::optional<std::uint64_t> contentLength;
    bool badLength = false;
    for (const auto& [n, v] : request.fields.all()) {
        if (!equalsIgnoringCase(n, "Content-Length")) continue;
        auto parsed = parseContentLength(v);
        if (!parsed || (contentLength && *contentLength != *parsed))
            badLength = true;
        else
            contentLength = parsed;
    }
    if (badLength || (chunked && contentLength)) co_return co_await sendError(400, true, &request);

    const bool expectsBody = connection_->expectsRequestBodyFromMethod(method, target);
    if (expectsBody && !chunked && !contentLength) co_return co_await sendError(400, true, &request);
    if (!expectsBody && (chunked || (contentLength && *contentLength > 0)))
        co_return co_await sendError(400, true, &request);
    if (!connection_->supportsMethod(method, target)) co_return co_await sendError(405, true, &request);

    if (expectsBody && (chunked || *contentLength > 0)) {
        auto expect = request.fields.value("Expect");
        if (expect && equalsIgnoringCase(*expect, "100-continue") && request.versionMinor >= 1 &&
            !co_await writeAll("HTTP/1.1 100 Continue\r\n\r\n"))
            co_return false;
        if (!co_await readBody(chunked ? std::nullopt : contentLength)) co_return false;
    }

    const HttpRequest& current = connection_->request();
    const bool keepAlive = current.keepAlive();
    auto response = connection_->httpResponseForMethod(method, target);
    confined::forget();  // a file mapped and not opened is of this request only
    if (!response) co_return co_await sendError(404, !keepAlive, &current);
    Reply reply = buildReply(*response, current);
    reply.close = !keepAlive;
    co_return co_await sendReply(reply, current);
}

asio::awaitable<void> HttpServer::Impl::Session::run() {
    auto self = shared_from_this();
    while (socket_.is_open()) {
        if (!co_await serveOne()) break;
        // A client that waited for this reply has not sent its next request yet:
        // a read now would mostly find nothing. When other connections are open,
        // those that are ready go first; by then, under load, the next request is
        // there and is read at once, with no empty read and no wait for readiness.
        // A connection on its own goes straight to waiting for its next request.
        if (pending().empty()) {
            if (server_.sessions.size() > 1) {
                co_await asio::post(socket_.get_executor(), asio::use_awaitable);
                piecesWithoutWait_ = 0;
            } else {
                waitBeforeRead_ = true;
            }
        }
    }
    close();
    server_.sessions.erase(self);
    --server_.sessionCount;
}

void HttpServer::Impl::startSession(tcp::socket socket, std::shared_ptr<HttpConnection> connection,
                                    std::chrono::milliseconds lineLimit, std::chrono::milliseconds idleLimit) {
    boost::system::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);  // replies are written whole; never wait on Nagle
    auto session = std::make_shared<Session>(*this, std::move(socket), std::move(connection), lineLimit, idleLimit);
    sessions.insert(session);
    asio::co_spawn(connectionContext, session->run(), asio::detached);
}

asio::awaitable<void> HttpServer::Impl::acceptLoop(std::shared_ptr<tcp::acceptor> listener,
                                                   std::shared_ptr<const ServerConfig> config, ConnectionFactory make,
                                                   std::chrono::milliseconds lineLimit,
                                                   std::chrono::milliseconds idleLimit) {
    while (listener->is_open()) {
        boost::system::error_code ec;
        tcp::socket socket =
            co_await listener->async_accept(connectionContext, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::operation_aborted || !listener->is_open()) break;
        if (ec) {
            // Out of descriptors and the like: wait a little rather than spin.
            asio::steady_timer pause(acceptContext, std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        ++sessionCount;
        {
            std::lock_guard lock(liveMutex);
            liveSockets.insert(socket.native_handle());
        }
        asio::post(connectionContext, [this, socket = std::move(socket), config, make, lineLimit, idleLimit]() mutable {
            startSession(std::move(socket), make(config), lineLimit, idleLimit);
        });
    }
}

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {}

HttpServer::~HttpServer() {
    stop();
    // With the listening socket and every connection closed, both threads run out
    // of work once the aborted operations have completed; stopping the contexts
    // instead would leave those operations to be destroyed with references into
    // the other context.
    impl_->acceptWork.reset();
    impl_->connectionWork.reset();
    impl_->acceptThread.join();
    impl_->connectionThread.join();
}

#define PELLAMO_SETTER(fn, field, T)              \
    void HttpServer::fn(T value) {                \
        std::lock_guard lock(impl_->configMutex); \
        impl_->field = std::move(value);          \
    }
PELLAMO_SETTER(setType, type, std::string)
PELLAMO_SETTER(setDomain, domain, std::string)
PELLAMO_SETTER(setName, name, std::string)
PELLAMO_SETTER(setPort, port, std::uint16_t)
PELLAMO_SETTER(setInterface, interfaceAddress, std::string)
PELLAMO_SETTER(setDocumentRoot, documentRoot, std::string)
PELLAMO_SETTER(setConnectionFactory, factory, ConnectionFactory)
PELLAMO_SETTER(setLineTimeout, lineTimeout, std::chrono::milliseconds)
PELLAMO_SETTER(setIdleTimeout, idleTimeout, std::chrono::milliseconds)
PELLAMO_SETTER(setErrorLog, errorLog, ErrorLog)
#undef PELLAMO_SETTER

std::string HttpServer::type() const {
    std::lock_guard l(impl_->configMutex);
    return impl_->type;
}
std::string HttpServer::domain() const {
    std::lock_guard l(impl_->configMutex);
    return impl_->domain;
}
std::string HttpServer::name() const {
    std::lock_guard l(impl_->configMutex);
    return impl_->name;
}
std::string HttpServer::documentRoot() const {
    std::lock_guard l(impl_->configMutex);
    return impl_->documentRoot;
}

std::error_code HttpServer::start() {
    Impl& d = *impl_;
    auto config = std::make_shared<ServerConfig>();
    ConnectionFactory make;
    std::string address, type, domain;
    std::uint16_t port;
    std::chrono::milliseconds lineLimit, idleLimit;
    ErrorLog log;
    {
        std::lock_guard lock(d.configMutex);
        config->documentRoot = d.documentRoot;
        config->name = d.name;
        make = d.factory ? d.factory : [](std::shared_ptr<const ServerConfig> c) {
            return std::make_shared<HttpConnection>(std::move(c));
        };
        address = d.interfaceAddress;
        port = d.port;
        type = d.type;
        domain = d.domain;
        lineLimit = d.lineTimeout;
        idleLimit = d.idleTimeout;
        log = d.errorLog;
    }
    std::error_code fsError;
    config->realDocumentRoot = std::filesystem::weakly_canonical(config->documentRoot, fsError).string();
    if (fsError) return fsError;
    while (config->realDocumentRoot.size() > 1 && config->realDocumentRoot.back() == '/')
        config->realDocumentRoot.pop_back();
    config->root = RootDescriptor::open(config->realDocumentRoot);

    bool started = false;
    boost::system::error_code failure = d.runOn(d.acceptContext, [&]() -> boost::system::error_code {
        if (d.acceptor) return {};
        boost::system::error_code ec;
        auto acceptor = std::make_shared<tcp::acceptor>(d.acceptContext);
        auto listen = [&](const tcp::endpoint& endpoint, bool dualStack) {
            acceptor->close(ec);
            acceptor->open(endpoint.protocol(), ec);
            if (ec) return;
            if (dualStack) acceptor->set_option(asio::ip::v6_only(false), ec);
            acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
            acceptor->bind(endpoint, ec);
            if (ec) return;
            acceptor->listen(asio::socket_base::max_listen_connections, ec);
        };
        if (address.empty()) {
            listen(tcp::endpoint(tcp::v6(), port), true);
            if (ec) listen(tcp::endpoint(tcp::v4(), port), false);  // a machine without IPv6
        } else {
            auto ip = asio::ip::make_address(address, ec);
            if (ec) return ec;
            listen(tcp::endpoint(ip, port), false);
        }
        if (ec) return ec;
        d.boundPort = acceptor->local_endpoint().port();
        d.acceptor = std::move(acceptor);
        asio::co_spawn(d.acceptContext, d.acceptLoop(d.acceptor, config, make, lineLimit, idleLimit), asio::detached);
        started = true;
        return {};
    });
    if (failure) return std::error_code(failure.value(), std::system_category());
    if (started) {
        if (auto problem = d.publisher.publish(type, domain, config->name, listeningPort())) {
            std::string text = "DNS-SD advertisement failed: " + *problem;
            if (log) log(text);
        }
    }
    return {};
}

void HttpServer::stop() {
    Impl& d = *impl_;
    d.publisher.withdraw();
    d.runOn(d.acceptContext, [&] {
        if (!d.acceptor) return;
        boost::system::error_code ec;
        d.acceptor->close(ec);
        d.acceptor.reset();  // the accept loop holds it until its aborted wait returns
        d.boundPort = 0;
    });
    // Every connection ends now, without a wait for the connection thread, which may be busy
    // with a request: each is reset here (a connect to no address dissolves a TCP connection,
    // its descriptor staying open), so its client sees it end at once, with what it has not
    // read dropped. The connection thread then closes the descriptors and winds the
    // connections down on its own; a start may follow at once.
    {
        std::lock_guard lock(d.liveMutex);
        sockaddr none{};
        none.sa_family = AF_UNSPEC;
        for (int fd : d.liveSockets)
            if (::connect(fd, &none, sizeof none) != 0) ::shutdown(fd, SHUT_RDWR);
    }
    // Every connection accepted before the close has been posted to the connection thread
    // already, so this runs after each of them was registered.
    asio::post(d.connectionContext, [&d] {
        for (const auto& session : d.sessions) session->close(true);
    });
}

bool HttpServer::isRunning() const {
    return impl_->runOn(impl_->acceptContext, [this] { return impl_->acceptor != nullptr; });
}

std::uint16_t HttpServer::listeningPort() const {
    return impl_->runOn(impl_->acceptContext, [this] { return impl_->boundPort; });
}

std::string HttpServer::publishedName() const { return impl_->publisher.publishedName(); }

std::size_t HttpServer::connectionCount() const { return impl_->sessionCount.load(); }

}  // namespace platform::httpd
