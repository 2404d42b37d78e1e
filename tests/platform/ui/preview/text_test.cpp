// Text and CSV: every encoding a text file comes in, the whole of a long document (or a page
// that says how much it shows), and table cells that each read in their own direction.
#include <QAbstractItemModel>
#include <QApplication>
#include <QPlainTextEdit>
#include <QStringEncoder>
#include <QTableView>

#include "platform/ui/label.h"
#include "preview_fixture.h"
#include "support/ink.h"

namespace {

using namespace previewtest;

class TextPreview : public Preview {};

TEST_F(TextPreview, EachEncodingReadsAsItsText) {
    const QString text = QStringLiteral("مرحبا بالعالم، نص عربي\nsecond line: café\n");
    const auto encoded = [&](const char* encoding) { return QByteArray(QStringEncoder(encoding).encode(text)); };
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"utf16le.txt", QByteArray("\xFF\xFE", 2) + encoded("UTF-16LE")},
        {"utf16be.txt", QByteArray("\xFE\xFF", 2) + encoded("UTF-16BE")},
        {"utf8bom.txt", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
        {"utf8.txt", text.toUtf8()},
        {"cp1256.txt", encoded("windows-1256")},
        {"utf16le.csv", QByteArray("\xFF\xFE", 2) + QStringEncoder("UTF-16LE").encode(u"اسم,حجم\nملف,1\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder() + "/" + c.name;
        write(path, c.bytes);
        const Kind kind = show(path);
        if (kind == Kind::table)
            EXPECT_EQ(preview->shownText(), "اسم,حجم");
        else
            EXPECT_EQ(preview->shownText(), text.toStdString());
    }
}

// The text view once the whole of `expected` is up (it goes up a part at a time).
bool textIsUp(PreviewController& preview, const QByteArray& expected) {
    const qsizetype characters = QString::fromUtf8(expected).size();
    const bool up = runMainQueueUntil(
        [&] {
            auto* edit = preview.view()->findChild<QPlainTextEdit*>();
            return edit && edit->document()->characterCount() - 1 >= characters;
        },
        60s);
    return up && preview.shownText() == expected.toStdString();
}

TEST_F(TextPreview, ALongTextIsShownWholeAndATooLongOneSaysHowMuch) {
    // 5.2 MB of numbered lines, the last one without a line break.
    QByteArray whole;
    for (int i = 0; whole.size() < 5'200'000; ++i) whole += "سطر رقم " + QByteArray::number(i) + " of the long text\n";
    whole += "the end";
    const std::string path = folder() + "/long.txt";
    write(path, whole);
    ASSERT_EQ(show(path), Kind::text);
    EXPECT_TRUE(textIsUp(*preview, whole));
    EXPECT_FALSE(preview->view()->findChild<QWidget*>("cutNotice"));

    // Past the limit: cut at the end of the last line that fits, and the page says so.
    QByteArray huge;
    while (huge.size() < PreviewController::kTextLimit + (1 << 20)) huge += whole;
    write(path, huge);
    ASSERT_EQ(show(path), Kind::text);
    QByteArray shown = huge.left(PreviewController::kTextLimit);
    shown.truncate(shown.lastIndexOf('\n') + 1);
    EXPECT_TRUE(textIsUp(*preview, shown));
    auto* notice = preview->view()->findChild<platform::ui::Label*>("cutNotice");
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->text().starts_with("…")) << notice->text();
}

TEST_F(TextPreview, EveryRowOfALongCsvIsInTheTable) {
    QByteArray csv = "name,note\n";
    for (int i = 1; i <= 100'000; ++i) csv += "row " + QByteArray::number(i) + ",\"a, b\nc \"\"q\"\"\"\n";
    const std::string path = folder() + "/rows.csv";
    write(path, csv);
    ASSERT_EQ(show(path), Kind::table);
    auto* table = preview->view()->findChild<QTableView*>();
    ASSERT_TRUE(table);
    const QAbstractItemModel* model = table->model();
    ASSERT_EQ(model->rowCount(), 100'001);
    EXPECT_EQ(model->columnCount(), 2);
    EXPECT_EQ(model->index(100'000, 0).data().toString(), "row 100000");
    EXPECT_EQ(model->index(100'000, 1).data().toString(), "a, b\nc \"q\"");
    EXPECT_EQ(model->index(0, 1).data().toString(), "note");
    EXPECT_FALSE(preview->view()->findChild<QWidget*>("cutNotice"));
}

using testsupport::inkColumns;

// Where the ink of a text's first line lies in a right-to-left window.
TEST_F(TextPreview, AnArabicTextIsSetFromTheRightEdgeAndALatinOneFromTheLeft) {
    preview->view()->setLayoutDirection(Qt::RightToLeft);
    preview->view()->show();
    struct Case {
        const char* name;
        const char* text;
        bool fromTheRight;
    };
    const Case cases[] = {
        {"arabic.txt", "مرحبا بالعالم\nnext line\n", true},
        {"latin.txt", "hello world\nسطر ثان\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder() + "/" + c.name;
        write(path, QByteArray(c.text));
        ASSERT_EQ(show(path), Kind::text);
        QApplication::processEvents();
        QPlainTextEdit* edit = nullptr;  // the page of the text before waits for its deletion
        for (auto* e : preview->view()->findChildren<QPlainTextEdit*>())
            if (e->isVisible()) edit = e;
        ASSERT_TRUE(edit);
        const QImage shown = edit->viewport()->grab().toImage();
        const int lineHeight = edit->fontMetrics().height();
        const auto [left, right] = inkColumns(shown.copy(0, 0, shown.width(), lineHeight + 4));
        ASSERT_GT(right, left);
        if (c.fromTheRight)
            EXPECT_GT(left, shown.width() / 2) << left << ".." << right << " of " << shown.width();
        else
            EXPECT_LT(right, shown.width() / 2) << left << ".." << right << " of " << shown.width();
    }
}

TEST_F(TextPreview, ACellReadsInItsOwnDirectionInARightToLeftTable) {
    // The same text with and without its closing full stop, in a right-to-left window.
    const std::string path = folder() + "/names.csv";
    write(path, "\"name 1, jr.\"\n\"name 1, jr\"\n");
    preview->view()->setLayoutDirection(Qt::RightToLeft);
    preview->view()->show();
    ASSERT_EQ(show(path), Kind::table);
    auto* table = preview->view()->findChild<QTableView*>();
    ASSERT_TRUE(table);
    ASSERT_EQ(table->layoutDirection(), Qt::RightToLeft);
    const QImage shown = table->viewport()->grab().toImage();
    const auto cell = [&](int row) { return shown.copy(table->visualRect(table->model()->index(row, 0))); };
    const auto [withStopLeft, withStopRight] = inkColumns(cell(0));
    const auto [plainLeft, plainRight] = inkColumns(cell(1));
    ASSERT_GT(plainRight, plainLeft);
    // Read left to right, both start at the same place and the full stop comes last, on the right.
    EXPECT_EQ(withStopLeft, plainLeft);
    EXPECT_GT(withStopRight, plainRight);
}

}  // namespace
