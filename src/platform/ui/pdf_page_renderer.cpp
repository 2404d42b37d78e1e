#include "platform/ui/pdf_page_renderer.h"

#include <QPdfDocument>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/dispatch/dispatch.h"

namespace platform::ui {

namespace {
constexpr int kSizesPerTurn = 32;  // page sizes read between two renders

// Lays a picture with transparency on white, in place, and makes it opaque.
void onWhite(QImage& image) {
    if (image.format() != QImage::Format_ARGB32) image.convertTo(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            const int a = qAlpha(p);
            if (a == 255) continue;
            const auto blend = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
            line[x] = qRgb(blend(qRed(p)), blend(qGreen(p)), blend(qBlue(p)));
        }
    }
    image.reinterpretAsFormat(QImage::Format_RGB32);
}
}  // namespace

struct PdfPageRenderer::Shared {
    std::string path;
    Events events;
    std::atomic<bool> alive{true};  // false once the renderer is gone: answers are dropped
    std::mutex m;
    std::condition_variable cv;
    std::vector<Request> wanted;
    bool stopping = false;

    // Runs fn on the main queue while the renderer lives.
    template <typename Fn>
    static void deliver(const std::shared_ptr<Shared>& self, Fn fn) {
        platform::dispatch::mainAsync([self, fn = std::move(fn)]() mutable {
            if (self->alive) fn(self->events);
        });
    }
};

PdfPageRenderer::PdfPageRenderer(std::string path, Events events) : shared_(std::make_shared<Shared>()) {
    shared_->path = std::move(path);
    shared_->events = std::move(events);
    thread_ = std::thread(&PdfPageRenderer::run, shared_);
}

PdfPageRenderer::~PdfPageRenderer() {
    shared_->alive = false;
    {
        std::lock_guard lock(shared_->m);
        shared_->stopping = true;
    }
    shared_->cv.notify_all();
    thread_.join();
}

void PdfPageRenderer::want(std::vector<Request> requests) {
    {
        std::lock_guard lock(shared_->m);
        shared_->wanted = std::move(requests);
    }
    shared_->cv.notify_all();
}

void PdfPageRenderer::run(std::shared_ptr<Shared> shared) {
    QPdfDocument document;
    document.load(QString::fromStdString(shared->path));
    const int count = document.status() == QPdfDocument::Status::Ready ? document.pageCount() : 0;
    if (count <= 0) {
        Shared::deliver(shared, [](Events& e) {
            if (e.failed) e.failed();
        });
        return;
    }
    const QSizeF first = document.pagePointSize(0);
    Shared::deliver(shared, [count, first](Events& e) {
        if (e.opened) e.opened(count, first);
    });
    int sized = 1;
    for (;;) {
        std::optional<Request> request;
        {
            std::unique_lock lock(shared->m);
            shared->cv.wait(lock, [&] { return shared->stopping || !shared->wanted.empty() || sized < count; });
            if (shared->stopping) return;
            if (!shared->wanted.empty()) {
                request = shared->wanted.front();
                shared->wanted.erase(shared->wanted.begin());
            }
        }
        if (request) {
            if (request->page < 0 || request->page >= count || request->pixels.isEmpty()) continue;
            QImage image = document.render(request->page, request->pixels);
            // The page comes on a transparent ground: laid on white here, once, so that it is
            // drawn on screen as it is, without blending.
            onWhite(image);
            image.setDevicePixelRatio(request->devicePixelRatio);
            Shared::deliver(shared, [page = request->page, image = std::move(image)](Events& e) {
                if (e.rendered) e.rendered(page, image);
            });
            continue;
        }
        // Nothing to draw: learn the next pages' sizes, a few at a time so a request waits little.
        const int from = sized;
        const int to = std::min(count, sized + kSizesPerTurn);
        std::vector<QSizeF> sizes;
        sizes.reserve(static_cast<std::size_t>(to - from));
        for (int i = from; i < to; ++i) sizes.push_back(document.pagePointSize(i));
        sized = to;
        Shared::deliver(shared, [from, sizes = std::move(sizes)](Events& e) mutable {
            if (e.sizes) e.sizes(from, std::move(sizes));
        });
    }
}

}  // namespace platform::ui
