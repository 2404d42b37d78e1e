// The link rules of the downloads list: the link pattern, the file name and request link of a new
// download against a real Documents folder, the URL repair and the title of a watched stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "downloads/screens/link_rules.h"
#include "foundation/kt_utility.h"

namespace {

namespace fs = std::filesystem;
using downloads::collisionFreeName;
using downloads::matchesLinkPattern;
using downloads::repairedURL;
using downloads::streamLink;
using downloads::streamTitle;
using downloads::wantedDownload;

constexpr char kFileHost[] = "files.host.test";

TEST(LinkPattern, MatchesTheWholeTextOnly) {
    struct Case {
        std::string text;
        bool matches;
    };
    const Case cases[] = {
        {"http://example.com/file.pdf", true},
        {"https://a.b", true},
        {"http://a/b", true},
        {"https://my-host.example/dir_1/file-2.tar.gz", true},
        {"http://example.com/downloadpdf", true},
        // At least one separator, and a run of word characters or hyphens on each side of it.
        {"http://example", false},
        {"http://example.com/", false},
        {"http://example..com", false},
        {"http://example.com//a", false},
        {"http:///example.com", false},
        {"http://.example.com", false},
        // Nothing else anywhere: port, query, escapes, tilde, space, other schemes, capitals.
        {"http://example.com:8080/file.pdf", false},
        {"http://example.com/file.pdf?x=1", false},
        {"http://example.com/a%20b.pdf", false},
        {"http://example.com/~me/a.pdf", false},
        {"http://example.com/a b.pdf", false},
        {" http://example.com/a.pdf", false},
        {"http://example.com/a.pdf\n", false},
        {"ftp://example.com/file.pdf", false},
        {"example.com/file.pdf", false},
        {"HTTP://example.com/file.pdf", false},
        {"Https://example.com/file.pdf", false},
        {"httpss://example.com/file.pdf", false},
        {"", false},
        {std::string("http://example.com/a\0b.pdf", 26), false},
        // Word characters in the Unicode sense: letters of any script, marks, digits of any
        // script, connector punctuation, letter numbers, the zero-width (non-)joiner.
        {"http://مثال.إختبار/ملف.pdf", true},
        {"http://example.com/\u0661\u0662\u0663.pdf", true},
        {"http://example.com/e\u0301t\u00e9.pdf", true},
        {"http://example.com/a\u203fb.pdf", true},
        {"http://example.com/\u216b.pdf", true},
        {"http://example.com/\u0645\u200c\u0646.pdf", true},
        {"http://example.com/\u24b6.pdf", true},
        // Not word characters: marks of direction, symbols, other punctuation, emoji.
        {"http://example.com/\u200fa.pdf", false},
        {"http://example.com/a\u200e.pdf", false},
        {"http://example.com/\u00a9.pdf", false},
        {"http://example.com/\u060c.pdf", false},
        {"http://example.com/\U0001F600.pdf", false},
        // Bytes that are no UTF-8 match nothing.
        {"http://example.com/\xff.pdf", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(matchesLinkPattern(c.text), c.matches);
    }
}

TEST(LinkPattern, AnswersForHugeTexts) {
    // Long runs and long chains of groups, matching and failing at the very end: a backtracking
    // engine overflows its stack or takes for ever on these.
    const std::string run(1 << 20, 'a');
    std::string groups = "http://a";
    while (groups.size() < (1u << 20)) groups += "/a";
    std::string alternating = "http://";
    while (alternating.size() < (1u << 20)) alternating += "a-";
    EXPECT_TRUE(matchesLinkPattern("http://" + run + ".pdf"));
    EXPECT_FALSE(matchesLinkPattern("http://" + run + ".pdf!"));
    EXPECT_TRUE(matchesLinkPattern(groups));
    EXPECT_FALSE(matchesLinkPattern(groups + "/"));
    EXPECT_FALSE(matchesLinkPattern(alternating + "?"));
    EXPECT_FALSE(matchesLinkPattern(run));
}

class AddPathNames : public ::testing::Test {
protected:
    void SetUp() override {
        documents = KTUtility::baseFilePath();
        for (const auto& e : fs::directory_iterator(documents)) fs::remove_all(e.path());
    }
    void touch(const std::string& name) { std::ofstream(fs::path(documents) / name) << "x"; }
    std::string documents;
};

TEST_F(AddPathNames, NameAndRequestLinkOfTheLink) {
    struct Case {
        std::string link;
        std::vector<std::string> present;  // in Documents beforehand
        std::string fileName, requestLink;
    };
    const std::string h = kFileHost;
    const Case cases[] = {
        {"http://example.com/docs/report.pdf", {}, "report.pdf", "http://example.com/docs/report.pdf"},
        {"http://example.com/docs/report.pdf", {"report.pdf"}, "report(1).pdf", "http://example.com/docs/report.pdf"},
        {"http://example.com/docs/report.pdf",
         {"report.pdf", "report(1).pdf"},
         "report(2).pdf",
         "http://example.com/docs/report.pdf"},
        // A folder takes the name as well.
        {"http://example.com/README", {"README/"}, "README(1)", "http://example.com/README"},
        // The query stays in the name; a trailing slash is ignored.
        {"http://example.com/file.zip?x=1", {}, "file.zip?x=1", "http://example.com/file.zip?x=1"},
        {"http://example.com/dir/", {}, "dir", "http://example.com/dir/"},
        // The file host: fetched from the text before "?/", named after "&title=" when it has one.
        {"http://" + h + "/get?id=7&title=Name.mp4?/Other.mp4",
         {},
         "Name.mp4",
         "http://" + h + "/get?id=7&title=Name.mp4"},
        {"http://" + h + "/get?id=7&title=Name.mp4?/Other.mp4",
         {"Name.mp4"},
         "Name(1).mp4",
         "http://" + h + "/get?id=7&title=Name.mp4"},
        {"http://" + h + "/get?id=7&title=A.mp4&title=B.mp4?/x",
         {},
         "A.mp4",
         "http://" + h + "/get?id=7&title=A.mp4&title=B.mp4"},
        // "&title=" after the first "?/" does not count.
        {"http://" + h + "/v/clip.mp4?/Show.mp4&title=T.mp4",
         {},
         "Show.mp4&title=T.mp4",
         "http://" + h + "/v/clip.mp4"},
        {"http://" + h + "/v/clip.mp4?/Episode.mp4", {}, "Episode.mp4", "http://" + h + "/v/clip.mp4"},
        {"http://" + h + "/v/clip.mp4?x=1&title=T.mp4",
         {},
         "clip.mp4?x=1&title=T.mp4",
         "http://" + h + "/v/clip.mp4?x=1&title=T.mp4"},
        // Another host's link keeps everything.
        {"http://other.test/get?id=7&title=Name.mp4?/Other.mp4",
         {},
         "Other.mp4",
         "http://other.test/get?id=7&title=Name.mp4?/Other.mp4"},
        // A title that names a path is tested, and lands, in Documents: only its last component counts.
        {"http://" + h + "/get&title=../report.pdf?/x",
         {"report.pdf"},
         "report(1).pdf",
         "http://" + h + "/get&title=../report.pdf"},
        {"http://" + h + "/get&title=..?/x", {}, "..(1)", "http://" + h + "/get&title=.."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        for (const auto& e : fs::directory_iterator(documents)) fs::remove_all(e.path());
        for (const auto& p : c.present) {
            if (p.back() == '/')
                fs::create_directory(fs::path(documents) / p);
            else
                touch(p);
        }
        const auto wanted = wantedDownload(c.link, kFileHost);
        EXPECT_EQ(wanted.requestLink, c.requestLink);
        EXPECT_EQ(collisionFreeName(documents, wanted.fileName), c.fileName);
    }
}

TEST_F(AddPathNames, AnEmptyFileHostMatchesNoLink) {
    const auto wanted = wantedDownload("http://x.test/get&title=A.mp4?/B.mp4", "");
    EXPECT_EQ(wanted.fileName, "B.mp4");
    EXPECT_EQ(wanted.requestLink, "http://x.test/get&title=A.mp4?/B.mp4");
    EXPECT_EQ(streamLink("http://x.test/v.mp4?/B.mp4", ""), "http://x.test/v.mp4?/B.mp4");
}

TEST_F(AddPathNames, ANulInTheNameEndsAtAFreeName) {
    touch("report.pdf");
    EXPECT_EQ(collisionFreeName(documents, std::string("report.pdf\0.txt", 15)), "report.pdf.txt");
    EXPECT_EQ(collisionFreeName(documents, std::string("report\0.pdf", 11)), "report(1).pdf");
}

struct RepairCase {
    std::string link;
    std::optional<std::string> url;  // nothing: no URL is made
};

void expectRepairs(std::optional<platform::URL> (*repair)(const std::string&), const std::vector<RepairCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const auto url = repair(c.link);
        ASSERT_EQ(url.has_value(), c.url.has_value());
        if (url) {
            EXPECT_EQ(url->absoluteString(), *c.url);
        }
    }
}

TEST(URLRepair, KeepsAParsingLinkAndEncodesAnyOther) {
    expectRepairs(repairedURL,
                  {
                      {"http://example.com/a.pdf", "http://example.com/a.pdf"},
                      {"http://example.com/a%20b.pdf?x=1", "http://example.com/a%20b.pdf?x=1"},
                      // A space makes no URL: the whole text is encoded, its slashes, colon-less "?" and "%" too.
                      {"http://example.com/a b.pdf", "http:%2F%2Fexample.com%2Fa%20b.pdf"},
                      {"http://example.com/100%/a b", "http:%2F%2Fexample.com%2F100%25%2Fa%20b"},
                      {"http://مثال.test/ملف.pdf", "http:%2F%2F%D9%85%D8%AB%D8%A7%D9%84.test%2F%D9%85%D9%84%D9%81.pdf"},
                      // No scheme before the colon: nothing parses, encoded or not.
                      {"", std::nullopt},
                      {"example.com/a b.pdf", std::nullopt},
                      {"   ", std::nullopt},
                      {"\u200fhttp://example.com/a.pdf", std::nullopt},
                  });
}

TEST(URLRepair, ADownloadKeepsItsHostAndPathAndEncodesOnlyWhatNoURLHolds) {
    expectRepairs(downloads::repairedDownloadURL,
                  {
                      {"http://example.com/a.pdf", "http://example.com/a.pdf"},
                      {"http://example.com/a%20b.pdf?x=1", "http://example.com/a%20b.pdf?x=1"},
                      {"http://example.com/files/a b.pdf", "http://example.com/files/a%20b.pdf"},
                      {"http://127.0.0.1:8080/f/تقرير_سنوي.pdf",
                       "http://127.0.0.1:8080/f/%D8%AA%D9%82%D8%B1%D9%8A%D8%B1_%D8%B3%D9%86%D9%88%D9%8A.pdf"},
                      // An escape stays one; a "%" that begins none is encoded itself.
                      {"http://example.com/100%/a b%2", "http://example.com/100%25/a%20b%252"},
                      {"http://example.com/a b.zip?x=1&y=<2>#top", "http://example.com/a%20b.zip?x=1&y=%3C2%3E#top"},
                      // No scheme before the colon: nothing parses, encoded or not.
                      {"", std::nullopt},
                      {"example.com/a b.pdf", std::nullopt},
                      {"\u200fhttp://example.com/a b.pdf", std::nullopt},
                  });
}

TEST(StreamTitle, IsTheTextAfterTheFirstMarkerWithoutItsExtension) {
    struct Case {
        std::string link;
        std::string title;
    };
    const std::string h = kFileHost;
    const Case cases[] = {
        {"http://other.test/v/clip.mp4?/Episode1.mp4", "Episode1"},
        {"http://other.test/v/clip.mp4?/Episode1.mp4?/Episode2.mp4", "Episode1"},
        {"http://other.test/v/clip.mp4?/My.Show.S01.mkv", "My.Show.S01"},
        {"http://other.test/v/clip.mp4?/Episode1", "Episode1"},
        {"http://other.test/v/clip.mp4?/", ""},
        {"http://other.test/v/clip.mp4", ""},
        {"http://other.test/v/clip.mp4?x=1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(streamTitle(streamLink(c.link, kFileHost)), c.title);
    }
    // The file host's link is cut first, and an encoded link holds no marker: both get no title.
    EXPECT_EQ(streamLink("http://" + h + "/v.mp4?/Episode1.mp4", kFileHost), "http://" + h + "/v.mp4");
    EXPECT_EQ(streamTitle(streamLink("http://" + h + "/v.mp4?/Episode1.mp4", kFileHost)), "");
    const auto encoded = repairedURL("http://other.test/a b.mp4?/Episode1.mp4");
    ASSERT_TRUE(encoded);
    EXPECT_EQ(streamTitle(encoded->absoluteString()), "");
}

}  // namespace
