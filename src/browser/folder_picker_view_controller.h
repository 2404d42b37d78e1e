#pragma once
// The folder picker: a modal navigation stack in which the user walks the Documents tree, one
// level per folder, and taps Done on the level that is to receive the entries the file browser
// handed over. The entries are then copied or moved there under free names, unless the chosen
// folder is one of the entries or lies inside one, which refuses the whole operation.

#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/kt_file_model.h"
#include "platform/core/url.h"
#include "platform/dispatch/worker.h"
#include "platform/fs/file_manager.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/empty_list_source.h"
#include "platform/ui/index_path.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/table_view.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/table_view_data_source.h"
#include "platform/ui/table_view_delegate.h"
#include "platform/ui/view_controller.h"

namespace browser {

class FolderPickerViewController : public platform::ui::ViewController,
                                   public platform::ui::TableViewDataSource,
                                   public platform::ui::TableViewDelegate,
                                   public platform::ui::EmptyListSource {
public:
    using Records = std::vector<std::shared_ptr<KTFileModel>>;

    static constexpr char kSceneIdentifier[] = "FolderPickerViewController";
    static constexpr char kNavigationSceneIdentifier[] = "FolderPickerNavi";
    static constexpr char kCellIdentifier[] = "KTDownloadedCell";
    static constexpr std::chrono::milliseconds kActionDelay{400};
    static constexpr char kFirstLevelTitle[] = "اختيار المسار";
    static constexpr char kEmptyListTitle[] = "لا يوجد مجلدات";

    FolderPickerViewController();
    ~FolderPickerViewController() override;

    // Outlets, connected by the scene's layout.
    QPointer<platform::ui::TableView> tblViewFiles;
    std::shared_ptr<platform::ui::BarButtonItem> btnDone;

    // One record per entry of the level's folder, in listing order.
    Records filesArray;
    // The default file manager, taken at view load.
    platform::FileManager* fileManger = nullptr;
    // True: copy; false: move. Set on the first level and handed to every deeper level.
    bool isCopying = false;
    // The entries to copy or move; set on the first level only.
    std::optional<Records> selectedFiles;

    // The folder this level shows; unset on the first level until its view loads.
    const std::optional<std::string>& currentRootPath() const { return currentRootPath_; }
    void setCurrentRootPath(std::string path) { currentRootPath_ = std::move(path); }
    platform::URL currentRootPathURL() const;

    void viewDidLoad() override;
    void reloadContentOfCurrentDirectory();

    int numberOfRowsInSection(platform::ui::TableView& tableView, int section) override;
    platform::ui::TableViewCell* cellForRowAtIndexPath(platform::ui::TableView& tableView,
                                                       const platform::ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(platform::ui::TableView& tableView, const platform::ui::IndexPath& indexPath) override;

    std::optional<platform::ui::AttributedString> titleForEmptyList(platform::ui::TableView& tableView) override;
    std::optional<QColor> backgroundColourForEmptyList(platform::ui::TableView& tableView) override;

    // The first level's cancel button: closes the picker; nothing is copied or moved.
    void cancelBarButtonTapped(platform::ui::BarButtonItem& sender);
    // Done on any level: this level's folder receives the entries.
    void doneBarButtonTapped(platform::ui::BarButtonItem& sender);
    // Checks the destination, then copies or moves the entries into this level's folder; the
    // file work runs off the main thread, the overlay, the result and the closing on it.
    void performSelectedActionOnSelectedFiles(const Records& files);

private:
    std::optional<std::string> currentRootPath_;
    // The copy or move into this level's folder; stopped when the level goes.
    platform::dispatch::Worker fileWork_{"com.Pellamo.browser.file-work"};
};

// Registers the scenes "FolderPickerNavi" (a navigation controller whose first level is a picker)
// and "FolderPickerViewController" (a level) in a storyboard.
void registerFolderPickerScenes(platform::ui::Storyboard& storyboard);
// The layout of a level: its table and its Done button.
void layOutFolderPickerScene(FolderPickerViewController& controller);

}  // namespace browser
