// Converting documents for the preview, with a stand-in for LibreOffice on the PATH that takes
// forever on documents named "slow" (as a stuck conversion does) and writes a PDF at once for
// the others: the waiting page shows one message, and a conversion whose preview has closed is
// stopped so that the next document starts at once.
#include <QDir>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "preview_fixture.h"
#include "platform/dispatch/worker.h"
#include "platform/ui/document_converter.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/progress_overlay.h"
#include "platform/ui/window.h"

namespace {

using namespace previewtest;
using platform::ui::DocumentConverter;
using platform::ui::ProgressOverlay;

class Conversion : public Preview {
protected:
    void SetUp() override {
        Preview::SetUp();
        bin = folder() + "/fake-bin";
        std::filesystem::create_directories(bin);
        makePdf(1, "converted.pdf");
        // The helper it starts stands for LibreOffice's own soffice.bin: the cancel must end it too.
        std::ofstream(bin + "/soffice") << "#!/bin/sh\n"
                                           "for a; do doc=$a; done\n"
                                           "while [ $# -gt 0 ]; do [ \"$1\" = --outdir ] && out=$2; shift; done\n"
                                           "touch \"$TMPDIR/lu-scratch.tmp\"\n"
                                           "case \"$doc\" in\n"
                                           "*slow*) sleep 600 & echo $! > \"" +
                                               folder() +
                                               "/helper.pid\"; wait ;;\n"
                                               "*) name=${doc##*/}; cp \"" +
                                               folder() +
                                               "/converted.pdf\" \"$out/${name%.*}.pdf\" ;;\n"
                                               "esac\n";
        std::filesystem::permissions(bin + "/soffice", std::filesystem::perms::owner_all);
        savedPath = std::getenv("PATH");
        setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
        std::filesystem::remove(folder() + "/helper.pid");
    }
    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        ProgressOverlay::dismiss();
    }
    // Starts showing the file, without waiting.
    void open(PreviewController& p, Items& source, const std::string& path) {
        source.paths = {path};
        p.setCurrentPreviewItemIndex(0);
        p.reloadData();
    }
    std::string newDocument(const std::string& name) {
        const std::string path = folder() + "/" + name;
        write(path, QByteArray("document ") + QByteArray::fromStdString(name));
        return path;
    }
    static pid_t helperPid(const std::string& file) {
        std::ifstream in(file);
        pid_t pid = 0;
        in >> pid;
        return pid;
    }
    static bool running(pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        const auto close = line.rfind(')');
        return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
    }
    static bool noConversionFolderLeft() {
        return QDir(QString::fromStdString(DocumentConverter::cacheFolder()))
            .entryList({"convert-*"}, QDir::Dirs)
            .isEmpty();
    }
    std::string bin;
    std::string savedPath;
};

TEST_F(Conversion, TheWaitingPageShowsOnlyTheOverlaysMessage) {
    preview->view()->show();
    open(*preview, *items, newDocument("slow-report.docx"));
    ASSERT_EQ(preview->shownKind(), Kind::converting);
    EXPECT_EQ(ProgressOverlay::state(), ProgressOverlay::State::busy);
    EXPECT_EQ(ProgressOverlay::status(), "جاري تجهيز المعاينة");
    platform::ui::testkit::runMainQueueFor(200ms);  // the page's widgets come on screen
    ASSERT_EQ(preview->shownKind(), Kind::converting);
    for (const auto* label : preview->view()->findChildren<platform::ui::Label*>())
        EXPECT_EQ(label->isVisible() ? label->text().find("جاري تجهيز") : std::string::npos, std::string::npos)
            << label->text();
    // Closed, the conversion ends (and leaves nothing running for the next test).
    const std::string pidFile = folder() + "/helper.pid";
    ASSERT_TRUE(runMainQueueUntil([&] { return helperPid(pidFile) > 0; }, 20s));
    preview->tapDone();
    EXPECT_TRUE(runMainQueueUntil([&] { return !running(helperPid(pidFile)); }, 5s));
}

TEST_F(Conversion, ClosingThePreviewStopsItsConversionAndTheNextStartsAtOnce) {
    open(*preview, *items, newDocument("slow-letter.docx"));
    const std::string pidFile = folder() + "/helper.pid";
    ASSERT_TRUE(runMainQueueUntil([&] { return helperPid(pidFile) > 0; }, 20s)) << "the conversion did not start";
    const pid_t helper = helperPid(pidFile);
    EXPECT_TRUE(running(helper));
    preview->tapDone();
    preview.reset();

    // The next document, in a preview of its own, is shown without waiting for the first.
    auto next = std::make_shared<PreviewController>();
    auto nextItems = std::make_shared<Items>();
    next->setDataSource(nextItems);
    const std::string second = newDocument("quick-letter.docx");
    open(*next, *nextItems, second);
    EXPECT_TRUE(runMainQueueUntil([&] { return next->shownKind() == Kind::pdf && next->shownPageCount() > 0; }, 20s))
        << int(next->shownKind());
    EXPECT_TRUE(DocumentConverter::cachedPdfFor(second));

    // The stopped conversion left no process and no files behind.
    EXPECT_TRUE(runMainQueueUntil([&] { return !running(helper); }, 5s));
    EXPECT_FALSE(DocumentConverter::cachedPdfFor(folder() + "/slow-letter.docx"));
    EXPECT_TRUE(runMainQueueUntil(noConversionFolderLeft, 5s));
}

// While its document is being prepared the preview's own bar stays in reach: "تم", clicked as a
// user clicks (at its place in the window, under whatever lies on top) or Escape, closes the
// preview at once, and the conversion ends with its LibreOffice and leaves no file.
TEST_F(Conversion, ThePreviewClosesWhileItsDocumentIsBeingPrepared) {
    const struct {
        const char* way;
        std::function<bool(platform::ui::Button*)> close;
    } ways[] = {
        {"click", [](platform::ui::Button* done) { return platform::ui::testkit::clickAsUser(done); }},
        {"escape",
         [](platform::ui::Button* done) { return platform::ui::testkit::pressKeyAsUser(done, Qt::Key_Escape); }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        platform::ui::Window window;
        auto root = std::make_shared<platform::ui::ViewController>();
        window.setRootViewController(root);
        window.makeKeyAndVisible();
        window.activateWindow();
        auto shown = std::make_shared<PreviewController>();
        auto source = std::make_shared<Items>();
        shown->setDataSource(source);
        root->presentViewController(shown, false);
        const std::string document = newDocument(std::string("slow-") + w.way + ".docx");
        const std::string pidFile = folder() + "/helper.pid";
        std::filesystem::remove(pidFile);
        open(*shown, *source, document);
        ASSERT_TRUE(runMainQueueUntil([&] { return helperPid(pidFile) > 0; }, 20s)) << "the conversion did not start";
        const pid_t helper = helperPid(pidFile);
        ASSERT_EQ(ProgressOverlay::state(), ProgressOverlay::State::busy);
        platform::ui::Button* done = nullptr;
        for (auto* b : shown->view()->findChildren<platform::ui::Button*>())
            if (b->title() == "تم") done = b;
        ASSERT_TRUE(done && done->isVisible());

        ASSERT_TRUE(w.close(done));
        EXPECT_TRUE(runMainQueueUntil([&] { return !root->presentedViewController(); }, 1s)) << "the preview stays";
        EXPECT_FALSE(ProgressOverlay::isVisible());
        EXPECT_TRUE(runMainQueueUntil([&] { return !running(helper); }, 1s)) << "its LibreOffice still runs";
        EXPECT_TRUE(runMainQueueUntil(noConversionFolderLeft, 5s));
        EXPECT_FALSE(DocumentConverter::cachedPdfFor(document));
    }
}

// The application's end during a conversion stops it within a second, ends LibreOffice's helper
// and leaves none of the conversion's files.
TEST_F(Conversion, QuittingStopsTheConversionAtOnceAndLeavesNothing) {
    open(*preview, *items, newDocument("slow-memo.docx"));
    const std::string pidFile = folder() + "/helper.pid";
    ASSERT_TRUE(runMainQueueUntil([&] { return helperPid(pidFile) > 0; }, 20s)) << "the conversion did not start";
    const pid_t helper = helperPid(pidFile);
    ASSERT_TRUE(running(helper));

    const auto before = std::chrono::steady_clock::now();
    platform::dispatch::Worker::joinAll();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    // Killed with its group: gone as soon as the kernel has delivered the signal.
    EXPECT_TRUE(runMainQueueUntil([&] { return !running(helper); }, 1s)) << "its helper still runs";
    EXPECT_TRUE(noConversionFolderLeft());
    EXPECT_FALSE(DocumentConverter::cachedPdfFor(folder() + "/slow-memo.docx"));
}

}  // namespace
