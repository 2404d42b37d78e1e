#pragma once
// The photo library as the desktop has it: the user's Videos folder (the XDG user directory
// VIDEOS set in the user-dirs file; ~/Videos when none is set). Access to it is granted when the
// folder exists and can be written, not yet determined while it does not exist (asking for access
// creates it), and denied when it cannot be written or created. Saving a video copies the file
// into the folder under a name no entry there has; an existing entry is never replaced.
// Answers and completions arrive on a thread of the library's own, never on the main thread; the
// application's end stops the library's work.
#include <functional>
#include <optional>
#include <string>

#include "platform/core/error.h"
#include "platform/core/url.h"
#include "platform/dispatch/worker.h"

namespace platform::system {

enum class PhotoAuthorizationStatus { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

// One change of the library: a new asset made from a video file.
struct AssetChangeRequest {
    static AssetChangeRequest creationRequestForAssetFromVideoAtFileURL(const URL& fileURL) { return {fileURL}; }
    URL videoFileURL;
};

class PhotoLibrary {
public:
    using AuthorizationHandler = std::function<void(PhotoAuthorizationStatus)>;
    // success, and the failure when there is one.
    using ChangeCompletion = std::function<void(bool, std::optional<Error>)>;

    static PhotoLibrary& sharedPhotoLibrary();

    static PhotoAuthorizationStatus authorizationStatus();
    // Creates the folder when its status is not determined; the handler gets the status after that.
    static void requestAuthorization(AuthorizationHandler handler);

    // Performs the change on the library's thread; the completion runs there too. With access not
    // granted, or a file that cannot be read or copied, the change fails with that error.
    void performChanges(AssetChangeRequest request, ChangeCompletion completion);

    // The library's folder, as the user-dirs file sets it now.
    static std::string folderPath();
    // The user-dirs file, where the desktop sets the user folders.
    static std::string userDirsFilePath();

private:
    PhotoLibrary() = default;
    dispatch::Worker worker_{"photo-library"};
};

// The place where the user grants or changes the library's access: the user-dirs file as a file
// URL (its folder while the file does not exist), for the desktop's opener.
std::string openSettingsURLString();

// Copies a regular file into the folder under its own name, or the first of name(1).ext,
// name(2).ext, ... that no entry of the folder has; the new file is created exclusively, so an
// entry that appears meanwhile is never replaced, and no link is followed at the new name.
// Answers the new file's path. A failed copy leaves nothing behind.
std::string copyFileIntoFolderWithoutReplacing(const std::string& source, const std::string& folder, Error* error);

}  // namespace platform::system
