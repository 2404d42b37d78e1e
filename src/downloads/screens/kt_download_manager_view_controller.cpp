/*
 * Runs the downloads list: the table's rows follow the download manager's downloadingArray one to
 * one, and the list, as the manager's delegate, inserts, updates and deletes rows when the manager
 * reports. The manager is made on first use with this list as its delegate, and every table method
 * reads the records through downloadManager(). A report names a row index, but rows move as others
 * finish or are deleted, so updates look the record up by identity, and a command chosen from a
 * row's action sheet runs only if the selected row still shows the same record. The same object
 * also hosts the queue-mode popover, row action sheets, failure alerts and interstitial ads. After
 * each progress report and each removal the queue policy runs, so the saved queue mode can start
 * the next download.
 */
#include "downloads/screens/kt_download_manager_view_controller.h"

#include <algorithm>
#include <filesystem>

#include "downloads/engine/file_delivery.h"
#include "downloads/screens/kt_downloading_cell.h"
#include "foundation/constants.h"
#include "foundation/kt_utility.h"
#include "foundation/utility.h"
#include "platform/core/path.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/store/app_config.h"
#include "platform/ui/application.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/index_path.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/table_view.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/table_view_controller.h"
#include "platform/ui/toolbar.h"
#include "platform/ui/view_tag.h"
#include "player/interstitial_presenter.h"

using platform::ui::AlertAction;
using platform::ui::AlertActionStyle;
using platform::ui::AlertController;
using platform::ui::AlertControllerStyle;
using platform::ui::IndexPath;
using platform::ui::RowAnimation;

// The queue policy starts from the preference saved on disk.
KTDownloadManagerViewController::KTDownloadManagerViewController()
    : queuePolicy(Utility::getSavedDownloadPreferenceType()) {}

KTDownloadManagerViewController::~KTDownloadManagerViewController() {
    // The notification registration lasts until it is removed here, even though its block holds
    // the list only weakly.
    if (queueObserver_) platform::NotificationCenter::defaultCenter().removeObserver(queueObserver_);
    if (isViewLoaded()) {
        auto* table = tableView();
        // The table's empty-list source, data source and delegate all point at this object; they
        // are cleared so that the table keeps no pointer to it once it is gone.
        table->setEmptyListSource(nullptr);
        table->setDataSource(nullptr);
        table->setDelegate(nullptr);
    }
}

const std::shared_ptr<DownloadManager>& KTDownloadManagerViewController::downloadManager() {
    // The manager cannot be made in the constructor, since shared_from_this needs the list to be
    // owned by a shared_ptr already, which the scene's factory provides.
    if (!downloadManager_) {
        DownloadManager::CompletionHandler handler;
        // The completion handler is fetched once, when the manager is made; a source that changes
        // later is not read again.
        if (backgroundSessionCompletionHandlerSource) handler = backgroundSessionCompletionHandlerSource();
        std::weak_ptr<DownloadManagerDelegate> self =
            std::dynamic_pointer_cast<DownloadManagerDelegate>(shared_from_this());
        downloadManager_ =
            DownloadManager::create(kBackgroundSessionIdentifier, self, std::nullopt, std::move(handler));
    }
    return downloadManager_;
}

// ---------------------------------------------------------------------------
// Life cycle and table

void KTDownloadManagerViewController::loadView() {
    platform::ui::TableViewController::loadView();
    // The scene's layout: the cell prototype and the left bar button.
    platform::ui::ViewController::loadView();
}

void KTDownloadManagerViewController::viewDidLoad() {
    platform::ui::TableViewController::viewDidLoad();
    std::weak_ptr<ViewController> weak = weak_from_this();
    // The add button is set here and the left button in the scene's layout; both actions hold the
    // list weakly.
    navigationItem().setRightBarButtonItem(platform::ui::BarButtonItem::withSystemItem(
        platform::ui::SystemItem::add, [weak](platform::ui::BarButtonItem& item) {
            if (auto self = std::static_pointer_cast<KTDownloadManagerViewController>(weak.lock()))
                self->addBarButtonTappedWithSender(&item);
        }));
    // The returned token is kept so that the destructor can remove the observer.
    queueObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kDownloadQueueSettingsChanged, [weak](const platform::Notification& notification) {
            if (auto self = std::static_pointer_cast<KTDownloadManagerViewController>(weak.lock()))
                self->queueSettingsChangedNotificationWithSender(notification);
        });
}

void KTDownloadManagerViewController::viewDidLayoutSubviews() {
    platform::ui::TableViewController::viewDidLayoutSubviews();
    auto* table = tableView();
    // This runs on every layout pass, but the placeholder source is set only once; a source that
    // is already set means the work is done.
    if (table->emptyListSource()) return;
    table->setEmptyListSource(this);
    table->reloadEmptyList();
}

void KTDownloadManagerViewController::viewDidAppear(bool animated) {
    platform::ui::TableViewController::viewDidAppear(animated);
    // An ad is loaded only when a finished download has set the saved flag; interstitialLoaded
    // clears it again.
    if (Utility::getSavedShouldShowAd()) loadInterstitial();
}

int KTDownloadManagerViewController::numberOfRowsInSection(platform::ui::TableView&, int) {
    // The count is read live from the manager, so every insert or delete below must match the
    // array as it already stands.
    return static_cast<int>(downloadManager()->downloadingArray().size());
}

platform::ui::TableViewCell* KTDownloadManagerViewController::cellForRowAtIndexPath(platform::ui::TableView& tableView,
                                                                                    const IndexPath& indexPath) {
    auto* cell = tableView.dequeueReusableCellWithIdentifier(kCellIdentifier, indexPath);
    const auto& records = downloadManager()->downloadingArray();
    // A row outside the array gets the dequeued cell back unconfigured.
    if (auto* row = dynamic_cast<KTDownloadingCell*>(cell);
        row && indexPath.row >= 0 && static_cast<size_t>(indexPath.row) < records.size())
        row->configure(*records[static_cast<size_t>(indexPath.row)]);
    return cell;
}

void KTDownloadManagerViewController::didSelectRowAtIndexPath(platform::ui::TableView&, const IndexPath& indexPath) {
    showRowActions(indexPath);
}

// ---------------------------------------------------------------------------
// Rows

void KTDownloadManagerViewController::updateVisibleCell(const KTDownloadModelPtr& model, std::int64_t index) {
    // IndexPath takes an int, so an index that no int can hold is ignored.
    if (!model || index < 0 || index > INT32_MAX) return;
    // A report handled in a later turn may name a row that has moved since (a row above it
    // finished or was deleted): the record's current row is the one to show it in.
    const auto& records = downloadManager()->downloadingArray();
    // For example, the report says row 3, but row 1 has been deleted since: records[3] is now
    // another download, the search finds the record at 2, and row 2 is updated.
    if (static_cast<size_t>(index) >= records.size() || records[static_cast<size_t>(index)] != model) {
        const auto found = std::find(records.begin(), records.end(), model);
        if (found == records.end()) return;
        index = found - records.begin();
    }
    auto* cell = tableView()->cellForRowAtIndexPath(IndexPath::forRow(static_cast<int>(index), 0));
    // A missing cell gives a null pointer, which the cast passes on, so no cell is configured.
    if (auto* row = dynamic_cast<KTDownloadingCell*>(cell)) row->configure(*model);
}

void KTDownloadManagerViewController::deleteRow(std::int64_t index) {
    auto* table = tableView();
    table->deleteRowsAtIndexPaths({IndexPath::forRow(static_cast<int>(index), 0)}, RowAnimation::left);
    // The placeholder is checked again, so it appears once the last row has gone.
    table->reloadEmptyList();
}

void KTDownloadManagerViewController::showRowActions(const IndexPath& indexPath) {
    // The row is remembered so that an action tapped later can check that the row still shows this
    // record.
    selectedIndexPath = indexPath;
    const auto& records = downloadManager()->downloadingArray();
    std::shared_ptr<AlertController> sheet;
    if (indexPath.row >= 0 && static_cast<size_t>(indexPath.row) < records.size())
        sheet = makeRowActionSheet(records[static_cast<size_t>(indexPath.row)]);
    // A row with no sheet, out of range or in a state with nothing to offer, is only deselected.
    if (sheet) presentRowActionSheet(sheet);
    tableView()->deselectRowAtIndexPath(indexPath, true);
}

std::shared_ptr<AlertController> KTDownloadManagerViewController::makeRowActionSheet(const KTDownloadModelPtr& model) {
    std::weak_ptr<ViewController> weak = weak_from_this();
    // Builds a sheet action from a manager method; the record is captured so that actOnSelectedRow
    // can compare it with the selected row at tap time, which may be long after the sheet opened.
    auto command = [weak, model](void (DownloadManager::*send)(std::int64_t), bool reload) {
        return [weak, model, send, reload](AlertAction&) {
            auto self = std::static_pointer_cast<KTDownloadManagerViewController>(weak.lock());
            if (!self) return;
            // Capturing by reference is enough here, because actOnSelectedRow calls the command
            // before it returns.
            self->actOnSelectedRow(model, [&](std::int64_t row) {
                ((*self->downloadManager()).*send)(row);
                // Only retry passes true, so only a retry reloads the whole table afterwards.
                if (reload) self->tableView()->reloadData();
            });
        };
    };
    // These builders are lambdas so that each case below makes only the actions it shows.
    auto pause = [&] {
        return AlertAction::actionWithTitle("ايقاف", AlertActionStyle::defaultStyle,
                                            command(&DownloadManager::pauseDownloadTaskAtIndex, false));
    };
    auto resume = [&] {
        return AlertAction::actionWithTitle("بدأ", AlertActionStyle::defaultStyle,
                                            command(&DownloadManager::resumeDownloadTaskAtIndex, false));
    };
    auto retry = [&] {
        return AlertAction::actionWithTitle("اعادة محاولة", AlertActionStyle::defaultStyle,
                                            command(&DownloadManager::retryDownloadTaskAtIndex, true));
    };
    auto remove = [&] {
        return AlertAction::actionWithTitle("مسح", AlertActionStyle::destructive,
                                            command(&DownloadManager::cancelTaskAtIndex, false));
    };
    auto cancel = [] { return AlertAction::actionWithTitle("الغاء", AlertActionStyle::cancel); };

    std::optional<std::string> title;
    std::vector<std::shared_ptr<AlertAction>> actions;
    // validating and linkExpired offer only removal, downloading offers pause, paused offers
    // resume, and failed offers retry, each alongside removal and the cancel button.
    switch (model->status) {
        case TaskStatus::validating:
            actions = {remove(), cancel()};
            break;
        case TaskStatus::downloading:
            actions = {pause(), remove(), cancel()};
            break;
        case TaskStatus::paused:
            actions = {resume(), remove(), cancel()};
            break;
        case TaskStatus::failed:
            actions = {retry(), remove(), cancel()};
            break;
        case TaskStatus::linkExpired:
            title = "توقف عن العمل";
            actions = {remove(), cancel()};
            platform::log::debug("Invalid link expired");
            break;
        default:
            // A null sheet tells showRowActions to present nothing.
            return nullptr;  // unknown, gettingInfo: nothing to offer
    }
    auto sheet = AlertController::alertControllerWithTitle(title, std::nullopt, AlertControllerStyle::actionSheet);
    for (auto& action : actions) sheet->addAction(action);
    return sheet;
}

void KTDownloadManagerViewController::actOnSelectedRow(const KTDownloadModelPtr& model,
                                                       const std::function<void(std::int64_t)>& command) {
    if (!selectedIndexPath) return;
    const int row = selectedIndexPath->row;
    const auto& records = downloadManager()->downloadingArray();
    // A row that has gone, or that shows another download by now, gets no command.
    if (row < 0 || static_cast<size_t>(row) >= records.size() || records[static_cast<size_t>(row)] != model) return;
    command(row);
}

void KTDownloadManagerViewController::presentRowActionSheet(const std::shared_ptr<AlertController>& sheet) {
    // On a pad the sheet opens as a popover anchored to the navigation controller's toolbar;
    // without a navigation controller no anchor is set.
    if (platform::ui::Application::sharedApplication().userInterfaceIdiom() == platform::ui::UserInterfaceIdiom::pad) {
        if (auto nav = navigationController()) {
            auto& anchor = sheet->popoverPresentationController();
            anchor.sourceView = nav->toolbar();
            anchor.sourceRect = nav->toolbar()->rect();
        }
    }
    std::weak_ptr<AlertController> weakSheet = sheet;
    // The tag is set only once the presentation has completed, so a sheet still appearing is not
    // found by closeTaggedSheet.
    presentViewController(sheet, true, [weakSheet] {
        if (auto presented = weakSheet.lock()) platform::ui::setTag(presented->view(), kRowActionSheetTag);
    });
}

// Returns true only when a dismissal was started; whenClosed runs only in that case, so a caller
// given false must do its own work at once.
bool KTDownloadManagerViewController::closeTaggedSheet(std::function<void()> whenClosed) {
    auto presented = std::dynamic_pointer_cast<AlertController>(presentedViewController());
    // Any other presented screen, such as the failure alert or the add-link sheet, is left open.
    if (!presented || !presented->isViewLoaded() || platform::ui::tag(presented->view()) != kRowActionSheetTag)
        return false;
    dismissViewControllerAnimated(true, std::move(whenClosed));
    return true;
}

// ---------------------------------------------------------------------------
// Reports of the download manager

void KTDownloadManagerViewController::downloadRequestStarted(const KTDownloadModelPtr&, std::int64_t index) {
    auto* table = tableView();
    // The new record's row is inserted, then the placeholder is checked again.
    table->insertRowsAtIndexPaths({IndexPath::forRow(static_cast<int>(index), 0)}, RowAnimation::fade);
    table->reloadEmptyList();
}

void KTDownloadManagerViewController::downloadRequestDidPopulatedInterruptedTasks(
    const std::vector<KTDownloadModelPtr>&) {
    auto* table = tableView();
    // Restored tasks may fill many rows at once, so the whole table is reloaded.
    table->reloadData();
    table->reloadEmptyList();
}

void KTDownloadManagerViewController::downloadRequestDidUpdateProgress(const KTDownloadModelPtr& model,
                                                                       std::int64_t index) {
    std::weak_ptr<ViewController> weak = weak_from_this();
    // The table is updated only on the main queue; by the time this turn runs the index may be
    // stale, which updateVisibleCell corrects.
    platform::dispatch::mainAsync([weak, model, index] {
        auto self = std::static_pointer_cast<KTDownloadManagerViewController>(weak.lock());
        if (!self) return;
        self->updateVisibleCell(model, index);
        // Every progress report also drives the one-at-a-time queue step.
        self->runOneAtATimeStep();
    });
}

void KTDownloadManagerViewController::downloadRequestDidPaused(const KTDownloadModelPtr& model, std::int64_t index) {
    updateVisibleCell(model, index);
}

void KTDownloadManagerViewController::downloadRequestDidResumed(const KTDownloadModelPtr& model, std::int64_t index) {
    updateVisibleCell(model, index);
}

void KTDownloadManagerViewController::downloadRequestCanceled(const KTDownloadModelPtr&, std::int64_t index) {
    // An open row sheet may name the removed row, so it is closed first.
    closeTaggedSheet();
    deleteRow(index);
    runAfterRemovalStep();
}

void KTDownloadManagerViewController::downloadRequestFinished(const KTDownloadModelPtr& model, std::int64_t index) {
    closeTaggedSheet();
    downloadManager()->presentNotificationForDownload("حسنا", "تم اكتمال التحميل");
    deleteRow(index);
    // The name is read after a possible rename in downloadRequestDestinationDoestNotExists, so the
    // posted path is the one the file actually got.
    const std::string path =
        platform::path::appendingPathComponent(KTUtility::baseFilePath(), model->fileName.value_or(""));
    platform::NotificationCenter::defaultCenter().post(KTUtility::DownloadCompletedNotif(), path);
    // The next appearance of the list loads an ad because of this flag.
    Utility::saveShouldShowAd(true);
    runAfterRemovalStep();
}

void KTDownloadManagerViewController::downloadRequestDidFailedWithError(const platform::Error& error,
                                                                        const KTDownloadModelPtr& model,
                                                                        std::int64_t index) {
    std::function<void()> showAlert;
    // Only one failure alert is up at a time; while it is, later failures only update their row,
    // and the flag is cleared by OK or by a presentation that did not happen.
    if (!isShowingFailureAlert) {
        isShowingFailureAlert = true;
        auto alert =
            AlertController::alertControllerWithTitle("خطأ بالتحميل", error.description, AlertControllerStyle::alert);
        std::weak_ptr<ViewController> weak = weak_from_this();
        alert->addAction(AlertAction::actionWithTitle("حسنا", AlertActionStyle::cancel, [weak](AlertAction&) {
            if (auto self = std::static_pointer_cast<KTDownloadManagerViewController>(weak.lock()))
                self->isShowingFailureAlert = false;
        }));
        // Shown once a closing sheet is off screen. While another screen is up (an ad, a player, the
        // add-link sheet) it cannot be shown: the next failure tries again instead of none ever showing.
        showAlert = [weak, alert] {
            auto self = std::static_pointer_cast<KTDownloadManagerViewController>(weak.lock());
            if (!self) return;
            self->presentViewController(alert, true);
            // No presenting controller means the alert was not shown, so the flag is freed for the
            // next failure.
            if (!alert->presentingViewController()) self->isShowingFailureAlert = false;
        };
    }
    // With an empty function the open sheet is still closed; with an alert, the alert follows the
    // sheet's dismissal, or is shown at once below when no sheet was closing.
    const bool closing = closeTaggedSheet(showAlert);
    updateVisibleCell(model, index);
    if (showAlert && !closing) showAlert();
    platform::log::debug("error while downloading file: " + error.description);
}

void KTDownloadManagerViewController::downloadRequestDidDetectedInvalidLinkWithIndex(std::int64_t index) {
    const auto& records = downloadManager()->downloadingArray();
    // This report carries no record, so the row is taken by its index as it stands.
    if (index < 0 || static_cast<size_t>(index) >= records.size()) return;
    updateVisibleCell(records[static_cast<size_t>(index)], index);
}

void KTDownloadManagerViewController::downloadRequestDestinationDoestNotExists(const KTDownloadModelPtr& model,
                                                                               std::int64_t,
                                                                               const platform::URL& location) {
    // The session removes its temporary file when this returns: the file goes into the Documents
    // folder now (made again if it has gone), under a name that replaces nothing.
    const std::string folder = KTUtility::baseFilePath();
    // A folder that cannot be made is not reported here; deliverFile's result decides what
    // happens.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The record is written on the main thread meanwhile: its values are read under the lock.
    const auto record = downloadManager()->valuesOfRecord(model);
    const std::string fileName = record.fileName.value_or("");
    const auto delivered = engine::deliverFile(location.path(), folder, fileName);
    // The record keeps its name when delivery failed or the file kept the name it asked for.
    if (delivered.error || delivered.fileName == fileName) return;
    // The record follows the name the file got, before its finished report reaches the screen.
    downloadManager()->renameRecordOnMain(model, delivered.fileName, record.destinationPath);
}

// ---------------------------------------------------------------------------
// Queue mode

void KTDownloadManagerViewController::queueSettingsChangedNotificationWithSender(const platform::Notification&) {
    applyQueueMode();
}

void KTDownloadManagerViewController::leftBarButtonTappedWithSender(platform::ui::BarButtonItem* sender) {
    // The tapped button is matched with the shared_ptr that owns it, which the popover needs; an
    // unknown sender does nothing.
    for (const auto& item : navigationItem().leftBarButtonItems())
        if (item.get() == sender) return showQueueSettingsPopover(item);
}

void KTDownloadManagerViewController::showQueueSettingsPopover(
    const std::shared_ptr<platform::ui::BarButtonItem>& item) {
    // The policy's copy of the saved mode is refreshed every time the popover opens.
    queuePolicy.savedPreferenceType = Utility::getSavedDownloadPreferenceType();
    if (!queueSettingsPopOver) {
        auto board = storyboard();
        auto content = board ? board->instantiateViewControllerWithIdentifier(kQueueSettingPopOverScene) : nullptr;
        // The popover is made once and reused; if the storyboard cannot make its content, nothing
        // is shown.
        if (!content) return;
        auto popover = std::make_shared<platform::ui::PopoverController>(content);
        popover->setDelegate(std::dynamic_pointer_cast<platform::ui::PopoverControllerDelegate>(shared_from_this()));
        popover->setPopoverContentSize(content->view()->rect().size());
        // The bar button stays tappable while the popover is open.
        popover->setPassthroughViews({item});
        popover->setWantsDefaultContentAppearance(true);
        queueSettingsPopOver = popover;
    }
    queueSettingsPopOver->presentPopoverFromBarButtonItem(item, platform::ui::arrowDown, true);
}

void KTDownloadManagerViewController::popoverControllerDidDismissPopover(platform::ui::PopoverController&) {
    queuePopoverDidDismiss();
}

void KTDownloadManagerViewController::queuePopoverDidDismiss() { applyQueueMode(); }

void KTDownloadManagerViewController::applyQueueMode() {
    // The table is reloaded only when the policy reports that it changed something.
    if (queuePolicy.applyQueueMode(*downloadManager(), Utility::getSavedDownloadPreferenceType()))
        tableView()->reloadData();
}

void KTDownloadManagerViewController::runOneAtATimeStep() {
    DownloadQueuePolicy::runOneAtATimeStep(*downloadManager(), Utility::getSavedDownloadPreferenceType());
}

void KTDownloadManagerViewController::runAfterRemovalStep() {
    // The saved mode is read again at each step, so a mode changed in the popover applies to the
    // next removal.
    if (DownloadQueuePolicy::runAfterRemovalStep(*downloadManager(), Utility::getSavedDownloadPreferenceType()))
        tableView()->reloadData();
}

// ---------------------------------------------------------------------------
// Interstitials

void KTDownloadManagerViewController::loadInterstitial() {
    // Each appearance with the flag set makes a fresh interstitial and replaces the previous one.
    interstitial = platform::ads::Interstitial::create(platform::AppConfig::shared().value("adUnitID"));
    interstitial->setDelegate(std::dynamic_pointer_cast<platform::ads::InterstitialDelegate>(shared_from_this()));
    interstitial->loadRequest(platform::ads::AdRequest::withConfiguredTestDevices());
}

void KTDownloadManagerViewController::interstitialLoaded(platform::ads::Interstitial& ad) {
    // Only the latest load is shown: one that an appearance replaced meanwhile stays unseen.
    if (&ad != interstitial.get()) return;
    // The flag is cleared only when an ad has loaded, so a failed load tries again on the next
    // appearance.
    Utility::saveShouldShowAd(false);
    // When there is a tab bar controller the ad is presented over it, so that it covers the tabs
    // too.
    if (auto tabs = tabBarController())
        player::presentInterstitial(ad, *tabs);
    else
        player::presentInterstitial(ad, *this);
}

void KTDownloadManagerViewController::interstitialFailedToLoad(platform::ads::Interstitial&,
                                                               const platform::Error& error) {
    platform::log::debug("Failed to load ads: " + error.description);
}

// ---------------------------------------------------------------------------
// Empty-list placeholder

std::optional<platform::ui::AttributedString> KTDownloadManagerViewController::titleForEmptyList(
    platform::ui::TableView&) {
    return platform::ui::AttributedString("لا يوجد تحميلات");
}

std::optional<platform::ui::AttributedString> KTDownloadManagerViewController::descriptionForEmptyList(
    platform::ui::TableView&) {
    platform::ui::AttributedString text;
    text.append(
        platform::ui::TextSpan{"", platform::ui::TextAlignment::natural, {}, platform::ui::FontKind::boldSystem, 17});
    return text;
}

std::optional<QColor> KTDownloadManagerViewController::backgroundColourForEmptyList(platform::ui::TableView&) {
    return QColor(Qt::white);
}
