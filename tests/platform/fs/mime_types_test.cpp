/*
 * Checks that mimeTypeForExtension maps each extension in the table to its expected type string.
 * The table covers common document, archive, media and web extensions, mixed-case spellings, and
 * an empty or unknown extension. A second lookup of "pdf" at the end checks that asking again
 * returns the same answer.
 */
#include "platform/fs/mime_types.h"

#include <gtest/gtest.h>

namespace {

using platform::fs::mimeTypeForExtension;

TEST(MimeTypes, PreferredNamesOfTheDatabaseWithTheApplicationsOwnNames) {
    struct Case {
        const char* extension;
        const char* mimeType;
    } cases[] = {
        {"pdf", "application/pdf"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"pages", "application/x-iwork-pages-sffpages"},
        {"key", "application/x-iwork-keynote-sffkey"},
        {"numbers", "application/x-iwork-numbers-sffnumbers"},
        {"rtf", "application/rtf"},
        {"html", "text/html"},
        {"htm", "text/html"},
        {"csv", "text/csv"},
        {"txt", "text/plain"},
        {"zip", "application/zip"},
        {"rar", "application/x-rar-compressed"},
        {"ts", "video/mp2t"},
        {"mp4", "video/mp4"},
        {"mp3", "audio/mpeg"},
        {"jpg", "image/jpeg"},
        // Any case; the database is asked about the extension alone.
        {"PDF", "application/pdf"},
        {"Pages", "application/x-iwork-pages-sffpages"},
        // Nothing known.
        {"", "application/octet-stream"},
        {"nosuchextension", "application/octet-stream"},
    };
    // The extension is printed in quotes on failure, so that a failing empty extension still shows
    // as "".
    for (const auto& c : cases) EXPECT_EQ(mimeTypeForExtension(c.extension), c.mimeType) << '"' << c.extension << '"';
    // Answers repeat (the second lookup is served from memory).
    EXPECT_EQ(mimeTypeForExtension("pdf"), "application/pdf");
}

}  // namespace
