// PDF pages: every page of a long document can be reached, pages are rendered at the size they
// are shown and only near the view, and a page too large to draw whole is drawn smaller.
#include <QPageSize>
#include <QScrollBar>

#include "preview_fixture.h"

namespace {

using namespace previewtest;
using platform::ui::PdfPageView;

// A one-page PDF of the given size in points.
std::string makeOddPagePdf(const std::string& name, QSizeF points) {
    const std::string path = folder() + "/" + name;
    QPdfWriter writer(QString::fromStdString(path));
    writer.setPageSize(QPageSize(points, QPageSize::Point, QString(), QPageSize::ExactMatch));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    painter.drawLine(0, 0, 100, 100);
    return path;
}

// Waits until the page is rendered at the size it is shown, and drawn.
bool drawn(PdfPageView& pages, int page) {
    const int before = pages.pagesDrawn();
    const bool ok = runMainQueueUntil([&] { return !pages.renderedPage(page).isNull(); }, 20s);
    pages.viewport()->repaint();
    return ok && pages.pagesDrawn() > before;
}

// Pages are drawn only on a window on screen.
class PdfPages : public Preview {
protected:
    void SetUp() override {
        Preview::SetUp();
        preview->view()->show();
    }
};

TEST_F(PdfPages, EveryPageOfALongDocumentIsReachableAndDrawnAtItsShownSize) {
    ASSERT_EQ(show(makePdf(230, "long.pdf")), Kind::pdf);
    EXPECT_EQ(preview->shownPageCount(), 230);
    PdfPageView* pages = pdfPages(*preview);
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->pageCount(), 230);
    for (int page : {0, 199, 200, 229}) {
        SCOPED_TRACE(page);
        pages->scrollToPage(page);
        ASSERT_TRUE(drawn(*pages, page));
        const QImage image = pages->renderedPage(page);
        EXPECT_EQ(image.size(), pages->pageRect(page).size() * pages->devicePixelRatioF());
        // On a white page, with the text drawn on it.
        EXPECT_EQ(image.pixel(2, 2), qRgb(255, 255, 255));
        EXPECT_EQ(pages->pageRect(page).width(), pages->viewport()->width() - 24);
    }
    // The last page can be scrolled fully into view.
    pages->verticalScrollBar()->setValue(pages->verticalScrollBar()->maximum());
    const QRect last = pages->pageRect(229).translated(0, -pages->verticalScrollBar()->value());
    EXPECT_TRUE(pages->viewport()->rect().contains(last)) << last.y() << " " << last.bottom();

    // A wider window: the page in view is rendered again at its new width.
    preview->view()->resize(1280, 1000);
    runMainQueueUntil([&] { return pages->pageRect(229).width() == pages->viewport()->width() - 24; });
    pages->scrollToPage(229);
    ASSERT_TRUE(drawn(*pages, 229));
    EXPECT_EQ(pages->renderedPage(229).width(), pages->pageRect(229).width());
    EXPECT_GT(pages->renderedPage(229).width(), 1000);
}

TEST_F(PdfPages, PicturesKeptStayBoundedWhileScrollingThrough) {
    // Pages of about 9 MB at this size: one fits the budget, two do not.
    preview->view()->resize(1280, 1000);
    ASSERT_EQ(show(makePdf(40, "scrolled.pdf")), Kind::pdf);
    PdfPageView* pages = pdfPages(*preview);
    ASSERT_TRUE(pages);
    const qint64 pageBytes = qint64(pages->pageRect(0).width()) * pages->pageRect(0).height() * 4;
    ASSERT_GT(2 * pageBytes, PdfPageView::kKeptBytes);
    QScrollBar* bar = pages->verticalScrollBar();
    const auto inView = [&](int page) {
        return pages->pageRect(page).translated(0, -bar->value()).intersects(pages->viewport()->rect());
    };
    qint64 most = 0;
    // A viewful at a time to the end, so that one page or two are in view.
    for (int value = 0;; value = std::min(bar->maximum(), value + pages->viewport()->height())) {
        bar->setValue(value);
        // Right after the move, before a picture comes: the pictures kept and those on their way
        // fit the budget, or are those the view shows, so that the pages scrolled past are let
        // go before their successors are rendered.
        qint64 shown = 0, coming = 0;
        for (int page = 0; page < pages->pageCount(); ++page) {
            if (!inView(page)) continue;
            shown += pageBytes;
            if (pages->renderedPage(page).isNull()) coming += pageBytes;
        }
        ASSERT_LE(pages->keptBytes() + coming, std::max(PdfPageView::kKeptBytes, shown)) << value;
        ASSERT_TRUE(runMainQueueUntil(
            [&] {
                for (int page = 0; page < pages->pageCount(); ++page)
                    if (inView(page) && pages->renderedPage(page).isNull()) return false;
                return true;
            },
            20s))
            << value;
        most = std::max(most, pages->keptBytes());
        if (value == bar->maximum()) break;
    }
    // At most the two pages a view shows at once; never the document.
    EXPECT_LE(most, 2 * pageBytes);
}

TEST_F(PdfPages, APageTooLargeToDrawWholeIsDrawnSmaller) {
    preview->view()->resize(1280, 1000);
    struct Case {
        const char* name;
        QSizeF points;
    };
    for (const Case& c :
         {Case{"tall.pdf", {10, 14400}}, Case{"wide.pdf", {14400, 10}}, Case{"huge.pdf", {14400, 14400}}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(show(makeOddPagePdf(c.name, c.points)), Kind::pdf);
        PdfPageView* pages = pdfPages(*preview);
        ASSERT_TRUE(pages);
        ASSERT_TRUE(drawn(*pages, 0));
        const QImage image = pages->renderedPage(0);
        EXPECT_LE(qint64(image.width()) * image.height(), PdfPageView::kPixelBudget);
        EXPECT_LE(image.width(), pages->viewport()->width());
        // The page keeps its shape.
        const double aspect = c.points.height() / c.points.width();
        EXPECT_NEAR(double(image.height()) / image.width(), aspect, aspect * 0.05 + 2.0 / image.width());
    }
}

}  // namespace
