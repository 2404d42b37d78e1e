#pragma once
// The share sheet: the desktop's ways of passing files on. Copy puts the files on the clipboard
// as a file list (a file manager pastes them), Mail starts a new e-mail with them attached, and
// Show in the file manager opens their folder with them selected. Presented modally it sits at
// the bottom of the window; as the content of a popover it fills the bubble. A failure shows in
// the progress overlay.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/url.h"
#include "platform/ui/view_controller.h"

namespace platform::ui {

inline constexpr char kActivityTypeCopyToPasteboard[] = "copyToPasteboard";
inline constexpr char kActivityTypeMail[] = "mail";
inline constexpr char kActivityTypeShowInFileManager[] = "showInFileManager";

// Puts the files on the clipboard as a file list (text/uri-list and the file managers' copied-
// files form), with their paths as plain text.
void copyFilesToClipboard(const std::vector<platform::URL>& files);

class ActivityViewController : public ViewController {
public:
    struct Activity {
        std::string type;
        std::string title;
    };
    // activity type (none when cancelled), whether it was carried out, and its failure.
    using CompletionWithItemsHandler = std::function<void(std::optional<std::string> activityType, bool completed,
                                                          std::optional<platform::Error> error)>;

    // File URLs are the items; any other item is ignored. No activities of the application's own
    // are supported beyond the desktop's.
    explicit ActivityViewController(std::vector<platform::URL> activityItems);

    const std::vector<Activity>& activities() const { return activities_; }
    void setCompletionWithItemsHandler(CompletionWithItemsHandler handler) { completion_ = std::move(handler); }
    // A host that shows the sheet other than by presenting it (a popover) closes it here when an
    // activity is chosen or the sheet is cancelled.
    void setDismissalHandler(std::function<void()> handler) { dismissal_ = std::move(handler); }

    // As the user would: chooses an activity by its type, or cancels. False for an unknown type.
    bool performActivity(const std::string& type);
    void cancel();

    void loadView() override;

private:
    void close(std::function<void()> then);
    void finish(std::optional<std::string> type, bool completed, std::optional<platform::Error> error);

    std::vector<platform::URL> items_;
    std::vector<Activity> activities_;
    CompletionWithItemsHandler completion_;
    std::function<void()> dismissal_;
    bool acting_ = false;
};

}  // namespace platform::ui
