#pragma once
// The file browser: one level per folder of the Documents tree. Each level lists its folder when
// it comes on view, sorts the entries by the saved key, pushes a new level for a sub-folder, and
// on the root level shows the free space, starts the Wi-Fi transfer and takes in finished
// downloads at once.
//
// What needs no window lives in plain objects that this screen wires to its table, prompts, overlay
// and alerts: the folder's entries, their order and the level's title (FolderListing), the tap
// table of opening by type (OpenByType), the changes of the edits and the prompts' name guard
// (FileBrowserEdits), and the Wi-Fi transfer's start and stop (WifiTransfer).
//
// The screen's own part is spread over files by concern: listing, sorting, rows and navigation
// (kt_downloaded_view_controller.cpp), the Wi-Fi alert, free space, interstitial and the
// download-completed observer (..._extras.cpp), edit mode and its prompts (..._editing.cpp),
// opening a file (..._opening.cpp) and the options screen of a video (..._options.cpp).

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "browser/folder_listing.h"
#include "foundation/kt_file_model.h"
#include "platform/ads/interstitial.h"
#include "platform/core/url.h"
#include "platform/dispatch/worker.h"
#include "platform/fs/file_manager.h"
#include "platform/store/notification_center.h"
#include "platform/ui/drawer_toolbar.h"
#include "platform/archive/progress.h"
#include "platform/archive/rar_archive.h"
#include "platform/ui/popover.h"
#include "platform/ui/preview_controller.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/label.h"
#include "platform/ui/text_field.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/toolbar.h"
#include "platform/ui/index_path.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/table_view_data_source.h"
#include "platform/ui/table_view_delegate.h"
#include "platform/ui/empty_list_source.h"

namespace browser {

class KTDownloadedCell;
class ThumbnailLoader;

class KTDownloadedViewController : public platform::ui::ViewController,
                                   public platform::ui::TableViewDataSource,
                                   public platform::ui::TableViewDelegate,
                                   public platform::ui::EmptyListSource,
                                   public platform::ui::PopoverControllerDelegate,
                                   public platform::ads::InterstitialDelegate,
                                   public platform::ui::PreviewControllerDataSource {
public:
    static constexpr char kSceneIdentifier[] = "KTDownloadedViewController";
    static constexpr char kSortingPopOverScene[] = "SortingPopOverViewController";
    static constexpr char kPlayWithScene[] = "PlayWithTableViewController";
    static constexpr char kCellIdentifier[] = "KTDownloadedCell";
    static constexpr int kBottomInset = 93;
    static constexpr std::chrono::milliseconds kScrollDelay{400};
    static constexpr std::chrono::milliseconds kDeselectDelay{1000};
    static constexpr char kEmptyListTitle[] = "لا يوجد ملفات او مجلدات";

    KTDownloadedViewController();
    ~KTDownloadedViewController() override;

    // --- Outlets, connected by the scene's layout ------------------------------------------
    QPointer<platform::ui::TableView> tblViewFiles;
    // Its items become the items of the edit-mode drawer.
    QPointer<platform::ui::Toolbar> toolbarOptions;
    std::shared_ptr<platform::ui::BarButtonItem> btnEdit;
    std::shared_ptr<platform::ui::BarButtonItem> btnDelete;
    std::shared_ptr<platform::ui::BarButtonItem> btnCopy;
    std::shared_ptr<platform::ui::BarButtonItem> btnPaste;
    // The bar at the bottom of the root level, with the free-space text.
    QPointer<QWidget> bottomToolbarView;
    QPointer<platform::ui::Label> avialableSpaceLabel;
    // The bar buttons that send the sort and Wi-Fi actions (the sort button is the popover's
    // anchor and pass-through item).
    std::shared_ptr<platform::ui::BarButtonItem> btnSort;
    std::shared_ptr<platform::ui::BarButtonItem> btnWifi;

    // --- State ------------------------------------------------------------------------------
    // The records of the listed folder, in display order.
    KTFileModels filesArray;
    // The row of the last tap outside edit mode, or of the last rename swipe.
    std::optional<platform::ui::IndexPath> selectedIndexPath;
    // The process's default file manager, taken at view load.
    platform::FileManager* fileManger = nullptr;
    // The popover holding the sort popover, made on the first tap of the sort button.
    std::unique_ptr<platform::ui::PopoverController> sortPopOver;
    // The edit-mode toolbar that slides out under the navigation bar, made at view load.
    std::unique_ptr<platform::ui::DrawerToolbar> navDrawer;
    // The items of the document preview.
    std::vector<platform::URL> previewItems;
    std::shared_ptr<platform::ads::Interstitial> interstitial;

    // The folder this level shows; unset on the root level until its view loads. Set it before
    // the view loads for a pushed level.
    const std::optional<std::string>& currentRootPath() const { return currentRootPath_; }
    void setCurrentRootPath(std::string path) { currentRootPath_ = std::move(path); }
    // The file URL of currentRootPath, built on every read.
    platform::URL currentRootPathURL() const;
    // Whether this level shows the Documents folder itself (a plain text comparison).
    bool isRootLevel() const;

    // --- Lifecycle --------------------------------------------------------------------------
    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // --- Listing, sorting, highlight, title -------------------------------------------------
    void reloadContentOfCurrentDirectory();
    // Sorts filesArray by the saved key and reloads the table; with a record, highlights its row
    // a moment later.
    void sortArrayForObject(const KTFileModelPtr& record = nullptr);
    void scrollWithDelayForIndexPath(const platform::ui::IndexPath& indexPath);
    void deSelectWithDelayForIndexPath(const platform::ui::IndexPath& indexPath);
    void setSelfTitle();
    void sortBarButtonTapped(platform::ui::BarButtonItem& sender);
    void popoverControllerDidDismissPopover(platform::ui::PopoverController& popover) override;

    // --- Table ------------------------------------------------------------------------------
    int numberOfRowsInSection(platform::ui::TableView& tableView, int section) override;
    platform::ui::TableViewCell* cellForRowAtIndexPath(platform::ui::TableView& tableView,
                                                       const platform::ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(platform::ui::TableView& tableView, const platform::ui::IndexPath& indexPath) override;
    // kt_downloaded_view_controller_editing.cpp
    void didDeselectRowAtIndexPath(platform::ui::TableView& tableView,
                                   const platform::ui::IndexPath& indexPath) override;
    // kt_downloaded_view_controller_options.cpp
    void accessoryButtonTappedForRowWithIndexPath(platform::ui::TableView& tableView,
                                                  const platform::ui::IndexPath& indexPath) override;

    // --- Empty-list placeholder -------------------------------------------------------------
    std::optional<platform::ui::AttributedString> titleForEmptyList(platform::ui::TableView& tableView) override;
    std::optional<QColor> backgroundColourForEmptyList(platform::ui::TableView& tableView) override;

    // --- Wi-Fi, free space, interstitial, finished downloads (..._extras.cpp) ----------------
    // Starts the Wi-Fi transfer (WifiTransfer) and shows its address until "تم" stops it.
    void wifiBarButtonTapped(platform::ui::BarButtonItem& sender);
    void refreshAvailableSpaceLabel();
    void LoadInterstitial();
    void interstitialLoaded(platform::ads::Interstitial& ad) override;
    void downloadFinishedNotification(const platform::Notification& notification);

    // --- Edit mode and its changes (..._editing.cpp) ----------------------------------------
    void editBarButtonTapped(platform::ui::BarButtonItem& sender);
    void updateToolBarIconsState();
    void deleteBarButtonTapped(platform::ui::BarButtonItem& sender);
    void deleteSelectedItems();
    void createFolderBarButtonTapped(platform::ui::BarButtonItem& sender);
    void createNewFolder(const std::string& name);
    void renameButtonTappedAtIndexPath(const platform::ui::IndexPath& indexPath);
    void renameFileTo(const std::string& newName);
    void textFieldEditingChanged(platform::ui::TextField& textField);
    void copyBarButtonTapped(platform::ui::BarButtonItem& sender);
    void moveBarButtonTapped(platform::ui::BarButtonItem& sender);
    KTFileModels getSelectedFileModels();
    void copySelectedItems(KTFileModels records);
    void moveSelectedItems(KTFileModels records);
    // The row's swipe buttons: rename, move and copy of the swiped cell's row. Each answers true,
    // which closes the swipe.
    bool renameSwipeButtonTapped(platform::ui::TableViewCell& cell);
    bool moveSwipeButtonTapped(platform::ui::TableViewCell& cell);
    bool copySwipeButtonTapped(platform::ui::TableViewCell& cell);
    // Leaving the screen closes the drawer and ends edit mode.
    void closeDrawerOnDisappear();

    // --- Opening a file by its type (..._opening.cpp) ---------------------------------------
    // A tap outside edit mode on a row that is not a folder; selectedIndexPath holds the row.
    void openFileOfTappedRow(const KTFileModelPtr& record);
    // The document preview's data source.
    int numberOfPreviewItemsInPreviewController();
    platform::URL previewItemAtIndex(int index);
    int numberOfPreviewItemsInPreviewController(platform::ui::PreviewController& controller) override;
    platform::URL previewItemAtIndex(platform::ui::PreviewController& controller, int index) override;
    // Extracts an opened rar archive into the listed folder, with its progress in the overlay.
    void extractRarArchive(std::shared_ptr<platform::archive::RarArchive> archive);
    // The rar extraction's progress, observed with a context value private to this screen.
    void observeValueForKeyPath(const std::string& keyPath, const platform::archive::Progress* object,
                                double fractionCompleted, const void* context);

private:
    // The actions of a tap on a file (..._opening.cpp), one per row of the tap table.
    void playFile(const KTFileModelPtr& record);
    void previewFile(const KTFileModelPtr& record);
    void showGallery(const KTFileModelPtr& record);
    void extractZipArchive(const KTFileModelPtr& record);
    void openRarArchive(const KTFileModelPtr& record);
    // Presents the document preview over previewItems.
    void presentPreview(const std::shared_ptr<platform::ui::PreviewController>& preview);
    // The password prompt of a protected archive; "Extract" calls `extract` with the typed text.
    void askForArchivePassword(const std::string& fileName, std::function<void(const std::string&)> extract);

    // Video thumbnails: made off the main thread for the rows on screen, a moment after the rows
    // on screen stop changing, and shown as each is ready.
    void scheduleThumbnails();
    void requestVisibleThumbnails();
    void thumbnailReady(const std::string& path);
    static constexpr std::chrono::milliseconds kThumbnailSettleDelay{150};

    std::optional<std::string> currentRootPath_;
    std::unique_ptr<ThumbnailLoader> thumbnails_;
    std::uint64_t thumbnailSettle_ = 0;
    std::optional<platform::NotificationCenter::ObserverToken> downloadObserver_;
    // The record the rename prompt was opened for; a re-sort meanwhile does not change it.
    KTFileModelPtr recordToRename_;
    // Whether the folder was listed since the view loaded.
    bool listed_ = false;
    // Long file work of this level (removing the selected entries); stopped when the level goes.
    platform::dispatch::Worker fileWork_{"com.Pellamo.browser.file-work"};
    // The rar archives of this level being opened (their full paths).
    std::set<std::string> rarsOpening_;
    // The archive work of this level: the zip password test, the rar listing and the extractions.
    platform::dispatch::Worker archiveWork_{"com.Pellamo.browser.archive-work"};
};

// Registers the file browser's scenes ("KTDownloadedViewController", "SortingPopOverViewController"
// and the scenes the browser opens) in a storyboard.
void registerBrowserScenes(platform::ui::Storyboard& storyboard);
// Scenes registered by the editing and options parts of the browser.
void registerEditingScenes(platform::ui::Storyboard& storyboard);
void registerOptionsScenes(platform::ui::Storyboard& storyboard);

// The scene's layout: the table, the navigation bar's buttons, the edit-mode toolbar's items and
// the root level's bottom bar with the free-space label.
void layOutDownloadedScene(KTDownloadedViewController& controller);

}  // namespace browser
