// Plays 10 s of a 720p video made by ffmpeg in each player screen and in the mpv
// command-line player, all with null video and audio outputs, and compares the CPU
// time each spends (user + system, every thread). Then opens a 3 s 640x360 clip 20
// times, each time playing it to its end and closing the screen (the two screens in
// turn), and reports how much resident memory the process has gained since the first.
#include <QApplication>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/media/player.h"
#include "platform/store/notification_center.h"
#include "platform/ui/button.h"
#include "platform/ui/animation.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "player/landscape_player.h"
#include "player/orvo_player_view_controller.h"

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }
double cpuOf(const rusage& r) { return seconds(r.ru_utime) + seconds(r.ru_stime); }

double selfCpu() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return cpuOf(r);
}

// CPU time of the mpv command-line player playing the file; negative on failure.
double mpvCpu(const std::string& file) {
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("mpv", "mpv", "--no-config", "--really-quiet", "--vo=null", "--ao=null", "--ytdl=no", file.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage r{};
    if (pid < 0 || wait4(pid, &status, 0, &r) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return cpuOf(r);
}

// Runs the main queue until the current item of `player` has played to its end.
bool playToEnd(const std::shared_ptr<platform::media::Player>& player) {
    bool ended = false;
    auto& center = platform::NotificationCenter::defaultCenter();
    auto token = center.addObserver(
        platform::media::kPlayerItemDidPlayToEndTimeNotification, [&](const platform::Notification&) { ended = true; },
        player->currentItem().get());
    const bool ok = platform::dispatch::runMainUntil([&] { return ended; }, std::chrono::seconds(60));
    center.removeObserver(token);
    return ok;
}

// A video with a sound track made by ffmpeg: a test picture of that size, 30 frames/s.
bool makeVideo(const std::string& file, const std::string& size, int seconds) {
    const std::string length = std::to_string(seconds);
    const std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" + size +
                             ":rate=30:duration=" + length + " -f lavfi -i sine=frequency=440:duration=" + length +
                             " -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest '" + file + "'";
    return std::system(make.c_str()) == 0;
}

// Resident memory of this process, in MiB.
double residentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return -1;
}

// Opens a player screen for the file as the files tab does, plays it to its end and
// closes it with its Done button; the in-app screen or the system one.
bool openPlayAndClose(platform::ui::ViewController& root, platform::ui::Storyboard& storyboard,
                      const platform::URL& url, bool inApp) {
    std::shared_ptr<platform::media::Player> player;
    platform::ui::Button* done = nullptr;
    if (inApp) {
        auto vc = storyboard.instantiate<player::OrvoPlayerViewController>(
            player::OrvoPlayerViewController::kSceneIdentifier);
        vc->setNowPlayingUrl(url);
        vc->setIsLocalFile(true);
        vc->setVideoTitle("clip");
        vc->loadViewIfNeeded();
        vc->playItemWithItem(platform::media::VideoPlayerItem::itemWithURL(url));
        root.presentViewController(vc, true);
        player = vc->playerView->player();
        done = vc->view()->findChild<platform::ui::Button*>("doneButton");
    } else {
        player = platform::media::Player::playerWithURL(url);
        auto vc = std::make_shared<player::LandscapePlayer>();
        vc->setVideoTitle("clip");
        vc->setIsLocalFile(true);
        vc->setNowPlayingUrl(url);
        vc->setPlayer(player);
        player->play();
        root.presentViewController(vc, true);
        done = vc->doneButton();
    }
    const bool ended = playToEnd(player);
    player.reset();
    if (done) done->tap();
    // The screen slides away and what it let go of goes in the turns after.
    platform::dispatch::runMainUntil([] { return false; }, std::chrono::milliseconds(500));
    return ended && done && !root.presentedViewController();
}

void report(const char* name, double ours, double peer) {
    if (ours < 0 || peer <= 0) {
        std::printf("bench: %s = failed\n", name);
        return;
    }
    std::printf("bench: %s = %.2f ratio (goal <= 1.2)\n", name, ours / peer);
    std::printf("  (ours %.2f s CPU, mpv %.2f s CPU)\n", ours, peer);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("pellamo-bench-player-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("PELLAMO_HOME", home.c_str(), 1);
    QApplication app(argc, argv);
    platform::media::setDefaultOutputs("null", "null");
    platform::ui::setAnimationsEnabled(false);

    const std::string file = (home / "bench-720p.mp4").string();
    if (!makeVideo(file, "1280x720", 10)) {
        std::fprintf(stderr, "player bench: ffmpeg could not make the video\n");
        return 1;
    }
    const platform::URL url = platform::URL::fileURLWithPath(file);

    platform::ui::Window window;
    auto root = std::make_shared<platform::ui::ViewController>();
    window.setRootViewController(root);
    window.show();
    auto storyboard = platform::ui::Storyboard::create();
    player::registerPlayerScenes(*storyboard);

    const double peer = mpvCpu(file);

    double orvo = -1;
    {
        auto vc = storyboard->instantiate<player::OrvoPlayerViewController>(
            player::OrvoPlayerViewController::kSceneIdentifier);
        vc->setNowPlayingUrl(url);
        vc->setIsLocalFile(true);
        vc->setVideoTitle("bench");
        vc->loadViewIfNeeded();
        const double start = selfCpu();
        vc->playItemWithItem(platform::media::VideoPlayerItem::itemWithURL(url));
        root->presentViewController(vc, false);
        if (playToEnd(vc->playerView->player())) orvo = selfCpu() - start;
        root->dismissViewControllerAnimated(false);
    }

    double landscape = -1;
    {
        auto vc = std::make_shared<player::LandscapePlayer>();
        vc->setNowPlayingUrl(url);
        vc->setIsLocalFile(true);
        const double start = selfCpu();
        vc->setPlayer(platform::media::Player::playerWithURL(url));
        root->presentViewController(vc, false);
        vc->player()->play();
        if (playToEnd(vc->player())) landscape = selfCpu() - start;
        root->dismissViewControllerAnimated(false);
    }

    report("player-orvo-10s-720p-cpu-vs-mpv", orvo, peer);
    report("player-landscape-10s-720p-cpu-vs-mpv", landscape, peer);

    // Memory after playing and closing, with the screens sliding in and out as for a user.
    const std::string clip = (home / "bench-360p-3s.mp4").string();
    std::optional<double> growth;
    if (makeVideo(clip, "640x360", 3)) {
        platform::ui::setAnimationsEnabled(true);
        const platform::URL clipURL = platform::URL::fileURLWithPath(clip);
        constexpr int kPlays = 20;
        double first = -1;
        bool ok = true;
        for (int i = 0; i < kPlays && ok; ++i) {
            ok = openPlayAndClose(*root, *storyboard, clipURL, i % 2 == 0);
            if (i == 0) first = residentMiB();
        }
        const double last = residentMiB();
        if (ok && first > 0 && last > 0) growth = last - first;
        std::printf("  (resident after the first play %.1f MiB, after %d plays %.1f MiB)\n", first, kPlays, last);
        platform::ui::setAnimationsEnabled(false);
    }
    if (!growth)
        std::printf("bench: player-memory-growth-after-20-plays = failed\n");
    else
        std::printf("bench: player-memory-growth-after-20-plays = %.1f MiB (goal <= 16)\n", *growth);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return orvo < 0 || landscape < 0 || peer <= 0 || !growth;
}
