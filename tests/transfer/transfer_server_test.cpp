// The Wi-Fi transfer server as a browser meets it: the shared server rooted at
// the Documents folder, over real HTTP on 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/kt_utility.h"
#include "platform/httpd/test_client.h"
#include "platform/log/log.h"
#include "transfer/ios_http_server.h"
#include "transfer/my_http_connection.h"

namespace fs = std::filesystem;
using testclient::Connection;
using testclient::fetch;
using testclient::get;

namespace {

// The fixed start of every listing page, up to and including the ".." row. Replies are compared
// against their first kHead.size() bytes, so any change to the server's page header must be
// mirrored here byte for byte.
const std::string kHead =
    "<html><head><title>Files from </title><style>html {background-color:#eeeeee} body { "
    "background-color:#FFFFFF; font-family:Tahoma,Arial,Helvetica,sans-serif; font-size:18x; "
    "margin-left:15%; margin-right:15%; border:3px groove #006600; padding:15px; } </style></head><body>"
    "<h1>Files from </h1><bq>The following files are hosted live from the iPhone's Docs folder.</bq><p>"
    "<a href=\"..\">..</a><br />\n";
// The fixed end of every listing page: an upload form whose empty action posts back to the same
// folder. The rows of a folder's entries sit between kHead and kTail.
const std::string kTail =
    "</p><form action=\"\" method=\"post\" enctype=\"multipart/form-data\" name=\"form1\" id=\"form1\">"
    "<label>upload file<input type=\"file\" name=\"file\" id=\"file\" /></label><label>"
    "<input type=\"submit\" name=\"button\" id=\"button\" value=\"Submit\" /></label></form></body></html>";
// The page of a folder with no entries. The cases below also expect it for a missing folder, for a
// FIFO, and for an upload aimed into a plain file.
const std::string kEmptyPage = kHead + kTail;

// One part for multipartBody. hasFilename picks between a file part, named "file" and carrying a
// filename attribute, and a field part, named "button" and carrying none.
struct Part {
    std::string filename;  // empty: a plain field
    std::string content;
    bool hasFilename = true;
};

// Each part opens with "--" and the boundary, then its headers, a blank line, its content and
// CRLF; the body ends with "--boundary--". The default boundary must match the one in post()'s
// default Content-Type, so the two change together.
std::string multipartBody(const std::vector<Part>& parts, const std::string& boundary = "----formB0und4ry") {
    std::string body;
    for (const auto& p : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
                std::string(p.hasFilename ? "file" : "button") + "\"";
        // An empty filename still sends filename="", the form a browser posts when no file was
        // chosen.
        if (p.hasFilename) body += "; filename=\"" + p.filename + "\"";
        body += "\r\nContent-Type: application/octet-stream\r\n\r\n" + p.content + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

// Content-Length comes from body.size(), so NUL or CRLF bytes inside the body are counted exactly.
// type is overridden in cases that need a missing or mis-cased boundary.
std::string post(const std::string& target, const std::string& body,
                 const std::string& type = "multipart/form-data; boundary=----formB0und4ry") {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Reads the file's raw bytes in binary mode; an absent file yields an empty string, since its
// unopened buffer gives nothing to the stream.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The result is a sorted set, so comparisons ignore the order the file system lists entries in.
// directory_iterator throws when folder does not exist, which is why one caller checks fs::exists
// first.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// The lines of captured output that contain `text`.
std::vector<std::string> linesWith(const std::string& output, const std::string& text) {
    std::vector<std::string> found;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
}

// A line of the formatted log: "YYYY-MM-DD HH:MM:SS.mmm pellamo[pid] text".
bool isFormattedLogLine(const std::string& line, const std::string& text) {
    // The timestamp "YYYY-MM-DD HH:MM:SS.mmm" is 23 characters: index 4 is its first '-', index 10
    // the space before the time, and index 19 the '.' before the milliseconds. The process tag
    // must start right at index 23, and the line must end with "] " and then text, so the message
    // follows the bracket directly.
    return line.size() > 24 && line[4] == '-' && line[10] == ' ' && line[19] == '.' && line.find(" pellamo[") == 23 &&
           line.ends_with("] " + text);
}

// While it lives, every descriptor below a lowered limit is taken, so that the
// process (and the server in it) can open nothing more.
class DescriptorsExhausted {
public:
    // The soft limit is lowered to at most 512, so filling the table takes a few hundred opens
    // rather than possibly many thousands. /dev/null is then opened until open fails, normally
    // once every slot below the limit is in use.
    DescriptorsExhausted() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 512);
        ::setrlimit(RLIMIT_NOFILE, &low);
        // Each descriptor that opens is kept in held_, so its slot stays taken for the object's
        // lifetime.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
    }
    // The held descriptors are closed first and the saved limit restored after, so the process can
    // open files again once the object goes out of scope.
    ~DescriptorsExhausted() {
        for (int fd : held_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    // The limits in force before construction, restored by the destructor.
    rlimit saved_{};
    std::vector<int> held_;
};

// Each test starts with an emptied Documents folder and a started shared server. TearDown stops
// the server, so the next test's startServer binds anew.
class TransferServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        docs_ = KTUtility::baseFilePath();
        // Only the entries are removed, not the folder itself. Leftovers from an earlier test
        // would change listings and free-name choices such as "report(1).pdf".
        for (const auto& e : fs::directory_iterator(docs_)) fs::remove_all(e.path());
        iOSHTTPServer::sharedInstance().startServer();
        // A listening port of 0 means the server is not listening, as StopAndStartAgain expects
        // after stop().
        port_ = iOSHTTPServer::sharedInstance().httpServer().listeningPort();
        ASSERT_NE(port_, 0);
    }
    void TearDown() override { iOSHTTPServer::sharedInstance().httpServer().stop(); }
    void write(const fs::path& rel, const std::string& bytes) {
        // Parent folders are created first, so paths such as "My Folder/inner.txt" need no
        // separate create_directories.
        fs::create_directories((docs_ / rel).parent_path());
        std::ofstream(docs_ / rel, std::ios::binary) << bytes;
    }

    fs::path docs_;
    std::uint16_t port_ = 0;
};

}  // namespace

TEST(BoundaryRule, WhichContentTypesExpectABody) {
    struct Case {
        const char* type;
        std::optional<std::string> boundary;
    };
    // Together these cases fix the rule. The type must be exactly lowercase "multipart/form-data"
    // directly followed by ';'. Spaces or tabs may follow the ';'. The parameter name is
    // case-sensitive, with no space before '='. The value is kept raw, quotes and trailing space
    // included, and runs past any further '='. The last non-empty boundary wins, and an empty
    // value counts as none.
    const Case cases[] = {
        {"multipart/form-data; boundary=abc", "abc"},
        {"multipart/form-data;boundary=abc", "abc"},
        {"multipart/form-data; charset=UTF-8; boundary=abc", "abc"},
        {"multipart/form-data;\t boundary=abc", "abc"},
        {"multipart/form-data; boundary=\"quoted\"", "\"quoted\""},  // kept as it stands
        {"multipart/form-data; boundary=a=b", "a=b"},
        {"multipart/form-data; boundary=abc ", "abc "},
        {"multipart/form-data; boundary=first; boundary=second", "second"},
        {"multipart/form-data; boundary=abc; boundary=", "abc"},
        {"Multipart/Form-Data; boundary=abc", std::nullopt},
        {"multipart/form-data ; boundary=abc", std::nullopt},
        {"multipart/form-data", std::nullopt},
        {"multipart/form-data;", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/form-data; =abc", std::nullopt},
        {"multipart/form-data; Boundary=abc", std::nullopt},
        {"multipart/form-data; boundary =abc", std::nullopt},
        {"text/plain; boundary=abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MyHTTPConnection::boundaryFromContentType(c.type), c.boundary) << c.type;
}

TEST_F(TransferServerTest, PageOfAFolder) {
    // 1536 bytes is 1.5 Kb in 1024-byte units, shown right-aligned in the row's size field as "
    // 1.5 Kb".
    write("a.txt", std::string(1536, 'a'));
    fs::create_directories(docs_ / "Music");
    write(".hidden", "h");
    write("<b>x & 'y' \"z\".txt", "tag");
    // The link's relative target "Music" resolves inside Documents, so unlike the links in
    // LinksLeadingOutOfDocuments it is listed and followed.
    fs::create_directory_symlink("Music", docs_ / "Music link");
    const std::time_t when = 1700000000;  // 2023-11-14 22:13:20 UTC
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    // Flag 0 follows links, so both the access and modification times of a.txt are set to one
    // fixed time. The row must show that time in UTC, with "+0000".
    utimensat(AT_FDCWD, (docs_ / "a.txt").c_str(), times, 0);

    auto reply = fetch(port_, get("/"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    const std::string& page = reply->body;
    ASSERT_EQ(page.substr(0, kHead.size()), kHead);
    // This guards the substr below: on a page shorter than kHead plus kTail, page.size() -
    // kTail.size() would wrap around.
    ASSERT_GE(page.size(), kHead.size() + kTail.size());
    EXPECT_EQ(page.substr(page.size() - kTail.size()), kTail);
    EXPECT_NE(page.find("<a href=\"a.txt\">a.txt</a>\t\t(     1.5 Kb, 2023-11-14 22:13:20 +0000)<br />\n"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<a href=\"Music/\">Music/</a>\t\t("), std::string::npos);
    // Names starting with '.' are listed like any other.
    EXPECT_NE(page.find("<a href=\".hidden\">.hidden</a>"), std::string::npos);
    // A link to a folder is a plain row: its own attributes, not the folder's.
    EXPECT_NE(page.find("<a href=\"Music%20link\">Music link</a>\t\t("), std::string::npos);
    // The link's target is percent-encoded; the text shown is the name, escaped for HTML.
    const std::string escaped = "&lt;b&gt;x &amp; &#39;y&#39; &quot;z&quot;.txt";
    const std::string target = "%3Cb%3Ex%20%26%20%27y%27%20%22z%22.txt";
    EXPECT_NE(page.find("<a href=\"" + target + "\">" + escaped + "</a>"), std::string::npos) << page;
    // Five rows in all, in the order the file system lists them.
    std::size_t rows = 0;
    // The ".." row inside kHead also ends in "<br />\n", so five entries give 6 matches.
    for (std::size_t p = 0; (p = page.find("<br />\n", p)) != std::string::npos; ++p) ++rows;
    EXPECT_EQ(rows, 6u);  // with the ".." row

    // The link's target leads to the file.
    auto file = fetch(port_, get("/" + target));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->body, "tag");
}

TEST_F(TransferServerTest, WhatEachGetReturns) {
    write("a b.txt", "0123456789ABCDEF");
    write("My Folder/inner.txt", "inner");
    write("site/index.html", "<p>site</p>");
    fs::create_directories(docs_ / "empty");
    struct Case {
        std::string request;
        int status;
        std::optional<std::string> body;  // nothing: a page that lists the row below
        std::string row = {};
    };
    const std::string kInnerRow = "<a href=\"inner.txt\">inner.txt</a>\t\t(";
    // Missing paths get the empty page with 200, not 404. Paths that climb above the root,
    // literally or percent-encoded, get 404 with an empty body. favicon.ico gets 404 until it
    // exists. A text/plain POST gets the folder's page, while the mis-cased multipart type, which
    // has no boundary under the rule above, gets 400.
    const Case cases[] = {
        {get("/a%20b.txt"), 200, "0123456789ABCDEF"},
        {get("/a%20b.txt", "Range: bytes=0-9\r\n"), 206, "0123456789"},
        {get("/site/"), 200, "<p>site</p>"},
        {get("/empty/"), 200, kEmptyPage},
        {get("/does/not/exist"), 200, kEmptyPage},
        {get("/My%20Folder/"), 200, std::nullopt, kInnerRow},
        {get("/../"), 404, ""},
        {get("/x/../../"), 404, ""},
        {get("/%2e%2e/%2e%2e/etc/passwd"), 404, ""},
        {get("/favicon.ico"), 404, ""},
        {"HEAD /a%20b.txt HTTP/1.1\r\n\r\n", 200, ""},                            // the headers of the file, see below
        {post("/My%20Folder/", "", "text/plain"), 200, std::nullopt, kInnerRow},  // no body expected: the page
        {post("/", "x", "Multipart/Form-Data; boundary=abc"), 400, ""},
        {"PUT /a HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", 405, ""},
        {"DELETE /a%20b.txt HTTP/1.1\r\n\r\n", 405, ""},
    };
    for (const auto& c : cases) {
        // rfind at position 0 tests for a prefix. For HEAD the flag goes to fetch, because that
        // reply carries the file's headers but no body.
        const bool head = c.request.rfind("HEAD", 0) == 0;
        auto reply = fetch(port_, c.request, head);
        ASSERT_TRUE(reply) << c.request;
        EXPECT_EQ(reply->status, c.status) << c.request;
        if (c.body) {
            EXPECT_EQ(reply->body, *c.body) << c.request;
        } else {
            EXPECT_EQ(reply->body.substr(0, kHead.size()), kHead) << c.request;
            EXPECT_NE(reply->body.find(c.row), std::string::npos) << c.request;
        }
        if (head) {
            // HEAD reports the file's full 16-byte length, though no body follows.
            EXPECT_EQ(reply->header("Content-Length"), "16");
        }
    }
    // No request in the table, DELETE and PUT included, removed the file.
    EXPECT_TRUE(fs::exists(docs_ / "a b.txt"));

    write("favicon.ico", "ico");
    auto icon = fetch(port_, get("/favicon.ico"));
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->body, "ico");
}

TEST_F(TransferServerTest, LinksLeadingOutOfDocumentsServeAndReceiveNothing) {
    const fs::path outside = fs::path(std::getenv("PELLAMO_HOME")) / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "secret.txt") << "secret";
    // A folder link, a file link, and a dangling link all point outside. The dangling link's
    // target does not exist yet.
    fs::create_directory_symlink(outside, docs_ / "out");
    fs::create_symlink(outside / "secret.txt", docs_ / "secret.txt");
    fs::create_symlink(outside / "planted.txt", docs_ / "planted.txt");  // dangling

    // Any GET whose path resolves outside Documents answers 404, whether the target is a file or a
    // folder.
    for (const char* target : {"/out/secret.txt", "/out/", "/secret.txt"}) {
        auto reply = fetch(port_, get(target));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 404) << target;
    }
    auto into = fetch(port_, post("/out/", multipartBody({{"x.txt", "pwned"}})));
    ASSERT_TRUE(into);
    EXPECT_EQ(into->status, 404);
    // This POST succeeds, yet the final check shows that planted.txt was never created through the
    // dangling link.
    auto through = fetch(port_, post("/", multipartBody({{"planted.txt", "pwned"}})));
    ASSERT_TRUE(through);
    EXPECT_EQ(through->status, 200);
    EXPECT_EQ(entries(outside), std::set<std::string>{"secret.txt"});
}

TEST_F(TransferServerTest, UploadsStoreEachFilePartUnderAFreeName) {
    write("report.pdf", "old");
    fs::create_directories(docs_ / "Sub");
    struct Case {
        std::string target;
        std::vector<Part> parts;
        fs::path folder;
        std::map<std::string, std::string> stored;  // new entries of the folder and their bytes
    };
    // Ten bytes holding NUL, CR, LF and "--", so content that looks like line breaks and delimiter
    // starts must pass through unchanged. The explicit length keeps the bytes after the NUL.
    const std::string binary("\0\r\n--\xff\r\n\r\n", 10);
    // From the cases: a taken name gets "(1)" before its extension, and that holds within one
    // request too. Folder parts of a name are dropped, "%22" becomes '_', and backslashes are
    // removed. ".", "..", "/", an empty name and a name with NUL store nothing but still get 200.
    // Missing target folders are created and the query string is ignored. 300 'L's plus ".txt"
    // shrink to 251 plus ".txt", 255 bytes.
    const Case cases[] = {
        {"/", {{"report.pdf", "new"}}, "", {{"report(1).pdf", "new"}}},
        {"/Sub/", {{"a.txt", "one"}, {"a.txt", "two"}}, "Sub", {{"a.txt", "one"}, {"a(1).txt", "two"}}},
        {"/Sub/", {{"dir/b.txt", "b"}, {"../../c.txt", "c"}}, "Sub", {{"b.txt", "b"}, {"c.txt", "c"}}},
        {"/Sub/", {{"say %22hi%22.txt", "q"}}, "Sub", {{"say _hi_.txt", "q"}}},
        {"/Sub/", {{"q\\\\w.txt", "w"}}, "Sub", {{"qw.txt", "w"}}},  // sent as q\\w.txt
        {"/Sub/", {{"bin.dat", binary}}, "Sub", {{"bin.dat", binary}}},
        {"/Sub/", {{"", "dropped"}, {"x", "field", false}}, "Sub", {}},  // the form sent without a file
        {"/Sub/", {{"..", "x"}, {".", "y"}, {"/", "z"}}, "Sub", {}},
        {"/Sub/", {{std::string("nul\0.txt", 8), "x"}}, "Sub", {}},  // a NUL byte in the name
        {"/New%20Folder/deeper/", {{"n.txt", "n"}}, "New Folder/deeper", {{"n.txt", "n"}}},
        {"/Sub/?q=1",
         {{"\xd9\x81\xd9\x8a\xd9\x84\xd9\x85.mp4", "v"}},
         "Sub",
         {{"\xd9\x81\xd9\x8a\xd9\x84\xd9\x85.mp4", "v"}}},
        // A name longer than the file system takes is shortened, keeping its extension.
        {"/Sub/", {{std::string(300, 'L') + ".txt", "long"}}, "Sub", {{std::string(251, 'L') + ".txt", "long"}}},
    };
    // "Sub" accumulates files across cases. Only names absent before each request count as added,
    // so earlier uploads do not show up again.
    for (const auto& c : cases) {
        const fs::path folder = docs_ / c.folder;
        std::set<std::string> before;
        if (fs::exists(folder)) before = entries(folder);
        auto reply = fetch(port_, post(c.target, multipartBody(c.parts)));
        ASSERT_TRUE(reply) << c.target;
        EXPECT_EQ(reply->status, 200) << c.target;
        std::map<std::string, std::string> added;
        for (const auto& name : entries(folder))
            if (!before.count(name)) added[name] = slurp(folder / name);
        // Comparing name-to-bytes maps checks both which files appeared and what each holds.
        EXPECT_EQ(added, c.stored) << c.target << " " << c.parts.front().filename;
        for (const auto& [name, bytes] : c.stored)
            EXPECT_NE(reply->body.find(">" + name + "</a>"), std::string::npos) << name;  // the page lists it
    }
    // Uploading "report.pdf" left the existing file's bytes untouched.
    EXPECT_EQ(slurp(docs_ / "report.pdf"), "old");
    // "../../c.txt" did not land in the folder above Documents.
    EXPECT_EQ(entries(docs_.parent_path()).count("c.txt"), 0u);
}

TEST_F(TransferServerTest, ConnectionClosedMidPartKeepsThePartialFile) {
    const std::string content(100000, 'p');
    const std::string body = multipartBody({{"partial.bin", content}});
    const std::string request = post("/", body);
    {
        Connection c(port_);
        // All but the last 60000 bytes are sent, so roughly 40000 bytes of content arrive. The
        // pause lets the server read them before the block's end closes the connection.
        ASSERT_TRUE(c.send(request.substr(0, request.size() - 60000)));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Waits up to 100 x 20 ms, 2 s in all, for the server to drop the connection, so the partial
    // file is final before it is read.
    for (int i = 0; i < 100 && iOSHTTPServer::sharedInstance().httpServer().connectionCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string stored = slurp(docs_ / "partial.bin");
    EXPECT_GT(stored.size(), 30000u);
    // The stored bytes must be a prefix of the content, with no delimiter or header bytes mixed
    // in.
    EXPECT_EQ(stored, content.substr(0, stored.size()));
    // The server goes on, and the next upload of that name gets a free one.
    auto reply = fetch(port_, request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(slurp(docs_ / "partial(1).bin"), content);
}

TEST_F(TransferServerTest, LargePartsWithNearDelimitersAreStoredExactly) {
    // Pieces are cut to end on the file's blocks; content that often looks like
    // the start of a delimiter makes the parser hold bytes back across those cuts.
    auto make = [](std::size_t size, std::size_t every) {
        std::string s(size, '\0');
        // A deterministic byte pattern, so any lost, duplicated or shifted byte makes the
        // comparison fail.
        for (std::size_t i = 0; i < size; ++i) s[i] = char((i * 131) >> 5);
        const std::string near = "\r\n------formB0und";  // the delimiter's first bytes, not all of them
        // With every = 4093, copies start at 4086, 8179, and so on. Different spacings put them at
        // many offsets, and the loop stops before a copy would run past the end.
        for (std::size_t i = every - 7; i + near.size() < size; i += every) s.replace(i, near.size(), near);
        return s;
    };
    const std::string a = make(700001, 4093), b = make(300000, 32767);
    // The field part between the two files must create no file and must not disturb the part that
    // follows it.
    auto reply = fetch(port_, post("/", multipartBody({{"near-a.bin", a}, {"x", "field", false}, {"near-b.bin", b}})));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(slurp(docs_ / "near-a.bin"), a);
    EXPECT_EQ(slurp(docs_ / "near-b.bin"), b);
}

TEST_F(TransferServerTest, TwoUploadsOfOneNameAtOnce) {
    const std::string a(70000, 'a'), b(90000, 'b');
    const std::string ra = post("/", multipartBody({{"same.bin", a}})),
                      rb = post("/", multipartBody({{"same.bin", b}}));
    Connection ca(port_), cb(port_);
    // Both parts start before either ends.
    ASSERT_TRUE(ca.send(ra.substr(0, 40000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(cb.send(rb.substr(0, 40000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(ca.send(ra.substr(40000)));
    ASSERT_TRUE(cb.send(rb.substr(40000)));
    ASSERT_TRUE(ca.read());
    ASSERT_TRUE(cb.read());
    EXPECT_EQ(slurp(docs_ / "same.bin"), a);
    EXPECT_EQ(slurp(docs_ / "same(1).bin"), b);
}

TEST_F(TransferServerTest, CurlUploadsAndDownloads) {
    // A real client: curl's form upload (with its "Expect: 100-continue") and ranged download.
    const fs::path tmp = fs::path(std::getenv("PELLAMO_HOME")) / "upload.bin";
    // 3 MiB plus 17 bytes, so the size is no whole number of blocks.
    std::string data(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = char((i * 7919) >> 3);
    std::ofstream(tmp, std::ios::binary) << data;
    const std::string base = "http://127.0.0.1:" + std::to_string(port_);
    // -F with ";filename=" sets the name the server stores, and the folder /Curl/ does not exist
    // beforehand. -w writes only the status code, which the shell sends to the .code file.
    const std::string up = "curl -sS -o /dev/null -w '%{http_code}' -F 'file=@" + tmp.string() +
                           ";filename=curl.bin' '" + base + "/Curl/' > '" + tmp.string() + ".code'";
    // system returns 0 only when the shell, and so curl, exits with status 0; -sS makes curl exit
    // non-zero on a failed transfer.
    ASSERT_EQ(std::system(up.c_str()), 0);
    EXPECT_EQ(slurp(tmp.string() + ".code"), "200");
    EXPECT_EQ(slurp(docs_ / "Curl" / "curl.bin"), data);
    // -r 1000-1999 is inclusive, so exactly the 1000 bytes starting at offset 1000.
    const std::string down = "curl -sS -r 1000-1999 -o '" + tmp.string() + ".part' '" + base + "/Curl/curl.bin'";
    ASSERT_EQ(std::system(down.c_str()), 0);
    EXPECT_EQ(slurp(tmp.string() + ".part"), data.substr(1000, 1000));
}

// The page says it is UTF-8, so that a browser shows names in any script as written; a file
// goes without a type, whatever it holds, and so do error replies.
TEST_F(TransferServerTest, OnlyThePageSaysWhatItIs) {
    write("بطاقة.jpg", "\xFF\xD8\xFF");
    write("المحاضرات/درس.txt", "درس");
    const std::string kPage = "text/html; charset=utf-8";
    struct Case {
        std::string request;
        int status;
        std::optional<std::string> type;
    };
    // Pages carry the type whether the folder exists, only a range is asked for, the request is
    // HEAD, or the page answers an upload. Files, ranged files and 404 replies carry no
    // Content-Type header at all.
    const Case cases[] = {
        {get("/"), 200, kPage},
        {get("/%D8%A7%D9%84%D9%85%D8%AD%D8%A7%D8%B6%D8%B1%D8%A7%D8%AA/"), 200, kPage},
        {get("/missing/"), 200, kPage},
        {get("/", "Range: bytes=0-9\r\n"), 206, kPage},
        {"HEAD / HTTP/1.1\r\n\r\n", 200, kPage},
        {post("/", multipartBody({{"up.txt", "up"}})), 200, kPage},
        {get("/%D8%A8%D8%B7%D8%A7%D9%82%D8%A9.jpg"), 200, std::nullopt},
        {get("/%D8%A8%D8%B7%D8%A7%D9%82%D8%A9.jpg", "Range: bytes=0-1\r\n"), 206, std::nullopt},
        {get("/../"), 404, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.substr(0, c.request.find('\r')));
        auto reply = fetch(port_, c.request, c.request.starts_with("HEAD"));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->header("Content-Type"), c.type);
    }
    // The page's text is unchanged by it: the names as UTF-8 bytes.
    auto page = fetch(port_, get("/"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body.substr(0, kHead.size()), kHead);
    EXPECT_NE(page->body.find(">بطاقة.jpg</a>"), std::string::npos);

    // What curl sees.
    const std::string base = "http://127.0.0.1:" + std::to_string(port_);
    const fs::path out = fs::path(std::getenv("PELLAMO_HOME")) / "curl-types";
    // Two URLs, each with its own -o; -w runs after each transfer. An absent type prints as
    // nothing, so the expected output is the page type, "|", then a lone "|".
    const std::string command = "curl -sS -o /dev/null -o /dev/null -w '%{content_type}|' '" + base + "/' '" + base +
                                "/%D8%A8%D8%B7%D8%A7%D9%82%D8%A9.jpg' > '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(slurp(out), kPage + "||");
}

TEST_F(TransferServerTest, StopAndStartAgain) {
    auto& server = iOSHTTPServer::sharedInstance().httpServer();
    server.stop();
    // stop() sets the listening port to 0, and the old port then refuses connections.
    EXPECT_EQ(server.listeningPort(), 0);
    EXPECT_FALSE(Connection(port_).ok());
    iOSHTTPServer::sharedInstance().startServer();
    const auto again = server.listeningPort();
    EXPECT_NE(again, 0);
    // The restart listens on a different port, so clients must read listeningPort() again after
    // every start.
    EXPECT_NE(again, port_);
    write("x.txt", "x");
    auto reply = fetch(again, get("/x.txt"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "x");
}

TEST_F(TransferServerTest, RangesOnAPage) {
    const std::string range = "Range: bytes=0-9\r\n";
    const std::string contentRange = "bytes 0-9/" + std::to_string(kEmptyPage.size());
    // A missing folder yields the empty page. The range applies to the page's generated bytes, and
    // Content-Range gives the whole page's length as the total.
    auto got = fetch(port_, get("/empty-or-missing/", range));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 206);
    EXPECT_EQ(got->body, kEmptyPage.substr(0, 10));
    EXPECT_EQ(got->header("Content-Range"), contentRange);
}

// HEAD answers with the headers that GET would send, without a body: those of
// the file for a file, those of the page for a folder.
TEST_F(TransferServerTest, HeadAnswersWhatGetWould) {
    write("big.bin", std::string(4096, 'b'));
    write("f.txt", "0123456789ABCDEF");
    fs::create_directories(docs_ / "folder");
    // The folder's page is fetched first, to learn the exact length that HEAD must report for it.
    auto page = fetch(port_, get("/folder/"));
    ASSERT_TRUE(page);
    struct Case {
        std::string target, range;
        int status;
        std::string length, contentRange;
    };
    const Case cases[] = {
        {"/big.bin", "", 200, "4096", ""},
        {"/f.txt", "Range: bytes=0-9\r\n", 206, "10", "bytes 0-9/16"},
        {"/folder/", "", 200, std::to_string(page->body.size()), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // Two requests on one connection: no body bytes may come between the replies.
        Connection conn(port_);
        // A HEAD and a GET are pipelined in one send. Any body bytes after the HEAD reply would be
        // read as the start of the next reply, and its body would no longer match.
        ASSERT_TRUE(conn.send("HEAD " + c.target + " HTTP/1.1\r\n" + c.range + "\r\n" + get("/f.txt")));
        auto head = conn.read(true);
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, c.status);
        EXPECT_EQ(head->header("Content-Length"), c.length);
        EXPECT_EQ(head->header("Accept-Ranges"), "bytes");
        // value_or("") lets an absent Content-Range equal the empty expectation of the unranged
        // cases.
        EXPECT_EQ(head->header("Content-Range").value_or(""), c.contentRange);
        auto next = conn.read();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->body, "0123456789ABCDEF");
    }
}

TEST_F(TransferServerTest, UploadsOnOneConnectionAndInChunks) {
    Connection conn(port_);
    ASSERT_TRUE(
        conn.send(post("/", multipartBody({{"one.txt", "1"}})) + post("/Two/", multipartBody({{"two.txt", "22"}}))));
    for (const char* listed : {">one.txt</a>", ">two.txt</a>"}) {
        auto reply = conn.read();
        ASSERT_TRUE(reply) << listed;
        EXPECT_EQ(reply->status, 200) << listed;
        EXPECT_FALSE(reply->header("Connection")) << listed;  // kept open
        EXPECT_NE(reply->body.find(listed), std::string::npos) << listed;
    }
    EXPECT_EQ(slurp(docs_ / "one.txt"), "1");
    EXPECT_EQ(slurp(docs_ / "Two" / "two.txt"), "22");

    // The same kind of body, sent chunked in pieces that cut the delimiters apart.
    const std::string content(50000, 'c');
    const std::string body = multipartBody({{"chunked.bin", content}, {"x", "field", false}});
    std::string chunked;
    // The body is cut into chunks of 7777 bytes, the last one shorter. Each chunk's size is
    // written in hex, so 7777 becomes "1e61", and a zero-size chunk with a blank line ends the
    // body.
    for (std::size_t at = 0; at < body.size(); at += 7777) {
        const std::string piece = body.substr(at, 7777);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", piece.size());
        chunked += std::string(size) + "\r\n" + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    ASSERT_TRUE(
        conn.send("POST /Chunked/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                  "boundary=----formB0und4ry\r\nTransfer-Encoding: chunked\r\n\r\n" +
                  chunked));
    auto reply = conn.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_NE(reply->body.find(">chunked.bin</a>"), std::string::npos);
    EXPECT_EQ(slurp(docs_ / "Chunked" / "chunked.bin"), content);
    // Only the file appears; the field part stored nothing.
    EXPECT_EQ(entries(docs_ / "Chunked"), std::set<std::string>{"chunked.bin"});
}

TEST_F(TransferServerTest, UploadIntoAFileLogsEachFailureAndStoresNothing) {
    write("a.txt", "file");
    // a.txt is a plain file, so the folder the upload needs cannot be created and the target path
    // inside it cannot be made.
    const std::string folder = (docs_ / "a.txt").string(), target = folder + "/x.txt";
    testing::internal::CaptureStderr();
    auto reply = fetch(port_, post("/a.txt/", multipartBody({{"x.txt", "x"}})));
    const std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply);
    // The reply is still 200, with a page that lists nothing.
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, kEmptyPage);
    EXPECT_EQ(entries(docs_), std::set<std::string>{"a.txt"});
    EXPECT_EQ(slurp(docs_ / "a.txt"), "file");
    // Each of the three messages must appear exactly once, and in the formatted log line form.
    for (const std::string& text : {"Saving file to " + target, "Could not create directory at path: " + folder,
                                    "Could not create file at path: " + target}) {
        const auto lines = linesWith(logged, text);
        ASSERT_EQ(lines.size(), 1u) << text << "\n" << logged;
        EXPECT_TRUE(isFormattedLogLine(lines[0], text)) << lines[0];
    }
}

TEST_F(TransferServerTest, StartFailureGoesToTheLoggingFacility) {
    auto& server = iOSHTTPServer::sharedInstance().httpServer();
    server.stop();
    // A port that a listener of the test holds on 127.0.0.1.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t length = sizeof addr;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &length);
    // Log output goes to stderr, where it is captured below.
    platform::log::addConsoleLogger();

    // The server is pointed at the held port, so starting fails with EADDRINUSE. setPort(0)
    // afterwards returns it to a port of the kernel's choosing for later starts.
    server.setPort(ntohs(addr.sin_port));
    testing::internal::CaptureStderr();
    iOSHTTPServer::sharedInstance().startServer();
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(server.listeningPort(), 0);
    EXPECT_FALSE(server.isRunning());
    server.setPort(0);
    ::close(holder);

    const auto lines = linesWith(logged, "Error starting HTTP Server: ");
    ASSERT_EQ(lines.size(), 1u) << logged;
    EXPECT_NE(lines[0].find("[error] Error starting HTTP Server: Error Domain="), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" Code=" + std::to_string(EADDRINUSE) + " "), std::string::npos) << lines[0];
}

TEST_F(TransferServerTest, FilesThatAreNoPlainFileOrCannotBeOpened) {
    // A FIFO is no file to send: its page comes at once, with no wait for a writer.
    ASSERT_EQ(::mkfifo((docs_ / "pipe").c_str(), 0644), 0);
    // Nor is it opened to find that out: a writer waiting for a reader goes on waiting.
    const std::string pipe = (docs_ / "pipe").string();
    std::atomic<bool> writerOpened{false};
    std::atomic<pid_t> writerTid{0};
    // The writer records its thread id, then blocks in a write-only open of the FIFO until some
    // reader opens it.
    std::thread writer([&] {
        writerTid = static_cast<pid_t>(::syscall(SYS_gettid));
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
        writerOpened = true;
        if (fd >= 0) ::close(fd);
    });
    // The first field of /proc/self/task/<tid>/syscall is the number of the system call the thread
    // is in. open or openat there means the writer is blocked waiting for a reader.
    auto writerWaitsInOpen = [&] {
        std::ifstream in("/proc/self/task/" + std::to_string(writerTid.load()) + "/syscall");
        long number = -1;
        in >> number;
        return number == SYS_openat || number == SYS_open;
    };
    // Waits up to 500 x 10 ms, 5 s in all, until the writer is known to be blocked, so the request
    // below cannot race its open.
    for (int i = 0; i < 500 && !(writerTid.load() != 0 && writerWaitsInOpen()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto fifo = fetch(port_, get("/pipe"));
    ASSERT_TRUE(fifo);
    EXPECT_EQ(fifo->status, 200);
    EXPECT_EQ(fifo->body, kEmptyPage);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // 200 ms after the reply the writer is still blocked, so the server never opened the FIFO for
    // reading.
    EXPECT_FALSE(writerOpened.load());
    // A non-blocking read-only open succeeds without a writer present and releases the blocked
    // writer, so join can return.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets the writer go
    writer.join();
    if (reader >= 0) ::close(reader);

    // A plain file that cannot be opened is not found, never an empty success.
    write("plain.txt", "plain");
    // The connection is made before descriptors run out, because accepting it later would itself
    // need a descriptor.
    Connection conn(port_);
    ASSERT_TRUE(conn.ok());
    auto& server = iOSHTTPServer::sharedInstance().httpServer();
    for (int i = 0; i < 100 && server.connectionCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::optional<testclient::Reply> refused;
    {
        // While none lives, every descriptor slot is taken, so the server's open of plain.txt
        // fails and must answer 404 with an empty body.
        DescriptorsExhausted none;
        ASSERT_TRUE(conn.send(get("/plain.txt")));
        refused = conn.read();
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 404);
    EXPECT_EQ(refused->body, "");
    // Once it can be opened again, the same connection gets it.
    ASSERT_TRUE(conn.send(get("/plain.txt")));
    auto served = conn.read();
    ASSERT_TRUE(served);
    EXPECT_EQ(served->body, "plain");
}

TEST(TransferServerAdvertisement, FailureGoesToTheFormattedLogOnly) {
    // The bus address is read at the process's first bus connection, so it is
    // set before anything here starts a server (ctest runs each test alone).
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/pellamo-no-bus", 1);
    platform::log::addConsoleLogger();
    auto& server = iOSHTTPServer::sharedInstance().httpServer();
    testing::internal::CaptureStderr();
    iOSHTTPServer::sharedInstance().startServer();
    const std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_NE(server.listeningPort(), 0);  // it serves all the same
    std::ofstream(fs::path(KTUtility::baseFilePath()) / "x.txt") << "x";
    auto reply = fetch(server.listeningPort(), get("/x.txt"));
    // The server is stopped before the assertions, so a failing one does not leave it serving.
    server.stop();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "x");

    const auto lines = linesWith(logged, "DNS-SD advertisement failed: ");
    ASSERT_EQ(lines.size(), 1u) << logged;
    // The expected text is the line itself from "DNS-SD" on, so only the timestamp and process-tag
    // layout before it is checked.
    EXPECT_TRUE(isFormattedLogLine(lines[0], lines[0].substr(lines[0].find("DNS-SD")))) << lines[0];
    // The "[error]" tag that the console logger prints for the start failure in
    // StartFailureGoesToTheLoggingFacility appears nowhere here.
    EXPECT_EQ(logged.find("[error]"), std::string::npos) << logged;
}
