// Screenshots of each kind of document at the phone size and at 1280×1000, written only when
// PELLAMO_SCREENSHOT_DIR names a folder (run under Xvfb to look at them).
#include <QStringEncoder>

#include "preview_fixture.h"

namespace {

using namespace previewtest;

// Each kind is shown at both sizes, given 1.5 s to render, then saved as
// preview-<name>-<width>.png in the named folder.
TEST_F(Preview, ScreenshotsOfEachKind) {
    const char* dir = std::getenv("PELLAMO_SCREENSHOT_DIR");
    if (!dir) GTEST_SKIP() << "PELLAMO_SCREENSHOT_DIR is not set";
    const std::string files = folder();
    write(files + "/arabic-utf16le.txt",
          QByteArray("\xFF\xFE", 2) + QStringEncoder("UTF-16LE").encode(u"مرحبا بالعالم\nنص بترميز UTF-16\n"));
    write(files + "/names.csv", "الاسم,الملاحظة\n\"name 1, jr.\",ملاحظة أولى.\n\"سطر, ثان\",\"note 2, end.\"\n");
    QByteArray huge;
    // Lines are added until the text passes kTextLimit by 1000 bytes, so the cut-text shot shows a
    // text that is cut.
    for (int i = 0; huge.size() < PreviewController::kTextLimit + 1000; ++i)
        huge += "سطر رقم " + QByteArray::number(i) + "\n";
    write(files + "/huge.txt", huge);
    QPdfWriter tall(QString::fromStdString(files + "/tall.pdf"));
    // 10 by 14400 points with no margins, the tall page's case of a page too large to draw whole.
    tall.setPageSize(QPageSize(QSizeF(10, 14400), QPageSize::Point, QString(), QPageSize::ExactMatch));
    tall.setPageMargins(QMarginsF(0, 0, 0, 0));
    {
        QPainter p(&tall);
        p.fillRect(QRectF(0, 0, 500, 500000), Qt::darkCyan);
    }
    const std::pair<const char*, std::string> kinds[] = {
        {"pdf", makePdf(230, "long.pdf")},
        {"tall-pdf", files + "/tall.pdf"},
        {"utf16-text", files + "/arabic-utf16le.txt"},
        {"csv", files + "/names.csv"},
        {"cut-text", files + "/huge.txt"},
    };
    // Right to left, as for Arabic text.
    preview->view()->setLayoutDirection(Qt::RightToLeft);
    preview->view()->show();
    for (const QSize size : {QSize(390, 760), QSize(1280, 1000)}) {
        preview->view()->resize(size);
        for (const auto& [name, path] : kinds) {
            show(path);
            platform::ui::testkit::runMainQueueFor(1500ms);
            const std::string shot =
                std::string(dir) + "/preview-" + name + "-" + std::to_string(size.width()) + ".png";
            EXPECT_TRUE(platform::ui::testkit::grabToPng(preview->view(), shot)) << shot;
        }
    }
}

}  // namespace
