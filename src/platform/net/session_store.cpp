/*
 * Keeps a background session's tasks on disk in a folder of its own below the sessions root, and
 * encodes and decodes resume data. The store is a manifest of JSON task entries plus one journal
 * of appended lines, each line either a whole entry or a removal; reading applies the journal in
 * order over the manifest. An exclusive flock on the folder's lock file lets one store at a time
 * hold a folder. save appends to the journal until it grows too large, and writeWhole then folds
 * everything into a new manifest that names a fresh journal. Partial files live in tasks/ by task
 * id and in resume/ under random names; resume files are pruned after a week.
 */
#include "platform/net/session_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>

#include "platform/core/home.h"
#include "platform/core/path.h"
#include "platform/log/log.h"
#include "platform/store/atomic_file.h"

namespace platform::net {
namespace fs = std::filesystem;

namespace {

// decodeResumeData refuses resume data that carries any other version.
constexpr int kResumeDataVersion = 1;
// When a store opens, resume files last written longer ago than this are deleted.
constexpr auto kResumeFileLifetime = std::chrono::hours(24 * 7);

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QJsonValue& v) { return v.toString().toStdString(); }

// Headers are stored as two-element arrays, which keeps their order and any duplicates.
QJsonObject requestToJson(const URLRequest& r) {
    QJsonArray headers;
    for (const auto& [k, v] : r.headers) headers.append(QJsonArray{q(k), q(v)});
    return QJsonObject{{"url", r.url ? q(r.url->absoluteString()) : QString()},
                       {"method", q(r.httpMethod)},
                       {"headers", headers},
                       {"timeout", r.timeoutInterval},
                       {"cachePolicy", static_cast<int>(r.cachePolicy)}};
}

// Missing fields fall back to method GET, a 60-second timeout and cache policy 0, and a header
// that is not a pair is dropped. The URL may come back empty; decodeResumeData refuses such a
// request.
URLRequest requestFromJson(const QJsonObject& o) {
    URLRequest r;
    r.url = platform::URL::fromString(s(o["url"]));
    r.httpMethod = o["method"].toString("GET").toStdString();
    for (const auto& h : o["headers"].toArray()) {
        const QJsonArray pair = h.toArray();
        if (pair.size() == 2) r.headers.emplace_back(s(pair[0]), s(pair[1]));
    }
    r.timeoutInterval = o["timeout"].toDouble(60.0);
    r.cachePolicy = static_cast<CachePolicy>(o["cachePolicy"].toInt(0));
    return r;
}

QString base64(const Bytes& b) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size())).toBase64());
}
Bytes unbase64(const QJsonValue& v) {
    const QByteArray raw = QByteArray::fromBase64(v.toString().toLatin1());
    return Bytes(raw.begin(), raw.end());
}

// 64-bit numbers are written as strings, because a Qt JSON number is a double and loses precision
// past 2^53. Each userInfo value is tagged s, i or b by its type, and values of any other type are
// dropped.
QJsonObject errorToJson(const Error& e) {
    QJsonObject info;
    for (const auto& [key, value] : e.userInfo) {
        if (auto* text = std::get_if<std::string>(&value))
            info[q(key)] = QJsonObject{{"s", q(*text)}};
        else if (auto* number = std::get_if<std::int64_t>(&value))
            info[q(key)] = QJsonObject{{"i", QString::number(*number)}};
        else if (auto* bytes = std::get_if<Bytes>(&value))
            info[q(key)] = QJsonObject{{"b", base64(*bytes)}};
    }
    return QJsonObject{{"domain", q(e.domain)},
                       {"code", QString::number(e.code)},
                       {"description", q(e.description)},
                       {"userInfo", info}};
}

// A missing code reads as 0, and a userInfo entry with none of the three tags is skipped.
Error errorFromJson(const QJsonObject& o) {
    Error e(s(o["domain"]), o["code"].toString().toLongLong(), s(o["description"]));
    const QJsonObject info = o["userInfo"].toObject();
    for (auto it = info.begin(); it != info.end(); ++it) {
        const QJsonObject v = it.value().toObject();
        if (v.contains("s"))
            e.userInfo[it.key().toStdString()] = s(v["s"]);
        else if (v.contains("i"))
            e.userInfo[it.key().toStdString()] = static_cast<std::int64_t>(v["i"].toString().toLongLong());
        else if (v.contains("b"))
            e.userInfo[it.key().toStdString()] = unbase64(v["b"]);
    }
    return e;
}

// Reads a number stored as a string. A missing, non-string or malformed value gives fallback: "-1"
// gives -1, while 5 stored as a JSON number gives fallback.
std::int64_t int64Of(const QJsonValue& v, std::int64_t fallback) {
    bool ok = false;
    const qlonglong n = v.toString().toLongLong(&ok);
    return ok ? n : fallback;
}

std::string manifestPath(const std::string& folder) { return path::appendingPathComponent(folder, "manifest.json"); }
std::string journalPath(const std::string& folder, std::uint64_t n) {
    return path::appendingPathComponent(folder, "journal-" + std::to_string(n));
}

// Any state other than "running" reads as suspended. A missing or unreadable id gives 0, which
// readManifest drops.
StoredTask storedTaskFromJson(const QJsonObject& o) {
    StoredTask t;
    t.id = static_cast<std::uint64_t>(int64Of(o["id"], 0));
    t.description = s(o["description"]);
    t.request = requestFromJson(o["request"].toObject());
    t.state = o["state"].toString() == "running" ? TaskState::running : TaskState::suspended;
    t.expected = int64Of(o["expected"], -1);
    t.lastModified = s(o["lastModified"]);
    t.etag = s(o["etag"]);
    t.finished = o["finished"].toBool();
    t.finishDelivered = o["finishDelivered"].toBool();
    if (o.contains("error")) t.error = errorFromJson(o["error"].toObject());
    return t;
}

// The manifest with its journal applied, and the journal's number (0: none).
std::pair<std::vector<StoredTask>, std::uint64_t> readManifest(const std::string& folder) {
    std::map<std::uint64_t, StoredTask> tasks;
    QFile f(q(manifestPath(folder)));
    // With no manifest there are no tasks and the journal number is 0, so no journal is read.
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
    for (const auto& v : root["tasks"].toArray()) {
        StoredTask t = storedTaskFromJson(v.toObject());
        // A later entry with the same id replaces an earlier one.
        if (t.id != 0) tasks[t.id] = std::move(t);
    }
    // Journal number 0 means the manifest names no journal.
    const std::uint64_t journal = static_cast<std::uint64_t>(int64Of(root["journal"], 0));
    QFile j(q(journalPath(folder, journal)));
    if (journal != 0 && j.open(QIODevice::ReadOnly)) {
        // Each whole line in order; a line cut short by a kill ends the journal.
        const QByteArray bytes = j.readAll();
        for (qsizetype at = 0; at < bytes.size();) {
            const qsizetype end = bytes.indexOf('\n', at);
            // A last line without its newline is ignored, even if it would parse.
            if (end < 0) break;
            QJsonParseError err;
            const QJsonDocument line = QJsonDocument::fromJson(bytes.mid(at, end - at), &err);
            if (err.error != QJsonParseError::NoError || !line.isObject()) break;
            const QJsonObject o = line.object();
            // A removal drops the task; any other line replaces the task's whole entry, not single
            // fields.
            if (o.contains("removed")) {
                tasks.erase(static_cast<std::uint64_t>(int64Of(o["removed"], 0)));
            } else {
                StoredTask t = storedTaskFromJson(o);
                if (t.id != 0) tasks[t.id] = std::move(t);
            }
            at = end + 1;
        }
    }
    std::vector<StoredTask> out;
    for (auto& [id, t] : tasks) out.push_back(std::move(t));
    return {std::move(out), journal};
}

// Letters, digits, '.', '-' and '_' are kept and every other byte is percent-encoded, so an
// identifier can never hold a '/': "a/b" gives "a%2Fb". An empty result, "." or ".." gets a "%2E"
// prefix, so the folder is never the sessions root itself or its parent.
std::string escapeIdentifier(const std::string& id) {
    std::string out;
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : id) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (out.empty() || out == "." || out == "..") out = "%2E" + out;
    return out;
}

// Errors are ignored entry by entry: a file whose time cannot be read is kept, and a missing
// folder does nothing.
void removeStaleResumeFiles(const std::string& folder) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::error_code e2;
        const auto when = entry.last_write_time(e2);
        if (!e2 && now - when > kResumeFileLifetime) fs::remove(entry.path(), e2);
    }
}

}  // namespace

// Offset and expected are written as strings, for the same 64-bit reason as error codes.
Bytes encodeResumeData(const ResumeInfo& info) {
    const QJsonObject o{{"pellamoResumeData", kResumeDataVersion},
                        {"request", requestToJson(info.request)},
                        {"partial", q(info.partialPath)},
                        {"offset", QString::number(info.offset)},
                        {"expected", QString::number(info.expected)},
                        {"lastModified", q(info.lastModified)},
                        {"etag", q(info.etag)}};
    const QByteArray json = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return Bytes(json.begin(), json.end());
}

// Refuses data that is not a JSON object or carries another version, a request without a URL, or a
// negative offset; a missing expected reads as -1. The partial path is returned as written, and
// isOwnResumeFile decides whether a task may take it over.
std::optional<ResumeInfo> decodeResumeData(const Bytes& data) {
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    if (o["pellamoResumeData"].toInt() != kResumeDataVersion) return std::nullopt;
    ResumeInfo info;
    info.request = requestFromJson(o["request"].toObject());
    if (!info.request.url) return std::nullopt;
    info.partialPath = s(o["partial"]);
    info.offset = int64Of(o["offset"], 0);
    info.expected = int64Of(o["expected"], -1);
    info.lastModified = s(o["lastModified"]);
    info.etag = s(o["etag"]);
    if (info.offset < 0) return std::nullopt;
    return info;
}

std::string SessionStore::sessionsRoot() { return path::appendingPathComponent(homeDirectory(), "sessions"); }

std::string SessionStore::folderFor(const std::string& identifier) {
    return path::appendingPathComponent(sessionsRoot(), escapeIdentifier(identifier));
}

// The tasks/ and resume/ folders are created first, ignoring errors. If the lock file cannot be
// opened or locked, there is no store and the log says why. The lock does not block, so a second
// opener, in this process or another, fails at once instead of waiting. The descriptor moves into
// the store, which holds the lock until it is destroyed.
std::optional<SessionStore> SessionStore::open(const std::string& identifier) {
    const std::string folder = folderFor(identifier);
    std::error_code ec;
    fs::create_directories(path::appendingPathComponent(folder, "tasks"), ec);
    fs::create_directories(path::appendingPathComponent(folder, "resume"), ec);
    const std::string lockPath = path::appendingPathComponent(folder, "lock");
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        log::nslog("Background session " + identifier + ": cannot open its store in " + folder + "; it keeps nothing");
        return std::nullopt;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        log::nslog("Background session " + identifier +
                   " is already in use by another session; this one keeps nothing");
        return std::nullopt;
    }
    // Pruning happens only once the lock is held, so two openers never prune the same folder at
    // the same time.
    removeStaleResumeFiles(path::appendingPathComponent(folder, "resume"));
    SessionStore store(folder, fd);
    // Journals other than the manifest's are left over from a kill while the
    // manifest was written whole.
    store.journal_ = readManifest(folder).second;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // Only the journal the manifest names survives; every other journal file is deleted.
        if (name.rfind("journal-", 0) == 0 && name != "journal-" + std::to_string(store.journal_))
            fs::remove(entry.path(), ec);
    }
    return store;
}

// Reads without taking the lock, so it works while another session holds the store.
std::vector<StoredTask> SessionStore::peek(const std::string& identifier) {
    return readManifest(folderFor(identifier)).first;
}

// The moved-from store gives up both descriptors, so only one destructor closes them and releases
// the lock.
SessionStore::SessionStore(SessionStore&& o) noexcept
    : folder_(std::move(o.folder_)),
      lockFd_(o.lockFd_),
      journal_(o.journal_),
      journalFd_(o.journalFd_),
      journalBytes_(o.journalBytes_),
      manifestBytes_(o.manifestBytes_) {
    o.lockFd_ = -1;
    o.journalFd_ = -1;
}

SessionStore::~SessionStore() {
    if (journalFd_ >= 0) ::close(journalFd_);
    if (lockFd_ >= 0) ::close(lockFd_);
}

std::vector<StoredTask> SessionStore::load() const { return readManifest(folder_).first; }

// One compact JSON line with no newline, which is what both a journal line and an element of the
// manifest's array need.
std::string SessionStore::encode(const StoredTask& t) {
    QJsonObject o{{"id", QString::number(t.id)},
                  {"description", q(t.description)},
                  {"request", requestToJson(t.request)},
                  {"state", t.state == TaskState::running ? "running" : "suspended"},
                  {"expected", QString::number(t.expected)},
                  {"lastModified", q(t.lastModified)},
                  {"etag", q(t.etag)},
                  {"finished", t.finished},
                  {"finishDelivered", t.finishDelivered}};
    if (t.error) o["error"] = errorToJson(*t.error);
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// all maps every kept task to its encoded entry. The journal is folded once it passes the larger
// of 64 KiB and twice the manifest's size: a 100 KiB manifest allows 200 KiB of journal, and any
// manifest under 32 KiB allows 64 KiB. A closed journal, after a failed append, also forces a
// whole write.
bool SessionStore::save(const std::map<std::uint64_t, std::string>& all, const std::vector<std::string>& changed,
                        const std::vector<std::uint64_t>& removed) {
    // A journal that has grown past the manifest, or that holds nothing but
    // removals of every task, is folded into a new manifest.
    if (journalFd_ < 0 || journalBytes_ > std::max<std::uint64_t>(64 << 10, 2 * manifestBytes_) ||
        (all.empty() && journalBytes_ > 0))
        return writeWhole(all);
    std::string lines;
    for (const auto& entry : changed) lines += entry + '\n';
    // Ids are written as strings, the same way entries hold them, and readManifest reads them back
    // with int64Of.
    for (const std::uint64_t id : removed) lines += "{\"removed\":\"" + std::to_string(id) + "\"}\n";
    if (lines.empty()) return true;
    std::size_t done = 0;
    while (done < lines.size()) {
        const ssize_t n = ::write(journalFd_, lines.data() + done, lines.size() - done);
        // An interrupted write is retried, and a short write continues from where it stopped.
        if (n < 0 && errno == EINTR) continue;
        // A write that returns zero or fails with anything other than EINTR ends the loop, keeping
        // what was already written.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Bytes that did land are counted even when the write fell short, so the size check in the
    // next save sees them.
    journalBytes_ += done;
    if (done == lines.size()) return true;
    // Nothing more goes after a line that may be cut short: the next save
    // starts a new journal.
    ::close(journalFd_);
    journalFd_ = -1;
    return false;
}

// The manifest written whole, naming a new, empty journal; the old journal
// goes once the new manifest stands. A kill in between leaves either the old
// manifest with its journal or the new one with its empty journal.
bool SessionStore::writeWhole(const std::map<std::uint64_t, std::string>& all) {
    const std::uint64_t next = journal_ + 1;
    const std::string nextPath = journalPath(folder_, next);
    // The new journal exists before any manifest names it. O_TRUNC clears a leftover file with
    // that number, and O_APPEND keeps later writes at the end.
    const int fd = ::open(nextPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // Entries are joined as the strings they already are; the journal number is a string like
    // every 64-bit value here.
    std::string json = "{\"journal\":\"" + std::to_string(next) + "\",\"tasks\":[";
    bool first = true;
    for (const auto& [id, entry] : all) {
        if (!first) json += ',';
        first = false;
        json += entry;
    }
    json += "]}";
    // Replaced atomically, which is what a crash or a kill needs. Not forced to
    // the disk: on ext4 that would also force out every download's buffered
    // data at each change, and cost a third of the throughput.
    if (!writeFileAtomically(manifestPath(folder_), json, false)) {
        ::close(fd);
        ::unlink(nextPath.c_str());
        return false;
    }
    // The old journal is closed and deleted only after the new manifest is in place.
    if (journalFd_ >= 0) ::close(journalFd_);
    ::unlink(journalPath(folder_, journal_).c_str());
    journal_ = next;
    journalFd_ = fd;
    journalBytes_ = 0;
    // The baseline for the growth check in save.
    manifestBytes_ = json.size();
    return true;
}

// A stored task's partial file, named by its id in tasks/.
std::string SessionStore::partialPath(std::uint64_t id) const {
    return path::appendingPathComponent(path::appendingPathComponent(folder_, "tasks"), std::to_string(id) + ".part");
}

// Each name joins the process id, a counter shared across the process and a random number, so
// names from concurrent stores or later runs are unlikely to collide.
std::string SessionStore::newResumePath() const {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const std::string name =
        std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd()) + ".part";
    return path::appendingPathComponent(path::appendingPathComponent(folder_, "resume"), name);
}

// Reads the store without locking it. Any task with a recorded finish or error counts, whether or
// not its finish has been delivered.
bool URLSession::hasPendingEventsForBackgroundSession(const std::string& identifier) {
    for (const auto& t : SessionStore::peek(identifier))
        if (t.finished || t.error) return true;
    return false;
}

}  // namespace platform::net
