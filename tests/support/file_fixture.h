#pragma once
// Real files for tests: small trees, a small tmpfs that fills up, entries made immutable so that
// not even root can remove or change them, and entries of an ordinary user, with commands run as
// that user (root passes every permission check, and so never meets what such a user meets).

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testfiles {

inline std::string home() { return std::getenv("PELLAMO_HOME"); }

inline void writeFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// The names in a folder, hidden ones included, sorted.
inline std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A tmpfs of the given size over a folder (made when missing), unmounted at the end of scope.
class Tmpfs {
public:
    Tmpfs(std::string folder, const std::string& size) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
        const std::string options = "size=" + size;
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    ~Tmpfs() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::string folder_;
    bool mounted_ = false;
    std::string error_;
};

// Sets the immutable attribute of an entry for the life of the object.
class Immutable {
public:
    explicit Immutable(std::string path) : path_(std::move(path)) { set_ = change(true); }
    ~Immutable() {
        if (set_) change(false);
    }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool isSet() const { return set_; }

private:
    bool change(bool on) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }
    std::string path_;
    bool set_ = false;
};

// The ordinary user "nobody".
constexpr uid_t kNobody = 65534;

// Gives the entry and everything below it to nobody (a link itself, never what it points to), and
// lets nobody pass through the folders that hold it.
inline void giveToNobody(const std::string& path) {
    std::error_code ec;
    ::lchown(path.c_str(), kNobody, kNobody);
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec)))
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ec))
            ::lchown(entry.path().c_str(), kNobody, kNobody);
    for (auto folder = std::filesystem::path(path).parent_path(); folder.has_relative_path();
         folder = folder.parent_path()) {
        struct stat st;
        if (::stat(folder.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH)) ::chmod(folder.c_str(), st.st_mode | S_IXOTH);
    }
}

// What the command (a shell command line) prints on its standard output when it runs as nobody,
// with no supplementary groups.
inline std::string outputAsNobody(const std::string& command) {
    const std::string line = "setpriv --reuid=" + std::to_string(kNobody) + " --regid=" + std::to_string(kNobody) +
                             " --clear-groups " + command;
    std::string output;
    if (FILE* p = ::popen(line.c_str(), "r")) {
        char buffer[512];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) output.append(buffer, n);
        ::pclose(p);
    }
    return output;
}

}  // namespace testfiles
