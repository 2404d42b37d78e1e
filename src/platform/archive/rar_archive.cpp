#include "platform/archive/rar_archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/archive/child_process.h"
#include "platform/archive/confined_destination.h"
#include "platform/archive/progress.h"

namespace platform::archive {

namespace {

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isRar4(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char sig[8] = {};
    in.read(sig, sizeof sig);
    return in.gcount() >= 7 && std::string(sig, 7) == std::string("Rar!\x1a\x07\x00", 7);
}

std::vector<std::string> passwordArgs(const std::optional<std::string>& password) {
    // An empty password is still a password: unar then reports it as wrong.
    if (!password) return {};
    return {"-p", *password};
}

// The reason unar gives for the first entry it could not extract ("Failed! (reason)").
std::string failureReason(const std::string& output) {
    const auto at = output.find("Failed! (");
    if (at == std::string::npos) return {};
    const auto start = at + 9;
    const auto end = output.find(')', start);
    return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

Error extractionError(const std::string& reason, const std::optional<std::string>& password) {
    if (reason.find("password") != std::string::npos)
        return archiveError(kArchiveErrorPassword,
                            password && !password->empty() ? "The password is wrong" : "The archive needs a password");
    if (reason.find("checksum") != std::string::npos || reason.find("CRC") != std::string::npos)
        return archiveError(kArchiveErrorDamaged, "The archive is damaged (a checksum is wrong)");
    if (reason.empty()) return archiveError(kArchiveErrorDamaged, "The archive could not be extracted");
    return archiveError(kArchiveErrorDamaged, "The archive could not be extracted: " + reason);
}

// Removes a staging folder and everything in it, never following a link.
void removeTree(int parentFd, const std::string& name) {
    const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR* d = ::fdopendir(fd)) {
            std::vector<std::pair<std::string, bool>> items;
            while (dirent* e = ::readdir(d)) {
                const std::string n = e->d_name;
                if (n == "." || n == "..") continue;
                struct stat st {};
                const bool isDir = ::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
                items.emplace_back(n, isDir);
            }
            for (const auto& [n, isDir] : items) {
                if (isDir)
                    removeTree(fd, n);
                else
                    ::unlinkat(fd, n.c_str(), 0);
            }
            ::closedir(d);
        } else {
            ::close(fd);
        }
    }
    ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
}

// Hands every regular file and folder that unar made in the staging folder to the
// destination; links and special files are left behind.
bool adoptStaged(int dirFd, const std::string& rel, ConfinedDestination& dest, std::vector<int>& openFds, Error* error) {
    const int dupFd = ::dup(dirFd);
    DIR* d = dupFd >= 0 ? ::fdopendir(dupFd) : nullptr;
    if (!d) {
        if (dupFd >= 0) ::close(dupFd);
        *error = archiveError(kArchiveErrorWrite, "The extracted files cannot be read");
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    for (const auto& n : names) {
        struct stat st {};
        if (::fstatat(dirFd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::string childRel = rel.empty() ? n : rel + "/" + n;
        if (S_ISREG(st.st_mode)) {
            if (!dest.adoptFile(dirFd, n, childRel, error)) return false;
        } else if (S_ISDIR(st.st_mode)) {
            if (!dest.makeDirectory(childRel, error)) return false;
            const int sub = ::openat(dirFd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            openFds.push_back(sub);
            if (!adoptStaged(sub, childRel, dest, openFds, error)) return false;
        }
    }
    return true;
}

}  // namespace

bool RarArchive::list(const std::optional<std::string>& password, Error* error, int* exitCode) {
    std::string json;
    std::vector<std::string> argv{"lsar", "-j"};
    for (const auto& a : passwordArgs(password)) argv.push_back(a);
    argv.push_back("--");
    argv.push_back(path_);
    const ChildResult r = runTool(argv, [&](std::string_view chunk) { json.append(chunk); });
    *exitCode = r.exitCode;
    if (r.exitCode != 0) return false;
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &parseError);
    const QJsonObject root = doc.object();
    if (doc.isNull() || root.value("lsarError").toInt() != 0 || !root.contains("lsarContents")) {
        if (error)
            *error = archiveError(kArchiveErrorOpen, "The archive “" + baseName(path_) + "” cannot be opened: it is damaged or not an archive");
        *exitCode = 1;
        return false;
    }
    entries_.clear();
    anyEncrypted_ = root.value("lsarProperties").toObject().value("XADIsEncrypted").toInt() != 0;
    for (const auto& v : root.value("lsarContents").toArray()) {
        const QJsonObject o = v.toObject();
        RarEntry e;
        e.index = o.value("XADIndex").toInt();
        e.name = o.value("XADFileName").toString().toStdString();
        e.size = static_cast<std::int64_t>(o.value("XADFileSize").toDouble());
        e.isDirectory = o.value("XADIsDirectory").toInt() != 0;
        e.isLink = o.value("XADIsLink").toInt() != 0;
        e.linkTarget = o.value("XADLinkDestination").toString().toStdString();
        e.isEncrypted = o.value("XADIsEncrypted").toInt() != 0;
        anyEncrypted_ = anyEncrypted_ || e.isEncrypted;
        entries_.push_back(std::move(e));
    }
    return true;
}

std::shared_ptr<RarArchive> RarArchive::archiveAtPath(const std::string& path, Error* error) {
    if (::access(path.c_str(), R_OK) != 0) {
        if (error) *error = archiveError(kArchiveErrorOpen, "The archive “" + baseName(path) + "” cannot be opened: " + Error::posix(errno).description);
        return nullptr;
    }
    std::shared_ptr<RarArchive> archive(new RarArchive(path));
    int exitCode = 0;
    Error listError;
    if (archive->list(std::nullopt, &listError, &exitCode)) return archive;
    if (exitCode == 2) {
        if (isRar4(path)) {
            if (error)
                *error = archiveError(kArchiveErrorUnsupported,
                                      "The archive “" + baseName(path) +
                                          "” cannot be opened: its file names are encrypted in the RAR 4 format");
            return nullptr;
        }
        archive->headersEncrypted_ = true;
        return archive;
    }
    if (error)
        *error = exitCode == 1 && listError.code ? listError
                                                  : archiveError(kArchiveErrorOpen, "The archive “" + baseName(path) +
                                                                                        "” cannot be opened: it is damaged or not an archive");
    return nullptr;
}

bool RarArchive::extractFilesTo(const std::string& destination, bool overwrite, Error* error) {
    Error local;
    Error* err = error ? error : &local;
    if (headersEncrypted_ || password_) {
        int exitCode = 0;
        if (!list(password_, err, &exitCode)) {
            if (exitCode == 2 || headersEncrypted_)
                *err = extractionError("password", password_);
            return false;
        }
    }
    // The bytes of the files are the units of this extraction's progress.
    std::int64_t totalBytes = 0;
    for (const auto& e : entries_)
        if (!e.isDirectory && !e.isLink) totalBytes += std::max<std::int64_t>(e.size, 1);
    auto progress = Progress::progressWithTotalUnitCount(std::max<std::int64_t>(totalBytes, 1));

    ConfinedDestination dest(destination, overwrite);
    if (!dest.isOpen()) {
        *err = dest.openError();
        return false;
    }
    std::vector<const RarEntry*> staged, streamed, links;
    for (const auto& e : entries_) {
        const auto rel = confinedRelativePath(e.name);
        if (e.isLink)
            links.push_back(&e);
        else if (rel && *rel == e.name)
            staged.push_back(&e);
        else if (rel)
            streamed.push_back(&e);
    }

    // unar writes the plain entries into a hidden staging folder inside the destination.
    std::mt19937_64 rng{std::random_device{}()};
    const std::string stagingName = ".pellamo-unar-" + std::to_string(::getpid()) + "-" + std::to_string(rng() % 1000000000);
    if (::mkdirat(dest.rootFd(), stagingName.c_str(), 0700) != 0) {
        *err = archiveError(kArchiveErrorWrite, "The folder cannot take the archive: " + Error::posix(errno).description);
        return false;
    }
    const int stagingFd = ::openat(dest.rootFd(), stagingName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::vector<int> openFds;
    auto cleanup = [&] {
        for (int fd : openFds) ::close(fd);
        openFds.clear();
        if (stagingFd >= 0) ::close(stagingFd);
        removeTree(dest.rootFd(), stagingName);
    };
    if (stagingFd < 0) {
        *err = archiveError(kArchiveErrorWrite, "The folder cannot take the archive");
        cleanup();
        return false;
    }

    std::int64_t doneBytes = 0;
    if (!staged.empty()) {
        std::vector<std::string> argv{"unar", "-o", ".", "-D", "-f", "-nr", "-k", "skip"};
        for (const auto& a : passwordArgs(password_)) argv.push_back(a);
        const bool all = staged.size() == entries_.size();
        if (!all) argv.push_back("-i");
        argv.push_back("--");
        argv.push_back(path_);
        if (!all)
            for (const RarEntry* e : staged) argv.push_back(std::to_string(e->index));
        // unar prints one line per entry, ending in "OK." or "Failed! (...)", in index order.
        std::string output, pendingLine;
        std::size_t nextEntry = 0;
        const ChildResult r = runTool(
            argv,
            [&](std::string_view chunk) {
                output.append(chunk.substr(0, std::min<std::size_t>(chunk.size(), 1 << 16)));
                if (output.size() > (1 << 20)) output.erase(0, output.size() - (1 << 16));
                pendingLine.append(chunk);
                std::size_t nl;
                while ((nl = pendingLine.find('\n')) != std::string::npos) {
                    const std::string line = pendingLine.substr(0, nl);
                    pendingLine.erase(0, nl + 1);
                    if (line.find("... ") == std::string::npos || nextEntry >= staged.size()) continue;
                    const RarEntry* e = staged[nextEntry++];
                    if (!e->isDirectory) {
                        doneBytes += std::max<std::int64_t>(e->size, 1);
                        progress->setCompletedUnitCount(std::min(doneBytes, progress->totalUnitCount() - 1));
                    }
                }
            },
            stagingFd);
        if (r.exitCode != 0) {
            const std::string reason = failureReason(output);
            *err = r.exitCode == 2 ? extractionError("password", password_)
                   : reason.empty() && r.exitCode < 0
                       ? archiveError(kArchiveErrorOpen, "The archive cannot be extracted: unar is missing")
                       : extractionError(reason, password_);
            cleanup();
            return false;
        }
        if (!adoptStaged(stagingFd, "", dest, openFds, err)) {
            cleanup();
            return false;
        }
    }

    // Entries whose names would climb out land under their confined names.
    for (const RarEntry* e : streamed) {
        const std::string rel = *confinedRelativePath(e->name);
        if (e->isDirectory) {
            if (!dest.makeDirectory(rel, err)) {
                cleanup();
                return false;
            }
            continue;
        }
        auto* writer = dest.beginFile(rel, 0644, err);
        if (!writer) {
            cleanup();
            return false;
        }
        std::vector<std::string> argv{"unar", "-o", "-", "-nr", "-k", "skip"};
        for (const auto& a : passwordArgs(password_)) argv.push_back(a);
        argv.insert(argv.end(), {"-i", "--", path_, std::to_string(e->index)});
        bool writeFailed = false;
        const ChildResult r = runTool(argv, [&](std::string_view chunk) {
            if (!writeFailed && !writer->write(chunk.data(), chunk.size(), err)) writeFailed = true;
        });
        if (writeFailed || r.exitCode != 0 || !writer->finish(err)) {
            if (!writeFailed && r.exitCode != 0) *err = extractionError(failureReason(r.errorOutput), password_);
            dest.discardFile(writer);
            cleanup();
            return false;
        }
        doneBytes += std::max<std::int64_t>(e->size, 1);
        progress->setCompletedUnitCount(std::min(doneBytes, progress->totalUnitCount() - 1));
    }

    for (const RarEntry* e : links) {
        if (const auto rel = confinedRelativePath(e->name)) {
            Error linkError;  // a link that would leave the folder is left out
            dest.makeSymbolicLink(*rel, e->linkTarget, &linkError);
        }
    }

    const bool ok = dest.commit(err);
    if (!ok) dest.abort();
    cleanup();
    if (ok) progress->setCompletedUnitCount(progress->totalUnitCount());
    return ok;
}

}  // namespace platform::archive
