#pragma once
// A desktop of the test process's own: private XDG data and config folders with applications
// whose command records its arguments, a user-dirs file, tools on PATH that record how they were
// called (xdg-open, and xdg-email's mail program), and a private session bus. Made once per
// process, before anything reads the desktop's registry or chooses a bus.
#include <QObject>
#include <QStringList>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class DesktopEnvironment {
public:
    // The applications registered: "Recorder A" and "Recorder B" take video/mp4 (B is the user's
    // default through mimeapps.list), "URI Recorder" takes video/x-matroska with a file URI; no
    // application takes application/octet-stream.
    static DesktopEnvironment& shared();

    std::string root;       // everything lives below it
    std::string videosDir;  // what the user-dirs file names as VIDEOS (not created)
    std::string userDirsFile;
    std::string configHome;
    std::string busAddress;  // empty when dbus-daemon could not start

    // Every recorded call, oldest first: the recorder's name ("a", "b", "uri", "xdg-open",
    // "mail"), then the arguments it was given.
    std::vector<std::vector<std::string>> calls() const;
    // Waits (with the main queue turning) until `count` calls are recorded.
    bool waitForCalls(size_t count) const;
    void clearCalls() const;

    ~DesktopEnvironment();

private:
    DesktopEnvironment();
    // Sets the variables that point the process at this desktop. The test main
    // puts the environment back after every test, so each use sets them again.
    void apply() const;
    int busPid_ = 0;
    std::string records_;
    std::vector<std::pair<std::string, std::string>> variables_;  // an empty value: unset
};

// A file manager on the private session bus (the freedesktop FileManager1 interface) that keeps
// what it was asked to show; it leaves the bus when it goes.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    FakeFileManager();
    ~FakeFileManager() override;
    bool isRegistered() const { return registered_; }
    QList<QStringList> shown;

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId);

private:
    bool registered_ = false;
};

// The whole file as bytes ("" when it cannot be read).
std::string fileContents(const std::string& path);

// Sets or clears the immutable attribute (root cannot write into an immutable folder either).
bool setImmutable(const std::string& path, bool on);

}  // namespace testsupport
