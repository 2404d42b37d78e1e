#pragma once
// The add-link sheet: a one-field table in which the user types or pastes a link. A link is
// taken only when it is a well-formed http or https link that the desktop can open and that ends
// in one of the allowed document, image and archive extensions; otherwise the progress overlay
// says why and the sheet stays open. An accepted link reaches the delegate after the sheet has
// closed.
#include <QPointer>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "downloads/screens/add_download_view_controller_delegate.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/table_view_controller.h"
#include "platform/ui/text_field.h"

class AddDownloadViewController : public platform::ui::TableViewController {
public:
    // The scene presented: a navigation controller whose root is this sheet.
    static constexpr char kNavigationSceneIdentifier[] = "AddDownloadNavigation";

    static constexpr std::array<std::string_view, 24> kAllowedExtensions = {
        "jpg",  "gif",  "png", "txt", "bmp",  "jpeg",  "tif",     "tiff", "pdf", "zip", "rar",  "doc",
        "docx", "pptx", "ppt", "xls", "xlsx", "pages", "numbers", "key",  "csv", "rtf", "html", "css"};
    static constexpr char kInvalidLinkMessage[] = "الرابط غير صحيح";
    static constexpr char kFileTypeNotAllowedMessage[] = "غير مسموح بتحميل الملفات الاخرى بسبب قوانين أبل";

    AddDownloadViewController();

    // Outlet, connected by the scene's layout.
    QPointer<platform::ui::TextField> textField;
    std::weak_ptr<AddDownloadViewControllerDelegate> addDownloadDelegate;

    void loadView() override;
    void viewWillAppear(bool animated) override;

    // Actions of the bar buttons and of the text field's return key.
    void doneBarButtonTappedWithSender(platform::ui::BarButtonItem& sender);
    void textFieldDidEndOnExitWithSender(platform::ui::TextField& sender);
    void cancelBarButtonTappedWithSender(platform::ui::BarButtonItem& sender);

    // The link test: the text parses as a URL, the desktop can open it, and it matches the link
    // pattern as a whole.
    static bool isValidLink(const std::string& text);
    // The whole check; a refused text is reported in the progress overlay.
    bool validate(const std::string& text);

private:
    void submitLink();
    void passLinkToDelegate();
};

// The scene's layout: the title, the Cancel and Done buttons, and one row with the text field,
// wired to the controller's outlet and actions.
void layOutAddDownloadScene(platform::ui::ViewController& controller);
// Registers the scene "AddDownloadNavigation" in a storyboard.
void registerAddDownloadScenes(platform::ui::Storyboard& storyboard);
