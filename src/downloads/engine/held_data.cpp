/*
 * Parks a finished file as resume data and later deletes it. holdAsResumeData moves the file under
 * a fresh name into the store's resume folder and encodes resume information that points at it.
 * discardResumeData decodes such data and unlinks the file only when it lies in some session's
 * resume folder.
 */
#include "downloads/engine/held_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>

#include "platform/core/path.h"
#include "platform/net/session_store.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

bool inSessionResumeFolder(const std::string& file) {
    std::error_code ec;
    // weakly_canonical resolves ".", ".." and existing symlinks, so the path is compared by where
    // it really leads, not by how it is written.
    const fs::path p = fs::weakly_canonical(file, ec);
    if (ec) return false;
    const fs::path root = fs::weakly_canonical(platform::net::SessionStore::sessionsRoot(), ec);
    if (ec) return false;
    // <sessions>/<session>/resume/<name>
    const fs::path folder = p.parent_path();
    return folder.filename() == "resume" && folder.parent_path().parent_path() == root;
}

}  // namespace

std::optional<platform::Bytes> holdAsResumeData(const std::string& file, const platform::net::URLRequest& request,
                                                const std::string& sessionIdentifier) {
    namespace path = platform::path;
    struct stat st;
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    static std::atomic<unsigned> counter{0};
    const std::string folder =
        path::appendingPathComponent(platform::net::SessionStore::folderFor(sessionIdentifier), "resume");
    // The process id, a per-process counter and a random number make each name distinct.
    // RENAME_NOREPLACE still refuses any name that already exists.
    const std::string name = "held-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                             std::to_string(std::random_device{}()) + ".part";
    const std::string target = path::appendingPathComponent(folder, name);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) return std::nullopt;
    ::utimensat(AT_FDCWD, target.c_str(), nullptr, 0);  // kept as long as fresh resume data
    platform::net::ResumeInfo info;
    info.request = request;
    info.partialPath = target;
    // offset equals expected, so the resume data describes a transfer whose bytes are all present.
    info.offset = st.st_size;
    info.expected = st.st_size;
    return platform::net::encodeResumeData(info);
}

void discardResumeData(const platform::Bytes& resumeData) {
    const auto info = platform::net::decodeResumeData(resumeData);
    if (!info || info->partialPath.empty() || !inSessionResumeFolder(info->partialPath)) return;
    ::unlink(info->partialPath.c_str());
}

}  // namespace engine
