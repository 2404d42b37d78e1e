// Plays 10 s of a 720p video made by ffmpeg in each player screen and in the mpv
// command-line player, all with null video and audio outputs, and compares the CPU
// time each spends (user + system, every thread).
#include <QApplication>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/media/player.h"
#include "platform/store/notification_center.h"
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
    const std::string make =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=10"
        " -f lavfi -i sine=frequency=440:duration=10 -c:v libx264 -preset veryfast -pix_fmt yuv420p"
        " -c:a aac -shortest '" +
        file + "'";
    if (std::system(make.c_str()) != 0) {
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
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return orvo < 0 || landscape < 0 || peer <= 0;
}
