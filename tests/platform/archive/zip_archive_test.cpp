#include "platform/archive/zip_archive.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>

#include "platform/archive/confined_destination.h"
#include "platform/dispatch/dispatch.h"
#include "support/archive_maker.h"

using namespace platform::archive;
using testsupport::listTree;
using testsupport::makeZip;
using testsupport::readFile;
using testsupport::writeFile;
using testsupport::ZipCipher;
using testsupport::ZipItem;
using Kind = ZipItem::Kind;

namespace {

class ZipArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = testsupport::freshTestFolder("zip");
        dest = (root / "dest").string();
        zip = (root / "a.zip").string();
    }
    void TearDown() override {
        if (mounted) ::umount2(dest.c_str(), MNT_DETACH);
        std::filesystem::remove_all(root);
    }

    struct Outcome {
        bool done = false, ok = false;
        std::optional<platform::Error> error;
        std::vector<std::pair<long, long>> progress;
        bool allOnMain = true;
    };
    Outcome extract(std::optional<std::string> password = std::nullopt, bool withOptions = false) {
        Outcome o;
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
        if (withOptions || password)
            ZipArchive::unzipFileAtPath(zip, dest, true, password, onProgress, onDone);
        else
            ZipArchive::unzipFileAtPath(zip, dest, onProgress, onDone);
        EXPECT_TRUE(platform::dispatch::runMainUntil([&] { return o.done; }, std::chrono::seconds(120)));
        return o;
    }
    // Nothing but the given names in the destination: no temporary or partial file.
    void expectTree(std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        EXPECT_EQ(listTree(dest), names);
    }

    std::filesystem::path root;
    std::string dest, zip;
    bool mounted = false;
};

TEST_F(ZipArchiveTest, PlainArchiveLandsWithProgressOnTheMainThread) {
    const std::vector<ZipItem> items{{"docs/", "", Kind::directory},
                                     {"docs/ملف.txt", "مرحبا"},
                                     {"top.bin", testsupport::randomBytes(300000)},
                                     {"empty.txt", ""}};
    ASSERT_TRUE(makeZip(zip, items));
    EXPECT_FALSE(ZipArchive::isFilePasswordProtectedAtPath(zip));
    writeFile(dest + "/top.bin", "old");
    const Outcome o = extract();
    ASSERT_TRUE(o.ok) << o.error->description;
    EXPECT_TRUE(o.allOnMain);
    ASSERT_FALSE(o.progress.empty());
    EXPECT_EQ(o.progress.back(), (std::pair<long, long>{4, 4}));
    for (std::size_t i = 1; i < o.progress.size(); ++i) EXPECT_LE(o.progress[i - 1].first, o.progress[i].first);
    expectTree({"docs", "docs/ملف.txt", "top.bin", "empty.txt"});
    EXPECT_EQ(readFile(dest + "/docs/ملف.txt"), "مرحبا");
    EXPECT_EQ(readFile(dest + "/top.bin"), items[2].data);
}

TEST_F(ZipArchiveTest, PasswordsOfBothCiphers) {
    for (ZipCipher cipher : {ZipCipher::zipCrypto, ZipCipher::aes256}) {
        SCOPED_TRACE(cipher == ZipCipher::aes256 ? "aes" : "zipcrypto");
        std::filesystem::remove_all(dest);
        std::filesystem::create_directories(dest);
        ASSERT_TRUE(makeZip(zip, {{"a.txt", "secret text"}, {"sub/b.txt", "more"}}, "pass", cipher));
        EXPECT_TRUE(ZipArchive::isFilePasswordProtectedAtPath(zip));
        writeFile(dest + "/a.txt", "mine");
        for (const char* wrong : {"nope", ""}) {
            const Outcome o = extract(std::string(wrong));
            ASSERT_TRUE(o.done);
            EXPECT_FALSE(o.ok);
            ASSERT_TRUE(o.error);
            EXPECT_EQ(o.error->code, kArchiveErrorPassword) << o.error->description;
            expectTree({"a.txt"});
            EXPECT_EQ(readFile(dest + "/a.txt"), "mine");
        }
        const Outcome o = extract(std::string("pass"));
        ASSERT_TRUE(o.ok) << o.error->description;
        EXPECT_EQ(readFile(dest + "/a.txt"), "secret text");
        EXPECT_EQ(readFile(dest + "/sub/b.txt"), "more");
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
    const auto at = bytes.find(std::string(64, 'A'));
    ASSERT_NE(at, std::string::npos);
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

TEST_F(ZipArchiveTest, EntriesAreConfinedBeneathTheDestination) {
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
    EXPECT_TRUE(std::filesystem::is_empty(root / "outside"));
    EXPECT_FALSE(std::filesystem::exists(root / "escape.txt"));
}

TEST_F(ZipArchiveTest, LinkedFolderInTheDestinationStopsTheExtraction) {
    std::filesystem::create_directory_symlink(root / "outside", dest + "/sub");
    ASSERT_TRUE(makeZip(zip, {{"first.txt", "1"}, {"sub/x.txt", "2"}}));
    const Outcome o = extract();
    EXPECT_FALSE(o.ok);
    ASSERT_TRUE(o.error);
    EXPECT_NE(o.error->description.find("symbolic link"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(root / "outside"));
    expectTree({"sub"});
}

TEST_F(ZipArchiveTest, FullDiskLeavesTheOldFileAndNoPartialOne) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    ASSERT_EQ(::mount("tmpfs", dest.c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
    mounted = true;
    writeFile(dest + "/big.bin", "old");
    ASSERT_TRUE(makeZip(zip, {{"small.txt", "s"}, {"big.bin", testsupport::randomBytes(3 << 20)}}));
    const Outcome o = extract();
    EXPECT_FALSE(o.ok);
    ASSERT_TRUE(o.error);
    EXPECT_NE(o.error->description.find("No space left"), std::string::npos) << o.error->description;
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
    expectTree({"日本語.txt", "ディレクトリ"});
}

TEST_F(ZipArchiveTest, EntryOverFourGiBIsExtractedSparse) {
    const std::uint64_t size = (std::uint64_t{4} << 30) + 12345;
    const std::string big = (root / "big.bin").string();
    {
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
        zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 1);
        ASSERT_EQ(zip_close(za), 0);
    }
    std::filesystem::remove(big);
    const Outcome o = extract();
    ASSERT_TRUE(o.ok) << o.error->description;
    struct stat st {};
    ASSERT_EQ(::stat((dest + "/big.bin").c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), size);
    EXPECT_LT(st.st_blocks * 512, 64 << 20);
    const int fd = ::open((dest + "/big.bin").c_str(), O_RDONLY);
    char tail[4] = {};
    EXPECT_EQ(::pread(fd, tail, 4, static_cast<off_t>(size - 4)), 4);
    ::close(fd);
    EXPECT_EQ(std::string(tail, 4), "tail");
}

TEST_F(ZipArchiveTest, DamagedOrMissingArchiveGivesAnOpenError) {
    writeFile(zip, "PK\x03\x04 this is not really a zip");
    Outcome o = extract();
    EXPECT_FALSE(o.ok);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->code, kArchiveErrorOpen);
    EXPECT_FALSE(ZipArchive::isFilePasswordProtectedAtPath(zip));
    std::filesystem::remove(zip);
    o = extract();
    EXPECT_FALSE(o.ok);
    expectTree({});
}

}  // namespace
