// The hand-written pieces of request parsing: the head, byte ranges, chunked bodies.
#include <gtest/gtest.h>

#include "platform/httpd/byte_ranges.h"
#include "platform/httpd/chunked_decoder.h"
#include "platform/httpd/http_request.h"

using namespace platform::httpd;
using Status = RequestHeadParser::Status;

TEST(RequestHead, StatusOfEachKindOfHead) {
    struct Case {
        std::string head;
        Status status;
    };
    // The line is longer than the limit and also has no colon; expecting tooLarge shows the size
    // check wins over the malformed field.
    const std::string longLine(RequestHeadParser::kMaxLineLength + 1, 'a');
    std::string hundredLines = "GET / HTTP/1.1\r\n";
    // The request line plus 98 fields makes 99 lines, so the blank line is the 100th.
    for (int i = 0; i < 98; ++i) hundredLines += "X-" + std::to_string(i) + ": v\r\n";
    // A line of `size` bytes before its ending; the limit counts the ending too.
    auto requestLine = [](std::size_t size) { return "GET /" + std::string(size - 14, 'a') + " HTTP/1.1"; };
    // "X: " is 3 bytes, so the field line is exactly `size` bytes.
    auto fieldLine = [](std::size_t size) { return "X: " + std::string(size - 3, 'v'); };
    const std::size_t max = RequestHeadParser::kMaxLineLength;
    // The limit counts the ending: max−2 bytes plus CR LF is exactly max and passes, and max−1
    // plus CR LF fails. With a bare LF the line may be one byte longer: max−1 passes and max
    // fails.
    const Case cases[] = {
        {requestLine(max - 2) + "\r\n\r\n", Status::complete},
        {requestLine(max - 1) + "\r\n\r\n", Status::tooLarge},
        {requestLine(max - 1) + "\n\n", Status::complete},
        {requestLine(max) + "\n\n", Status::tooLarge},
        {"GET / HTTP/1.1\r\n" + fieldLine(max - 2) + "\r\n\r\n", Status::complete},
        {"GET / HTTP/1.1\r\n" + fieldLine(max - 1) + "\r\n\r\n", Status::tooLarge},
        {"GET / HTTP/1.1\r\n" + fieldLine(max - 1), Status::needMore},  // its LF may still come
        {"GET / HTTP/1.1\r\n" + fieldLine(max), Status::tooLarge},      // no room left for one
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", Status::complete},
        {"GET / HTTP/1.0\r\n\r\n", Status::complete},
        {"\r\nGET / HTTP/1.1\r\n\r\n", Status::complete},   // a stray empty line first
        {"GET / HTTP/1.1\nHost: a\n\n", Status::complete},  // bare LF endings
        {"GET / HTTP/2.0\r\n\r\n", Status::versionNotSupported},
        {"GET / HTTP/1.2\r\n\r\n", Status::versionNotSupported},
        {"GET / HTTP/0.9\r\n\r\n", Status::versionNotSupported},
        {"GET / HTTX/1.1\r\n\r\n", Status::badRequest},
        // Past "HTTP/", anything but 1.0 and 1.1 is a version this server does not speak.
        {"GET / HTTP/1.10\r\n\r\n", Status::versionNotSupported},
        {"GET / HTTP/10.0\r\n\r\n", Status::versionNotSupported},
        {"GET / HTTP/2\r\n\r\n", Status::versionNotSupported},
        {"GET / HTTP/\r\n\r\n", Status::versionNotSupported},
        {"GET / HTTP/1.1 extra\r\n\r\n", Status::versionNotSupported},
        {"GET / http/1.1\r\n\r\n", Status::badRequest},
        {"GET / HTTP\r\n\r\n", Status::badRequest},
        {"GET /\r\n\r\n", Status::badRequest},
        {"GET  / HTTP/1.1\r\n\r\n", Status::badRequest},  // empty target between two blanks
        {"G(T / HTTP/1.1\r\n\r\n", Status::badRequest},
        {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", Status::badRequest},
        {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", Status::badRequest},
        {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", Status::badRequest},
        {"GET / HTTP/1.1\r\nX: a\x01"
         "b\r\n\r\n",
         Status::badRequest},
        {"GET / HTTP/1.1\r\n" + longLine + "\r\n", Status::tooLarge},
        {hundredLines + "\r\n", Status::complete},               // exactly 100 lines with the blank one
        {hundredLines + "X-last: v\r\n\r\n", Status::tooLarge},  // 101
    };
    // Each case gets a fresh parser, since a parser keeps state from earlier input.
    for (const auto& c : cases) {
        RequestHeadParser parser;
        EXPECT_EQ(parseRequestHead(c.head, parser), c.status) << c.head.substr(0, 60);
    }
}

TEST(RequestHead, FieldsAndKeepAlive) {
    RequestHeadParser parser;
    // The target stays percent-encoded, the value loses the blanks around it, and the two
    // spellings of X are combined in arrival order. The close token in a Connection list turns
    // keep-alive off, even for HTTP/1.1.
    ASSERT_EQ(parseRequestHead("POST /a%20b?x=1 HTTP/1.1\r\ncontent-type:  text/plain \r\n"
                               "Connection: Upgrade, close\r\nX: 1\r\nx: 2\r\n\r\n",
                               parser),
              Status::complete);
    const HttpRequest& r = parser.request();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/a%20b?x=1");
    EXPECT_EQ(r.fields.value("Content-Type"), "text/plain");
    EXPECT_EQ(r.fields.combinedValue("X"), "1, 2");
    EXPECT_FALSE(r.keepAlive());

    struct Case {
        std::string head;
        bool keepAlive;
    };
    // HTTP/1.1 keeps the connection by default. HTTP/1.0 keeps it only when Connection carries
    // Keep-Alive.
    for (const Case& c : {Case{"GET / HTTP/1.1\r\n\r\n", true}, Case{"GET / HTTP/1.0\r\n\r\n", false},
                          Case{"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true}}) {
        RequestHeadParser p;
        ASSERT_EQ(parseRequestHead(c.head, p), Status::complete);
        EXPECT_EQ(p.request().keepAlive(), c.keepAlive) << c.head;
    }
}

TEST(RequestHead, ContentLengthIsDigitsOnly) {
    EXPECT_EQ(parseContentLength("0"), 0u);
    EXPECT_EQ(parseContentLength("1234"), 1234u);
    // The last value, 10^20−1, exceeds the 64-bit maximum of about 1.8·10^19, so overflow is
    // rejected rather than wrapped.
    for (const char* bad : {"", "-1", "+1", "1 2", "0x10", "12a", "99999999999999999999"})
        EXPECT_FALSE(parseContentLength(bad)) << bad;
}

TEST(ByteRanges, Rfc7233Forms) {
    using R = std::vector<ByteRange>;
    struct Case {
        const char* header;
        std::uint64_t length;
        std::optional<R> expected;
    };
    // Results hold inclusive ends. For example, "bytes=-10" on 100 bytes starts at 100−10 = 90 and
    // ends at 99. Empty list elements are skipped, while a range starting at or past the length,
    // an empty list, or content of length 0 gives nullopt.
    const Case cases[] = {
        {"bytes=0-9", 100, R{{0, 9}}},
        {"bytes=90-", 100, R{{90, 99}}},
        {"bytes=-10", 100, R{{90, 99}}},
        {"bytes=-500", 100, R{{0, 99}}},                 // a suffix longer than the content: all of it
        {"bytes=95-200", 100, R{{95, 99}}},              // the end clipped to the content
        {"bytes=50-59, 0-9", 100, R{{0, 9}, {50, 59}}},  // ascending order
        {"bytes=0-9,10-19", 100, R{{0, 9}, {10, 19}}},   // adjacent is not overlapping
        {"Bytes = 0-0", 100, R{{0, 0}}},
        {"bytes=0-9,,", 100, R{{0, 9}}},
        {"bytes=100-", 100, std::nullopt},  // beyond the content
        {"bytes=-0", 100, std::nullopt},
        {"bytes=0-9,5-14", 100, std::nullopt},  // overlap
        {"bytes=9-0", 100, std::nullopt},
        {"bytes=a-b", 100, std::nullopt},
        {"bytes=0-9;x", 100, std::nullopt},
        {"items=0-9", 100, std::nullopt},
        {"bytes=", 100, std::nullopt},
        {"bytes=0-", 0, std::nullopt},
        {"bytes=-5", 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseByteRanges(c.header, c.length), c.expected) << c.header;
}

TEST(ChunkedBody, DecodesAcrossEverySplitPoint) {
    const std::string body = "5;ext=1\r\nhello\r\nA\r\n0123456789\r\n0\r\nTrailer: x\r\n\r\nNEXT";
    // Every split from 0 to the full length, including the empty first and the empty second half.
    // decode consumes from the string_view it is given and leaves the rest there.
    for (std::size_t split = 0; split <= body.size(); ++split) {
        ChunkedDecoder d;
        std::string out;
        std::string_view a = std::string_view(body).substr(0, split), b = std::string_view(body).substr(split);
        d.decode(a, out, 1 << 20);
        // After the first call, either all of `a` was consumed or the body already ended inside
        // `a`, which happens when the split falls within the trailing "NEXT".
        ASSERT_TRUE(a.empty() || d.done()) << split;
        d.decode(b, out, 1 << 20);
        ASSERT_TRUE(d.done()) << split;
        // The extension ";ext=1" and the trailer field are dropped, and "A" is read as hex 10.
        EXPECT_EQ(out, "hello0123456789") << split;
        EXPECT_EQ(std::string(a) + std::string(b), "NEXT") << split;  // the bytes after the body are left alone
    }
}

TEST(ChunkedBody, MalformedBodiesFail) {
    // The cases are a size that is not hex, data without a CR LF after it, an empty size line, and
    // 17 hex digits, which overflow 64 bits.
    for (const char* bad : {"g\r\n", "5\r\nhelloX\r\n", "\r\n", "fffffffffffffffff\r\n"}) {
        ChunkedDecoder d;
        std::string out;
        std::string_view in = bad;
        d.decode(in, out, 1 << 20);
        EXPECT_TRUE(d.failed()) << bad;
    }
}

TEST(ChunkedBody, OutputIsBoundedPerCall) {
    // One chunk of 0x10000 = 65536 bytes with a cap of 32768 per call needs at least two calls to
    // decode.
    const std::string body = "10000\r\n" + std::string(0x10000, 'x') + "\r\n0\r\n\r\n";
    ChunkedDecoder d;
    std::string_view in = body;
    std::size_t total = 0;
    while (!d.done()) {
        std::string out;
        d.decode(in, out, 32768);
        ASSERT_LE(out.size(), 32768u);
        total += out.size();
        ASSERT_FALSE(d.failed());
    }
    EXPECT_EQ(total, 0x10000u);
}
