/*
 * Shows a PDF as one scrolling column of pages fitted to the view's width, drawn from pictures
 * that a PdfPageRenderer makes on its own thread. The renderer's events drive it: opened sets the
 * page count and estimated sizes, and sized corrects them. Each change goes through relayout,
 * which places the pages, keeps the scroll position and calls requestPages. requestPages asks for
 * the pages in view and perhaps the next one, rendered keeps what comes back, and trim drops the
 * least recently used pictures to stay within kKeptBytes. Pages without a picture are painted
 * white.
 */
#include "platform/ui/pdf_page_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/ui/pdf_page_renderer.h"

namespace platform::ui {

namespace {
constexpr int kMargin = 12;  // around the column and between pages
constexpr int kNarrowest = 60;
}  // namespace

PdfPageView::PdfPageView(const std::string& path, QWidget* parent) : QAbstractScrollArea(parent) {
    // Pages are fitted to the width, so there is never anything to scroll sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // paintEvent fills every rectangle it is given, so Qt need not clear the viewport first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    PdfPageRenderer::Events events;
    events.opened = [this](int count, QSizeF first) { opened(count, first); };
    events.failed = [this] {
        state_ = State::failed;
        if (stateHandler_) stateHandler_(state_);
    };
    events.sizes = [this](int first, std::vector<QSizeF> sizes) { sized(first, sizes); };
    events.rendered = [this](int page, QImage image) { rendered(page, image); };
    renderer_ = std::make_unique<PdfPageRenderer>(path, std::move(events));
}

PdfPageView::~PdfPageView() = default;

void PdfPageView::opened(int count, QSizeF first) {
    // Until their own sizes are read, the other pages are taken to be as large as the first.
    points_.assign(static_cast<std::size_t>(count), first);
    state_ = State::ready;
    relayout();
    if (stateHandler_) stateHandler_(state_);
}

void PdfPageView::sized(int first, const std::vector<QSizeF>& sizes) {
    bool changed = false;
    // Sizes past the known page count are ignored; the layout is redone only when some size really
    // differs.
    for (std::size_t i = 0; i < sizes.size() && first + i < points_.size(); ++i) {
        if (points_[first + i] != sizes[i]) {
            points_[first + i] = sizes[i];
            changed = true;
        }
    }
    if (changed) relayout();
}

QSize PdfPageView::shownSize(int page) const {
    const QSizeF points = points_.at(static_cast<std::size_t>(page));
    const double width = std::max(kNarrowest, viewport()->width() - 2 * kMargin);
    // A page without a usable size in points takes a fixed height-to-width ratio.
    const double aspect = points.width() > 0 && points.height() > 0 ? points.height() / points.width() : 1.414;
    double w = width;
    double h = width * aspect;
    const double dpr = viewport()->devicePixelRatioF();
    const double pixels = w * h * dpr * dpr;
    // Scaled down so its device pixels fit kPixelBudget, keeping the shape: a page four times over
    // the budget has each side halved.
    if (pixels > double(kPixelBudget)) {
        const double s = std::sqrt(double(kPixelBudget) / pixels);
        w *= s;
        h *= s;
    }
    return QSize(std::max(1, int(w)), std::max(1, int(h)));
}

QSize PdfPageView::pixelsFor(int page) const {
    const double dpr = viewport()->devicePixelRatioF();
    const QSize shown = shownSize(page);
    // For example, shown at 300×424 with a ratio of 2, it asks for 600×848 pixels.
    return QSize(std::max(1, int(std::lround(shown.width() * dpr))),
                 std::max(1, int(std::lround(shown.height() * dpr))));
}

qint64 PdfPageView::pictureBytes(int page) const {
    const QSize pixels = pixelsFor(page);
    return qint64(pixels.width()) * pixels.height() * 4;
}

QRect PdfPageView::pageRect(int page) const {
    // An empty rectangle for a page that is out of range or not yet laid out.
    if (page < 0 || page >= pageCount() || tops_.size() <= static_cast<std::size_t>(page)) return {};
    const QSize size = shownSize(page);
    const int x = (viewport()->width() - size.width()) / 2;
    return QRect(QPoint(x, static_cast<int>(tops_[page])), size);
}

void PdfPageView::relayout() {
    // The page at the top of the view stays where it is through the change.
    int anchor = -1;
    qint64 offset = 0;
    if (!tops_.empty()) {
        const qint64 y = verticalScrollBar()->value();
        // The last entry of tops_ is the end of the column, not a page, so it is left out of the
        // search; the anchor is the last page whose top is at or above the scroll position.
        const auto it = std::upper_bound(tops_.begin(), tops_.end() - 1, y);
        anchor = std::max(0, int(it - tops_.begin()) - 1);
        offset = y - tops_[anchor];
    }
    // One top per page plus one for the end. Example: two pages 400 high give tops 12, 424 and
    // 836.
    tops_.assign(points_.size() + 1, 0);
    qint64 y = kMargin;
    for (std::size_t i = 0; i < points_.size(); ++i) {
        tops_[i] = y;
        y += shownSize(static_cast<int>(i)).height() + kMargin;
    }
    tops_[points_.size()] = y;
    // Remembered so that a resize that keeps the width does not lay everything out again.
    laidOutWidth_ = viewport()->width();
    const qint64 range = std::clamp<qint64>(y - viewport()->height(), 0, INT_MAX);
    verticalScrollBar()->setRange(0, static_cast<int>(range));
    verticalScrollBar()->setPageStep(std::max(1, viewport()->height() - kMargin));
    verticalScrollBar()->setSingleStep(40);
    // The anchor page's top moves with the new sizes; the view follows it, at the same distance
    // into the page.
    if (anchor >= 0 && anchor < pageCount())
        verticalScrollBar()->setValue(static_cast<int>(std::min<qint64>(tops_[anchor] + offset, range)));
    requestPages();
    viewport()->update();
}

std::vector<int> PdfPageView::pagesInView() const {
    std::vector<int> pages;
    if (points_.empty() || tops_.size() != points_.size() + 1) return pages;
    const qint64 top = verticalScrollBar()->value();
    const qint64 bottom = top + viewport()->height();
    auto it = std::upper_bound(tops_.begin(), tops_.end() - 1, top);
    // Starts at the page that holds the top edge and walks down until a page starts below the
    // bottom edge. A page is kept only if its bottom reaches into the view, so one whose margin
    // alone shows is skipped.
    int page = std::max(0, int(it - tops_.begin()) - 1);
    for (; page < pageCount() && tops_[page] < bottom; ++page)
        if (tops_[page] + shownSize(page).height() > top) pages.push_back(page);
    return pages;
}

void PdfPageView::requestPages() {
    // Nothing to ask for before the document is open, or after it failed.
    if (state_ != State::ready) return;
    wanted_ = pagesInView();
    // The next page too, so that scrolling on finds it drawn, when the pictures stay in budget.
    const int next = wanted_.empty() ? 0 : wanted_.back() + 1;
    if (next < pageCount()) {
        qint64 bytes = 0;
        for (int page : wanted_) bytes += pictureBytes(page);
        if (bytes + pictureBytes(next) <= kKeptBytes) wanted_.push_back(next);
    }
    std::vector<PdfPageRenderer::Request> requests;
    for (int page : wanted_) {
        const auto it = images_.find(page);
        const QSize pixels = pixelsFor(page);
        // Only pages with no picture at the current pixel size are asked for; a page whose picture
        // has an older size is asked for again.
        if (it == images_.end() || it->second.size() != pixels)
            requests.push_back({page, pixels, viewport()->devicePixelRatioF()});
    }
    // Room is made before the pages wanted are rendered rather than once they are in: the
    // pictures of the pages scrolled past would otherwise be held through the rendering of
    // those that replace them.
    trim();
    // Replaces the whole earlier list, so pages scrolled past are not rendered; the topmost page
    // in view goes first.
    renderer_->want(std::move(requests));
}

void PdfPageView::rendered(int page, const QImage& image) {
    // A picture made for an earlier width or pixel ratio is thrown away; the request made after
    // that change brings the right one.
    if (page < 0 || page >= pageCount() || image.isNull() || image.size() != pixelsFor(page)) return;
    keep(page, image);
    trim();
    if (pageRect(page).translated(0, -verticalScrollBar()->value()).intersects(viewport()->rect()))
        viewport()->update();
}

void PdfPageView::keep(int page, const QImage& image) {
    auto it = images_.find(page);
    if (it != images_.end()) {
        keptBytes_ -= it->second.sizeInBytes();
        recent_.remove(page);
    }
    images_[page] = image;
    keptBytes_ += image.sizeInBytes();
    // recent_ runs from most to least recently used, and a page appears in it once.
    recent_.push_front(page);
}

qint64 PdfPageView::comingBytes() const {
    qint64 bytes = 0;
    for (int page : wanted_) {
        const auto it = images_.find(page);
        // Pictures still to come: wanted pages with no picture, or with one of an older size.
        if (it == images_.end() || it->second.size() != pixelsFor(page)) bytes += pictureBytes(page);
    }
    return bytes;
}

void PdfPageView::trim() {
    // Pictures of pages in view or next are kept; the others go, oldest first, while they and
    // the pictures still to come pass the budget.
    const qint64 coming = comingBytes();
    for (auto it = recent_.end(); keptBytes_ + coming > kKeptBytes && it != recent_.begin();) {
        --it;
        if (std::find(wanted_.begin(), wanted_.end(), *it) != wanted_.end()) continue;
        keptBytes_ -= images_[*it].sizeInBytes();
        images_.erase(*it);
        // erase returns the next element, which the next turn steps back from, so the walk goes on
        // toward the front.
        it = recent_.erase(it);
    }
}

QImage PdfPageView::renderedPage(int page) const {
    const auto it = images_.find(page);
    return it != images_.end() && it->second.size() == pixelsFor(page) ? it->second : QImage();
}

void PdfPageView::scrollToPage(int page) {
    if (page < 0 || page >= pageCount()) return;
    // Puts the page's top margin at the top of the view: page 0 scrolls to 0.
    verticalScrollBar()->setValue(static_cast<int>(std::min<qint64>(tops_[page] - kMargin, INT_MAX)));
}

void PdfPageView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.fillRect(event->rect(), QColor(0xE5, 0xE5, 0xEA));
    const int scroll = verticalScrollBar()->value();
    for (int page : pagesInView()) {
        const QRect rect = pageRect(page).translated(0, -scroll);
        if (!rect.intersects(event->rect())) continue;
        const auto it = images_.find(page);
        if (it == images_.end()) {
            painter.fillRect(rect, Qt::white);
        } else {
            // A picture of an earlier size stands in, stretched, until the new one comes.
            painter.drawImage(rect, it->second);
            if (it->second.size() == pixelsFor(page)) {
                // Only a picture at the current size counts as drawn and becomes the most recently
                // used.
                ++pagesDrawn_;
                recent_.remove(page);
                recent_.push_front(page);
            }
        }
        painter.setPen(QColor(0xC7, 0xC7, 0xCC));
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
    }
}

void PdfPageView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Page sizes depend only on the width; a change of height only alters which pages are in view.
    if (state_ == State::ready && viewport()->width() != laidOutWidth_)
        relayout();
    else
        requestPages();
}

// The offsets are not used: positions are worked out from the scroll bar value, and the whole
// viewport is repainted.
void PdfPageView::scrollContentsBy(int, int) {
    requestPages();
    viewport()->update();
}

}  // namespace platform::ui
