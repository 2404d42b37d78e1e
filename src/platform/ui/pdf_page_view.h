#pragma once
// A PDF shown as a column of pages, each as wide as the view (a page whose picture would pass
// the pixel budget is drawn smaller). Only the pages in view and the next one are rendered, on
// the renderer's thread, at the size they are shown; the pictures kept are bounded by a memory
// budget, so a document of any length opens as fast and weighs as little as a page.

#include <QAbstractScrollArea>
#include <QImage>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::ui {

class PdfPageRenderer;

class PdfPageView : public QAbstractScrollArea {
public:
    enum class State { loading, ready, failed };

    explicit PdfPageView(const std::string& path, QWidget* parent = nullptr);
    ~PdfPageView() override;

    State state() const { return state_; }
    int pageCount() const { return static_cast<int>(points_.size()); }
    // Called when the document has opened or failed to.
    void setStateHandler(std::function<void(State)> handler) { stateHandler_ = std::move(handler); }

    // Where a page lies in the column, in the view's pixels (device-independent).
    QRect pageRect(int page) const;
    void scrollToPage(int page);
    // The picture of the page shown now, if it has been rendered at its current size.
    QImage renderedPage(int page) const;
    // How many times a rendered picture was put on screen; bytes of pictures kept.
    int pagesDrawn() const { return pagesDrawn_; }
    qint64 keptBytes() const { return keptBytes_; }

    // A page is never rendered larger than this many device pixels.
    static constexpr qint64 kPixelBudget = 8'000'000;
    // Pictures kept beyond those in view, together with those being rendered: at most this many
    // bytes.
    static constexpr qint64 kKeptBytes = 16 << 20;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void opened(int count, QSizeF first);
    void sized(int first, const std::vector<QSizeF>& sizes);
    void rendered(int page, const QImage& image);
    void relayout();
    QSize shownSize(int page) const;
    QSize pixelsFor(int page) const;
    qint64 pictureBytes(int page) const;  // of its picture at the size it is shown
    std::vector<int> pagesInView() const;
    void requestPages();
    void keep(int page, const QImage& image);
    void trim();
    qint64 comingBytes() const;  // pictures wanted and not yet in hand at their size

    State state_ = State::loading;
    std::function<void(State)> stateHandler_;
    std::unique_ptr<PdfPageRenderer> renderer_;
    std::vector<QSizeF> points_;  // each page's size in points
    std::vector<qint64> tops_;    // each page's top in the column; one more entry for the end
    int laidOutWidth_ = -1;
    std::unordered_map<int, QImage> images_;
    std::list<int> recent_;  // pages by last use, most recent first
    std::vector<int> wanted_;
    qint64 keptBytes_ = 0;
    int pagesDrawn_ = 0;
};

}  // namespace platform::ui
