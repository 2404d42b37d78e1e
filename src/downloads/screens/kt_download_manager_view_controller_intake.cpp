// Links in: the add-link sheet, links handed over by other programs, the watch path and the
// central add path.
#include "downloads/screens/add_download_view_controller.h"
#include "downloads/screens/kt_download_manager_view_controller.h"
#include "downloads/screens/link_rules.h"
#include "foundation/kt_utility.h"
#include "foundation/utility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/media/player.h"
#include "platform/media/video_player_view.h"
#include "platform/store/app_config.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/progress_overlay.h"
#include "platform/ui/tab_bar_controller.h"
#include "player/interstitial_presenter.h"
#include "player/landscape_player.h"
#include "player/orvo_player_view_controller.h"

namespace {

// Title of the watch-or-download question that each handed-over link gets.
constexpr char kChoiceTitle[] = "اختيار :";
constexpr char kWatchTitle[] = "مشاهدة";
constexpr char kDownloadTitle[] = "تحميل";
constexpr char kBadLinkStatus[] = "الرابط خطأ";
// The player-type setting's value for the in-app player screen.
constexpr std::int64_t kInAppPlayer = 1;
// How often a waiting handed-over link looks whether the screen on top has gone.
constexpr std::chrono::milliseconds kHandOffLookInterval{100};

}  // namespace

// Bar-button target; the sender is ignored, so every tap opens the same add-link sheet.
void KTDownloadManagerViewController::addBarButtonTappedWithSender(platform::ui::BarButtonItem* /*sender*/) {
    presentAddDownload();
}

// Instantiates the add-link navigation scene and makes this screen the delegate of its root sheet,
// so an entered link comes back through addDownloadViewControllerDidEnterLink; it presents from
// the tab bar controller. A missing storyboard, scene, root sheet or tab bar ends the call with
// nothing shown.
void KTDownloadManagerViewController::presentAddDownload() {
    auto board = storyboard();
    if (!board) return;
    auto navigation =
        board->instantiate<platform::ui::NavigationController>(AddDownloadViewController::kNavigationSceneIdentifier);
    if (!navigation || navigation->viewControllers().empty()) return;
    auto sheet = std::dynamic_pointer_cast<AddDownloadViewController>(navigation->viewControllers().front());
    if (!sheet) return;
    sheet->addDownloadDelegate = std::dynamic_pointer_cast<AddDownloadViewControllerDelegate>(shared_from_this());
    auto tabs = tabBarController();
    if (!tabs) return;
    // The completion empties the sheet's text field once the presentation ends; the captured
    // pointer keeps the sheet alive until then.
    tabs->presentViewController(navigation, true, [sheet] {
        if (sheet->textField) sheet->textField->setText("");
    });
}

void KTDownloadManagerViewController::addDownloadViewControllerDidEnterLink(AddDownloadViewController& /*controller*/,
                                                                            const std::string& link) {
    addDownload(link);
}

// The link is queued before anything is asked, so links that arrive while a question is up are
// asked about in the order they came.
void KTDownloadManagerViewController::addDownloadTaskToDestinationWithUrlString(const std::string& urlString) {
    handedOverLinks_.push_back(urlString);
    askAboutNextHandedOverLink();
}

void KTDownloadManagerViewController::askAboutNextHandedOverLink() {
    if (handedOverLinks_.empty()) return;
    // A weak pointer, so neither a pending look nor an alert action keeps the screen alive; when
    // the screen is gone, list() yields null and the work is dropped.
    std::weak_ptr<ViewController> weak = weak_from_this();
    auto list = [weak] { return std::static_pointer_cast<KTDownloadManagerViewController>(weak.lock()); };
    // Anything presented defers the question, including the question of an earlier link.
    if (presentedViewController()) {
        // Nothing tells this screen when another one's presentation ends: it looks again shortly.
        if (handOffLookScheduled_) return;
        // The flag keeps at most one look pending however many links arrive; the callback clears
        // it before looking again, so that look may schedule the next one.
        handOffLookScheduled_ = true;
        platform::dispatch::mainAfter(kHandOffLookInterval, [list] {
            if (auto self = list()) {
                self->handOffLookScheduled_ = false;
                self->askAboutNextHandedOverLink();
            }
        });
        return;
    }
    // The link leaves the queue before its question is shown, so it is asked about only once.
    const std::string urlString = handedOverLinks_.front();
    handedOverLinks_.pop_front();

    using platform::ui::AlertAction;
    using platform::ui::AlertActionStyle;
    auto alert = platform::ui::AlertController::alertControllerWithTitle(kChoiceTitle, std::nullopt,
                                                                         platform::ui::AlertControllerStyle::alert);
    // The choice runs once the question is off screen; the next link's question follows it, or waits
    // for what the choice presents.
    auto choice = [list, urlString](void (KTDownloadManagerViewController::*run)(const std::string&)) {
        // Built from a member pointer, so watch and download share the weak lookup and the
        // follow-up question.
        return [list, urlString, run](AlertAction&) {
            auto self = list();
            if (!self) return;
            ((*self).*run)(urlString);
            // If the choice presented a player, presentedViewController is set and the next link's
            // question waits for it.
            self->askAboutNextHandedOverLink();
        };
    };
    alert->addAction(AlertAction::actionWithTitle(kWatchTitle, AlertActionStyle::defaultStyle,
                                                  choice(&KTDownloadManagerViewController::watch)));
    alert->addAction(AlertAction::actionWithTitle(kDownloadTitle, AlertActionStyle::defaultStyle,
                                                  choice(&KTDownloadManagerViewController::download)));
    presentViewController(alert, true);
}

// Turns the link into a stream link for the configured file host and repairs it into a URL. It
// plays the URL in the in-app player screen or in the landscape player. A link that cannot be
// repaired is dropped with no message.
void KTDownloadManagerViewController::watch(const std::string& link) {
    const std::string streamLink = downloads::streamLink(link, platform::AppConfig::shared().fileHost());
    const auto url = downloads::repairedDownloadURL(streamLink);
    if (!url) return;
    // The title is read from the link as written: the repair's escapes ("%20" for a space) are
    // for the request, not for the person who sees the title.
    const std::string title = downloads::streamTitle(streamLink);

    // Any saved player type other than kInAppPlayer takes the landscape path.
    if (Utility::getSavedPlayerType() == kInAppPlayer) {
        auto item = platform::media::VideoPlayerItem::itemWithURL(*url);
        auto board = storyboard();
        auto screen = board ? board->instantiate<player::OrvoPlayerViewController>(
                                  player::OrvoPlayerViewController::kSceneIdentifier)
                            : nullptr;
        if (!screen) return;
        // The view loads while the screen still holds a stream's values, so that it loads its
        // interstitial; the fields follow.
        screen->loadViewIfNeeded();
        screen->setIsLocalFile(false);
        screen->setNowPlayingUrl(*url);
        screen->setVideoTitle(title);
        screen->playItemWithItem(item);
        presentViewController(screen, true);
    } else {
        auto audioVideoPlayer = platform::media::Player::playerWithURL(*url);
        auto screen = std::make_shared<player::LandscapePlayer>();
        screen->setVideoTitle(title);
        screen->setIsLocalFile(false);
        screen->setNowPlayingUrl(*url);
        screen->setPlayer(audioVideoPlayer);
        // Playback starts in the completion, once the player screen is on screen.
        presentViewController(screen, true, [audioVideoPlayer] { audioVideoPlayer->play(); });
    }
}

// The download is added first, whatever the host. Only a link of the configured streaming host
// then shows a ready interstitial, or loads one when none is ready.
void KTDownloadManagerViewController::download(const std::string& link) {
    addDownload(link);
    if (!downloads::isLinkOfHost(link, platform::AppConfig::shared().streamingHost())) return;
    if (interstitial && interstitial->isReady()) {
        player::presentInterstitial(*interstitial, *this);
    } else {
        loadInterstitial();
    }
}

// wantedDownload gives the file name and the link to request. The name passes through
// collisionFreeName with the base file path. Only a repairable request link reaches the manager,
// which gets the repaired URL's absolute string.
void KTDownloadManagerViewController::addDownload(const std::string& link) {
    const auto wanted = downloads::wantedDownload(link, platform::AppConfig::shared().fileHost());
    const std::string fileName = downloads::collisionFreeName(KTUtility::baseFilePath(), wanted.fileName);
    const auto url = downloads::repairedDownloadURL(wanted.requestLink);
    if (!url) {
        // An unrepairable link adds nothing and shows kBadLinkStatus in the error overlay.
        platform::ui::ProgressOverlay::showError(kBadLinkStatus);
        return;
    }
    downloadManager()->addDownloadTask(fileName, url->absoluteString());
}
