#pragma once
// The options screen of one video file, pushed from the detail button of a video row: play it
// in the player the settings name, open it in another application, share it, or save it to the
// Videos library. Section 1 holds the four action rows in that order; a tap on any row
// deselects it.

#include <memory>
#include <string>

#include "foundation/kt_file_model.h"
#include "platform/dispatch/worker.h"
#include "platform/ui/document_interaction_controller.h"
#include "platform/ui/index_path.h"
#include "platform/ui/label.h"
#include "platform/ui/popover.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/table_view.h"
#include "platform/ui/table_view_controller.h"

namespace browser {

class PlayWithTableViewController : public platform::ui::TableViewController {
public:
    static constexpr char kSceneIdentifier[] = "PlayWithTableViewController";
    // The action rows of section 1.
    static constexpr int kActionSection = 1;
    enum ActionRow { playRow = 0, openInRow = 1, shareRow = 2, saveRow = 3 };

    PlayWithTableViewController();

    // Outlet, connected by the scene's layout: shows the file's name.
    platform::ui::Label* titleLabel = nullptr;

    const std::shared_ptr<KTFileModel>& selectedFileModel() const { return selectedFileModel_; }
    void setSelectedFileModel(std::shared_ptr<KTFileModel> model) { selectedFileModel_ = std::move(model); }
    // The controller of the last open-in menu.
    const std::shared_ptr<platform::ui::DocumentInteractionController>& controller() const { return controller_; }
    // The popover that holds the share sheet on a pad, while it is on screen.
    platform::ui::PopoverController* sharePopover() const { return sharePopover_.get(); }

    void loadView() override;
    void viewDidLoad() override;
    void didSelectRowAtIndexPath(platform::ui::TableView& tableView, const platform::ui::IndexPath& indexPath) override;

    void writeVideoToPhotosLibrary();
    void showAlertForAccess();
    void showAlertViewWithTitle(const std::string& title, const std::string& msg);

private:
    void play();
    void openIn();
    void share(const platform::ui::IndexPath& indexPath);
    void saveToPhotosLibrary();

    std::shared_ptr<KTFileModel> selectedFileModel_;
    std::shared_ptr<platform::ui::DocumentInteractionController> controller_;
    std::shared_ptr<platform::ui::PopoverController> sharePopover_;
    std::shared_ptr<platform::ui::PopoverControllerDelegate> sheetDelegate_;
    // The copy offered to another application; stopped when the screen goes.
    platform::dispatch::Worker openInWork_{"com.Pellamo.browser.open-in"};
};

// The scene's layout: section 0 the file's name (titleLabel), section 1 the four action rows.
void layOutPlayWithScene(PlayWithTableViewController& controller);

}  // namespace browser
