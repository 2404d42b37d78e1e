#pragma once
// What the preview's tests share: a data source over a list of paths, a folder of files made at
// test time, and a preview that shows one file and waits until it is up.
#include <gtest/gtest.h>

#include <QFile>
#include <QPainter>
#include <QPageSize>
#include <QPdfWriter>

#include <cstdlib>
#include <filesystem>

#include "platform/core/home.h"
#include "platform/ui/animation.h"
#include "platform/ui/pdf_page_view.h"
#include "platform/ui/preview_controller.h"
#include "platform/ui/testing.h"

namespace previewtest {

using platform::ui::PreviewController;
using Kind = PreviewController::Kind;
using platform::ui::testkit::runMainQueueUntil;
using namespace std::chrono_literals;

struct Items : platform::ui::PreviewControllerDataSource {
    std::vector<std::string> paths;
    int numberOfPreviewItemsInPreviewController(PreviewController&) override { return static_cast<int>(paths.size()); }
    platform::URL previewItemAtIndex(PreviewController&, int index) override {
        return platform::URL::fileURLWithPath(paths.at(index));
    }
};

// In the home folder, which every test starts empty.
inline std::string folder() {
    const std::string d = platform::homeDirectory() + "/preview-files";
    std::filesystem::create_directories(d);
    setenv("XDG_CACHE_HOME", (platform::homeDirectory() + "/cache").c_str(), 1);
    return d;
}

inline void write(const std::string& path, const QByteArray& data) {
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

inline std::string makePdf(int pages, const std::string& name = "doc.pdf") {
    const std::string path = folder() + "/" + name;
    QPdfWriter writer(QString::fromStdString(path));
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        if (i) writer.newPage();
        painter.drawText(200, 200, QString("page %1").arg(i + 1));
    }
    return path;
}

class Preview : public testing::Test {
protected:
    void SetUp() override {
        platform::ui::setAnimationsEnabled(false);
        items = std::make_shared<Items>();
        preview = std::make_shared<PreviewController>();
        preview->setDataSource(items);
        preview->view()->resize(390, 700);
    }
    // Shows the file and waits until something other than the waiting page is up.
    Kind show(const std::string& path) {
        items->paths = {path};
        preview->setCurrentPreviewItemIndex(0);
        preview->reloadData();
        // A PDF opens on the renderer's thread: it is up once its pages are counted.
        runMainQueueUntil(
            [&] {
                const Kind k = preview->shownKind();
                return k != Kind::converting && (k != Kind::pdf || preview->shownPageCount() > 0);
            },
            120s);
        return preview->shownKind();
    }
    std::shared_ptr<Items> items;
    std::shared_ptr<PreviewController> preview;
};

// The page view of the PDF on show.
inline platform::ui::PdfPageView* pdfPages(PreviewController& preview) {
    return preview.view()->findChild<platform::ui::PdfPageView*>();
}

}  // namespace previewtest
