// The document preview with a file of each kind: at least one page shown, or the clear page.
#include <QImage>
#include <QTcpServer>

#include "preview_fixture.h"
#include "support/archive_maker.h"
#include "platform/ui/document_converter.h"

namespace {

using namespace previewtest;

// Each case goes through show(), which waits until something other than the waiting page is up, so
// the kind it returns is the one that stays; every file is made in folder(), which starts empty.
TEST_F(Preview, EachKindShowsAPageOrTheClearPage) {
    const std::string dir = folder();
    write(dir + "/notes.txt", "سطر أول\nsecond line\n");
    // The second and third rows quote a comma and doubled quotes, so splitting at bare commas
    // would give more cells than the header's two.
    write(dir + "/table.csv", "name,size\n\"a, b\",1\n\"say \"\"hi\"\"\",2\n");
    // Neither a text nor any other kind: 100 bytes of 0x01 must reach the clear page rather than a
    // blank one.
    write(dir + "/blob.bin", QByteArray(100, '\x01'));
    // Only the header line is a PDF's; the rest cannot be parsed, so it is expected to end on the
    // clear page too.
    write(dir + "/broken.pdf", "%PDF-1.4\nnot really a PDF\n");
    QImage image(60, 40, QImage::Format_RGB32);
    image.fill(Qt::red);
    for (const char* format : {"png", "jpg", "bmp", "tiff"})
        ASSERT_TRUE(image.save(QString::fromStdString(dir + "/image." + format), format)) << format;
    // A one-second test pattern at 5 frames a second gives an animation of several frames; the
    // test fails here when ffmpeg is not installed.
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=5 -t 1 '" + dir +
                           "/moving.gif'")
                              .c_str()),
              0);
    // Far larger than the screen and than what may be decoded whole: read scaled down.
    QImage huge(12000, 9000, QImage::Format_Grayscale8);
    // 12000 × 9000 is 108 million pixels.
    huge.fill(90);
    ASSERT_TRUE(huge.save(QString::fromStdString(dir + "/huge.jpg"), "jpg"));

    struct Case {
        std::string path;
        Kind kind;
    };
    const Case cases[] = {
        {makePdf(3), Kind::pdf},
        {dir + "/notes.txt", Kind::text},
        {dir + "/table.csv", Kind::table},
        {dir + "/image.png", Kind::image},
        {dir + "/image.jpg", Kind::image},
        {dir + "/image.bmp", Kind::image},
        {dir + "/image.tiff", Kind::image},
        {dir + "/moving.gif", Kind::animation},
        {dir + "/huge.jpg", Kind::image},
        {dir + "/blob.bin", Kind::unavailable},
        {dir + "/broken.pdf", Kind::unavailable},
        {dir + "/missing.txt", Kind::unavailable},
    };
    // Every kind but the clear page must show at least one page; missing.txt is never written.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(show(c.path), c.kind);
        if (c.kind != Kind::unavailable) {
            EXPECT_GE(preview->shownPageCount(), 1);
        }
    }
    // For a table, shownText() holds its header row as written in the file.
    show(dir + "/table.csv");
    EXPECT_EQ(preview->shownText(), "name,size");
    // Writes doc.pdf again with three pages, and the count must be exactly three.
    show(makePdf(3));
    EXPECT_EQ(preview->shownPageCount(), 3);
    // An animation counts its frames as pages, so more than one frame means more than one.
    show(dir + "/moving.gif");
    EXPECT_GT(preview->shownPageCount(), 1);
}

TEST_F(Preview, HtmlRunsNoScriptAndFetchesNothing) {
    QTcpServer server;
    // Any fetch of the stylesheet or the image would show up as a pending connection on this local
    // server.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QString remote = QString("http://127.0.0.1:%1/").arg(server.serverPort());
    const std::string path = folder() + "/page.html";
    write(path, ("<html><head><link rel=stylesheet href='" + remote +
                 "s.css'><script>document.write('ran')</script>"
                 "</head><body><p>مرحبا page</p><img src='" +
                 remote + "x.png'></body></html>")
                    .toUtf8());
    EXPECT_EQ(show(path), Kind::html);
    // Gives a delayed fetch or script time to happen before the checks.
    platform::ui::testkit::runMainQueueFor(300ms);
    EXPECT_FALSE(server.hasPendingConnections());
    EXPECT_NE(preview->shownText().find("page"), std::string::npos);
    // document.write('ran') would put "ran" in the text had the script run.
    EXPECT_EQ(preview->shownText().find("ran"), std::string::npos);
}

TEST_F(Preview, NextPreviousAndDone) {
    const std::string dir = folder();
    write(dir + "/one.txt", "1");
    write(dir + "/two.txt", "2");
    items->paths = {dir + "/one.txt", dir + "/two.txt"};
    // Starts on the second item: showNextItem() at the last one keeps index 1, and
    // showPreviousItem() at the first keeps index 0.
    preview->setCurrentPreviewItemIndex(1);
    preview->reloadData();
    EXPECT_EQ(preview->shownText(), "2");
    preview->showNextItem();
    EXPECT_EQ(preview->currentPreviewItemIndex(), 1);
    preview->showPreviousItem();
    EXPECT_EQ(preview->shownText(), "1");
    preview->showPreviousItem();
    EXPECT_EQ(preview->currentPreviewItemIndex(), 0);
}

// Office documents go through LibreOffice once; the second look comes from the cache.
TEST_F(Preview, OfficeDocumentsAreConvertedOnceAndCached) {
    // Needs a real soffice on the PATH.
    if (std::system("command -v soffice >/dev/null") != 0) GTEST_SKIP() << "LibreOffice is not installed";
    const std::string dir = folder();
    ASSERT_TRUE(testsupport::makeDocx(dir + "/letter.docx", "A letter\nرسالة"));
    for (const char* name : {"letter.docx"}) {
        SCOPED_TRACE(name);
        const std::string path = dir + "/" + name;
        // Nothing is cached before the first show; the conversion leaves the PDF that later looks
        // reuse.
        EXPECT_FALSE(platform::ui::DocumentConverter::cachedPdfFor(path));
        EXPECT_EQ(show(path), Kind::pdf) << preview->shownText();
        EXPECT_GE(preview->shownPageCount(), 1);
        EXPECT_TRUE(platform::ui::DocumentConverter::cachedPdfFor(path));
    }
    // A damaged office file gets the clear page, not a blank screen.
    write(dir + "/broken.docx", "PK\x03\x04 not really");
    EXPECT_EQ(show(dir + "/broken.docx"), Kind::unavailable);
}

}  // namespace
