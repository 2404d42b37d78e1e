/*
 * Turns a given path into an existing, normalised absolute path, then passes it to a desktop
 * helper program or to the file manager's session-bus service. Mail is synchronous: the error, if
 * any, comes back at once. Showing a file answers through a callback. That answer can arrive
 * later, after the bus reply, and it falls back to opening the folder that holds the file with
 * xdg-open when there is no bus or the call fails. Failures are posix codes: ENOENT for a missing
 * file or tool, ECHILD for a process that could not start.
 */
#include "platform/system/share.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>
#include <cerrno>
#include <filesystem>

#include "platform/log/log.h"
#include "platform/system/dbus_session.h"

namespace platform::system {
namespace {

namespace fs = std::filesystem;

// The absolute form of the path; a name that begins with "-" then begins with "/" instead,
// so no program can read it as an option.
std::optional<std::string> existingAbsolute(const std::string& path, Error* error) {
    // The error_code overloads never throw; a path that cannot be made absolute and one that does
    // not exist both come out as ENOENT.
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec || !fs::exists(absolute, ec)) {
        *error = Error::posix(ENOENT);
        return std::nullopt;
    }
    // Normalising drops "." and ".." without touching the disk, e.g. "/home/u/./a/../b.txt"
    // becomes "/home/u/b.txt".
    return absolute.lexically_normal().string();
}

std::optional<Error> startTool(const char* tool, const QStringList& arguments) {
    // The executable is looked up on PATH; an empty result means the tool is not installed.
    const QString program = QStandardPaths::findExecutable(QString::fromLatin1(tool));
    if (program.isEmpty()) return Error::posix(ENOENT);
    // The tool runs detached, so only a failure to start is reported, never how the tool itself
    // ends.
    if (!QProcess::startDetached(program, arguments)) return Error::posix(ECHILD);
    return std::nullopt;
}

QString fileUrl(const std::string& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded);
}

}  // namespace

std::optional<Error> composeMailWithAttachment(const std::string& path) {
    Error error;
    const auto absolute = existingAbsolute(path, &error);
    if (!absolute) return error;
    return startTool("xdg-email", {QStringLiteral("--attach"), QString::fromStdString(*absolute)});
}

void showItemInFileManager(const std::string& path, std::function<void(std::optional<Error>)> done) {
    // Allows an empty callback; each branch below ends in exactly one call of finish.
    auto finish = [done = std::move(done)](std::optional<Error> e) {
        if (done) done(std::move(e));
    };
    Error error;
    const auto absolute = existingAbsolute(path, &error);
    if (!absolute) return finish(error);
    // For "/home/u/doc.txt" this is "/home/u".
    const std::string folder = fs::path(*absolute).parent_path().string();
    // Copies folder and finish, as it may run from the bus reply after this function has returned.
    auto openFolder = [folder, finish] { finish(startTool("xdg-open", {fileUrl(folder)})); };

    auto bus = detail::sessionBus();
    if (!bus) return openFolder();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup id, which is left empty here.
    call << QStringList{fileUrl(*absolute)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(call, detail::kCallTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, openFolder, finish] {
        // deleteLater, not delete, because this runs inside the watcher's own signal.
        watcher->deleteLater();
        if (!watcher->isError()) return finish(std::nullopt);
        detail::logServiceFailureOnce(QStringLiteral("org.freedesktop.FileManager1"), watcher->error().message());
        openFolder();
    });
}

}  // namespace platform::system
