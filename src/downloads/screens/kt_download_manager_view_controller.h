#pragma once
// The downloads tab: one row per download of the one DownloadManager, which this screen owns and
// whose reports it turns into row inserts, refreshes and deletions. A tap on a row offers what
// the download's status allows; the left bar button picks whether downloads run all at once or
// one at a time; a finished download is announced to the file browser.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "downloads/engine/download_manager.h"
#include "downloads/engine/download_queue_policy.h"
#include "downloads/screens/add_download_view_controller_delegate.h"
#include "platform/ads/interstitial.h"
#include "platform/store/notification_center.h"
#include "platform/ui/alert.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/empty_list_source.h"
#include "platform/ui/index_path.h"
#include "platform/ui/popover.h"
#include "platform/ui/table_view.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/table_view_controller.h"

class KTDownloadingCell;

class KTDownloadManagerViewController : public platform::ui::TableViewController,
                                        public DownloadManagerDelegate,
                                        public AddDownloadViewControllerDelegate,
                                        public platform::ui::EmptyListSource,
                                        public platform::ui::PopoverControllerDelegate,
                                        public platform::ads::InterstitialDelegate {
public:
    static constexpr char kSceneIdentifier[] = "KTDownloadManagerViewController";
    static constexpr char kCellIdentifier[] = "KTDownloadingCell";
    static constexpr char kBackgroundSessionIdentifier[] = "com.Pellamo.DownloadManager.BackgroundSession";
    static constexpr char kQueueSettingPopOverScene[] = "QueueSettingPopOverViewController";
    static constexpr int kRowActionSheetTag = 500;

    KTDownloadManagerViewController();
    ~KTDownloadManagerViewController() override;

    // ---- Fields
    // The row whose action sheet was opened last; the sheet's buttons act on its row.
    std::optional<platform::ui::IndexPath> selectedIndexPath;
    // The one download manager, made on first use (with the background session's records).
    const std::shared_ptr<DownloadManager>& downloadManager();
    // True while the download-error alert is on screen.
    bool isShowingFailureAlert = false;
    // The queue-mode popover, made at the first tap of the left bar button.
    std::shared_ptr<platform::ui::PopoverController> queueSettingsPopOver;
    // The download method applied last (its `savedPreferenceType`) and the pause and resume
    // commands that the method calls for.
    DownloadQueuePolicy queuePolicy;
    // The interstitial of the latest load.
    std::shared_ptr<platform::ads::Interstitial> interstitial;

    // Where the background session's completion handler comes from (the application delegate's,
    // read once, when the manager is made). Unset: the manager gets none.
    std::function<DownloadManager::CompletionHandler()> backgroundSessionCompletionHandlerSource;

    // ---- Life cycle and table
    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void viewDidAppear(bool animated) override;
    int numberOfRowsInSection(platform::ui::TableView& tableView, int section) override;
    platform::ui::TableViewCell* cellForRowAtIndexPath(platform::ui::TableView& tableView,
                                                       const platform::ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(platform::ui::TableView& tableView, const platform::ui::IndexPath& indexPath) override;

    // ---- Reports of the download manager
    void downloadRequestStarted(const KTDownloadModelPtr& model, std::int64_t index) override;
    void downloadRequestDidPopulatedInterruptedTasks(const std::vector<KTDownloadModelPtr>& models) override;
    void downloadRequestDidUpdateProgress(const KTDownloadModelPtr& model, std::int64_t index) override;
    void downloadRequestDidPaused(const KTDownloadModelPtr& model, std::int64_t index) override;
    void downloadRequestDidResumed(const KTDownloadModelPtr& model, std::int64_t index) override;
    void downloadRequestCanceled(const KTDownloadModelPtr& model, std::int64_t index) override;
    void downloadRequestFinished(const KTDownloadModelPtr& model, std::int64_t index) override;
    void downloadRequestDidFailedWithError(const platform::Error& error, const KTDownloadModelPtr& model,
                                           std::int64_t index) override;
    void downloadRequestDidDetectedInvalidLinkWithIndex(std::int64_t index) override;
    // On the session's thread: keeps the finished file in the Documents folder. Touches no view.
    void downloadRequestDestinationDoestNotExists(const KTDownloadModelPtr& model, std::int64_t index,
                                                  const platform::URL& location) override;

    // ---- Rows
    // Configures the row's cell with the record when the row is on screen.
    void updateVisibleCell(const KTDownloadModelPtr& model, std::int64_t index);
    // Opens the action sheet of the row's status.
    void showRowActions(const platform::ui::IndexPath& indexPath);

    // ---- Links in (the add-link sheet, links handed over by other programs, the watch path)
    void addBarButtonTappedWithSender(platform::ui::BarButtonItem* sender);
    void presentAddDownload();
    void addDownloadViewControllerDidEnterLink(AddDownloadViewController& controller, const std::string& link) override;
    // Asks whether to watch or to download a handed-over link. Links wait in the order they came
    // while anything else is presented (the add-link sheet, an alert, a player, the question of an
    // earlier link); each gets its question once nothing is.
    void addDownloadTaskToDestinationWithUrlString(const std::string& urlString);
    void watch(const std::string& link);
    void download(const std::string& link);
    // Derives the file name and adds the download to the manager.
    void addDownload(const std::string& link);

    // ---- Queue mode
    void queueSettingsChangedNotificationWithSender(const platform::Notification& notification);
    void leftBarButtonTappedWithSender(platform::ui::BarButtonItem* sender);
    void showQueueSettingsPopover(const std::shared_ptr<platform::ui::BarButtonItem>& item);
    void queuePopoverDidDismiss();
    // The queue policy's steps with the saved download method; the table is reloaded when the
    // policy has applied a changed method or resumed the first record.
    void applyQueueMode();
    void runOneAtATimeStep();
    void runAfterRemovalStep();
    void popoverControllerDidDismissPopover(platform::ui::PopoverController& popover) override;

    // ---- Interstitials
    void loadInterstitial();
    void interstitialLoaded(platform::ads::Interstitial& ad) override;
    void interstitialFailedToLoad(platform::ads::Interstitial& ad, const platform::Error& error) override;

    // ---- Empty-list placeholder
    std::optional<platform::ui::AttributedString> titleForEmptyList(platform::ui::TableView&) override;
    std::optional<platform::ui::AttributedString> descriptionForEmptyList(platform::ui::TableView&) override;
    std::optional<QColor> backgroundColourForEmptyList(platform::ui::TableView&) override;

private:
    std::shared_ptr<platform::ui::AlertController> makeRowActionSheet(const KTDownloadModelPtr& model);
    // Runs a sheet's command on the selected row, provided it still shows the record the sheet
    // was opened for.
    void actOnSelectedRow(const KTDownloadModelPtr& model, const std::function<void(std::int64_t)>& command);
    void presentRowActionSheet(const std::shared_ptr<platform::ui::AlertController>& sheet);
    // Closes a row action sheet on screen and runs `whenClosed` once it is off screen; false when
    // there is no such sheet (and `whenClosed` does not run).
    bool closeTaggedSheet(std::function<void()> whenClosed = {});
    void deleteRow(std::int64_t index);
    // Presents the question of the first waiting handed-over link when nothing else is presented,
    // or looks again a moment later.
    void askAboutNextHandedOverLink();

    std::shared_ptr<DownloadManager> downloadManager_;
    platform::NotificationCenter::ObserverToken queueObserver_ = 0;
    std::deque<std::string> handedOverLinks_;
    bool handOffLookScheduled_ = false;
};
