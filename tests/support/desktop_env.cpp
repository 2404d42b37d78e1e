/*
 * Builds and serves a self-contained freedesktop environment for the test process.
 * DesktopEnvironment is built once on the first call to shared. It writes shell recorders, desktop
 * entries, MIME associations and a user-dirs file, points XDG, HOME, PATH and MAILER at them
 * through apply, and starts a session bus. Each recorder drops one NUL-separated file per run,
 * which calls, waitForCalls and clearCalls read back. FakeFileManager claims the FileManager1 name
 * on that bus under a named connection its destructor tears down. Two file helpers round it off.
 */
#include "support/desktop_env.h"
#include "support/test_paths.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <QCoreApplication>
#include <QDBusConnection>

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// Existing content is replaced; executable files get mode 0744.
void write(const fs::path& p, const std::string& text, bool executable = false) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    if (executable) fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A program that writes its name and arguments, NUL-separated, into a file of its own.
std::string recorder(const std::string& records, const std::string& name) {
    // Each run's file is named after the nanosecond time and the shell pid, so sorting names
    // orders calls by time. Writing to ".part" and then renaming means a reader never sees a
    // half-written record.
    return "#!/bin/sh\nout=\"" + records + "/$(date +%s%N)-$$\"\nprintf '%s\\0' '" + name +
           "' \"$@\" > \"$out.part\" && mv \"$out.part\" \"$out\"\n";
}

std::string desktopFile(const std::string& name, const std::string& exec, const std::string& mime) {
    // The trailing semicolon ends the MimeType list as desktop entries expect.
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\nMimeType=" + mime + ";\n";
}

}  // namespace

DesktopEnvironment& DesktopEnvironment::shared() {
    // Built on the first call only; later calls just set the variables again.
    static DesktopEnvironment env;
    env.apply();
    return env;
}

void DesktopEnvironment::apply() const {
    for (const auto& [name, value] : variables_) {
        // An empty value removes the variable, as with XDG_CURRENT_DESKTOP and DESKTOP_SESSION
        // here.
        if (value.empty())
            ::unsetenv(name.c_str());
        else
            ::setenv(name.c_str(), value.c_str(), 1);
    }
}

DesktopEnvironment::DesktopEnvironment() {
    root = scratchDirectory() + "/desktop";
    records_ = root + "/records";
    const std::string data = root + "/data", bin = root + "/bin", userHome = root + "/home";
    configHome = root + "/config";
    videosDir = root + "/media/Videos";
    userDirsFile = configHome + "/user-dirs.dirs";
    fs::create_directories(records_);
    fs::create_directories(userHome);
    fs::create_directories(root + "/media");

    // The MIME database stays the system's; the applications are only these.
    fs::create_directories(data);
    fs::create_symlink("/usr/share/mime", data + "/mime");
    const std::string apps = data + "/applications/";
    write(bin + "/rec-a", recorder(records_, "a"), true);
    write(bin + "/rec-b", recorder(records_, "b"), true);
    write(bin + "/rec-uri", recorder(records_, "uri"), true);
    write(bin + "/xdg-open", recorder(records_, "xdg-open"), true);
    write(bin + "/mailer", recorder(records_, "mail"), true);
    write(apps + "recorder-a.desktop", desktopFile("Recorder A", bin + "/rec-a %f", "video/mp4"));
    write(apps + "recorder-b.desktop", desktopFile("Recorder B", bin + "/rec-b %f", "video/mp4"));
    // %f passes a local path; %u lets the URI Recorder receive a file URI instead.
    write(apps + "recorder-uri.desktop", desktopFile("URI Recorder", bin + "/rec-uri %u", "video/x-matroska"));
    // What update-desktop-database writes; GIO reads the types of a folder's applications from it.
    write(apps + "mimeinfo.cache",
          "[MIME Cache]\nvideo/mp4=recorder-a.desktop;recorder-b.desktop;\nvideo/x-matroska=recorder-uri.desktop;\n");
    // This makes Recorder B the default for video/mp4 although the cache lists A first.
    write(configHome + "/mimeapps.list", "[Default Applications]\nvideo/mp4=recorder-b.desktop;\n");
    write(userDirsFile, "# written by the tests\nXDG_VIDEOS_DIR=\"" + videosDir + "\"\n");

    // bin goes first so that the recorder named xdg-open is found before any system one; a fixed
    // PATH is used when none is set.
    const char* path = std::getenv("PATH");
    variables_ = {{"HOME", userHome},
                  {"XDG_DATA_HOME", root + "/data-home"},
                  {"XDG_DATA_DIRS", data},
                  {"XDG_CONFIG_HOME", configHome},
                  {"XDG_CONFIG_DIRS", root + "/config-dirs"},
                  {"MAILER", bin + "/mailer"},
                  {"XDG_CURRENT_DESKTOP", ""},
                  {"DESKTOP_SESSION", ""},
                  {"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")}};
    apply();  // the bus below starts under them too
    // With --fork, the daemon detaches, and popen sees the address line and then the pid line
    // before its end of the pipe closes.
    if (FILE* p = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r")) {
        char line[512];
        // The newline is cut so the address can be used as an environment value.
        if (std::fgets(line, sizeof line, p)) busAddress = std::string(line, std::strcspn(line, "\n"));
        if (std::fgets(line, sizeof line, p)) busPid_ = std::atoi(line);
        ::pclose(p);
    }
    // Without a started bus, no address is added, and busAddress stays empty for callers to check.
    if (!busAddress.empty()) variables_.emplace_back("DBUS_SESSION_BUS_ADDRESS", busAddress);
    apply();
}

DesktopEnvironment::~DesktopEnvironment() {
    // Only a daemon whose pid was read is signalled.
    if (busPid_ > 0) ::kill(busPid_, SIGTERM);
}

std::vector<std::vector<std::string>> DesktopEnvironment::calls() const {
    std::vector<std::string> names;
    // Unfinished ".part" records are skipped, so each call seen is complete.
    for (const auto& e : fs::directory_iterator(records_))
        if (e.path().extension() != ".part") names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    std::vector<std::vector<std::string>> out;
    for (const auto& n : names) {
        std::ifstream in(n, std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        size_t start = 0;
        // printf ends every field with a NUL, so splitting on NUL loses nothing; an empty argument
        // becomes "".
        for (size_t at; (at = all.find('\0', start)) != std::string::npos; start = at + 1)
            args.push_back(all.substr(start, at - start));
        out.push_back(args);
    }
    return out;
}

// Polls every 10 ms for up to 20 seconds and runs pending Qt events each time, so code under test
// that launches from the event loop can make progress.
bool DesktopEnvironment::waitForCalls(size_t count) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        if (calls().size() >= count) return true;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void DesktopEnvironment::clearCalls() const {
    // This also deletes ".part" files still being written.
    for (const auto& e : fs::directory_iterator(records_)) fs::remove(e.path());
}

namespace {
// The fixed connection name lets the destructor find the same connection again without storing it.
constexpr char kFakeFileManagerConnection[] = "fake-file-manager";
}

FakeFileManager::FakeFileManager() {
    const auto& env = DesktopEnvironment::shared();
    // Without a bus, the object stays unregistered.
    if (env.busAddress.empty()) return;
    QDBusConnection server =
        QDBusConnection::connectToBus(QString::fromStdString(env.busAddress), kFakeFileManagerConnection);
    // Each step runs only if the previous one succeeded. ExportAllSlots is what publishes
    // ShowItems as a D-Bus method.
    registered_ = server.isConnected() && server.registerService("org.freedesktop.FileManager1") &&
                  server.registerObject("/org/freedesktop/FileManager1", this, QDBusConnection::ExportAllSlots);
}

FakeFileManager::~FakeFileManager() {
    QDBusConnection server(kFakeFileManagerConnection);
    server.unregisterObject("/org/freedesktop/FileManager1");
    server.unregisterService("org.freedesktop.FileManager1");
    QDBusConnection::disconnectFromBus(kFakeFileManagerConnection);
}

// Each call is appended as one list of URIs; the startup id is ignored.
void FakeFileManager::ShowItems(const QStringList& uris, const QString&) { shown << uris; }

std::string fileContents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool setImmutable(const std::string& path, bool on) {
    // Read-only and non-blocking lets this open folders and pipes without waiting.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // The current flags are read first so that only the immutable bit changes and the others
        // are kept.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    // False when the open, the read or the write of the flags fails; setting the bit needs
    // CAP_LINUX_IMMUTABLE.
    return ok;
}

}  // namespace testsupport
