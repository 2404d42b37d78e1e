// The streaming multipart parser: framing, headers, and that the events do not
// depend on how the body is cut into pieces.
#include <gtest/gtest.h>

#include "platform/httpd/multipart_parser.h"

using namespace platform::httpd;

namespace {

// Records the events as text: "start(name)", content joined per part, "end", ...
struct Recorder : MultipartParserDelegate {
    // Each start pushes its label and then an empty string that processContent appends to, so
    // every part leaves three entries (label, all of its content, "end") however the body was cut.
    std::vector<std::string> events;
    std::string preamble, epilogue;
    // Tracks whether a part is open, so the EXPECTs catch a second start without an end, content
    // outside a part, or an end without a start.
    bool inPart = false;
    void processStartOfPart(const MultipartMessageHeader& h) override {
        EXPECT_FALSE(inPart);
        inPart = true;
        auto* cd = h.field("content-disposition");
        // The label holds the name and filename parameters of Content-Disposition, with "?" for a
        // missing name and "-" for a missing filename; a part without that field gives "start()".
        events.push_back("start(" +
                         (cd ? cd->param("name").value_or("?") + "," + cd->param("filename").value_or("-") : "") + ")");
        events.push_back("");
    }
    void processContent(std::string_view data, const MultipartMessageHeader&) override {
        EXPECT_TRUE(inPart);
        // The parser may not pass empty slices; an empty part shows up as "" only because of the
        // placeholder pushed at its start.
        EXPECT_FALSE(data.empty());
        events.back() += data;
    }
    void processEndOfPart(const MultipartMessageHeader&) override {
        EXPECT_TRUE(inPart);
        inPart = false;
        events.push_back("end");
    }
    void processPreambleData(std::string_view d) override { preamble += d; }
    void processEpilogueData(std::string_view d) override { epilogue += d; }
};

// Feeds the body in slices of `piece` bytes, the last one shorter when the size does not divide
// evenly. For example, 10 bytes in pieces of 4 go in as 4, 4 and 2. finish() runs only when
// `finish` is true.
Recorder parse(std::string_view body, std::size_t piece, const std::string& boundary = "XyZ", bool finish = true) {
    Recorder r;
    MultipartParser p(boundary);
    p.setDelegate(&r);
    for (std::size_t i = 0; i < body.size(); i += piece) p.appendData(body.substr(i, piece));
    if (finish) p.finish();
    return r;
}

// The first part's content holds two near misses: "-XyZ" after a CR LF with a single dash, and
// "--Xy" cut short just before the real delimiter. The parser must hold such bytes across pieces
// and release them as content once they turn out not to be a delimiter. The CR LF before "--XyZ"
// belongs to the delimiter, so the content ends at "--Xy".
const std::string kTwoParts =
    "preamble text\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "line one\r\n-XyZ near\r\n--Xy\r\n--XyZ\r\n"
    "Content-Disposition: form-data; name=\"button\"\r\n"
    "\r\n"
    "Submit\r\n"
    "--XyZ--\r\n"
    "epilogue";

}  // namespace

// The piece sizes go from single bytes, which split every delimiter, up to the whole body in one
// call.
TEST(MultipartParser, SameEventsForEveryPieceSize) {
    const std::vector<std::string> expected = {
        "start(file,a.txt)", "line one\r\n-XyZ near\r\n--Xy", "end", "start(button,-)", "Submit", "end"};
    for (std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(5), std::size_t(8),
                              std::size_t(13), std::size_t(64), kTwoParts.size()}) {
        Recorder r = parse(kTwoParts, piece);
        EXPECT_EQ(r.events, expected) << "piece " << piece;
        // The CR LF before the first boundary belongs to the delimiter, so it is not part of the
        // preamble.
        EXPECT_EQ(r.preamble, "preamble text") << "piece " << piece;
        // The close delimiter ends at its trailing dashes, so the epilogue begins with the CR LF
        // that follows them.
        EXPECT_EQ(r.epilogue, "\r\nepilogue") << "piece " << piece;
    }
}

TEST(MultipartParser, FramingVariants) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> events;
    };
    // Every case uses the boundary "b". A cut-off body still yields "end" once finish() has run.
    // "--bx" closes the part and ends all events. Anything but blanks after a boundary produces no
    // events at all, not even a start.
    const Case cases[] = {
        {"body starts with the boundary, no preamble",
         "--b\r\nContent-Disposition: form-data; name=x\r\n\r\nv\r\n--b--",
         {"start(x,-)", "v", "end"}},
        {"part without header fields", "--b\r\n\r\nraw\r\n--b--", {"start()", "raw", "end"}},
        {"empty content", "--b\r\nContent-Disposition: form-data; name=e\r\n\r\n\r\n--b--", {"start(e,-)", "", "end"}},
        {"bare LF after the boundary",
         "--b\nContent-Disposition: form-data; name=x\r\n\r\nv\r\n--b--",
         {"start(x,-)", "v", "end"}},
        {"boundary inside content without CR LF", "--b\r\n\r\nx--b y\r\n--b--", {"start()", "x--b y", "end"}},
        {"truncated in the content", "--b\r\n\r\npartial da", {"start()", "partial da", "end"}},
        {"transport padding after a boundary", "--b \t\r\n\r\nv\r\n--b--", {"start()", "v", "end"}},
        {"text glued to a delimiter ends the body", "--b\r\n\r\nv\r\n--bx\r\n\r\nw", {"start()", "v", "end"}},
        {"garbage after the boundary", "--b junk\r\n\r\nv\r\n--b--", {}},
        {"no boundary at all", "just text", {}},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {std::size_t(1), std::size_t(4), c.body.size()}) {
            Recorder r = parse(c.body, piece, "b");
            EXPECT_EQ(r.events, c.events) << c.name << ", piece " << piece;
            // inPart must be false after each case, so every start got a matching end, including
            // in the truncated body.
            EXPECT_FALSE(r.inPart) << c.name;
        }
    }
}

// Parses a header block on its own, without a parser. It checks that the field value excludes its
// parameters and how the filename parameter is decoded.
TEST(MultipartParser, DispositionParameters) {
    struct Case {
        std::string header;
        std::optional<std::string> filename;
    };
    // An invalid UTF-8 filename gives nullopt, the same as a missing parameter. An empty quoted
    // filename gives "". Parameter names match without regard to case, and an unclosed quote runs
    // to the end of the value.
    const Case cases[] = {
        {"form-data; name=\"f\"; filename=\"plain.txt\"", "plain.txt"},
        {"form-data; name=\"f\"; filename=\"semi;colon.txt\"", "semi;colon.txt"},
        // Backslashes are removed; the one before a quote keeps the quote in the value.
        {"form-data; name=\"f\"; filename=\"q\\\"uote\\\\d.txt\"", "q\"uoted.txt"},
        {"form-data; name=\"f\"; filename=\"q\\\\w.txt\"", "qw.txt"},
        {"form-data; name=\"f\"; filename=\"a\\b\\\\\"", "ab"},  // an escaped backslash before the closing quote
        {"form-data; name=\"f\"; filename=\"trail\\", "trail"},  // unclosed, ends in a backslash
        {"form-data; name=\"f\"; filename=q\\\\w.txt", "qw.txt"},
        {"form-data; name=\"f\"; filename=unquoted.txt", "unquoted.txt"},
        {"form-data; name=\"f\"; FILENAME=\"upper.txt\"", "upper.txt"},
        {"form-data; name=\"f\"; filename=\"\xd9\x81\xd9\x8a\xd9\x84\xd9\x85.mp4\"",
         "\xd9\x81\xd9\x8a\xd9\x84\xd9\x85.mp4"},
        {"form-data; name=\"f\"; filename=\"bad\xc0\xae.txt\"", std::nullopt},  // overlong UTF-8
        {"form-data; name=\"f\"; filename=\"\"", ""},
        {"form-data; name=\"f\"", std::nullopt},
    };
    for (const auto& c : cases) {
        // The block has no final CR LF, and a second field follows, so the disposition value must
        // stop at its own line ending.
        auto header = MultipartMessageHeader::parse("Content-Disposition: " + c.header + "\r\nX-Other: 1");
        const MultipartHeaderField* cd = header.field("Content-Disposition");
        ASSERT_NE(cd, nullptr);
        EXPECT_EQ(cd->value, "form-data");
        EXPECT_EQ(cd->param("filename"), c.filename) << c.header;
        // The lookup in a different case than the text ("x-other") must still find the field.
        ASSERT_NE(header.field("x-other"), nullptr);
    }
}

TEST(MultipartParser, ContentIsPassedOnNotHeld) {
    // A large part fed in 32 KiB pieces: each piece's content comes out at once,
    // short of the few bytes that might begin a delimiter.
    struct Counter : MultipartParserDelegate {
        std::size_t total = 0;
        void processStartOfPart(const MultipartMessageHeader&) override {}
        void processContent(std::string_view d, const MultipartMessageHeader&) override { total += d.size(); }
        void processEndOfPart(const MultipartMessageHeader&) override {}
    } counter;
    MultipartParser p("boundary-0123456789");
    p.setDelegate(&counter);
    p.appendData("--boundary-0123456789\r\n\r\n");
    const std::string piece(32768, 'z');
    for (int i = 1; i <= 64; ++i) {
        p.appendData(piece);
        // Content may lag by up to 32 bytes. A held-back prefix of "\r\n--" plus the 19-byte
        // boundary is at most 23 bytes, so after i pieces at least i·32768−32 bytes must have been
        // passed on.
        EXPECT_GE(counter.total + 32, std::size_t(i) * piece.size());
    }
    p.appendData("\r\n--boundary-0123456789--\r\n");
    // Once the close delimiter arrives, all 64·32768 = 2,097,152 bytes have been delivered without
    // any call to finish().
    EXPECT_EQ(counter.total, 64u * 32768u);
}

TEST(MultipartParser, OversizedPartHeaderFails) {
    Recorder r;
    MultipartParser p("b");
    p.setDelegate(&r);
    // Only three bytes of the header block have arrived, well under the limit, so the call
    // succeeds.
    EXPECT_TRUE(p.appendData("--b\r\nX: "));
    const std::string filler(MultipartParser::kMaxHeaderBlock, 'a');
    // "X: " plus kMaxHeaderBlock more bytes, with no blank line, goes past the header limit.
    // appendData reports the failure and failed() stays set.
    EXPECT_FALSE(p.appendData(filler));
    EXPECT_TRUE(p.failed());
    // No part was started, because its header block never completed.
    EXPECT_TRUE(r.events.empty());
}

// The empty string counts as valid UTF-8.
TEST(MultipartParser, Utf8Validation) {
    for (const char* good : {"", "abc", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"})
        EXPECT_TRUE(isValidUTF8(good)) << good;
    for (const char* bad : {"\xc0\xae", "\xe0\x80\xae", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc3", "\x80", "\xff"})
        EXPECT_FALSE(isValidUTF8(bad));
}
