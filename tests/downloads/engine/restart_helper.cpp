// Helper process of the restart test: creates the download manager, adds the
// download named on the command line, prints "STARTED" once data arrives and
// then waits to be killed.
#include <QCoreApplication>
#include <cstdio>

#include "downloads/engine/download_manager.h"
#include "platform/dispatch/dispatch.h"

namespace {
struct ProgressCounter : DownloadManagerDelegate {
    int updates = 0;
    void downloadRequestDidUpdateProgress(const KTDownloadModelPtr&, std::int64_t) override { ++updates; }
    void downloadRequestDidPopulatedInterruptedTasks(const std::vector<KTDownloadModelPtr>&) override {}
};
}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;  // identifier, file name, link
    QCoreApplication app(argc, argv);
    auto delegate = std::make_shared<ProgressCounter>();
    auto manager = DownloadManager::create(argv[1], delegate);
    manager->addDownloadTask(argv[2], argv[3]);
    if (!platform::dispatch::runMainUntil([&] { return delegate->updates > 0; }, std::chrono::seconds(30))) return 1;
    std::printf("STARTED\n");
    std::fflush(stdout);
    platform::dispatch::runMainUntil([] { return false; }, std::chrono::minutes(5));
    return 0;
}
