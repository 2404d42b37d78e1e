/*
 * Tests ZipArchive end to end: each case builds a zip (through the support maker, libzip, or the
 * 7z and zip tools), extracts it into a fresh destination through the worker-and-main-loop path or
 * the synchronous call, and checks both the result and the exact tree left behind. The fixture's
 * extract() starts the asynchronous unzip and pumps the main loop until the completion arrives. It
 * records the progress, the error and whether every callback ran on the main thread. Some helpers
 * rewrite raw archive bytes at the ZIP format's header offsets to make AE-2 entries or corrupt
 * data. Most cases plant an older file first and require that a failed extraction leaves it and
 * nothing else.
 */
#include "platform/archive/zip_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/archive/confined_destination.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/worker.h"
#include "platform/fs/temporaries.h"
#include "support/archive_maker.h"
#include "support/file_fixture.h"

using namespace platform::archive;
using testsupport::listTree;
using testsupport::makeZip;
using testsupport::readFile;
using testsupport::writeFile;
using testsupport::ZipCipher;
using testsupport::ZipItem;
using Kind = ZipItem::Kind;

namespace {

// Reads a little-endian 16-bit value at byte offset `at`, as every ZIP header field is stored;
// bytes 0x34 0x12 give 0x1234.
std::uint16_t le16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
// Joins two 16-bit halves, the lower one first, so bytes 78 56 34 12 give 0x12345678.
std::uint32_t le32(const std::string& b, std::size_t at) {
    return le16(b, at) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}

// Turns every AES entry of the zip into the AE-2 form that other archivers write: vendor
// version 2 in the AES extra field (0x9901) and no CRC, in the local and the central headers.
void makeAe2(const std::string& path) {
    // The whole archive is edited in memory and written back in one piece at the end.
    std::string b = readFile(path);
    // Walks an extra-field block of `size` bytes as a run of (id, length, data) records. In each
    // AES record (id 0x9901 with at least 7 data bytes) the first two data bytes, the vendor
    // version, become 2. The walk stops once fewer than 4 bytes remain for a record header.
    auto patchExtra = [&](std::size_t at, std::size_t size) {
        for (std::size_t i = at; i + 4 <= at + size;) {
            const std::uint16_t id = le16(b, i), len = le16(b, i + 2);
            if (id == 0x9901 && len >= 7) b[i + 4] = 2, b[i + 5] = 0;
            i += 4 + len;
        }
    };
    // The end-of-central-directory record is searched from the back; at offset 10 it holds the
    // entry count and at 16 the central directory's offset.
    const std::size_t end = b.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    std::size_t central = le32(b, end + 16);
    // One pass per central header: after its 46 fixed bytes come the name, the extra field and the
    // comment, whose lengths sit at 28, 30 and 32.
    for (std::uint16_t n = le16(b, end + 10); n > 0; --n) {
        ASSERT_EQ(b.compare(central, 4, "PK\x01\x02"), 0);
        // Offset 42 of a central header points at the entry's local header.
        const std::size_t local = le32(b, central + 42);
        // The CRC-32 sits at 16 in the central header and at 14 in the local header; both copies
        // are zeroed.
        std::memset(&b[central + 16], 0, 4);
        std::memset(&b[local + 14], 0, 4);
        // Extra fields follow the name: in the central header at 46 plus the name length, in the
        // local header at 30 plus its own name length (offset 26), with their sizes at 30 and 28.
        patchExtra(central + 46 + le16(b, central + 28), le16(b, central + 30));
        patchExtra(local + 30 + le16(b, local + 26), le16(b, local + 28));
        central += 46 + le16(b, central + 28) + le16(b, central + 30) + le16(b, central + 32);
    }
    writeFile(path, b);
}

// Lowers the descriptor limit for the life of the object, as a desktop session's would be.
class DescriptorLimit {
public:
    // Only the soft limit is lowered; the hard limit stays, so the destructor can raise the soft
    // one again.
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    // The whole saved limit comes back when the object leaves scope, so later tests run with the
    // usual limit.
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

class ZipArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own folder; the destination and the archive sit inside it, so
        // TearDown removes everything with one call.
        root = testsupport::freshTestFolder("zip");
        dest = (root / "dest").string();
        zip = (root / "a.zip").string();
    }
    void TearDown() override {
        // The small tmpfs that the full-disk case mounts over the destination is detached lazily
        // before the folder is removed.
        if (mounted) ::umount2(dest.c_str(), MNT_DETACH);
        std::filesystem::remove_all(root);
    }

    // What extract() saw: whether the completion arrived, its result and error, every (done,
    // total) progress pair in order, and whether each callback ran on the main thread.
    struct Outcome {
        bool done = false, ok = false;
        std::optional<platform::Error> error;
        std::vector<std::pair<long, long>> progress;
        bool allOnMain = true;
    };
    Outcome extract(std::optional<std::string> password = std::nullopt, bool withOptions = false) {
        Outcome o;
        // Both callbacks capture `o` by reference; extract() waits for the completion before
        // returning it.
        auto onProgress = [&](long n, long total) {
            o.allOnMain = o.allOnMain && platform::dispatch::isMainThread();
            o.progress.emplace_back(n, total);
        };
        auto onDone = [&](bool ok, std::optional<platform::Error> e) {
            o.allOnMain = o.allOnMain && platform::dispatch::isMainThread();
            o.done = true;
            o.ok = ok;
            o.error = e;
        };
        // A fresh worker per call runs the job, while this thread drives the main loop.
        platform::dispatch::Worker work("test.zip");
        // The overload with the flag and the password is used whenever a password is given or
        // options are asked for; otherwise the short overload is used.
        if (withOptions || password)
            ZipArchive::unzipFileAtPath(work, zip, dest, true, password, onProgress, onDone);
        else
            ZipArchive::unzipFileAtPath(work, zip, dest, onProgress, onDone);
        // Pumps the main loop until the completion sets `done`, giving up after 120 seconds; a
        // timeout fails the test but still returns what arrived.
        EXPECT_TRUE(platform::dispatch::runMainUntil([&] { return o.done; }, std::chrono::seconds(120)));
        return o;
    }
    // Nothing but the given names in the destination: no temporary or partial file.
    void expectTree(std::vector<std::string> names) {
        // The names are sorted before the comparison, so callers may list them in any order.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(listTree(dest), names);
    }

    std::filesystem::path root;
    std::string dest, zip;
    bool mounted = false;
};

TEST_F(ZipArchiveTest, PlainArchiveLandsWithProgressOnTheMainThread) {
    // A folder entry, a non-ASCII name, a 300000-byte random file and an empty file.
    const std::vector<ZipItem> items{{"docs/", "", Kind::directory},
                                     {"docs/ملف.txt", "مرحبا"},
                                     {"top.bin", testsupport::randomBytes(300000)},
                                     {"empty.txt", ""}};
    ASSERT_TRUE(makeZip(zip, items));
    EXPECT_FALSE(ZipArchive::isFilePasswordProtectedAtPath(zip));
    // An existing top.bin must be replaced by the archive's copy.
    writeFile(dest + "/top.bin", "old");
    const Outcome o = extract();
    ASSERT_TRUE(o.ok) << o.error->description;
    EXPECT_TRUE(o.allOnMain);
    ASSERT_FALSE(o.progress.empty());
    // The last report counts all four entries, the folder and the empty file included: (4, 4).
    EXPECT_EQ(o.progress.back(), (std::pair<long, long>{4, 4}));
    // Counts never go backwards between reports.
    for (std::size_t i = 1; i < o.progress.size(); ++i) EXPECT_LE(o.progress[i - 1].first, o.progress[i].first);
    expectTree({"docs", "docs/ملف.txt", "top.bin", "empty.txt"});
    EXPECT_EQ(readFile(dest + "/docs/ملف.txt"), "مرحبا");
    EXPECT_EQ(readFile(dest + "/top.bin"), items[2].data);
}

TEST_F(ZipArchiveTest, PasswordsOfBothCiphers) {
    // The same checks run once per cipher, and each round rebuilds the destination.
    for (ZipCipher cipher : {ZipCipher::zipCrypto, ZipCipher::aes256}) {
        SCOPED_TRACE(cipher == ZipCipher::aes256 ? "aes" : "zipcrypto");
        std::filesystem::remove_all(dest);
        std::filesystem::create_directories(dest);
        ASSERT_TRUE(makeZip(zip, {{"a.txt", "secret text"}, {"sub/b.txt", "more"}}, "pass", cipher));
        EXPECT_TRUE(ZipArchive::isFilePasswordProtectedAtPath(zip));
        writeFile(dest + "/a.txt", "mine");
        // Both a wrong and an empty password must fail with the password code, leave the planted
        // a.txt as it was and add nothing.
        for (const char* wrong : {"nope", ""}) {
            const Outcome o = extract(std::string(wrong));
            ASSERT_TRUE(o.done);
            EXPECT_FALSE(o.ok);
            ASSERT_TRUE(o.error);
            EXPECT_EQ(o.error->code, kArchiveErrorPassword) << o.error->description;
            expectTree({"a.txt"});
            EXPECT_EQ(readFile(dest + "/a.txt"), "mine");
        }
        // The right password then replaces a.txt and creates the sub folder.
        const Outcome o = extract(std::string("pass"));
        ASSERT_TRUE(o.ok) << o.error->description;
        EXPECT_EQ(readFile(dest + "/a.txt"), "secret text");
        EXPECT_EQ(readFile(dest + "/sub/b.txt"), "more");
    }
}

// Other archivers write AES entries in the AE-2 form, without a CRC: the authentication code is
// their only check, and the right password must open them.
TEST_F(ZipArchiveTest, AesEntriesWithoutCrcAreCheckedByTheirAuthenticationCode) {
    // 30000 identical bytes that compress well, then 5000 random bytes (seed 3).
    const std::string text = std::string(30000, 'x') + testsupport::randomBytes(5000, 3);
    ASSERT_TRUE(makeZip(zip, {{"big.txt", text}, {"small.txt", "tiny"}, {"empty.txt", ""}}, "pass", ZipCipher::aes256));
    // From here on the entries carry no CRC to check.
    makeAe2(zip);
    writeFile(dest + "/big.txt", "mine");
    Outcome o = extract(std::string("nope"));
    EXPECT_FALSE(o.ok);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->code, kArchiveErrorPassword);
    o = extract(std::string("pass"));
    ASSERT_TRUE(o.ok) << o.error->description;
    EXPECT_EQ(readFile(dest + "/big.txt"), text);
    EXPECT_EQ(readFile(dest + "/small.txt"), "tiny");
    expectTree({"big.txt", "small.txt", "empty.txt"});

    // A changed byte of the encrypted data fails the authentication: nothing lands.
    std::filesystem::remove_all(dest);
    std::filesystem::create_directories(dest);
    std::string bytes = readFile(zip);
    // big.txt is the first entry, so its local header starts at 0; its data begins after 30 fixed
    // bytes, the name (length at 26) and the extra field (length at 28).
    const std::size_t data = 30 + le16(bytes, 26) + le16(bytes, 28);  // big.txt's: salt, check, encrypted data
    // Skips the 16-byte AES-256 salt and the 2-byte password check and flips the low bit of
    // encrypted byte 20; the password check still passes, so only the authentication code can
    // catch the change.
    bytes[data + 16 + 2 + 20] ^= 0x01;
    writeFile(zip, bytes);
    o = extract(std::string("pass"));
    EXPECT_FALSE(o.ok);
    expectTree({});
}

// Archives as 7-Zip writes them with AES: every entry in the AE-2 form, and what does not
// compress (photos, videos) stored as it is.
struct SevenZipFile {
    std::string name;
    std::string data;
    bool stored;  // how 7-Zip is expected to have written it
};

// Repeats a numbered line of Arabic text until it reaches at least `size` bytes, then cuts it to
// exactly `size` bytes; the cut may split a multi-byte character, which a byte comparison does not
// mind.
std::string textOf(std::size_t size) {
    std::string text;
    for (int line = 0; text.size() < size; ++line) text += "سطر " + std::to_string(line) + " من ملاحظات الرحلة\n";
    return text.substr(0, size);
}

// Writes the files under `staging` and zips them there with 7-Zip; `method` is "AES128",
// "AES192" or "AES256", and `storeAll` stores even what would compress.
void make7zZip(const std::filesystem::path& staging, const std::string& zip, const std::vector<SevenZipFile>& files,
               const std::string& password, const std::string& method, bool storeAll) {
    std::filesystem::remove(zip);  // 7-Zip would add to it
    std::filesystem::create_directories(staging);
    std::string names;
    for (const auto& f : files) {
        std::filesystem::create_directories((staging / f.name).parent_path());
        writeFile((staging / f.name).string(), f.data);
        // Each name is wrapped in single quotes, so names with spaces or non-ASCII letters reach
        // 7z as one argument.
        names += " '" + f.name + "'";
    }
    // -tzip writes a zip, -mem picks the AES strength, -p sets the password and -mx=0 stores
    // everything; -bso0 and -bsp0 silence the output and the progress. The command needs 7z on the
    // PATH and runs inside the staging folder, so entry names are relative.
    const std::string command = "cd '" + staging.string() + "' && 7z a -tzip -bso0 -bsp0 -mem=" + method + " -p'" +
                                password + "'" + (storeAll ? " -mx=0" : "") + " '" + zip + "'" + names;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The staged copies are removed, so only the archive remains under root.
    std::filesystem::remove_all(staging);

    // The archive is what the case says it is: every entry encrypted with AES, stored or deflated.
    int err = 0;
    zip_t* za = zip_open(zip.c_str(), ZIP_RDONLY, &err);
    ASSERT_TRUE(za);
    for (const auto& f : files) {
        zip_stat_t st;
        zip_stat_init(&st);
        ASSERT_EQ(zip_stat(za, f.name.c_str(), 0, &st), 0) << f.name;
        // Ruling out no encryption and the traditional PKWARE scheme leaves the AES methods libzip
        // reports.
        EXPECT_NE(st.encryption_method, ZIP_EM_NONE) << f.name;
        EXPECT_NE(st.encryption_method, ZIP_EM_TRAD_PKWARE) << f.name;
        // Empty entries hold no data, so their method is not checked.
        if (!f.data.empty()) {
            EXPECT_EQ(st.comp_method == ZIP_CM_STORE, f.stored) << f.name;
        }
    }
    // zip_discard closes the read-only archive without writing anything.
    zip_discard(za);
}

// The files and the folders above them, as listTree names them.
std::vector<std::string> namesWithFolders(const std::vector<SevenZipFile>& files, std::vector<std::string> more) {
    // For "a/b/photo.png" this adds the file, then "a" and "a/b": each slash found ends one folder
    // prefix.
    for (const auto& f : files) {
        more.push_back(f.name);
        for (auto slash = f.name.find('/'); slash != std::string::npos; slash = f.name.find('/', slash + 1))
            more.push_back(f.name.substr(0, slash));
    }
    // Sorting and dropping duplicates merges folders that several files share, and names already
    // in `more`, into one sorted list.
    std::sort(more.begin(), more.end());
    more.erase(std::unique(more.begin(), more.end()), more.end());
    return more;
}

TEST_F(ZipArchiveTest, AesArchivesOf7ZipOpenWithTheRightPasswordOnly) {
    struct Case {
        const char* what;
        const char* method;
        bool storeAll;
        std::vector<SevenZipFile> files;
    };
    // The cases differ in AES strength, in whether everything is stored, and in the mix of stored
    // and deflated entries, with sizes down to 0, 2, 19 and 20 bytes.
    const std::vector<Case> cases{
        {"one stored entry", "AES256", false, {{"data.bin", testsupport::randomBytes(50000, 11), true}}},
        {"several stored entries, one larger than a read",
         "AES256",
         true,
         {{"رحلة/صورة.jpg", testsupport::randomBytes(1500000, 12), true},
          {"رحلة/notes.txt", textOf(20000), true},
          {"رحلة/tiny.txt", "hi", true},
          {"رحلة/nineteen.bin", testsupport::randomBytes(19, 13), true},
          {"رحلة/twenty.bin", testsupport::randomBytes(20, 14), true},
          {"رحلة/empty.txt", "", true}}},
        {"one deflated entry", "AES256", false, {{"book.txt", textOf(200000), false}}},
        {"stored and deflated entries",
         "AES256",
         false,
         {{"video.mp4", testsupport::randomBytes(300000, 15), true},
          {"readme.txt", textOf(30000), false},
          {"a/b/photo.png", testsupport::randomBytes(70000, 16), true},
          {"a/log.txt", textOf(5000), false}}},
        {"AES-128",
         "AES128",
         false,
         {{"data.bin", testsupport::randomBytes(70000, 17), true}, {"log.txt", textOf(9000), false}}},
        {"AES-192",
         "AES192",
         false,
         {{"data.bin", testsupport::randomBytes(70000, 18), true}, {"log.txt", textOf(9000), false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dest);
        std::filesystem::create_directories(dest);
        make7zZip(root / "staging", zip, c.files, "P1", c.method, c.storeAll);
        EXPECT_TRUE(ZipArchive::isFilePasswordProtectedAtPath(zip));
        writeFile(dest + "/keep.txt", "mine");
        // A file already at the first entry's path, with its folders, must be overwritten, while
        // keep.txt must survive untouched.
        std::filesystem::create_directories(std::filesystem::path(dest + "/" + c.files[0].name).parent_path());
        writeFile(dest + "/" + c.files[0].name, "mine too");
        // The tree before any attempt, compared after each wrong password and extended by the
        // archive's names after the right one.
        const std::vector<std::string> before = listTree(dest);

        // The wrong passwords differ from "P1" only in the digit, in case or by a trailing space;
        // each must fail with the exact message and leave the destination as it was.
        for (const char* wrong : {"P2", "p1", "P1 "}) {
            const Outcome o = extract(std::string(wrong));
            EXPECT_FALSE(o.ok) << wrong;
            ASSERT_TRUE(o.error) << wrong;
            EXPECT_EQ(o.error->code, kArchiveErrorPassword) << wrong << ": " << o.error->description;
            EXPECT_EQ(o.error->description, "The password is wrong");
            EXPECT_EQ(listTree(dest), before) << wrong;
        }

        const Outcome o = extract(std::string("P1"));
        EXPECT_TRUE(o.ok) << o.error->description;
        // A failed case skips its content checks and moves on to the next case.
        if (!o.ok) continue;
        // The tree grows by exactly the archive's files and their folders.
        EXPECT_EQ(listTree(dest), namesWithFolders(c.files, before));
        for (const auto& f : c.files) {
            EXPECT_TRUE(readFile(dest + "/" + f.name) == f.data) << f.name;
        }
        EXPECT_EQ(readFile(dest + "/keep.txt"), "mine");
    }
}

// Where the entry's data begins in the zip, and its size there, read from the central directory.
std::pair<std::size_t, std::size_t> entryData(const std::string& b, const std::string& name) {
    // Same end-record lookup as makeAe2; an archive without one gives {0, 0}.
    const std::size_t end = b.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos) return {0, 0};
    std::size_t central = le32(b, end + 16);
    for (std::uint16_t n = le16(b, end + 10); n > 0; --n) {
        const std::size_t nameLength = le16(b, central + 28);
        // The name is compared byte for byte with the central header's name, which follows its 46
        // fixed bytes.
        if (b.compare(central + 46, nameLength, name) == 0) {
            const std::size_t local = le32(b, central + 42);
            // The data starts after the local header's 30 bytes, name and extra field. The size is
            // the compressed size at offset 20 of the central header, which for an AES entry
            // covers salt, check, encrypted bytes and authentication code.
            return {local + 30 + le16(b, local + 26) + le16(b, local + 28), le32(b, central + 20)};
        }
        central += 46 + nameLength + le16(b, central + 30) + le16(b, central + 32);
    }
    // No entry of that name also gives {0, 0}.
    return {0, 0};
}

// A changed byte anywhere in an entry fails its authentication with the right password: the
// archive is refused and nothing of it lands, not even the entries before the changed one.
TEST_F(ZipArchiveTest, AChangedByteOfA7ZipAesArchiveIsRefused) {
    const std::vector<SevenZipFile> files{{"first.txt", textOf(3000), false},
                                          {"video.mp4", testsupport::randomBytes(300000, 21), true},
                                          {"readme.txt", textOf(30000), false},
                                          {"photo.jpg", testsupport::randomBytes(40000, 22), true}};
    make7zZip(root / "staging", zip, files, "P1", "AES256", false);
    const std::string good = readFile(zip);
    // An entry's data: salt, password check, encrypted data, authentication code.
    constexpr std::size_t salt = 16, head = salt + 2, code = 10;
    struct Flip {
        const char* entry;
        const char* where;
        std::function<std::size_t(std::size_t encrypted)> offset;  // from the start of the entry's data
    };
    // The flips reach each part of an entry: salt, password check, first, middle and last
    // encrypted byte, and the authentication code, in stored and deflated entries.
    const std::vector<Flip> flips{
        {"video.mp4", "the first encrypted byte", [](std::size_t) { return head; }},
        {"video.mp4", "an encrypted byte in the middle", [](std::size_t n) { return head + n / 2; }},
        {"video.mp4", "the last encrypted byte", [](std::size_t n) { return head + n - 1; }},
        {"video.mp4", "the authentication code", [](std::size_t n) { return head + n + 3; }},
        {"photo.jpg", "an encrypted byte in the middle", [](std::size_t n) { return head + n / 2; }},
        {"photo.jpg", "the salt", [](std::size_t) { return std::size_t{5}; }},
        {"photo.jpg", "the password check", [](std::size_t) { return salt; }},
        {"readme.txt", "an encrypted byte in the middle", [](std::size_t n) { return head + n / 2; }},
        {"readme.txt", "the authentication code", [](std::size_t n) { return head + n + code - 1; }},
    };
    for (const Flip& f : flips) {
        SCOPED_TRACE(std::string(f.entry) + ", " + f.where);
        std::filesystem::remove_all(dest);
        std::filesystem::create_directories(dest);
        writeFile(dest + "/keep.txt", "mine");
        // Offsets come from the untouched archive, and each round changes a fresh copy of it.
        const auto [at, size] = entryData(good, f.entry);
        // The entry must hold more than salt, check and code, or there would be no encrypted byte
        // to change.
        ASSERT_GT(size, head + code);
        std::string bytes = good;
        // The encrypted length is size minus 28. For video.mp4, stored at 300000 bytes, size is
        // 300028 and the length is 300000, so the middle flip lands 18 + 150000 bytes into its
        // data.
        bytes[at + f.offset(size - head - code)] ^= 0x20;
        writeFile(zip, bytes);
        const Outcome o = extract(std::string("P1"));
        EXPECT_FALSE(o.ok);
        EXPECT_TRUE(o.error);
        // Only keep.txt remains: entries before the changed one, such as first.txt, do not land
        // either.
        expectTree({"keep.txt"});
    }
    // The untouched archive still extracts, so each refusal came from its changed byte.
    writeFile(zip, good);
    const Outcome o = extract(std::string("P1"));
    ASSERT_TRUE(o.ok) << o.error->description;
    for (const auto& f : files) {
        EXPECT_TRUE(readFile(dest + "/" + f.name) == f.data) << f.name;
    }
}

// About one wrong ZipCrypto password in 256 passes the header check and decrypts to garbage;
// only the CRC tells, and then nothing may land.
TEST_F(ZipArchiveTest, WrongZipCryptoPasswordThatPassesTheCheckLeavesNothing) {
    const std::string content = testsupport::randomBytes(20000, 7);
    ASSERT_TRUE(makeZip(zip, {{"data.bin", content}}, "right", ZipCipher::zipCrypto));
    std::string sneaky;
    {
        int err = 0;
        zip_t* za = zip_open(zip.c_str(), ZIP_RDONLY, &err);
        ASSERT_TRUE(za);
        // Tries "w0", "w1" and so on until libzip accepts one for entry 0. At about 1 in 256 per
        // try, 20000 tries all but surely find one; each candidate begins with "w", so it is never
        // the right password.
        for (int i = 0; i < 20000 && sneaky.empty(); ++i) {
            const std::string candidate = "w" + std::to_string(i);
            if (zip_file_t* f = zip_fopen_index_encrypted(za, 0, 0, candidate.c_str())) {
                sneaky = candidate;
                zip_fclose(f);
            }
        }
        zip_discard(za);
    }
    ASSERT_FALSE(sneaky.empty());
    writeFile(dest + "/data.bin", "mine");
    // This password gets past the header check, so the extraction must catch the garbage by the
    // CRC and still report a password error.
    const Outcome o = extract(sneaky);
    EXPECT_FALSE(o.ok);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->code, kArchiveErrorPassword);
    expectTree({"data.bin"});
    EXPECT_EQ(readFile(dest + "/data.bin"), "mine");
}

TEST_F(ZipArchiveTest, CorruptEntryFailsWithoutReplacingOrLeavingAnything) {
    const std::string content(100000, 'A');
    ASSERT_TRUE(makeZip(zip, {{"good.txt", "fine"}, {"bad.txt", content}}, std::nullopt, ZipCipher::none, true));
    std::string bytes = readFile(zip);
    // The entry's 'A' bytes appear unaltered in the archive, and a run of 64 of them locates that
    // data.
    const auto at = bytes.find(std::string(64, 'A'));
    ASSERT_NE(at, std::string::npos);
    // One byte 5000 further in becomes 'B', so the entry's CRC no longer matches, which must
    // surface as a damaged-archive error.
    bytes[at + 5000] = 'B';
    writeFile(zip, bytes);
    writeFile(dest + "/bad.txt", "mine");
    const Outcome o = extract();
    EXPECT_FALSE(o.ok);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->code, kArchiveErrorDamaged) << o.error->description;
    expectTree({"bad.txt"});
    EXPECT_EQ(readFile(dest + "/bad.txt"), "mine");
}

// Something named like an archive that is no file (a named pipe): the password test and the
// extraction answer at once, the extraction with the open error.
TEST_F(ZipArchiveTest, APipeNamedLikeAnArchiveIsRefusedAtOnce) {
    const std::string pipe = (root / "pipe.zip").string();
    bool protectedArchive = true;
    EXPECT_TRUE(testsupport::returnsPromptlyOnAPipe(
        pipe, [&] { protectedArchive = ZipArchive::isFilePasswordProtectedAtPath(pipe); }));
    // A pipe is reported as not protected.
    EXPECT_FALSE(protectedArchive);
    std::filesystem::remove(pipe);
    platform::Error error;
    bool extracted = true;
    EXPECT_TRUE(testsupport::returnsPromptlyOnAPipe(pipe, [&] {
        // The synchronous call must return false and fill `error` with the open code.
        extracted = ZipArchive::unzipFileAtPathSynchronously(pipe, dest, true, std::nullopt, {}, &error);
    }));
    EXPECT_FALSE(extracted);
    EXPECT_EQ(error.code, kArchiveErrorOpen) << error.description;
    expectTree({});
}

TEST_F(ZipArchiveTest, EntriesAreConfinedBeneathTheDestination) {
    // expectTree below holds each name's outcome. A leading "..", a leading slash and backslash
    // separators are dropped, so the file lands directly in the destination; "a/../../up.txt"
    // keeps only its ordinary parts and lands as a/up.txt. Links to an absolute path, out of the
    // destination, or with an embedded NUL are not created; "in", which stays inside, is.
    ASSERT_TRUE(makeZip(zip, {{"../escape.txt", "1"},
                              {"/abs.txt", "2"},
                              {"..\\..\\bs.txt", "3"},
                              {"a/../../up.txt", "4"},
                              {"out", "/etc", Kind::symlink},
                              {"up", "../../outside", Kind::symlink},
                              {"in", "a/up.txt", Kind::symlink},
                              {"nul", std::string("..\0x", 4), Kind::symlink}}));
    const Outcome o = extract();
    ASSERT_TRUE(o.ok) << o.error->description;
    expectTree({"escape.txt", "abs.txt", "bs.txt", "a", "a/up.txt", "in"});
    EXPECT_EQ(readFile(dest + "/bs.txt"), "3");
    EXPECT_EQ(readFile(dest + "/in"), "4");
    // Nothing reached the folder beside the destination, nor root itself.
    EXPECT_TRUE(std::filesystem::is_empty(root / "outside"));
    EXPECT_FALSE(std::filesystem::exists(root / "escape.txt"));
}

TEST_F(ZipArchiveTest, LinkedFolderInTheDestinationStopsTheExtraction) {
    // dest/sub is a link leading out of the destination before the extraction starts.
    std::filesystem::create_directory_symlink(root / "outside", dest + "/sub");
    ASSERT_TRUE(makeZip(zip, {{"first.txt", "1"}, {"sub/x.txt", "2"}}));
    const Outcome o = extract();
    EXPECT_FALSE(o.ok);
    ASSERT_TRUE(o.error);
    EXPECT_NE(o.error->description.find("symbolic link"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(root / "outside"));
    // The link stays, and first.txt, which comes before the linked folder in the archive, does not
    // land.
    expectTree({"sub"});
}

TEST_F(ZipArchiveTest, FullDiskLeavesTheOldFileAndNoPartialOne) {
    // Mounting needs root; for other users the case is skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    // A 1 MiB tmpfs over the destination, while big.bin needs 3 MiB (3 << 20 = 3145728 bytes).
    ASSERT_EQ(::mount("tmpfs", dest.c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
    mounted = true;
    writeFile(dest + "/big.bin", "old");
    ASSERT_TRUE(makeZip(zip, {{"small.txt", "s"}, {"big.bin", testsupport::randomBytes(3 << 20)}}));
    const Outcome o = extract();
    EXPECT_FALSE(o.ok);
    ASSERT_TRUE(o.error);
    EXPECT_NE(o.error->description.find("No space left"), std::string::npos) << o.error->description;
    // small.txt, which would fit, does not land either, and big.bin keeps its old content.
    expectTree({"big.bin"});
    EXPECT_EQ(readFile(dest + "/big.bin"), "old");
}

TEST_F(ZipArchiveTest, LegacyNamesInCp437AndCp932) {
    // "Ärger.txt" in CP437 and "日本語.txt" in Shift-JIS, both without the UTF-8 flag.
    ASSERT_TRUE(makeZip(zip, {{"\x8Erger.txt", "de", Kind::file, true}}));
    Outcome o = extract();
    ASSERT_TRUE(o.ok);
    expectTree({"Ärger.txt"});
    std::filesystem::remove_all(dest);
    std::filesystem::create_directories(dest);
    ASSERT_TRUE(makeZip(zip, {{"\x93\xfa\x96\x7b\x8c\xea.txt", "ja", Kind::file, true},
                              {"\x83\x66\x83\x42\x83\x8c\x83\x4e\x83\x67\x83\x8a/", "", Kind::directory, true}}));
    o = extract();
    ASSERT_TRUE(o.ok);
    // Both the file and the folder entry land under their converted names.
    expectTree({"日本語.txt", "ディレクトリ"});
}

TEST_F(ZipArchiveTest, EntryOverFourGiBIsExtractedSparse) {
    // 4 GiB + 12345 = 4294979641 bytes, more than a 32-bit size field holds, so the archive needs
    // ZIP64 sizes.
    const std::uint64_t size = (std::uint64_t{4} << 30) + 12345;
    const std::string big = (root / "big.bin").string();
    {
        // The source is sparse: only the last four bytes, "tail", are written, and everything
        // before them reads as zeros.
        const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "tail", 4, static_cast<off_t>(size - 4)), 4);
        ::close(fd);
    }
    {
        int err = 0;
        zip_t* za = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        ASSERT_TRUE(za);
        zip_source_t* src = zip_source_file(za, big.c_str(), 0, -1);
        const zip_int64_t i = zip_file_add(za, "big.bin", src, 0);
        ASSERT_GE(i, 0);
        // Deflate at level 1 keeps the archive of zeros small.
        zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 1);
        ASSERT_EQ(zip_close(za), 0);
    }
    // The source goes, so only the archive holds the data.
    std::filesystem::remove(big);
    const Outcome o = extract();
    ASSERT_TRUE(o.ok) << o.error->description;
    struct stat st {};
    ASSERT_EQ(::stat((dest + "/big.bin").c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), size);
    // st_blocks counts 512-byte units; under 64 MiB (64 << 20) allocated for a file of over 4 GiB
    // means the runs of zeros became holes.
    EXPECT_LT(st.st_blocks * 512, 64 << 20);
    const int fd = ::open((dest + "/big.bin").c_str(), O_RDONLY);
    char tail[4] = {};
    // The bytes at the very end survive the holes.
    EXPECT_EQ(::pread(fd, tail, 4, static_cast<off_t>(size - 4)), 4);
    ::close(fd);
    EXPECT_EQ(std::string(tail, 4), "tail");
}

// Names longer than the file system takes are shortened at a character, keeping the extension.
TEST_F(ZipArchiveTest, LongNamesAreShortenedKeepingTheExtension) {
    std::string arabic;
    // "ع" takes two bytes in UTF-8, so 130 of them plus ".txt" make 264 bytes, over the 255-byte
    // name limit.
    for (int i = 0; i < 130; ++i) arabic += "ع";
    const std::string ascii(300, 'L');
    ASSERT_TRUE(makeZip(zip, {{"short.txt", "s"},
                              {ascii + ".txt", "ascii"},
                              {arabic + ".txt", "arabic"},
                              {ascii + "/inner.txt", "in a long folder"},
                              {"link", ascii + ".txt", Kind::symlink}}));
    const Outcome o = extract();
    ASSERT_TRUE(o.ok) << o.error->description;
    // Cutting at 251 bytes would split a two-byte character, so the Arabic name stops at 250.
    std::string arabicFitted;
    for (int i = 0; i < 125; ++i) arabicFitted += "ع";  // 250 bytes + ".txt"
    // The 300 ASCII bytes keep 251 plus ".txt", exactly 255.
    const std::string asciiFitted = ascii.substr(0, 251) + ".txt";
    // The long folder has no extension and is cut to 255 bytes, while its inner file keeps its
    // name.
    expectTree({"short.txt", asciiFitted, arabicFitted + ".txt", ascii.substr(0, 255),
                ascii.substr(0, 255) + "/inner.txt", "link"});
    EXPECT_EQ(readFile(dest + "/" + arabicFitted + ".txt"), "arabic");
    // The link's target is shortened the same way, so reading through it finds the file.
    EXPECT_EQ(readFile(dest + "/link"), "ascii");
}

// A rename that fails at commit takes back the entries already renamed and restores the files
// they replaced.
TEST_F(ZipArchiveTest, CommitIsWholeOrNothing) {
    writeFile(dest + "/a.txt", "old a");
    writeFile(dest + "/z.txt", "old z");
    ASSERT_TRUE(makeZip(zip, {{"a.txt", "new a"}, {"new/b.txt", "b"}, {"c.txt", "c"}, {"z.txt", "new z"}}));
    Outcome o;
    {
        // While `locked` is in scope z.txt cannot be replaced, so the commit's rename onto it
        // fails; where the file system does not support the attribute, the case is skipped.
        const testfiles::Immutable locked(dest + "/z.txt");
        if (!locked.isSet()) GTEST_SKIP() << "no immutable attribute here";
        o = extract();
    }
    EXPECT_FALSE(o.ok);
    ASSERT_TRUE(o.error);
    EXPECT_NE(o.error->description.find("z.txt"), std::string::npos) << o.error->description;
    // a.txt, replaced earlier in the commit, must be back to "old a", and new/b.txt and c.txt must
    // be gone.
    expectTree({"a.txt", "z.txt"});
    EXPECT_EQ(readFile(dest + "/a.txt"), "old a");
    EXPECT_EQ(readFile(dest + "/z.txt"), "old z");
}

// One descriptor per folder was held until commit: 5,000 folders or 1,500 levels failed with
// "Too many open files" within a desktop session's limit.
TEST_F(ZipArchiveTest, AnySizeOfTreeWithinASmallDescriptorLimit) {
    std::vector<ZipItem> items;
    // 5000 sibling folders, each with one file.
    for (int i = 0; i < 5000; ++i) items.push_back({"wide/d" + std::to_string(i) + "/f.txt", std::to_string(i)});
    std::string deep;
    // "d/" 1500 times: 1500 nested levels, a 3000-character path.
    for (int i = 0; i < 1500; ++i) deep += "d/";
    items.push_back({"deep/" + deep + "bottom.txt", "bottom"});
    ASSERT_TRUE(makeZip(zip, items));
    {
        // The extraction runs with 256 descriptors; the usual limit is back before the checks.
        DescriptorLimit limit(256);
        const Outcome o = extract();
        ASSERT_TRUE(o.ok) << o.error->description.substr(0, 300);
    }
    EXPECT_EQ(readFile(dest + "/wide/d4999/f.txt"), "4999");
    const int root = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY);
    // The path is opened in two steps: the first 2000 characters (1000 levels), then the rest plus
    // bottom.txt.
    const int deepFd = ::openat(root, ("deep/" + deep.substr(0, 2000)).c_str(), O_RDONLY | O_DIRECTORY);
    ::close(root);
    ASSERT_GE(deepFd, 0);
    const int bottom = ::openat(deepFd, (deep.substr(2000) + "bottom.txt").c_str(), O_RDONLY);
    ::close(deepFd);
    ASSERT_GE(bottom, 0);
    ::close(bottom);

    // Failing deep down, the message names the folder, not its 3,000-character path.
    std::filesystem::remove_all(dest);
    std::filesystem::create_directories(dest);
    // 1000 levels of "d/": the planted file "d" sits where the big archive needs folder number
    // 1001 under deep.
    const std::string shallow = deep.substr(0, 1000 * 2);
    ASSERT_TRUE(makeZip(zip, {{"deep/" + shallow + "d", "a file where the archive has a folder"}}));
    // The planted file is in place before the big archive is extracted over it.
    ASSERT_TRUE(extract().ok);
    ASSERT_TRUE(makeZip(zip, items));
    const Outcome o = extract();
    EXPECT_FALSE(o.ok);
    ASSERT_TRUE(o.error);
    // The failure deep down must stay under 200 characters.
    EXPECT_LT(o.error->description.size(), 200u) << o.error->description.substr(0, 300);
}

// Quitting in the middle of a large extraction stops it at once: the application's end joins
// its worker within a second, the temporary is removed, nothing lands under a real name and the
// completion never runs.
TEST_F(ZipArchiveTest, QuittingStopsALargeExtractionAtOnceAndLeavesNothing) {
    // 300 MB that does not compress, stored as it is, and a small entry after it.
    ASSERT_EQ(std::system(("cd '" + root.string() +
                           "' && head -c 300M /dev/urandom > big.bin && echo x > other.txt"
                           " && zip -0 -q a.zip big.bin other.txt && rm big.bin other.txt")
                              .c_str()),
              0);
    bool done = false;
    platform::dispatch::Worker work("test.zip.large");
    ZipArchive::unzipFileAtPath(
        work, zip, dest, [](long, long) {}, [&](bool, std::optional<platform::Error>) { done = true; });
    bool started = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 2 ms, for up to 60 s, until a name containing ".pellamo-" shows the extraction
    // writing.
    while (!started && std::chrono::steady_clock::now() < deadline) {
        for (const auto& name : listTree(dest)) started = started || name.find(".pellamo-") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(started) << "the extraction did not start";
    const auto before = std::chrono::steady_clock::now();
    // joinAll stands for the application's end; it must stop the extraction and return within a
    // second.
    platform::dispatch::Worker::joinAll();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    // Neither the temporary, nor big.bin, nor other.txt is left.
    expectTree({});
    // The main loop runs for 100 ms, so a completion that was queued anyway would have its chance
    // to arrive.
    platform::dispatch::runMainUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(done);
}

// A kill in the middle of an extraction leaves its temporary beside the entry; once the process
// is gone, the sweep recognises it and removes it.
TEST_F(ZipArchiveTest, TemporariesOfAKilledExtractionAreSwept) {
    // A 1 MiB entry in a subfolder, then a second entry, so the stop comes with a temporary
    // present and before the commit.
    ASSERT_TRUE(makeZip(zip, {{"sub/big.bin", testsupport::randomBytes(1 << 20, 5)}, {"last.txt", "x"}}));
    // The extraction runs in a child process so it can be killed outright.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Stops for good after the first entry is written, before the commit.
        platform::Error e;
        ZipArchive::unzipFileAtPathSynchronously(
            zip, dest, true, std::nullopt,
            [](long n, long) {
                // A report of 1 means the first entry is written; the child then sleeps in pause()
                // until it is killed.
                if (n == 1)
                    for (;;) ::pause();
            },
            &e);
        ::_exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool started = false;
    while (!started && std::chrono::steady_clock::now() < deadline) {
        for (const auto& name : listTree(dest)) started = started || name.find(".pellamo-part-") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(started);
    EXPECT_NE(listTree(dest), std::vector<std::string>{});
    // The sweep must remove at least one temporary, after which only the folder sub, made for the
    // first entry, remains.
    EXPECT_GE(platform::fs::sweepAbandonedTemporaries(dest, true), 1u);
    expectTree({"sub"});
}

TEST_F(ZipArchiveTest, DamagedOrMissingArchiveGivesAnOpenError) {
    // Starts with the local-header signature but has no central directory, so opening fails.
    writeFile(zip, "PK\x03\x04 this is not really a zip");
    Outcome o = extract();
    EXPECT_FALSE(o.ok);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->code, kArchiveErrorOpen);
    // An archive that cannot be opened is reported as not protected.
    EXPECT_FALSE(ZipArchive::isFilePasswordProtectedAtPath(zip));
    std::filesystem::remove(zip);
    // A missing archive fails too and creates nothing.
    o = extract();
    EXPECT_FALSE(o.ok);
    expectTree({});
}

}  // namespace
