// The embedded server over real sockets on 127.0.0.1: what a client sees.
#include "platform/httpd/http_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "platform/httpd/test_client.h"

using namespace platform::httpd;
using testclient::Connection;
using testclient::fetch;
using testclient::get;
namespace fs = std::filesystem;

namespace {

// Serves files like the default, accepts POST, and answers a POST with what it
// received: the number of pieces, the largest piece and the bytes.
struct Observed {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::size_t largestPiece = 0;
    std::vector<bool> finished;                 // complete flag of each finished body
    std::size_t slowBytes = 0;                  // body bytes of "/slow" handed on so far
    std::optional<std::size_t> slowBytesAtGet;  // ... when the first GET was answered
    std::atomic<bool> busy{false};              // "/busy" holds the connection thread ...
    std::atomic<bool> release{false};           // ... until this is set (or 3 s have passed)
};

class EchoConnection : public HttpConnection {
public:
    EchoConnection(std::shared_ptr<const ServerConfig> c, Observed* o) : HttpConnection(std::move(c)), observed_(o) {}
    bool supportsMethod(const std::string& m, const std::string& p) override {
        note();
        return m == "POST" || HttpConnection::supportsMethod(m, p);
    }
    void processBodyData(std::string_view d) override {
        note();
        // "/slow" takes its time over each piece, so that its client keeps the socket full.
        if (request().target == "/slow") {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard l(observed_->mutex);
            observed_->slowBytes += d.size();
            return;
        }
        body_ += d;
        std::lock_guard l(observed_->mutex);
        observed_->largestPiece = std::max(observed_->largestPiece, d.size());
    }
    // "/small-pieces" asks for pieces of 1000 bytes.
    std::size_t preferredBodyPieceSize() override {
        return request().target == "/small-pieces" ? 1000 : HttpConnection::preferredBodyPieceSize();
    }
    void finishBody(bool complete) override {
        std::lock_guard l(observed_->mutex);
        observed_->finished.push_back(complete);
    }
    std::shared_ptr<HttpResponse> httpResponseForMethod(const std::string& m, const std::string& uri) override {
        note();
        if (m == "POST") return std::make_shared<DataResponse>("got:" + std::exchange(body_, {}));
        {
            std::lock_guard l(observed_->mutex);
            if (!observed_->slowBytesAtGet) observed_->slowBytesAtGet = observed_->slowBytes;
        }
        // "/busy": the connection thread is taken by this request for a while.
        if (uri == "/busy") {
            observed_->busy = true;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (!observed_->release && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return std::make_shared<DataResponse>("done");
        }
        // "/typed": bytes in memory that say what they are.
        if (uri == "/typed") return std::make_shared<DataResponse>("0123456789abcdefghij", "text/plain; charset=utf-8");
        // "/shrink/<name>": the file <name>, cut to half its length once it is open.
        if (uri.starts_with("/shrink/")) {
            const std::string name = uri.substr(7);
            auto response = HttpConnection::httpResponseForMethod(m, name);
            const fs::path path = config().realDocumentRoot + name;
            fs::resize_file(path, fs::file_size(path) / 2);
            return response;
        }
        return HttpConnection::httpResponseForMethod(m, uri);
    }

private:
    void note() {
        std::lock_guard l(observed_->mutex);
        observed_->threads.insert(std::this_thread::get_id());
    }
    Observed* observed_;
    std::string body_;
};

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::path(std::getenv("PELLAMO_HOME")) / "root";
        fs::create_directories(root_ / "sub");
        write("hello.txt", "0123456789abcdefghij");
        write("sub/index.html", "<p>index</p>");
        server_.setInterface("127.0.0.1");
        server_.setDocumentRoot(root_.string());
        server_.setLineTimeout(std::chrono::milliseconds(400));
        server_.setConnectionFactory([this](std::shared_ptr<const ServerConfig> c) {
            return std::make_shared<EchoConnection>(std::move(c), &observed_);
        });
        ASSERT_FALSE(server_.start());
        port_ = server_.listeningPort();
        ASSERT_NE(port_, 0);
    }
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(root_ / name, std::ios::binary) << bytes;
    }
    // `size` bytes that differ from one offset to the next, written to `name`.
    std::string writePattern(const std::string& name, std::size_t size) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = char((i * 2654435761u) >> 11);
        write(name, bytes);
        return bytes;
    }
    // Waits until the server holds no connection.
    bool allConnectionsClosed() {
        for (int i = 0; i < 1000 && server_.connectionCount() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return server_.connectionCount() == 0;
    }
    // Waits until the server has finished a body (the server's thread records it).
    void waitForAFinishedBody() {
        for (int i = 0; i < 100; ++i) {
            {
                std::lock_guard l(observed_.mutex);
                if (!observed_.finished.empty()) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    fs::path root_;
    Observed observed_;
    HttpServer server_;
    std::uint16_t port_ = 0;
};

}  // namespace

TEST_F(HttpServerTest, StatusOfEachKindOfRequest) {
    struct Case {
        std::string request;
        int status;
        bool closes;
    };
    const Case cases[] = {
        {get("/hello.txt"), 200, false},
        {get("/missing.txt"), 404, false},
        {get("/sub/"), 200, false},  // the folder's index.html
        {get("/../etc/passwd"), 404, false},
        {"GET / HTTP/2.0\r\n\r\n", 505, true},
        {"GET / HTTP/1.10\r\n\r\n", 505, true},
        {"GET / HTTP/2\r\n\r\n", 505, true},
        {"GET / HTTP/10.0\r\n\r\n", 505, true},
        {"GET / HTTX/1.1\r\n\r\n", 400, true},
        {"GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 400, true},
        {"GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 404, false},  // a zero length is no body
        {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, true},
        {"POST /x HTTP/1.1\r\n\r\n", 400, true},  // body expected, no length
        {"POST /x HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400, true},
        {"POST /x HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", 400, true},
        {"POST /x HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc", 400, true},
        {"POST /x HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 400, true},
        // Only one "chunked" and nothing else is a framing this server reads.
        {"POST /x HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 400, true},
        {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", 400, true},
        {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, true},
        {"POST /x HTTP/1.1\r\nTransfer-Encoding: ,chunked\r\n\r\n0\r\n\r\n", 400, true},
        {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked;q=1\r\n\r\n0\r\n\r\n", 400, true},
        {"POST /x HTTP/1.1\r\nTransfer-Encoding: \tChunKed \r\n\r\n0\r\n\r\n", 200, false},
        {"PUT /x HTTP/1.1\r\n\r\n", 400, true},  // PUT expects a body: the body rule first
        {"PUT /x HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", 405, true},
        {"DELETE /x HTTP/1.1\r\n\r\n", 405, true},
        {"DELETE /x HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", 400, true},
        {"BREW /pot HTTP/1.1\r\n\r\n", 405, true},
        {"GET / HTTP/1.1\r\nBad Header\r\n\r\n", 400, true},
    };
    for (const auto& c : cases) {
        Connection conn(port_);
        ASSERT_TRUE(conn.send(c.request));
        auto reply = conn.read();
        ASSERT_TRUE(reply) << c.request;
        EXPECT_EQ(reply->status, c.status) << c.request;
        EXPECT_EQ(reply->header("Accept-Ranges"), "bytes") << c.request;
        ASSERT_TRUE(reply->header("Date")) << c.request;
        EXPECT_EQ(reply->header("Connection") == "close", c.closes) << c.request;
        if (c.status >= 400) {
            EXPECT_EQ(reply->header("Content-Length"), "0") << c.request;
            EXPECT_TRUE(reply->body.empty());
        }
        if (c.closes) {
            EXPECT_TRUE(conn.closedByPeer()) << c.request;
        }
    }
}

TEST_F(HttpServerTest, DateIsImfFixdate) {
    auto reply = fetch(port_, get("/hello.txt"));
    ASSERT_TRUE(reply);
    const std::string date = *reply->header("Date");
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    ASSERT_EQ(date.size(), 29u) << date;
    EXPECT_EQ(date.substr(3, 2), ", ");
    EXPECT_EQ(date.substr(25), " GMT");
    EXPECT_EQ(formatHttpDate(std::chrono::system_clock::from_time_t(784111777)), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST_F(HttpServerTest, RangesOnFiles) {
    struct Case {
        std::string range;
        int status;
        std::string body;
        std::optional<std::string> contentRange;
    };
    const Case cases[] = {
        {"bytes=0-9", 206, "0123456789", "bytes 0-9/20"},
        {"bytes=-5", 206, "fghij", "bytes 15-19/20"},
        {"bytes=18-", 206, "ij", "bytes 18-19/20"},
        {"bytes=20-25", 200, "0123456789abcdefghij", std::nullopt},    // beyond the content
        {"bytes=0-5,3-8", 200, "0123456789abcdefghij", std::nullopt},  // overlapping
        {"bytes=zz", 200, "0123456789abcdefghij", std::nullopt},
    };
    for (const auto& c : cases) {
        auto reply = fetch(port_, get("/hello.txt", "Range: " + c.range + "\r\n"));
        ASSERT_TRUE(reply) << c.range;
        EXPECT_EQ(reply->status, c.status) << c.range;
        EXPECT_EQ(reply->body, c.body) << c.range;
        EXPECT_EQ(reply->header("Content-Range"), c.contentRange) << c.range;
        EXPECT_FALSE(reply->header("Content-Type")) << c.range;
    }
}

TEST_F(HttpServerTest, SeveralRangesGiveMultipartByteranges) {
    auto reply = fetch(port_, get("/hello.txt", "Range: bytes=10-12,0-1\r\n"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 206);
    const std::string type = reply->header("Content-Type").value_or("");
    const std::string prefix = "multipart/byteranges; boundary=";
    ASSERT_EQ(type.substr(0, prefix.size()), prefix);
    const std::string b = type.substr(prefix.size());
    EXPECT_EQ(reply->body, "\r\n--" + b + "\r\nContent-Range: bytes 0-1/20\r\n\r\n01" + "\r\n--" + b +
                               "\r\nContent-Range: bytes 10-12/20\r\n\r\nabc" + "\r\n--" + b + "--\r\n");
    EXPECT_EQ(std::stoul(*reply->header("Content-Length")), reply->body.size());
}

// A reply with a type carries it whole, in one range, and in each part of several ranges; one
// without (a file) carries none.
TEST_F(HttpServerTest, ContentTypeOfAReplyThatHasOne) {
    const std::string type = "text/plain; charset=utf-8";
    for (const char* range : {"", "Range: bytes=0-9\r\n"}) {
        auto reply = fetch(port_, get("/typed", range));
        ASSERT_TRUE(reply) << range;
        EXPECT_EQ(reply->header("Content-Type"), type) << range;
        EXPECT_EQ(reply->body.substr(0, 10), "0123456789") << range;
    }
    auto parts = fetch(port_, get("/typed", "Range: bytes=0-1,10-12\r\n"));
    ASSERT_TRUE(parts);
    const std::string multipart = parts->header("Content-Type").value_or("");
    ASSERT_EQ(multipart.rfind("multipart/byteranges; boundary=", 0), 0u) << multipart;
    const std::string b = multipart.substr(multipart.find('=') + 1);
    EXPECT_EQ(parts->body, "\r\n--" + b + "\r\nContent-Type: " + type + "\r\nContent-Range: bytes 0-1/20\r\n\r\n01" +
                               "\r\n--" + b + "\r\nContent-Type: " + type +
                               "\r\nContent-Range: bytes 10-12/20\r\n\r\nabc" + "\r\n--" + b + "--\r\n");
    auto file = fetch(port_, get("/hello.txt"));
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->header("Content-Type"));
}

TEST_F(HttpServerTest, HeadSendsTheHeadersOnly) {
    Connection conn(port_);
    ASSERT_TRUE(conn.send("HEAD /hello.txt HTTP/1.1\r\nRange: bytes=0-3\r\n\r\n" + get("/hello.txt")));
    auto head = conn.read(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 206);
    EXPECT_EQ(head->header("Content-Length"), "4");
    // The next reply follows at once: the HEAD reply carried no body bytes.
    auto next = conn.read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "0123456789abcdefghij");
}

TEST_F(HttpServerTest, KeepAliveAndPipelining) {
    Connection conn(port_);
    ASSERT_TRUE(conn.send(get("/hello.txt") + get("/missing") + get("/sub/")));
    for (int expected : {200, 404, 200}) {
        auto reply = conn.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, expected);
    }
    // HTTP/1.0 without keep-alive closes after the reply; with it, stays open.
    Connection old(port_);
    ASSERT_TRUE(old.send("GET /hello.txt HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(old.read());
    EXPECT_TRUE(old.closedByPeer());
    Connection kept(port_);
    ASSERT_TRUE(kept.send("GET /hello.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    auto r = kept.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header("Connection"), "keep-alive");
    ASSERT_TRUE(kept.send("GET /hello.txt HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(kept.read());
}

// Files of every size class (read and sent with the head, or sent from the page
// cache), asked for one after another, all at once, and in requests that
// arrive in pieces, come whole and in order on one connection.
TEST_F(HttpServerTest, FileRepliesOnOneConnectionComeWholeAndInOrder) {
    struct File {
        std::string name;
        std::size_t size;
        std::string bytes;
    };
    std::vector<File> files = {{"empty.bin", 0, {}},
                               {"small.bin", 4096, {}},
                               {"edge.bin", 16384, {}},
                               {"edge1.bin", 16385, {}},
                               {"big.bin", 300000, {}}};
    for (File& f : files) f.bytes = writePattern(f.name, f.size);
    const std::string& small = files[1].bytes;

    Connection conn(port_);
    // One after another, each asked for once the previous reply is in: the
    // connection stays open after every file reply.
    for (const File& f : files) {
        ASSERT_TRUE(conn.send(get("/" + f.name)));
        auto reply = conn.read();
        ASSERT_TRUE(reply) << f.name;
        EXPECT_EQ(reply->status, 200) << f.name;
        EXPECT_EQ(reply->body, f.bytes) << f.name;
    }

    // All at once, with a HEAD, a missing file and ranges among them.
    std::string pipelined;
    for (const File& f : files) pipelined += get("/" + f.name);
    pipelined += "HEAD /big.bin HTTP/1.1\r\n\r\n" + get("/missing") + get("/small.bin", "Range: bytes=10-19\r\n") +
                 get("/small.bin", "Range: bytes=0-1,4090-\r\n") + get("/hello.txt");
    ASSERT_TRUE(conn.send(pipelined));
    for (const File& f : files) {
        auto reply = conn.read();
        ASSERT_TRUE(reply) << f.name;
        EXPECT_EQ(reply->body, f.bytes) << f.name;
    }
    auto head = conn.read(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->header("Content-Length"), "300000");
    auto missing = conn.read();
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    auto range = conn.read();
    ASSERT_TRUE(range);
    EXPECT_EQ(range->status, 206);
    EXPECT_EQ(range->body, small.substr(10, 10));
    auto ranges = conn.read();
    ASSERT_TRUE(ranges);
    EXPECT_EQ(ranges->status, 206);
    EXPECT_NE(ranges->body.find("\r\n\r\n" + small.substr(0, 2) + "\r\n--"), std::string::npos);
    EXPECT_NE(ranges->body.find("\r\n\r\n" + small.substr(4090) + "\r\n--"), std::string::npos);
    auto last = conn.read();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->body, "0123456789abcdefghij");

    // In pieces that the server reads one by one; the last piece carries the
    // start of the request after it.
    const std::vector<std::string> pieces = {
        "GE", "T /sm", "all.bin HTT", "P/1.1\r\nHost: x\r", "\n\r\nGET /hel", "lo.txt HTTP/1.1\r\n", "\r\n"};
    for (const std::string& piece : pieces) {
        ASSERT_TRUE(conn.send(piece));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto split = conn.read();
    ASSERT_TRUE(split);
    EXPECT_EQ(split->body, small);
    auto after = conn.read();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, "0123456789abcdefghij");
    EXPECT_EQ(conn.unread(), "");
}

// A client that goes away in the middle of its replies costs the server
// that connection only.
TEST_F(HttpServerTest, ClientThatClosesMidReplyLeavesTheServerServing) {
    writePattern("big.bin", 16u << 20);
    const std::string small = writePattern("small.bin", 4096);
    {
        // Closed after the first bytes of a large file.
        Connection conn(port_);
        ASSERT_TRUE(conn.send(get("/big.bin")));
        char first[1000];
        ASSERT_GT(::recv(conn.fd(), first, sizeof first, 0), 0);
    }
    {
        // Reset (no orderly close) with replies to many small requests still to come.
        Connection conn(port_);
        std::string many;
        for (int i = 0; i < 2000; ++i) many += get("/small.bin");
        ASSERT_TRUE(conn.send(many));
        ASSERT_TRUE(conn.read());
        const linger reset{1, 0};
        ::setsockopt(conn.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    EXPECT_TRUE(allConnectionsClosed());
    auto reply = fetch(port_, get("/small.bin"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, small);
}

// A file that is cut short after it was opened, and before its bytes are
// sent, ends the connection after the bytes it still has: never a body of
// the promised length padded with anything else.
TEST_F(HttpServerTest, FileCutShortUnderTheReplyEndsTheConnection) {
    for (const std::size_t size : {std::size_t(4096), std::size_t(300000)}) {
        SCOPED_TRACE(size);
        const std::string bytes = writePattern("cut.bin", size);
        Connection conn(port_);
        ASSERT_TRUE(conn.send(get("/shrink/cut.bin")));
        EXPECT_TRUE(conn.closedByPeer(std::chrono::seconds(10)));
        const std::string& got = conn.unread();
        const auto end = got.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        EXPECT_NE(got.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos);
        EXPECT_EQ(got.substr(end + 4), bytes.substr(0, size / 2));
    }
    auto reply = fetch(port_, get("/hello.txt"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "0123456789abcdefghij");
}

TEST_F(HttpServerTest, HeadLimitsCloseWithoutReply) {
    std::string tooMany = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 100; ++i) tooMany += "X: y\r\n";
    const std::string longLine = "GET /" + std::string(RequestHeadParser::kMaxLineLength, 'a') + " HTTP/1.1\r\n\r\n";
    for (const std::string& request : {tooMany + "\r\n", longLine}) {
        Connection conn(port_);
        conn.send(request);
        EXPECT_TRUE(conn.closedByPeer());
        EXPECT_EQ(conn.unread(), "");
    }

    // The line limit counts the CR LF: 8188 bytes and the ending fit, 8189 do not.
    const std::size_t max = RequestHeadParser::kMaxLineLength;
    auto requestLine = [](std::size_t size) { return "GET /" + std::string(size - 14, 'a') + " HTTP/1.1\r\n\r\n"; };
    auto fieldLine = [](std::size_t size) {
        return "GET /hello.txt HTTP/1.1\r\nX: " + std::string(size - 3, 'v') + "\r\n\r\n";
    };
    struct Case {
        std::string request;
        std::optional<int> status;  // nothing: closed without a reply
    };
    const Case cases[] = {
        {requestLine(max - 2), 404},
        {requestLine(max - 1), std::nullopt},
        {fieldLine(max - 2), 200},
        {fieldLine(max - 1), std::nullopt},
    };
    for (const auto& c : cases) {
        Connection conn(port_);
        conn.send(c.request);
        if (c.status) {
            auto reply = conn.read();
            ASSERT_TRUE(reply) << c.request.size();
            EXPECT_EQ(reply->status, *c.status) << c.request.size();
        } else {
            EXPECT_TRUE(conn.closedByPeer()) << c.request.size();
            EXPECT_EQ(conn.unread(), "") << c.request.size();
        }
    }
}

TEST_F(HttpServerTest, EachLineHasItsOwnTimeLimit) {
    // Lines arriving faster than the limit keep the connection open even when the
    // whole head takes longer than one limit; a stalled line closes it.
    Connection conn(port_);
    ASSERT_TRUE(conn.send("GET /hello.txt HTTP/1.1\r\n"));
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ASSERT_TRUE(conn.send("X: " + std::to_string(i) + "\r\n"));
    }
    ASSERT_TRUE(conn.send("\r\n"));
    auto reply = conn.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);

    ASSERT_TRUE(conn.send("GET /hello.txt HTTP/1.1\r\nHost: par"));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(conn.closedByPeer(std::chrono::seconds(5)));
    EXPECT_EQ(conn.unread(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));

    // The limit counts from the start of the line, not from its latest byte: a
    // line whose bytes each come well within the limit, but which takes three
    // limits in all, is closed before its end arrives.
    Connection trickle(port_);
    ASSERT_TRUE(trickle.send("GET /hello.txt HTTP/1.1\r\n"));
    for (char c : std::string("X-Slow: abcdefghijk")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!trickle.send(std::string(1, c))) break;  // already closed
    }
    trickle.send("\r\n\r\n");
    EXPECT_TRUE(trickle.closedByPeer(std::chrono::seconds(5)));
    EXPECT_EQ(trickle.unread(), "");
}

TEST_F(HttpServerTest, BodiesArriveInBoundedPiecesOnOneThread) {
    const std::string big(200000, 'q');
    std::string chunked;
    for (std::size_t i = 0; i < big.size(); i += 70000) {
        std::string part = big.substr(i, 70000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", part.size());
        chunked += std::string(size) + "\r\n" + part + "\r\n";
    }
    chunked += "0\r\n\r\n";
    Connection conn(port_);
    ASSERT_TRUE(conn.send("POST /a HTTP/1.1\r\nContent-Length: " + std::to_string(big.size()) +
                          "\r\nExpect: 100-continue\r\n\r\n"));
    ASSERT_TRUE(conn.send(big));
    auto r1 = conn.read();
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->body, "got:" + big);
    ASSERT_TRUE(conn.send("POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked));
    auto r2 = conn.read();
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->body, "got:" + big);

    std::lock_guard l(observed_.mutex);
    EXPECT_LE(observed_.largestPiece, 32768u);
    EXPECT_EQ(observed_.threads.size(), 1u);
    EXPECT_EQ(observed_.threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(HttpServerTest, BodyPiecesAreNoLargerThanTheConnectionAsks) {
    std::string body(100000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = char(i * 13);
    auto reply = fetch(
        port_, "POST /small-pieces HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "got:" + body);
    std::lock_guard l(observed_.mutex);
    EXPECT_LE(observed_.largestPiece, 1000u);
}

TEST_F(HttpServerTest, BodyThatKeepsArrivingLeavesOtherConnectionsTheirTurn) {
    // The client has the whole body written ahead of the server, so there is
    // always data waiting; a GET on a second connection must still be answered
    // while that body is being read, not after it. The same with the body in
    // chunks, which is read like a request head.
    const std::size_t total = 8u << 20;
    std::string chunked;
    for (std::size_t sent = 0; sent < total; sent += 65536) chunked += "10000\r\n" + std::string(65536, 'u') + "\r\n";
    chunked += "0\r\n\r\n";
    struct Case {
        std::string head, body;
    };
    const Case cases[] = {
        {"POST /slow HTTP/1.1\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n", std::string(total, 'u')},
        {"POST /slow HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", chunked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        {
            std::lock_guard l(observed_.mutex);
            observed_.slowBytes = 0;
            observed_.slowBytesAtGet.reset();
        }
        Connection upload(port_);
        ASSERT_TRUE(upload.send(c.head));
        std::thread sender([&] { upload.send(c.body); });
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard l(observed_.mutex);
                if (observed_.slowBytes > 0) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        auto reply = fetch(port_, get("/hello.txt"));
        sender.join();
        auto uploaded = upload.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        ASSERT_TRUE(uploaded);
        EXPECT_EQ(uploaded->status, 200);
        std::lock_guard l(observed_.mutex);
        EXPECT_EQ(observed_.slowBytes, total);
        ASSERT_TRUE(observed_.slowBytesAtGet);
        EXPECT_GT(*observed_.slowBytesAtGet, 0u);
        EXPECT_LT(*observed_.slowBytesAtGet, total);
    }
}

TEST_F(HttpServerTest, BodyThatStallsIsClosedAfterTheIdleTimeout) {
    server_.stop();
    server_.setIdleTimeout(std::chrono::milliseconds(300));
    ASSERT_FALSE(server_.start());
    Connection conn(server_.listeningPort());
    ASSERT_TRUE(conn.send("POST /a HTTP/1.1\r\nContent-Length: 100000\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(conn.send(std::string(40000, 'b')));  // then nothing more
    EXPECT_TRUE(conn.closedByPeer(std::chrono::seconds(5)));
    waitForAFinishedBody();
    std::lock_guard l(observed_.mutex);
    EXPECT_EQ(observed_.finished, std::vector<bool>{false});
}

TEST_F(HttpServerTest, BodyCutShortIsReportedAndServerGoesOn) {
    {
        Connection conn(port_);
        ASSERT_TRUE(conn.send("POST /a HTTP/1.1\r\nContent-Length: 1000\r\n\r\nonly this"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    waitForAFinishedBody();
    {
        std::lock_guard l(observed_.mutex);
        ASSERT_EQ(observed_.finished, std::vector<bool>{false});
    }
    auto reply = fetch(port_, get("/hello.txt"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
}

TEST_F(HttpServerTest, StopClosesEverythingAndRestartBindsAnotherPort) {
    Connection idle(port_);
    ASSERT_TRUE(idle.send("GET /hello.txt HTTP/1.1\r\n"));  // half a head
    for (int i = 0; i < 100 && server_.connectionCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(server_.isRunning());
    server_.stop();
    EXPECT_FALSE(server_.isRunning());
    EXPECT_EQ(server_.listeningPort(), 0);
    EXPECT_TRUE(allConnectionsClosed());
    EXPECT_TRUE(idle.closedByPeer());
    EXPECT_FALSE(Connection(port_).ok());

    ASSERT_FALSE(server_.start());
    const auto again = server_.listeningPort();
    EXPECT_NE(again, 0);
    EXPECT_NE(again, port_);
    EXPECT_TRUE(fetch(again, get("/hello.txt")));
    EXPECT_FALSE(server_.start());  // a second start while running changes nothing
    EXPECT_EQ(server_.listeningPort(), again);
}

// A stop is quick whatever the connections are doing: a client in the middle of a large
// download sees its connection end at once, even while the connection thread is held by another
// request; new connections are refused, and a start right after serves again.
TEST_F(HttpServerTest, StopEndsADownloadInProgressAtOnce) {
    constexpr std::size_t kSize = 64u << 20;
    writePattern("big.bin", kSize);
    Connection download(port_);
    ASSERT_TRUE(download.send(get("/big.bin")));
    char first[4096];
    ASSERT_GT(::recv(download.fd(), first, sizeof first, 0), 0);  // the reply has begun; then it waits for the client
    Connection busy(port_);
    ASSERT_TRUE(busy.send(get("/busy")));
    for (int i = 0; i < 500 && !observed_.busy; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(observed_.busy);

    const auto before = std::chrono::steady_clock::now();
    server_.stop();
    const auto stall = std::chrono::steady_clock::now() - before;
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_FALSE(Connection(port_).ok());
    // The download ends short of the file, without waiting for the busy request.
    EXPECT_TRUE(download.closedByPeer(std::chrono::seconds(2)));
    const auto ended = std::chrono::steady_clock::now() - stopped;
    EXPECT_LT(download.unread().size() + sizeof first, kSize);
    observed_.release = true;
    std::printf("stop: %.2f ms; download ended %.2f ms after it\n",
                std::chrono::duration<double, std::milli>(stall).count(),
                std::chrono::duration<double, std::milli>(ended).count());
    EXPECT_LT(stall, std::chrono::milliseconds(100));
    EXPECT_LT(ended, std::chrono::milliseconds(1000));

    ASSERT_FALSE(server_.start());
    const auto again = server_.listeningPort();
    ASSERT_NE(again, 0);
    auto reply = fetch(again, get("/hello.txt"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "0123456789abcdefghij");
    EXPECT_TRUE(busy.closedByPeer());
}

TEST_F(HttpServerTest, StartFailureIsReturned) {
    HttpServer other;
    other.setInterface("127.0.0.1");
    other.setPort(port_);  // taken by the running server
    other.setDocumentRoot(root_.string());
    EXPECT_EQ(other.start(), std::error_code(EADDRINUSE, std::system_category()));
    EXPECT_EQ(other.listeningPort(), 0);
    EXPECT_FALSE(other.isRunning());
}

TEST(RequestPathMapping, ConfinedToTheRootThroughEveryEncoding) {
    const fs::path home = fs::path(std::getenv("PELLAMO_HOME"));
    const fs::path root = home / "docs";
    fs::create_directories(root / "My Folder");
    fs::create_directories(home / "outside");
    std::ofstream(root / "a b.txt") << "x";
    std::ofstream(home / "secret.txt") << "s";
    fs::create_symlink(home / "outside", root / "escape");
    fs::create_symlink(home / "secret.txt", root / "secret-link");
    fs::create_symlink(root / "My Folder", root / "inner-link");
    // Mapped the same with an open root to resolve beneath, as a running
    // server has, and without one.
    for (const bool withRoot : {true, false}) {
        SCOPED_TRACE(withRoot ? "beneath the open root" : "by resolving links");
        auto config = std::make_shared<ServerConfig>();
        config->documentRoot = root.string();
        config->realDocumentRoot = fs::canonical(root).string();
        if (withRoot) config->root = RootDescriptor::open(config->realDocumentRoot);
        HttpConnection c(config);
        const std::string r = config->realDocumentRoot;
        fs::remove(root / "index.html");
        fs::remove(root / "My Folder" / "index.htm");

        struct Case {
            const char* target;
            std::optional<std::string> folder;
        };
        const Case cases[] = {
            {"/", r},
            {"/My%20Folder/", r + "/My Folder"},
            {"/My%20Folder/?q=1#frag", r + "/My Folder"},
            {"http://host:8080/a%20b.txt", r + "/a b.txt"},
            {"/x/../a%20b.txt", r + "/a b.txt"},
            {"/./My%20Folder/./", r + "/My Folder"},
            {"/inner-link", r + "/My Folder"},    // a link that stays inside is followed
            {"/new/folder/", r + "/new/folder"},  // missing folders map too
            {"/..", std::nullopt},
            {"/../", std::nullopt},
            {"/x/../../", std::nullopt},
            {"/%2e%2e/", std::nullopt},
            {"/%2E%2E%2fsecret.txt", std::nullopt},
            {"/My%20Folder/..%2f..%2fsecret.txt", std::nullopt},
            {"/escape/", std::nullopt},  // links that lead out are refused
            {"/escape/new", std::nullopt},
            {"/secret-link", std::nullopt},
            {"/a%00b", std::nullopt},  // a NUL byte
            {"/a%zz", std::nullopt},   // malformed escapes
            {"/a%2", std::nullopt},
            {"/..%5c..%5csecret.txt", r + "/..\\..\\secret.txt"},  // a backslash is an ordinary character
            {"/%252e%252e/", r + "/%2e%2e"},                       // decoded once only
            {"/%c0%ae%c0%ae/", r + "/\xc0\xae\xc0\xae"},           // overlong UTF-8 is no dot
        };
        for (const auto& k : cases) EXPECT_EQ(c.filePathForURI(k.target, true), k.folder) << k.target;

        // File lookup: a folder gives its index file (not a link leading out), or nothing.
        std::ofstream(root / "My Folder" / "index.htm") << "i";
        EXPECT_EQ(c.filePathForURI("/My%20Folder/", false), r + "/My Folder/index.htm");
        EXPECT_EQ(c.filePathForURI("/a%20b.txt", false), r + "/a b.txt");
        EXPECT_EQ(c.filePathForURI("/", false), std::nullopt);
        fs::create_symlink(home / "secret.txt", root / "index.html");
        EXPECT_EQ(c.filePathForURI("/", false), std::nullopt);
    }
}

// The file a request path was mapped to is the file that is read, even when
// the path is made to lead out of the root in between.
TEST(RequestPathMapping, TheFileCheckedIsTheFileSent) {
    const fs::path home = fs::path(std::getenv("PELLAMO_HOME"));
    const fs::path root = home / "swapped";
    fs::create_directories(root);
    std::ofstream(root / "shared.txt") << "inside";
    std::ofstream(home / "private.txt") << "private";
    auto config = std::make_shared<ServerConfig>();
    config->documentRoot = root.string();
    config->realDocumentRoot = fs::canonical(root).string();
    config->root = RootDescriptor::open(config->realDocumentRoot);
    HttpConnection c(config);
    const auto path = c.filePathForURI("/shared.txt", false);
    ASSERT_EQ(path, config->realDocumentRoot + "/shared.txt");
    fs::rename(root / "shared.txt", root / "moved.txt");
    fs::create_symlink(home / "private.txt", root / "shared.txt");
    auto response = FileResponse::open(*path);
    ASSERT_TRUE(response);
    std::vector<BodySegment> body;
    response->appendSegments(0, response->contentLength(), body);
    ASSERT_EQ(body.size(), 1u);
    std::string read(body[0].length, '\0');
    ASSERT_EQ(::pread(body[0].fd, read.data(), read.size(), 0), ssize_t(read.size()));
    EXPECT_EQ(read, "inside");
    // Mapped again, the path as it now stands leads out and maps to nothing.
    EXPECT_EQ(c.filePathForURI("/shared.txt", false), std::nullopt);
}

TEST(HttpServerAdvertisement, NoDaemonIsLoggedOnceAndTheServerServes) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/pellamo-no-bus", 1);
    const fs::path root = fs::path(std::getenv("PELLAMO_HOME"));
    std::vector<std::string> logged;
    std::mutex m;
    HttpServer server;
    server.setType("_http._tcp.");
    server.setInterface("127.0.0.1");
    server.setDocumentRoot(root.string());
    server.setErrorLog([&](std::string_view text) {
        std::lock_guard l(m);
        logged.emplace_back(text);
    });
    ASSERT_FALSE(server.start());
    ASSERT_NE(server.listeningPort(), 0);
    std::ofstream(root / "f.txt") << "served";
    auto reply = fetch(server.listeningPort(), get("/f.txt"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "served");
    std::lock_guard l(m);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("DNS-SD"), std::string::npos) << logged[0];
}
