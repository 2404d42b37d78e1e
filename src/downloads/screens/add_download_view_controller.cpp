/*
 * Drives the add-link sheet: Done and the return key both lead to submitLink, which checks the
 * typed text and either keeps the sheet open with a message in the progress overlay or closes it
 * and hands the text to the delegate. The layout, run from loadView, sets the textField outlet
 * that every other method reads. The delegate is called only from the dismissal's completion, so
 * it sees the link after the sheet is off screen.
 */
#include "downloads/screens/add_download_view_controller.h"

#include <algorithm>

#include "downloads/screens/link_rules.h"
#include "platform/core/url.h"
#include "platform/ui/application.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/progress_overlay.h"
#include "platform/ui/table_view_controller.h"
#include "platform/ui/text_field.h"

AddDownloadViewController::AddDownloadViewController()
    : platform::ui::TableViewController(platform::ui::TableViewStyle::grouped) {}

void AddDownloadViewController::loadView() {
    platform::ui::TableViewController::loadView();
    // The layout runs after the base view exists, since it places its row in the table.
    layOutAddDownloadScene(*this);
}

void AddDownloadViewController::viewWillAppear(bool animated) {
    platform::ui::TableViewController::viewWillAppear(animated);
    // The field takes the keys each time the sheet appears, so a link can be pasted at once.
    if (textField) textField->becomeFirstResponder();
}

void AddDownloadViewController::doneBarButtonTappedWithSender(platform::ui::BarButtonItem&) { submitLink(); }

void AddDownloadViewController::textFieldDidEndOnExitWithSender(platform::ui::TextField&) { submitLink(); }

void AddDownloadViewController::cancelBarButtonTappedWithSender(platform::ui::BarButtonItem&) {
    dismissViewControllerAnimated(true);
}

// The tests stop at the first failure; canOpenURL and the pattern only see text that parsed as a
// URL.
bool AddDownloadViewController::isValidLink(const std::string& text) {
    if (text.empty()) return false;
    if (!platform::URL::fromString(text)) return false;
    if (!platform::ui::Application::sharedApplication().canOpenURL(text)) return false;
    return downloads::matchesLinkPattern(text);
}

bool AddDownloadViewController::validate(const std::string& text) {
    // The suffix test runs on the whole text, query included, and letter case counts: ".../a.pdf"
    // passes, while ".../a.PDF" and ".../a.pdf?dl=1" are refused.
    const bool allowed = std::any_of(kAllowedExtensions.begin(), kAllowedExtensions.end(),
                                     [&](std::string_view ext) { return std::string_view(text).ends_with(ext); });
    // A text that fails both tests shows the invalid-link message, since the link test runs first.
    if (!isValidLink(text)) {
        platform::ui::ProgressOverlay::showError(kInvalidLinkMessage);
        return false;
    }
    if (!allowed) {
        platform::ui::ProgressOverlay::showError(kFileTypeNotAllowedMessage);
        return false;
    }
    return true;
}

void AddDownloadViewController::submitLink() {
    if (!textField) return;
    if (!validate(textField->text())) {
        // The sheet stays open for the link to be corrected: the field takes the keys again, which
        // the return key or a tap on Done has taken from it.
        textField->becomeFirstResponder();
        return;
    }
    // The sheet stays alive until its dismissal has completed, whoever else lets go of it.
    auto self = std::static_pointer_cast<AddDownloadViewController>(shared_from_this());
    dismissViewControllerAnimated(true, [self] { self->passLinkToDelegate(); });
}

void AddDownloadViewController::passLinkToDelegate() {
    auto delegate = addDownloadDelegate.lock();
    // The delegate is held weakly: once it is gone, or once the field has been destroyed and the
    // QPointer is null, the link is dropped and nothing is reported.
    if (!delegate || !textField) return;
    delegate->addDownloadViewControllerDidEnterLink(*this, textField->text());
}
