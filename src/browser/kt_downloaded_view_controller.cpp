/*
 * One level of the file browser: it lists one folder of the Documents tree, sorts the records by
 * the saved order and shows them in a table, pushing a new level for a tapped folder and opening a
 * tapped file. A level pushed by another one gets its path before its view loads, so only the
 * first level falls back to the base folder and observes completed downloads. viewDidAppear
 * reloads the listing on every appearance, so changes made on deeper levels show on return. Video
 * rows take thumbnails from the shared image cache at once, or from a ThumbnailLoader that is
 * asked only once scrolling has settled.
 */
#include "browser/kt_downloaded_view_controller.h"

#include <algorithm>

#include "browser/browser_support.h"
#include "browser/folder_listing.h"
#include "browser/kt_downloaded_cell.h"
#include "browser/sorting_pop_over_view_controller.h"
#include "browser/thumbnail_loader.h"
#include "foundation/constants.h"
#include "foundation/kt_utility.h"
#include "foundation/utility.h"
#include "platform/core/home.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/image_cache.h"
#include "platform/ui/index_path.h"
#include "platform/ui/look.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/progress_overlay.h"
#include "platform/ui/table_view.h"
#include "platform/ui/table_view_cell.h"

namespace browser {

using platform::ui::IndexPath;
using platform::ui::TableView;

KTDownloadedViewController::KTDownloadedViewController() = default;

KTDownloadedViewController::~KTDownloadedViewController() {
    // Leaving the folder stops the openings of its rar archives (the worker goes with the
    // level), and the overlay they showed.
    if (!rarsOpening_.empty()) platform::ui::ProgressOverlay::dismiss();
    // Only the level that registered in viewDidLoad holds an observer token; removing it ends
    // download notifications for this level.
    if (downloadObserver_) platform::NotificationCenter::defaultCenter().removeObserver(*downloadObserver_);
    // The table is reached through a QPointer and may already be gone; if it still exists, its
    // three back-pointers to this level are cleared so it cannot call into the destroyed
    // controller.
    if (tblViewFiles) {
        tblViewFiles->setDataSource(nullptr);
        tblViewFiles->setDelegate(nullptr);
        tblViewFiles->setEmptyListSource(nullptr);
    }
}

platform::URL KTDownloadedViewController::currentRootPathURL() const {
    // An unset path gives a file URL built from an empty string; on the first level the path is
    // set only in viewDidLoad.
    return platform::URL::fileURLWithPath(currentRootPath_.value_or(""));
}

bool KTDownloadedViewController::isRootLevel() const {
    // False while the first level's path is still unset, and false on every level whose folder is
    // not the base folder.
    return currentRootPath_ && *currentRootPath_ == KTUtility::baseFilePath();
}

// --- Lifecycle -------------------------------------------------------------------------------

void KTDownloadedViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    platform::log::nslog("home:" + platform::homeDirectory());

    // The drawer shows the edit-mode items and follows the table's scrolling; the scene's toolbar
    // stays hidden and only carries those items here.
    navDrawer = std::make_unique<platform::ui::DrawerToolbar>();
    navDrawer->setScrollView(tblViewFiles);
    if (toolbarOptions) navDrawer->setItems(toolbarOptions->items(), true);

    fileManger = &platform::FileManager::defaultManager();

    // Pushed levels already have their path (see didSelectRowAtIndexPath), so only the first level
    // observes completed downloads and starts at the base folder.
    if (!currentRootPath_) {
        downloadObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
            KTUtility::DownloadCompletedNotif(), [weak = weakSelf(this)](const platform::Notification& n) {
                if (auto self = weak.lock()) self->downloadFinishedNotification(n);
            });
        currentRootPath_ = KTUtility::baseFilePath();
    }

    setSelfTitle();
    if (tblViewFiles) {
        tblViewFiles->setTableFooterView(new QWidget());
        tblViewFiles->setEmptyListSource(this);
    }
    previewItems.clear();
}

void KTDownloadedViewController::viewWillLayoutSubviews() {
    ViewController::viewWillLayoutSubviews();
    // The bottom bar lies over the table's bottom on the root level, so the bottom inset lets the
    // last rows scroll clear of it; deeper levels hide the bar.
    if (isRootLevel()) {
        if (!tblViewFiles) return;
        auto insets = tblViewFiles->contentInset();
        insets.bottom = kBottomInset;
        tblViewFiles->setContentInset(insets);
        tblViewFiles->setScrollIndicatorInsets(insets);
    } else if (bottomToolbarView) {
        bottomToolbarView->hide();
    }
}

void KTDownloadedViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // The free-space text is refreshed on every appearance, not only at load.
    refreshAvailableSpaceLabel();
}

void KTDownloadedViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // The listing is rebuilt on every appearance, so entries copied, moved or downloaded while
    // another screen was on top show up on return.
    reloadContentOfCurrentDirectory();
    if (Utility::getSavedShouldShowAd()) LoadInterstitial();
}

void KTDownloadedViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    closeDrawerOnDisappear();
}

// --- Listing and sorting ---------------------------------------------------------------------

void KTDownloadedViewController::reloadContentOfCurrentDirectory() {
    listed_ = true;
    if (thumbnails_) thumbnails_->forgetFailures();
    // An unset path is listed as the empty string.
    filesArray = FolderListing::list(currentRootPath_.value_or(""));
    sortArrayForObject();
}

// Sorts by the saved order and reloads section 0; when a record is given, it is found by pointer
// identity, so only that same object matches, not a newly listed record with the same name. If the
// record sorts to index 3, row 3 of section 0 is selected after kScrollDelay and deselected after
// kDeselectDelay, which briefly highlights it.
void KTDownloadedViewController::sortArrayForObject(const KTFileModelPtr& record) {
    FolderListing::sort(filesArray, Utility::getSavedSortingOrder());

    if (tblViewFiles) tblViewFiles->reloadSections({0}, platform::ui::RowAnimation::fade);

    if (record) {
        const auto it = std::find(filesArray.begin(), filesArray.end(), record);
        if (it != filesArray.end()) {
            const IndexPath indexPath = IndexPath::forRow(static_cast<int>(it - filesArray.begin()), 0);
            platform::dispatch::mainAfter(kScrollDelay, [weak = weakSelf(this), indexPath] {
                if (auto self = weak.lock()) self->scrollWithDelayForIndexPath(indexPath);
            });
        }
    }
    // The empty-list placeholder is re-evaluated after the reload, so it appears or disappears
    // with the new count.
    if (tblViewFiles) tblViewFiles->reloadEmptyList();
}

void KTDownloadedViewController::scrollWithDelayForIndexPath(const IndexPath& indexPath) {
    // The table may have been reloaded with fewer rows between scheduling and firing, so a path
    // that is now out of range is dropped.
    if (!tblViewFiles || indexPath.section >= tblViewFiles->numberOfSections() ||
        indexPath.row >= tblViewFiles->numberOfRowsInSection(indexPath.section))
        return;
    tblViewFiles->selectRowAtIndexPath(indexPath, true, platform::ui::ScrollPosition::middle);
    platform::dispatch::mainAfter(kDeselectDelay, [weak = weakSelf(this), indexPath] {
        if (auto self = weak.lock()) self->deSelectWithDelayForIndexPath(indexPath);
    });
}

void KTDownloadedViewController::deSelectWithDelayForIndexPath(const IndexPath& indexPath) {
    if (!tblViewFiles || indexPath.section >= tblViewFiles->numberOfSections() ||
        indexPath.row >= tblViewFiles->numberOfRowsInSection(indexPath.section))
        return;
    tblViewFiles->deselectRowAtIndexPath(indexPath, true);
}

void KTDownloadedViewController::setSelfTitle() {
    // In edit mode the title reflects the number of selected rows; otherwise it is derived from
    // the folder path.
    if (tblViewFiles && tblViewFiles->isEditing())
        setTitle(FolderListing::editModeTitle(tblViewFiles->indexPathsForSelectedRows().size()));
    else
        setTitle(FolderListing::title(currentRootPath_.value_or("")));
}

// --- The sort popover ------------------------------------------------------------------------

void KTDownloadedViewController::sortBarButtonTapped(platform::ui::BarButtonItem&) {
    // The sender is the sort button; the popover keeps it as its anchor and pass-through item.
    const std::shared_ptr<platform::ui::BarButtonItem> anchor = btnSort;
    if (!anchor) return;
    // The popover is built on the first tap and reused; if the storyboard or scene is missing,
    // nothing is kept, so the next tap tries again.
    if (!sortPopOver) {
        auto board = storyboard();
        auto content = board ? board->instantiateViewControllerWithIdentifier(kSortingPopOverScene) : nullptr;
        if (!content) return;
        sortPopOver = std::make_unique<platform::ui::PopoverController>(content);
        const QSize size = content->view()->rect().size();
        sortPopOver->setPopoverContentSize(size);
        std::shared_ptr<ViewController> self = shared_from_this();
        // The delegate pointer shares ownership with the level's own shared_ptr while pointing at
        // its delegate part, so the level stays alive for as long as that pointer is held.
        sortPopOver->setDelegate(std::shared_ptr<platform::ui::PopoverControllerDelegate>(self, this));
        sortPopOver->setPassthroughViews({anchor});
        sortPopOver->setWantsDefaultContentAppearance(true);
    }
    sortPopOver->presentPopoverFromBarButtonItem(anchor, platform::ui::arrowDown, true);
}

void KTDownloadedViewController::popoverControllerDidDismissPopover(platform::ui::PopoverController&) {
    // The order is read back from the saved setting, so a choice made in the popover takes effect
    // when the popover closes.
    sortArrayForObject();
}

// --- Table -----------------------------------------------------------------------------------

int KTDownloadedViewController::numberOfRowsInSection(TableView&, int) { return static_cast<int>(filesArray.size()); }

platform::ui::TableViewCell* KTDownloadedViewController::cellForRowAtIndexPath(TableView& tableView,
                                                                               const IndexPath& indexPath) {
    // The cast relies on the scene registering KTDownloadedCell under kCellIdentifier; at() throws
    // if the row is outside the records.
    auto* cell =
        static_cast<KTDownloadedCell*>(tableView.dequeueReusableCellWithIdentifier(kCellIdentifier, indexPath));
    const KTFileModelPtr& record = filesArray.at(indexPath.row);
    cell->lblTitle->setText(record->fileName());
    cell->lblSubtitle->setText(record->fileSubtitle());
    cell->lblDetails->setAttributedText(record->fileDetailedAttrText());

    // On a cache hit a video shows its thumbnail at once; on a miss the icon stays empty and a
    // debounced request is made.
    if (record->fileType() == kFileTypeVideo) {
        // From the cache at once; otherwise made off the main thread and shown when ready.
        const auto thumbnail = platform::ui::ImageCache::shared().get(record->filePathWithFileName());
        cell->imgIcon->setImage(thumbnail ? platform::ui::Image::fromPicture(*thumbnail) : platform::ui::Image());
        if (!thumbnail) scheduleThumbnails();
        cell->setAccessoryType(platform::ui::AccessoryType::detailButton);
    } else {
        cell->setAccessoryType(platform::ui::AccessoryType::disclosureIndicator);
        cell->imgIcon->setImage(platform::ui::Image::named(record->fileIconImage())
                                    .withRenderingMode(platform::ui::ImageRenderingMode::alwaysTemplate));
    }

    const QColor gray = platform::ui::look::systemGray();
    // Each row gets three swipe buttons whose handlers receive the swiped cell and return the
    // level's result.
    cell->setRightButtons({
        {"اعادة تسمية", gray, [this](platform::ui::TableViewCell& c) { return renameSwipeButtonTapped(c); }},
        {"نقل", gray, [this](platform::ui::TableViewCell& c) { return moveSwipeButtonTapped(c); }},
        {"نسخ", gray, [this](platform::ui::TableViewCell& c) { return copySwipeButtonTapped(c); }},
    });

    // Watched entries get a light-gray title.
    cell->lblTitle->setTextColour(record->isWatched() ? platform::ui::look::lightGray() : platform::ui::look::black());
    return cell;
}

void KTDownloadedViewController::scheduleThumbnails() {
    // Debounce: every call bumps the counter, and only the callback carrying the latest value
    // runs. If three cells miss the cache during a scroll, the counter goes 5, 6, 7, and only the
    // callback for 7 requests thumbnails.
    const std::uint64_t settle = ++thumbnailSettle_;
    platform::dispatch::mainAfter(kThumbnailSettleDelay, [weak = weakSelf(this), settle] {
        auto self = weak.lock();
        if (self && self->thumbnailSettle_ == settle) self->requestVisibleThumbnails();
    });
}

// Only the video rows visible when scrolling settles are requested; a visible row past the end of
// the records is skipped.
void KTDownloadedViewController::requestVisibleThumbnails() {
    if (!tblViewFiles) return;
    std::vector<std::string> paths;
    for (const IndexPath& indexPath : tblViewFiles->indexPathsForVisibleRows()) {
        if (indexPath.row >= static_cast<int>(filesArray.size())) continue;
        const auto& record = filesArray[indexPath.row];
        if (record->fileType() == kFileTypeVideo) paths.push_back(record->filePathWithFileName());
    }
    // The loader is created on first use and owned by the level; its callback calls back into this
    // level.
    if (!thumbnails_)
        thumbnails_ = std::make_unique<ThumbnailLoader>([this](const std::string& path) { thumbnailReady(path); });
    thumbnails_->request(paths);
}

// Only visible cells whose row shows the ready path are updated; off-screen rows pick up the image
// from the cache when they are dequeued again.
void KTDownloadedViewController::thumbnailReady(const std::string& path) {
    if (!tblViewFiles) return;
    const auto thumbnail = platform::ui::ImageCache::shared().get(path);
    if (!thumbnail) return;
    for (const IndexPath& indexPath : tblViewFiles->indexPathsForVisibleRows()) {
        if (indexPath.row >= static_cast<int>(filesArray.size()) ||
            filesArray[indexPath.row]->filePathWithFileName() != path)
            continue;
        if (auto* cell = static_cast<KTDownloadedCell*>(tblViewFiles->cellForRowAtIndexPath(indexPath)))
            cell->imgIcon->setImage(platform::ui::Image::fromPicture(*thumbnail));
    }
}

void KTDownloadedViewController::didSelectRowAtIndexPath(TableView& tableView, const IndexPath& indexPath) {
    // In edit mode a tap only changes the multiple selection, so the toolbar state and the count
    // in the title are updated and nothing is opened.
    if (tableView.isEditing()) {
        updateToolBarIconsState();
        setSelfTitle();
        return;
    }
    selectedIndexPath = indexPath;
    // The tapped row is remembered in selectedIndexPath before the highlight is cleared.
    tableView.deselectRowAtIndexPath(indexPath, true);
    // A level that another one is being pushed over takes no more taps: the second click of a
    // quick double click would push the same folder again.
    if (auto nav = navigationController(); nav && nav->topViewController().get() != this) return;
    if (indexPath.row < 0 || indexPath.row >= static_cast<int>(filesArray.size())) return;
    const KTFileModelPtr record = filesArray[indexPath.row];

    // A folder opens as a new level from the same scene; its path is set before the push, so its
    // viewDidLoad skips the first-level setup. If the storyboard or navigation controller is
    // missing, the tap does nothing.
    if (record->isDirectory()) {
        auto board = storyboard();
        auto level = board ? board->instantiate<KTDownloadedViewController>(kSceneIdentifier) : nullptr;
        auto nav = navigationController();
        if (!level || !nav) return;
        level->setCurrentRootPath(record->filePathWithFileName());
        nav->pushViewController(level, true);
        return;
    }
    // Any entry that is not a directory goes to openFileOfTappedRow.
    openFileOfTappedRow(record);
}

// --- Placeholder -----------------------------------------------------------------------------

std::optional<platform::ui::AttributedString> KTDownloadedViewController::titleForEmptyList(TableView&) {
    return platform::ui::AttributedString(kEmptyListTitle);
}

std::optional<QColor> KTDownloadedViewController::backgroundColourForEmptyList(TableView&) {
    return platform::ui::look::white();
}

// --- Scenes ----------------------------------------------------------------------------------

void registerBrowserScenes(platform::ui::Storyboard& storyboard) {
    // Each scene is registered with a factory and a layout function; the static_cast in the layout
    // relies on that scene's factory creating this type.
    storyboard.registerScene(
        KTDownloadedViewController::kSceneIdentifier, [] { return std::make_shared<KTDownloadedViewController>(); },
        [](platform::ui::ViewController& vc) { layOutDownloadedScene(static_cast<KTDownloadedViewController&>(vc)); });
    storyboard.registerScene(
        SortingPopOverViewController::kSceneIdentifier, [] { return std::make_shared<SortingPopOverViewController>(); },
        [](platform::ui::ViewController& vc) {
            layOutSortingPopOverScene(static_cast<SortingPopOverViewController&>(vc));
        });
    // The editing and options scenes are registered in the same storyboard.
    registerEditingScenes(storyboard);
    registerOptionsScenes(storyboard);
}

}  // namespace browser
