/*
 * Checks URL parsing: the text is kept exactly as given, while scheme, host, port, the
 * percent-decoded path and the query are read from it. Text with raw spaces, raw non-ASCII bytes,
 * broken escapes, quotes, control characters or no valid scheme is refused. File URLs escape their
 * path, and percent encoding and decoding follow the host-allowed set.
 */
#include <gtest/gtest.h>

#include "platform/core/url.h"

using platform::URL;

TEST(Url, ParsesAbsoluteLinksAndKeepsTheTextAsGiven) {
    // Scheme and host keep their case. The path is percent-decoded, so %20 reads back as a space.
    auto u = URL::fromString("HTTPS://Example.com:8443/dir/a%20b.mp4?x=1&y=2");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->absoluteString(), "HTTPS://Example.com:8443/dir/a%20b.mp4?x=1&y=2");
    EXPECT_EQ(u->scheme(), "HTTPS");
    EXPECT_EQ(u->host(), "Example.com");
    EXPECT_EQ(u->port(), 8443);
    EXPECT_EQ(u->path(), "/dir/a b.mp4");
    EXPECT_EQ(u->query(), "x=1&y=2");

    // A whole link nested in the path is kept. The host is only the part up to the next slash.
    auto scheme = URL::fromString("kestrova0://TQ/http://host/file.mp4");
    ASSERT_TRUE(scheme);
    EXPECT_EQ(scheme->scheme(), "kestrova0");
    EXPECT_EQ(scheme->absoluteString(), "kestrova0://TQ/http://host/file.mp4");
}

TEST(Url, RefusesTextThatIsNoUrl) {
    // Each entry breaks one rule: a raw space in the host or path, no scheme, raw non-ASCII bytes,
    // an escape with non-hex or too few digits, an unclosed bracketed host, a quote or control
    // character, an empty scheme, or a scheme that starts with a digit or holds a space.
    const char* bad[] = {"",
                         "http://exa mple.com/a",
                         "http://example.com/a b.mp4",
                         "just words",
                         "example.com/file.zip",
                         "http://example.com/\xD9\x81\xD9\x8A.mp4",
                         "http://example.com/%zz",
                         "http://example.com/a%2",
                         "http://[::1/x",
                         "http://example.com/a\"b",
                         "http://example.com/\x01",
                         "://nohost",
                         "1http:%2F%2Fa",
                         "ht tp:x",
                         "http:%2F%2Fa b"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(URL::fromString(text).has_value());
    }
}

TEST(Url, FileUrlsEscapeThePath) {
    auto u = URL::fileURLWithPath("/tmp/my file#1.mp4");
    EXPECT_TRUE(u.isFileURL());
    // Space and # are escaped in the URL text, and path() decodes them back.
    EXPECT_EQ(u.absoluteString(), "file:///tmp/my%20file%231.mp4");
    EXPECT_EQ(u.path(), "/tmp/my file#1.mp4");
}

TEST(Url, PercentEncodingWithTheHostAllowedSet) {
    const auto& host = platform::CharacterSet::urlHostAllowed();
    // With the host set, slash, question mark, space and a literal % are escaped, but = stays. The
    // next check lists characters the set leaves alone. Each byte of a multi-byte UTF-8 character
    // is escaped on its own.
    EXPECT_EQ(platform::percentEncode("http://a.b/c d?e=f%", host), "http:%2F%2Fa.b%2Fc%20d%3Fe=f%25");
    EXPECT_EQ(platform::percentEncode("!$&'()*+,-.:;=[]_~aZ09", host), "!$&'()*+,-.:;=[]_~aZ09");
    EXPECT_EQ(platform::percentEncode("\xD9\x81", host), "%D9%81");
}

TEST(Url, PercentDecodingRefusesMalformedEscapes) {
    EXPECT_EQ(platform::percentDecode("a%20b%2F"), "a b/");
    // An escaped zero byte decodes to a one-character string instead of ending it.
    EXPECT_EQ(platform::percentDecode("%00"), std::string(1, '\0'));
    // A % needs two hex digits after it; otherwise decoding yields nothing at all.
    EXPECT_FALSE(platform::percentDecode("%"));
    EXPECT_FALSE(platform::percentDecode("%4"));
    EXPECT_FALSE(platform::percentDecode("%G0"));
}

TEST(Url, AHostNeedsTwoSlashesAndAnAuthority) {
    struct Case {
        const char* text;
        const char* host;
        const char* path;
    };
    // One slash, or three slashes with an empty authority, gives no host, so the whole rest is the
    // path.
    const Case cases[] = {
        {"kestrova0://TQ/http://a/b.mp4", "TQ", "/http://a/b.mp4"},
        {"kestrova0:/TQ/x", "", "/TQ/x"},
        {"kestrova0:///TQ/x", "", "/TQ/x"},
        {"file:///tmp/a%20b.txt", "", "/tmp/a b.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto u = URL::fromString(c.text);
        ASSERT_TRUE(u);
        EXPECT_EQ(u->host(), c.host);
        EXPECT_EQ(u->path(), c.path);
        EXPECT_EQ(u->absoluteString(), c.text);
    }
}

TEST(Url, ASchemeWithAPathAndNoAuthorityIsAURL) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* path;
        const char* query;
    };
    // Without // after the colon the rest is all path, decoded, so an escaped // ends up inside
    // the path and marks no host. Query and fragment are still split off at ? and #. After its
    // first letter, a scheme may hold digits, +, - and dots.
    const Case cases[] = {
        {"http:%2F%2Fexample.com%2Fa%20b.pdf", "http", "//example.com/a b.pdf", ""},
        {"mailto:someone@example.com", "mailto", "someone@example.com", ""},
        {"javascript:alert(1)", "javascript", "alert(1)", ""},
        {"x-app+v1.2:page?q=1#frag", "x-app+v1.2", "page", "q=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto u = URL::fromString(c.text);
        ASSERT_TRUE(u);
        EXPECT_EQ(u->absoluteString(), c.text);
        EXPECT_EQ(u->scheme(), c.scheme);
        EXPECT_EQ(u->host(), "");
        EXPECT_EQ(u->path(), c.path);
        EXPECT_EQ(u->query(), c.query);
    }
}
