/*
 * Each level of the picker lists one folder and pushes a new level when a folder row is tapped, so
 * the navigation stack mirrors the chosen path. Only the first level is given the selected files
 * and the copy-or-move choice; Done on any level reads them back from that first level and takes
 * the showing level's folder as the destination. The check for an entry that holds the destination
 * runs on the main thread; the transfer runs through fileWork_, and its completion settles the
 * overlay and closes the picker.
 */
#include "browser/folder_picker_view_controller.h"

#include "browser/browser_support.h"
#include "browser/entry_transfer.h"
#include "browser/folder_listing.h"
#include "browser/kt_downloaded_cell.h"
#include "foundation/kt_utility.h"
#include "platform/core/home.h"
#include "platform/core/path.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/image.h"
#include "platform/ui/index_path.h"
#include "platform/ui/look.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/progress_overlay.h"
#include "platform/ui/table_view.h"
#include "platform/ui/table_view_cell.h"

namespace browser {

using platform::ui::IndexPath;
using platform::ui::ProgressOverlay;
using platform::ui::TableView;

namespace {

constexpr char kCopyingStatus[] = "جاري النسخ...";
constexpr char kMovingStatus[] = "جاري النقل...";
constexpr char kCannotCopyInside[] = "لا يمكن نسخ داخل  نفسة";  // two blanks, as the text has always had
constexpr char kCannotMoveInside[] = "لا يمكن النقل داخل نفسة";

}  // namespace

FolderPickerViewController::FolderPickerViewController() = default;

FolderPickerViewController::~FolderPickerViewController() {
    // The table was handed this controller as its sources; clearing them stops it calling back
    // into a destroyed controller.
    if (tblViewFiles) {
        tblViewFiles->setDataSource(nullptr);
        tblViewFiles->setDelegate(nullptr);
        tblViewFiles->setEmptyListSource(nullptr);
    }
}

platform::URL FolderPickerViewController::currentRootPathURL() const {
    // Without a root path the URL is built from the empty path.
    return platform::URL::fileURLWithPath(currentRootPath_.value_or(""));
}

void FolderPickerViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // Only the first level holds selectedFiles; deeper levels copy its prompt when pushed.
    // Example: copying 3 entries gives the copy word, 3 and the plural; a single entry takes the
    // singular.
    if (selectedFiles) {
        const std::size_t count = selectedFiles->size();
        navigationItem().setPrompt(std::string(isCopying ? "نسخ" : "نقل") + " " + std::to_string(count) + " " +
                                   (count < 2 ? "ملف" : "ملفات"));
    }
    fileManger = &platform::FileManager::defaultManager();
    // A pushed level gets its path before loading and shows that folder's name; the first level
    // starts at the base file path under its fixed title.
    if (currentRootPath_) {
        setTitle(platform::path::lastPathComponent(*currentRootPath_));
    } else {
        currentRootPath_ = KTUtility::baseFilePath();
        setTitle(kFirstLevelTitle);
    }
    const auto nav = navigationController();
    // The cross goes only on the stack's bottom level; it holds the controller weakly, so the
    // button does not keep it alive.
    if (nav && nav->viewControllers().size() == 1) {
        navigationItem().setLeftBarButtonItem(platform::ui::BarButtonItem::withImage(
            platform::ui::Image::named("icon_cross.png"), platform::ui::BarButtonItemStyle::plain,
            [weak = weakSelf(this)](platform::ui::BarButtonItem& sender) {
                if (auto self = weak.lock()) self->cancelBarButtonTapped(sender);
            }));
    }
    if (tblViewFiles) {
        tblViewFiles->setTableFooterView(new QWidget());
        tblViewFiles->setEmptyListSource(this);
    }
    reloadContentOfCurrentDirectory();
}

void FolderPickerViewController::reloadContentOfCurrentDirectory() {
    filesArray = FolderListing::list(currentRootPath_.value_or(""));
    if (tblViewFiles) {
        tblViewFiles->reloadSections({0}, platform::ui::RowAnimation::fade);
        tblViewFiles->reloadEmptyList();
    }
}

int FolderPickerViewController::numberOfRowsInSection(TableView&, int) { return static_cast<int>(filesArray.size()); }

platform::ui::TableViewCell* FolderPickerViewController::cellForRowAtIndexPath(TableView& tableView,
                                                                               const IndexPath& indexPath) {
    auto* cell =
        static_cast<KTDownloadedCell*>(tableView.dequeueReusableCellWithIdentifier(kCellIdentifier, indexPath));
    // .at throws for a row beyond the list instead of reading past it.
    const auto& record = filesArray.at(static_cast<std::size_t>(indexPath.row));
    cell->lblTitle->setText(record->fileName());
    cell->lblSubtitle->setText(record->fileSubtitle());
    cell->lblDetails->setAttributedText(record->fileDetailedAttrText());
    cell->setAccessoryType(platform::ui::AccessoryType::disclosureIndicator);
    cell->imgIcon->setImage(platform::ui::Image::named(record->fileIconImage())
                                .withRenderingMode(platform::ui::ImageRenderingMode::alwaysTemplate));
    return cell;
}

void FolderPickerViewController::didSelectRowAtIndexPath(TableView& tableView, const IndexPath& indexPath) {
    tableView.deselectRowAtIndexPath(indexPath, true);
    if (indexPath.row < 0 || indexPath.row >= static_cast<int>(filesArray.size())) return;
    const auto record = filesArray[static_cast<std::size_t>(indexPath.row)];
    // A file row does nothing; only folders open a level.
    if (!record->isDirectory()) return;
    auto board = storyboard();
    auto level = board ? board->instantiate<FolderPickerViewController>(kSceneIdentifier) : nullptr;
    auto nav = navigationController();
    if (!level || !nav) return;
    level->isCopying = isCopying;
    // The path is set before the level loads, so its viewDidLoad takes the folder-name branch
    // rather than the base path.
    level->setCurrentRootPath(record->filePathWithFileName());
    level->navigationItem().setPrompt(navigationItem().prompt());
    nav->pushViewController(level, true);
}

std::optional<platform::ui::AttributedString> FolderPickerViewController::titleForEmptyList(TableView&) {
    return platform::ui::AttributedString(kEmptyListTitle);
}

std::optional<QColor> FolderPickerViewController::backgroundColourForEmptyList(TableView&) {
    return platform::ui::look::white();
}

void FolderPickerViewController::cancelBarButtonTapped(platform::ui::BarButtonItem&) {
    dismissViewControllerAnimated(true);
}

void FolderPickerViewController::doneBarButtonTapped(platform::ui::BarButtonItem&) {
    const auto nav = navigationController();
    // Files and mode come from the stack's first level; without one, the list is empty and this
    // level's own flag decides.
    const auto first = nav && !nav->viewControllers().empty()
                           ? std::dynamic_pointer_cast<FolderPickerViewController>(nav->viewControllers().front())
                           : nullptr;
    const Records files = first && first->selectedFiles ? *first->selectedFiles : Records{};
    const bool copying = first ? first->isCopying : isCopying;
    ProgressOverlay::show(copying ? kCopyingStatus : kMovingStatus);
    // The files are captured by value; the work starts after kActionDelay and only if this level
    // still exists then.
    platform::dispatch::mainAfter(kActionDelay, [weak = weakSelf(this), files] {
        if (auto self = weak.lock()) self->performSelectedActionOnSelectedFiles(files);
    });
}

void FolderPickerViewController::performSelectedActionOnSelectedFiles(const Records& files) {
    const auto nav = navigationController();
    const auto first = nav && !nav->viewControllers().empty()
                           ? std::dynamic_pointer_cast<FolderPickerViewController>(nav->viewControllers().front())
                           : nullptr;
    const bool copying = first ? first->isCopying : isCopying;
    // The destination is the folder this level shows.
    const std::string destination = currentRootPath_.value_or("");

    const std::string home = platform::homeDirectory();
    bool refused = false;
    std::vector<TransferEntry> entries;
    for (const auto& record : files) {
        const std::string path = record->filePathWithFileName();
        // A single entry that holds the destination refuses the whole request; the loop still runs
        // to the end to build the list.
        if (destinationLiesInsideEntry(path, destination, home)) refused = true;
        entries.push_back({path, record->fileName()});
    }
    if (refused) {
        ProgressOverlay::dismiss();
        ProgressOverlay::showError(copying ? kCannotCopyInside : kCannotMoveInside);
        platform::log::nslog("cannot copy into destination");
        return;
    }
    platform::log::nslog("can copy into destination");

    // Shared by the two closures: the work stores the transfer's answer in it and the completion
    // reads it.
    auto outcome = std::make_shared<std::optional<platform::Error>>();
    // The stop token reaches transferEntries through the tree options.
    fileWork_.run([entries = std::move(entries), destination, copying, outcome](
                      std::stop_token stop) { *outcome = transferEntries(entries, destination, copying, {stop}); },
                  [weak = weakSelf(this), outcome] {
                      ProgressOverlay::dismiss();
                      // Only the last failure's description is shown, passed through
                      // inItsOwnDirection.
                      if (*outcome)
                          ProgressOverlay::showError(inItsOwnDirection((*outcome)->description));
                      else
                          ProgressOverlay::showSuccess();
                      // The overlay is settled in every case; the picker closes only while this
                      // level still exists.
                      if (auto self = weak.lock()) self->dismissViewControllerAnimated(true);
                  });
}

}  // namespace browser
