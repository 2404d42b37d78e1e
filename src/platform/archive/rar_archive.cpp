#include "platform/archive/rar_archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/archive/child_process.h"
#include "platform/archive/confined_destination.h"
#include "platform/archive/progress.h"
#include "platform/archive/rar5_headers.h"
#include "platform/fs/beneath.h"
#include "platform/fs/temporaries.h"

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

std::uint64_t readVint(std::istream& in, bool* ok) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        const int c = in.get();
        if (c < 0) break;
        value |= static_cast<std::uint64_t>(c & 0x7F) << shift;
        if (!(c & 0x80)) return value;
    }
    *ok = false;
    return 0;
}

// What the archive's own main header says: whether it is a volume of a set. nullopt when it
// cannot tell (headers encrypted, or no RAR signature at the start).
std::optional<bool> headerSaysVolume(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char sig[8] = {};
    in.read(sig, sizeof sig);
    if (in.gcount() >= 7 && std::string(sig, 7) == std::string("Rar!\x1a\x07\x00", 7)) {
        // RAR 4: after the 7-byte marker, the main header: CRC (2), type 0x73, flags (2).
        in.seekg(7);
        unsigned char head[5] = {};
        in.read(reinterpret_cast<char*>(head), sizeof head);
        if (in.gcount() != sizeof head || head[2] != 0x73) return std::nullopt;
        return (head[3] & 0x01) != 0;
    }
    if (in.gcount() != 8 || std::string(sig, 8) != std::string("Rar!\x1a\x07\x01\x00", 8)) return std::nullopt;
    // RAR 5: CRC (4), header size, type (1 main, 4 encryption), header flags, [extra area
    // size], [data size], archive flags (0x0001: volume).
    in.ignore(4);
    bool ok = true;
    readVint(in, &ok);
    const std::uint64_t type = readVint(in, &ok);
    if (!ok || type != 1) return std::nullopt;
    const std::uint64_t flags = readVint(in, &ok);
    if (flags & 0x0001) readVint(in, &ok);
    if (flags & 0x0002) readVint(in, &ok);
    const std::uint64_t archiveFlags = readVint(in, &ok);
    if (!ok) return std::nullopt;
    return (archiveFlags & 0x0001) != 0;
}

// "name.part<digits>.rar", the way volumes of a set are named since RAR 3.
bool hasVolumeName(const std::string& path) {
    std::string name = baseName(path);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".rar") != 0) return false;
    std::size_t end = name.size() - 4, digits = end;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
    return digits < end && digits >= 5 && name.compare(digits - 5, 5, ".part") == 0;
}

Error unreadableError(const std::string& path) {
    return archiveError(kArchiveErrorOpen,
                        "The archive “" + baseName(path) + "” cannot be opened: it is damaged or not an archive");
}

// The path that lsar and unar are given. They take sibling files with related names
// ("name1.rar" and "name2.rar") for further volumes of the archive, and would read another
// archive's entries; so an archive whose header does not say it is a volume is given through a
// link of a name without digits in a private folder, where it has no siblings. One whose
// headers are encrypted cannot tell before its password: it is read with its siblings only
// when it is named as a volume.
class ToolPath {
public:
    explicit ToolPath(const std::string& archive) : path_(archive) {
        const std::optional<bool> volume = headerSaysVolume(archive);
        if (volume.value_or(hasVolumeName(archive))) return;
        std::string folder = (std::filesystem::temp_directory_path() / "pellamo-rar-XXXXXX").string();
        if (!::mkdtemp(folder.data())) return;
        const std::string link = folder + "/archive.rar";
        if (::symlink(archive.c_str(), link.c_str()) != 0) {
            ::rmdir(folder.c_str());
            return;
        }
        folder_ = folder;
        path_ = link;
    }
    ~ToolPath() {
        if (folder_.empty()) return;
        ::unlink(path_.c_str());
        ::rmdir(folder_.c_str());
    }
    ToolPath(const ToolPath&) = delete;
    ToolPath& operator=(const ToolPath&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
};

// The lines unar prints, one per entry, ending in "OK." or "Failed! (...)", in index order.
class EntryLines {
public:
    explicit EntryLines(std::function<void()> onEntry) : onEntry_(std::move(onEntry)) {}
    void add(std::string_view chunk) {
        output_.append(chunk.substr(0, std::min<std::size_t>(chunk.size(), 1 << 16)));
        if (output_.size() > (1 << 20)) output_.erase(0, output_.size() - (1 << 16));
        pending_.append(chunk);
        std::size_t nl;
        while ((nl = pending_.find('\n')) != std::string::npos) {
            if (pending_.substr(0, nl).find("... ") != std::string::npos) onEntry_();
            pending_.erase(0, nl + 1);
        }
    }
    const std::string& output() const { return output_; }

private:
    std::function<void()> onEntry_;
    std::string output_, pending_;
};

// An archive's entries as `lsar -j` lists them. False when it cannot be listed: exitCode 2
// asks for a password; 1 with an error for an archive it lists empty or cannot read.
struct Listing {
    std::vector<RarEntry> entries;
    bool anyEncrypted = false;
};
bool listEntries(const std::string& path, const std::optional<std::string>& password, Listing* listing, Error* error,
                 int* exitCode, std::stop_token stop = {}) {
    std::string json;
    std::vector<std::string> argv{"lsar", "-j"};
    for (const auto& a : passwordArgs(password)) argv.push_back(a);
    argv.push_back("--");
    const ToolPath tool(path);
    argv.push_back(tool.path());
    const ChildResult r = runTool(
        argv, [&](std::string_view chunk) { json.append(chunk); }, -1, stop);
    *exitCode = r.exitCode;
    if (r.exitCode != 0) return false;
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &parseError);
    const QJsonObject root = doc.object();
    if (doc.isNull() || root.value("lsarError").toInt() != 0 || !root.contains("lsarContents")) {
        if (error) *error = unreadableError(path);
        *exitCode = 1;
        return false;
    }
    listing->entries.clear();
    listing->anyEncrypted = root.value("lsarProperties").toObject().value("XADIsEncrypted").toInt() != 0;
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
        listing->anyEncrypted = listing->anyEncrypted || e.isEncrypted;
        listing->entries.push_back(std::move(e));
    }
    if (listing->entries.empty()) {
        // A RAR signature followed by anything else lists nothing, and unar then "extracts" it
        // without a word.
        if (error) *error = unreadableError(path);
        *exitCode = 1;
        return false;
    }
    return true;
}

// How the entries are extracted: unar writes those whose names are already in their confined
// form, and fit, into the staging folder itself; the others come through its standard output
// and land under their confined names; links are made here.
struct Sorted {
    std::vector<const RarEntry*> staged, streamed, links;
    bool allStaged(const std::vector<RarEntry>& entries) const { return staged.size() == entries.size(); }
};
Sorted sortEntries(const std::vector<RarEntry>& entries, std::size_t nameLimit) {
    Sorted out;
    for (const auto& e : entries) {
        const auto rel = confinedRelativePath(e.name);
        if (!rel) continue;
        bool fits = true;
        for (std::size_t start = 0; start <= rel->size();) {
            const std::size_t end = std::min(rel->find('/', start), rel->size());
            fits = fits && end - start <= nameLimit;
            start = end + 1;
        }
        if (e.isLink)
            out.links.push_back(&e);
        else if (*rel == e.name && fits)
            out.staged.push_back(&e);
        else
            out.streamed.push_back(&e);
    }
    return out;
}

}  // namespace

bool RarArchive::list(const std::optional<std::string>& password, Error* error, int* exitCode, std::stop_token stop) {
    Listing listing;
    if (!listEntries(path_, password, &listing, error, exitCode, stop)) return false;
    entries_ = std::move(listing.entries);
    anyEncrypted_ = listing.anyEncrypted;
    listedByTools_ = true;
    return true;
}

std::shared_ptr<RarArchive> RarArchive::archiveAtPath(const std::string& path, Error* error, std::stop_token stop) {
    if (::access(path.c_str(), R_OK) != 0) {
        if (error)
            *error = archiveError(kArchiveErrorOpen, "The archive “" + baseName(path) +
                                                         "” cannot be opened: " + Error::posix(errno).description);
        return nullptr;
    }
    // Something else named like an archive (a named pipe, say) would keep the reader, and the
    // tools after it, waiting for a writer.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error) *error = unreadableError(path);
        return nullptr;
    }
    // Absolute, as the tools run in other folders.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    std::shared_ptr<RarArchive> archive(new RarArchive(ec ? path : absolute.string()));
    if (const int fd = ::open(archive->path_.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        const bool read = readRar5Headers(fd, &archive->entries_, &archive->anyEncrypted_);
        ::close(fd);
        if (read) {
            archive->listedByTools_ = false;
            return archive;
        }
    }
    int exitCode = 0;
    Error listError;
    if (archive->list(std::nullopt, &listError, &exitCode, stop)) return archive;
    if (stop.stop_requested()) {
        if (error) *error = archiveError(kArchiveErrorCancelled, "The opening was stopped");
        return nullptr;
    }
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
    if (error) *error = exitCode == 1 && listError.code ? listError : unreadableError(path);
    return nullptr;
}

bool RarArchive::extractFilesTo(const std::string& destination, bool overwrite, Error* error, std::stop_token stop) {
    Error local;
    Error* err = error ? error : &local;
    if (headersEncrypted_ || password_) {
        int exitCode = 0;
        if (!list(password_, err, &exitCode, stop)) {
            if (stop.stop_requested())
                *err = archiveError(kArchiveErrorCancelled, "The extraction was stopped");
            else if (exitCode == 2 || headersEncrypted_)
                *err = extractionError("password", password_);
            return false;
        }
    }
    // The bytes of the files are the units of this extraction's progress.
    std::int64_t totalBytes = 0;
    for (const auto& e : entries_)
        if (!e.isDirectory && !e.isLink) totalBytes += std::max<std::int64_t>(e.size, 1);
    auto progress = Progress::progressWithTotalUnitCount(std::max<std::int64_t>(totalBytes, 1));
    std::int64_t doneBytes = 0;
    auto advance = [&](std::int64_t bytes) {
        doneBytes += bytes;
        progress->setCompletedUnitCount(std::min(doneBytes, progress->totalUnitCount() - 1));
    };

    ConfinedDestination dest(destination, overwrite);
    if (!dest.isOpen()) {
        *err = dest.openError();
        return false;
    }
    Sorted sorted = sortEntries(entries_, dest.nameLimit());
    const ToolPath tool(path_);

    const std::string stagingName = platform::fs::temporaryName("unar");
    if (::mkdirat(dest.rootFd(), stagingName.c_str(), 0700) != 0) {
        *err =
            archiveError(kArchiveErrorWrite, "The folder cannot take the archive: " + Error::posix(errno).description);
        return false;
    }
    auto fail = [&] {
        dest.abort();
        platform::fs::removeTreeAt(dest.rootFd(), stagingName, {.stop = {}, .ownWork = true});
        return false;
    };
    auto stopped = [&] {
        if (!stop.stop_requested()) return false;
        *err = archiveError(kArchiveErrorCancelled, "The extraction was stopped");
        return true;
    };

    // unar into the staging folder: every entry, or those listed. Confined, it can write
    // nothing outside that folder, even through links it would make there.
    std::string stagedOutput;
    bool stagingLost = false;
    auto runStaged = [&](const std::vector<const RarEntry*>& staged, bool all, bool confined) {
        ChildResult r;
        const int stagingFd =
            ::openat(dest.rootFd(), stagingName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (stagingFd < 0) {
            stagingLost = true;
            return r;
        }
        std::vector<std::string> argv{"unar", "-o", ".", "-D", "-f", "-nr", "-k", "skip"};
        for (const auto& a : passwordArgs(password_)) argv.push_back(a);
        if (!all) argv.push_back("-i");
        argv.push_back("--");
        argv.push_back(tool.path());
        if (!all)
            for (const RarEntry* e : staged) argv.push_back(std::to_string(e->index));
        std::size_t nextEntry = 0;
        EntryLines lines([&] {
            if (nextEntry >= staged.size()) return;
            const RarEntry* e = staged[nextEntry++];
            if (!e->isDirectory) advance(std::max<std::int64_t>(e->size, 1));
        });
        r = runTool(
            argv, [&](std::string_view chunk) { lines.add(chunk); }, stagingFd, stop, confined ? stagingFd : -1);
        ::close(stagingFd);
        stagedOutput = lines.output();
        return r;
    };
    auto stagedFailure = [&](const ChildResult& r) {
        if (stagingLost) return archiveError(kArchiveErrorWrite, "The folder cannot take the archive");
        const std::string reason = failureReason(stagedOutput);
        return r.exitCode == 2 ? extractionError("password", password_)
               : reason.empty() && r.exitCode < 0
                   ? archiveError(kArchiveErrorOpen, "The archive cannot be extracted: unar is missing")
                   : extractionError(reason, password_);
    };

    bool stagedDone = false;
    if (!listedByTools_) {
        // Opened from its headers: the tools' listing is taken now. When every entry goes
        // through the staging folder and unar can be confined to it, the listing runs beside
        // the extraction; nothing is committed before it is in and agrees.
        if (sorted.allStaged(entries_) && canConfineWrites()) {
            Listing listing;
            Error listError;
            int listExit = 0;
            bool listed = false;
            std::jthread lister(
                [&] { listed = listEntries(path_, std::nullopt, &listing, &listError, &listExit, stop); });
            const ChildResult r = runStaged(sorted.staged, true, true);
            lister.join();
            if (stopped()) return fail();
            if (!r.notConfined) {
                if (!listed) {
                    *err = listExit == 2                     ? extractionError("password", password_)
                           : listExit == 1 && listError.code ? listError
                                                             : unreadableError(path_);
                    return fail();
                }
                entries_ = std::move(listing.entries);
                anyEncrypted_ = listing.anyEncrypted;
                listedByTools_ = true;
                sorted = sortEntries(entries_, dest.nameLimit());
                if (sorted.allStaged(entries_)) {
                    if (r.exitCode != 0) {
                        *err = stagedFailure(r);
                        return fail();
                    }
                    if (!dest.adoptTree(stagingName, err)) return fail();
                    stagedDone = true;
                } else {
                    // The tools see the entries otherwise than the headers showed them: they
                    // are extracted again below, the way the listing says.
                    int removeError =
                        platform::fs::removeTreeAt(dest.rootFd(), stagingName, {.stop = {}, .ownWork = true});
                    if (removeError == 0 && ::mkdirat(dest.rootFd(), stagingName.c_str(), 0700) != 0)
                        removeError = errno;
                    if (removeError != 0) {
                        *err = archiveError(kArchiveErrorWrite, "The folder cannot take the archive: " +
                                                                    Error::posix(removeError).description);
                        return fail();
                    }
                }
            }
        }
        if (!listedByTools_) {
            int exitCode = 0;
            if (!list(std::nullopt, err, &exitCode, stop)) {
                if (stopped()) return fail();
                if (exitCode == 2)
                    *err = extractionError("password", password_);
                else if (exitCode != 1)
                    *err = unreadableError(path_);
                return fail();
            }
            sorted = sortEntries(entries_, dest.nameLimit());
        }
    }

    if (!sorted.staged.empty() && !stagedDone) {
        const ChildResult r = runStaged(sorted.staged, sorted.allStaged(entries_), false);
        if (stopped()) return fail();
        if (r.exitCode != 0) {
            *err = stagedFailure(r);
            return fail();
        }
        if (!dest.adoptTree(stagingName, err)) return fail();
    }

    // The other entries: folders made here, files cut from unar's output by their sizes.
    std::vector<const RarEntry*> files;
    for (const RarEntry* e : sorted.streamed) {
        if (!e->isDirectory) {
            files.push_back(e);
        } else if (!dest.makeDirectory(*confinedRelativePath(e->name), err)) {
            return fail();
        }
    }
    if (!files.empty()) {
        std::sort(files.begin(), files.end(), [](const RarEntry* a, const RarEntry* b) { return a->index < b->index; });
        std::size_t next = 0;
        ConfinedDestination::FileWriter* writer = nullptr;
        std::int64_t left = 0;
        bool failed = false;
        // Opens the next file; empty ones are finished at once.
        auto openNext = [&]() -> bool {
            while (next < files.size()) {
                const RarEntry* e = files[next++];
                writer = dest.beginFile(*confinedRelativePath(e->name), 0644, err);
                if (!writer) return false;
                left = std::max<std::int64_t>(e->size, 0);
                if (left > 0) return true;
                if (!writer->finish(err)) return false;
                writer = nullptr;
                advance(1);
            }
            return true;
        };
        failed = !openNext();
        std::vector<std::string> argv{"unar", "-o", "-", "-nr", "-k", "skip"};
        for (const auto& a : passwordArgs(password_)) argv.push_back(a);
        argv.insert(argv.end(), {"-i", "--", tool.path()});
        for (const RarEntry* e : files) argv.push_back(std::to_string(e->index));
        bool tooLong = false;
        const ChildResult r = runTool(
            argv,
            [&](std::string_view chunk) {
                while (!failed && !chunk.empty()) {
                    if (!writer) {
                        tooLong = failed = true;
                        break;
                    }
                    const std::size_t n =
                        static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size())));
                    if (!writer->write(chunk.data(), n, err)) {
                        failed = true;
                        break;
                    }
                    chunk.remove_prefix(n);
                    left -= static_cast<std::int64_t>(n);
                    advance(static_cast<std::int64_t>(n));
                    if (left == 0) {
                        failed = !writer->finish(err);
                        writer = nullptr;
                        if (!failed) failed = !openNext();
                    }
                }
            },
            -1, stop);
        if (stopped()) return fail();
        if (failed && !tooLong) return fail();  // the destination's error
        if (r.exitCode != 0) {
            *err = r.exitCode == 2 ? extractionError("password", password_)
                                   : extractionError(failureReason(r.errorOutput), password_);
            return fail();
        }
        if (tooLong || writer || next < files.size()) {
            // unar's output and the sizes it listed disagree.
            *err = archiveError(kArchiveErrorDamaged, "The archive is damaged (the entries are not the size it lists)");
            return fail();
        }
    }

    for (const RarEntry* e : sorted.links) {
        Error linkError;  // a link that would leave the folder is left out
        dest.makeSymbolicLink(*confinedRelativePath(e->name), e->linkTarget, &linkError);
    }

    if (stopped() || !dest.commit(err)) return fail();
    platform::fs::removeTreeAt(dest.rootFd(), stagingName, {.stop = {}, .ownWork = true});
    progress->setCompletedUnitCount(progress->totalUnitCount());
    return true;
}

}  // namespace platform::archive
