#pragma once
// Draws the pages of one PDF on a thread of its own, so that the window never waits on the PDF
// library: it opens the document there, reports the page count and the pages' sizes, and renders
// only the pages the view asks for now, nearest first. A request the view has moved past is
// dropped unrendered. Every answer reaches the main queue, and only while the renderer lives;
// destroying it stops the thread once the page in hand is done.

#include <QImage>
#include <QSize>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform::ui {

class PdfPageRenderer {
public:
    struct Events {
        // The document is open: its page count and the size of its first page in points.
        std::function<void(int pageCount, QSizeF firstPage)> opened;
        std::function<void()> failed;
        // The sizes in points of pages first, first + 1, …; they arrive in order after `opened`.
        std::function<void(int first, std::vector<QSizeF> sizes)> sizes;
        std::function<void(int page, QImage image)> rendered;
    };
    struct Request {
        int page = 0;
        QSize pixels;
        double devicePixelRatio = 1;
        bool operator==(const Request&) const = default;
    };

    PdfPageRenderer(std::string path, Events events);
    ~PdfPageRenderer();
    PdfPageRenderer(const PdfPageRenderer&) = delete;
    PdfPageRenderer& operator=(const PdfPageRenderer&) = delete;

    // Replaces what is wanted; the first request is rendered first.
    void want(std::vector<Request> requests);

private:
    struct Shared;
    static void run(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace platform::ui
