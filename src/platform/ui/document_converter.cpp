/*
 * Converts a document to PDF by running LibreOffice headless, one conversion at a time across the
 * process, and keeps the result in a cache folder under a name hashed from the document's path,
 * size and modification time. convertToPdf first returns any cached PDF. Otherwise it waits for a
 * shared lock, converts into a temporary folder under the cache and moves the output onto the
 * cache path. Cancellation and the time limit are polled every 100 ms, both while waiting for the
 * lock and while LibreOffice runs; either one kills LibreOffice's whole process group. LibreOffice
 * runs with its own profile, created on first use with macros switched off.
 */
#include "platform/ui/document_converter.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <mutex>

namespace platform::ui {

namespace {

// Macros never run: the highest macro security and macro execution switched off outright.
constexpr char kProfileSettings[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="MacroSecurityLevel" oor:op="fuse"><value>3</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="DisableMacrosExecution" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
)";

// One poll interval serves both the lock wait and the process wait, so a cancel is noticed within
// about this long.
constexpr std::chrono::milliseconds kCancelCheck{100};

// A function-local static, so every caller in the process shares one lock; it is timed so that the
// wait can be cut into slices that check for cancellation.
std::timed_mutex& conversionLock() {
    static std::timed_mutex m;
    return m;
}

std::string profileFolder() {
    const QString dir = QString::fromStdString(DocumentConverter::cacheFolder()) + "/libreoffice-profile";
    QDir().mkpath(dir + "/user");
    QFile settings(dir + "/user/registrymodifications.xcu");
    // The settings are written only when the file is missing, so an existing profile is left as it
    // is; a failed open is ignored and the folder is returned anyway.
    if (!settings.exists() && settings.open(QIODevice::WriteOnly)) settings.write(kProfileSettings);
    return dir.toStdString();
}

}  // namespace

std::string DocumentConverter::cacheFolder() {
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty()) base = QDir::homePath() + "/.cache";
    const QString dir = base + "/pellamo/preview";
    QDir().mkpath(dir);
    return dir.toStdString();
}

std::optional<std::string> DocumentConverter::cachePathFor(const std::string& documentPath) {
    struct stat st {};
    if (::stat(documentPath.c_str(), &st) != 0) return std::nullopt;
    // Any change to the path, the size or the modification time (down to the nanosecond) gives a
    // different hash and so a different cache file name; the NUL separators keep the parts from
    // running into each other.
    const QByteArray key = QByteArray::fromStdString(documentPath) + '\0' + QByteArray::number(qint64(st.st_size)) +
                           '\0' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' +
                           QByteArray::number(qint64(st.st_mtim.tv_nsec));
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex());
    return cacheFolder() + "/" + hash.toStdString() + ".pdf";
}

std::optional<std::string> DocumentConverter::cachedPdfFor(const std::string& documentPath) {
    const auto path = cachePathFor(documentPath);
    // QFileInfo reports size 0 for a missing file too, so only a non-empty PDF counts as cached.
    if (path && QFileInfo(QString::fromStdString(*path)).size() > 0) return path;
    return std::nullopt;
}

std::optional<std::string> DocumentConverter::convertToPdf(const std::string& documentPath, std::chrono::seconds limit,
                                                           std::string* reason, const std::atomic<bool>* cancelled) {
    const auto isCancelled = [cancelled] { return cancelled && cancelled->load(); };
    const auto fail = [reason](const char* why) -> std::optional<std::string> {
        if (reason) *reason = why;
        return std::nullopt;
    };
    if (auto cached = cachedPdfFor(documentPath)) return cached;
    const auto target = cachePathFor(documentPath);
    if (!target) return fail("the file is gone");
    // Deferred so that the lock is tried in 100 ms slices; once it is held, it stays held until
    // this function returns, covering the whole conversion.
    std::unique_lock lock(conversionLock(), std::defer_lock);
    while (!lock.try_lock_for(kCancelCheck))
        if (isCancelled()) return fail("cancelled");
    if (isCancelled()) return fail("cancelled");
    // The same document may have been converted while this waited for its turn.
    if (QFileInfo(QString::fromStdString(*target)).size() > 0) return target;
    // The temporary folder sits inside the cache folder, so the final rename stays on one file
    // system; the folder and everything in it are removed when out goes out of scope.
    QTemporaryDir out(QString::fromStdString(cacheFolder()) + "/convert-XXXXXX");
    if (!out.isValid()) return fail("no room for the conversion");
    QProcess soffice;
    // Its own process group, so that a time-out or a cancel ends LibreOffice's helper processes too.
    soffice.setChildProcessModifier([] { ::setpgid(0, 0); });
    soffice.setProcessChannelMode(QProcess::MergedChannels);
    soffice.setStandardInputFile(QProcess::nullDevice());
    // LibreOffice's own temporary files go inside the conversion's folder, which goes with it.
    QDir().mkpath(out.path() + "/tmp");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", out.path() + "/tmp");
    soffice.setProcessEnvironment(environment);
    // UserInstallation takes a URL, hence fromLocalFile on the profile folder.
    const QString profile = QUrl::fromLocalFile(QString::fromStdString(profileFolder())).toString();
    soffice.start("soffice", {"-env:UserInstallation=" + profile, "--headless", "--invisible", "--norestore",
                              "--nolockcheck", "--nodefault", "--nologo", "--convert-to", "pdf", "--outdir", out.path(),
                              QFileInfo(QString::fromStdString(documentPath)).absoluteFilePath()});
    // When no process has started within 10 seconds, soffice is taken to be absent.
    if (!soffice.waitForStarted(10000)) return fail("LibreOffice is not installed");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool finished = false;
    // waitForFinished returns false once the process is no longer running, so the state is checked
    // as well to end the loop.
    while (!finished && !isCancelled() && std::chrono::steady_clock::now() < deadline)
        finished =
            soffice.waitForFinished(static_cast<int>(kCancelCheck.count())) || soffice.state() == QProcess::NotRunning;
    if (!finished) {
        ::kill(-static_cast<pid_t>(soffice.processId()), SIGKILL);
        soffice.waitForFinished(5000);
        return fail(isCancelled() ? "cancelled" : "the conversion took too long");
    }
    const QStringList made = QDir(out.path()).entryList({"*.pdf"}, QDir::Files);
    // Both the exit code and the output folder are checked, since either one alone can look like
    // success.
    if (soffice.exitCode() != 0 || made.isEmpty()) return fail("LibreOffice could not read the document");
    const QString produced = out.path() + "/" + made.front();
    // Any old file at the target is removed before the rename, so the cache path holds a PDF only
    // after a successful conversion.
    QFile::remove(QString::fromStdString(*target));
    if (!QFile::rename(produced, QString::fromStdString(*target))) return fail("the converted document cannot be kept");
    return target;
}

}  // namespace platform::ui
