/*
 * Exercises RarArchive from start to end on archives built by a helper script and on fixture
 * files. archiveAtPath reads the entry list, setPassword supplies a password, and extractFilesTo
 * stages its output so the destination changes only when the whole extraction succeeds. The tests
 * cover passwords on data and on headers, inputs that cannot be opened, and lsar's listing
 * prevailing over the headers. They also cover stopping through a stop_token, damage, a full disk,
 * names that climb out, files named like volumes, long names and a low descriptor limit. Some
 * tests put their own lsar first on PATH and restore PATH afterwards, so tests in one process must
 * not run at once.
 */
#include "platform/archive/rar_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/archive/child_process.h"
#include "platform/archive/confined_destination.h"
#include "platform/archive/progress.h"
#include "platform/dispatch/worker.h"
#include "support/archive_maker.h"
#include "support/child_processes.h"

using namespace platform::archive;
using testsupport::archiveFixture;
using testsupport::listTree;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Each test starts from a fresh folder whose src holds a short text file, 300,000 random bytes and
// a subfolder with a non-ASCII name.
class RarArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = testsupport::freshTestFolder("rar");
        std::filesystem::create_directories(root / "src/dir");
        dest = (root / "dest").string();
        src = (root / "src").string();
        writeFile(src + "/a.txt", "hello from rar");
        writeFile(src + "/b.bin", testsupport::randomBytes(300000));
        writeFile(src + "/dir/ملف.txt", "عربي");
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    // Builds an archive under root from items in src. password encrypts the data and headers also
    // encrypts the headers. Items use the helper's notation, seen later: "source=stored name"
    // stores a file under another name, "name->target" stores a link, and "%00" is a NUL byte. A
    // failed build is reported, but the path is still returned.
    std::string rar5(const std::string& name, std::optional<std::string> password = {}, bool headers = false,
                     std::vector<std::string> items = {"a.txt", "b.bin", "dir"}) {
        const std::string out = (root / name).string();
        EXPECT_TRUE(testsupport::makeRar5(out, src, items, password, headers));
        return out;
    }
    // Extracts under a current progress, as the browser does; answers the fractions seen.
    bool extract(RarArchive& archive, platform::Error* error, std::vector<double>* fractions = nullptr) {
        // The progress has one unit and hands it to the progress extraction creates while this one
        // is current, so the fractions seen are the extraction's own.
        auto progress = Progress::progressWithTotalUnitCount(1);
        progress->becomeCurrentWithPendingUnitCount(1);
        std::vector<double> seen;
        const long token = progress->addFractionObserver([&](Progress&, double f) { seen.push_back(f); }, true);
        const bool ok = archive.extractFilesTo(dest, true, error);
        progress->resignCurrent();
        // The observer is removed before seen goes out of scope, so later updates of progress
        // cannot write into a vector that no longer exists.
        progress->removeFractionObserver(token);
        if (fractions) *fractions = seen;
        return ok;
    }
    std::vector<std::string> entryNames(const RarArchive& archive) {
        std::vector<std::string> names;
        for (const auto& e : archive.entries()) names.push_back(e.name);
        return names;
    }
    void freshDest() {
        std::filesystem::remove_all(dest);
        std::filesystem::create_directories(dest);
    }
    // Used after a failed extraction: dest must still hold only the user's a.txt reading "mine",
    // so no staged file and no replaced a.txt may remain.
    void expectUntouched() {
        EXPECT_EQ(listTree(dest), std::vector<std::string>{"a.txt"});
        EXPECT_EQ(readFile(dest + "/a.txt"), "mine");
    }

    std::filesystem::path root;
    std::string dest, src;
};

TEST_F(RarArchiveTest, PlainArchivesOfBothFormats) {
    struct Case {
        std::string path;
        std::vector<std::string> tree;
    };
    const Case cases[] = {
        {rar5("plain.rar"), {"a.txt", "b.bin", "dir", "dir/ملف.txt"}},
        {archiveFixture("test.rar"), {"testContent", "testContent/hello.txt", "testContent/pug.jpg"}},
        {archiveFixture("CP932.rar"), {"ディレクトリ", "ディレクトリ/テキストファイル.txt"}},
    };
    // Each case is extracted into an emptied dest, and the fractions must start at 0, end at 1 and
    // never fall.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::filesystem::remove_all(dest);
        std::filesystem::create_directories(dest);
        platform::Error error;
        auto archive = RarArchive::archiveAtPath(c.path, &error);
        ASSERT_TRUE(archive) << error.description;
        EXPECT_FALSE(archive->isPasswordProtected());
        std::vector<double> fractions;
        ASSERT_TRUE(extract(*archive, &error, &fractions)) << error.description;
        EXPECT_EQ(listTree(dest), c.tree);
        ASSERT_GE(fractions.size(), 2u);
        EXPECT_EQ(fractions.front(), 0.0);
        EXPECT_EQ(fractions.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    }
    // This read comes after the loop, so dest then holds the last case's tree.
    EXPECT_EQ(readFile(dest + "/ディレクトリ/テキストファイル.txt").empty(), false);
}

TEST_F(RarArchiveTest, ProtectedDataAndHeaders) {
    // In each mode, a wrong password and an empty one must both fail with kArchiveErrorPassword
    // and leave a.txt alone. The right one then extracts and replaces a.txt, since extract passes
    // overwrite as true.
    for (bool headers : {false, true}) {
        SCOPED_TRACE(headers ? "headers" : "data");
        std::filesystem::remove_all(dest);
        std::filesystem::create_directories(dest);
        writeFile(dest + "/a.txt", "mine");
        const std::string path = rar5(headers ? "h.rar" : "d.rar", "secret", headers);
        platform::Error error;
        auto archive = RarArchive::archiveAtPath(path, &error);
        ASSERT_TRUE(archive) << error.description;
        EXPECT_TRUE(archive->isPasswordProtected());
        for (const char* wrong : {"nope", ""}) {
            archive->setPassword(std::string(wrong));
            EXPECT_FALSE(extract(*archive, &error));
            EXPECT_EQ(error.code, kArchiveErrorPassword) << error.description;
            expectUntouched();
        }
        archive->setPassword(std::string("secret"));
        ASSERT_TRUE(extract(*archive, &error)) << error.description;
        EXPECT_EQ(readFile(dest + "/a.txt"), "hello from rar");
        EXPECT_EQ(readFile(dest + "/b.bin"), readFile(src + "/b.bin"));
        EXPECT_EQ(readFile(dest + "/dir/ملف.txt"), "عربي");
    }
}

TEST_F(RarArchiveTest, ArchivesThatCannotBeOpened) {
    writeFile((root / "garbage.rar").string(), testsupport::randomBytes(500));
    // A RAR 5 signature followed by garbage lists no entry (and unar "extracts" it, silently).
    std::string garbage;
    while (garbage.size() < 3000) garbage += "not an archive\n";
    writeFile((root / "signature.rar").string(), std::string("Rar!\x1a\x07\x01\x00", 8) + garbage);
    // Each input must fail to open with a description: an encrypted fixture, random bytes, a path
    // that does not exist, and a signature followed by text. The last check requires the fixture's
    // message to name RAR 4.
    const std::string cases[] = {archiveFixture("example-encrypted.rar"), (root / "garbage.rar").string(),
                                 (root / "missing.rar").string(), (root / "signature.rar").string()};
    for (const auto& path : cases) {
        platform::Error error;
        EXPECT_FALSE(RarArchive::archiveAtPath(path, &error)) << path;
        EXPECT_FALSE(error.description.empty()) << path;
    }
    platform::Error error;
    RarArchive::archiveAtPath(archiveFixture("example-encrypted.rar"), &error);
    EXPECT_NE(error.description.find("RAR 4"), std::string::npos) << error.description;
}

// Something named like an archive that is no file (a named pipe) gives the open error at once,
// rather than a wait for a writer that never comes.
TEST_F(RarArchiveTest, APipeNamedLikeAnArchiveIsRefusedAtOnce) {
    platform::Error error;
    std::shared_ptr<RarArchive> archive;
    // The helper answers whether the opening call came back promptly. The error must also name the
    // file.
    EXPECT_TRUE(testsupport::returnsPromptlyOnAPipe((root / "pipe.rar").string(), [&] {
        archive = RarArchive::archiveAtPath((root / "pipe.rar").string(), &error);
    }));
    EXPECT_FALSE(archive);
    EXPECT_NE(error.description.find("pipe.rar"), std::string::npos) << error.description;
}

// A plain RAR 5 archive opens from its own headers, listing what lsar lists; its extraction
// then runs beside lsar, and what lands follows lsar's listing: nothing is committed when that
// listing fails, and when it shows the entries otherwise than the headers did, they are
// extracted again the way it says.
TEST_F(RarArchiveTest, OpenedFromItsHeadersTheToolsListingStillDecides) {
    const std::string path = rar5("plain.rar");
    struct Case {
        const char* lsar;  // a stand-in for lsar, or nothing for the real one
        bool extracts;
        std::vector<std::string> tree;
    };
    // Three cases. The real lsar lists what the headers show. A script failing after 0.3 s must
    // make extraction fail and leave a.txt reading "mine". A sed pipeline rewrites a.txt's name in
    // lsar's JSON output to one holding a single backslash, which confinement turns into the
    // folder renamed holding a.txt.
    const Case cases[] = {
        {nullptr, true, {"a.txt", "b.bin", "dir", "dir/ملف.txt"}},
        {"sleep 0.3; exit 1", false, {"a.txt"}},
        {"/usr/bin/lsar \"$@\" | sed 's/\"XADFileName\": \"a.txt\"/\"XADFileName\": \"renamed\\\\\\\\a.txt\"/'",
         true,
         {"a.txt", "b.bin", "dir", "dir/ملف.txt", "renamed", "renamed/a.txt"}},
    };
    const std::string tools = (root / "tools").string();
    // The current PATH is kept so it can be restored; "/usr/bin:/bin" serves if none is set.
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lsar ? c.lsar : "lsar");
        freshDest();
        writeFile(dest + "/a.txt", "mine");
        std::filesystem::remove_all(tools);
        std::filesystem::create_directories(tools);
        if (c.lsar) {
            // A script is written only when the case supplies one. Otherwise the tools folder
            // stays empty and the real lsar is found further along PATH.
            writeFile(tools + "/lsar", std::string("#!/bin/sh\n") + c.lsar + "\n");
            std::filesystem::permissions(tools + "/lsar", std::filesystem::perms::owner_all);
        }
        ::setenv("PATH", (tools + ":" + savedPath).c_str(), 1);
        platform::Error error;
        auto archive = RarArchive::archiveAtPath(path, &error);
        ASSERT_TRUE(archive) << error.description;
        EXPECT_FALSE(archive->isPasswordProtected());
        // Copied before extraction so it can be compared field by field with the entries the
        // archive reports afterwards, once lsar's listing has been applied.
        const std::vector<RarEntry> opened = archive->entries();
        const bool ok = extract(*archive, &error);
        ::setenv("PATH", savedPath.c_str(), 1);
        EXPECT_EQ(ok, c.extracts) << error.description;
        EXPECT_EQ(listTree(dest), c.tree);
        if (!c.extracts) {
            EXPECT_EQ(readFile(dest + "/a.txt"), "mine");
            continue;
        }
        EXPECT_EQ(readFile(dest + "/b.bin"), readFile(src + "/b.bin"));
        if (c.lsar) {
            EXPECT_EQ(readFile(dest + "/renamed/a.txt"), "hello from rar");
            continue;
        }
        // What the headers showed is what lsar lists.
        EXPECT_EQ(readFile(dest + "/a.txt"), "hello from rar");
        const std::vector<RarEntry>& listed = archive->entries();
        ASSERT_EQ(opened.size(), listed.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(opened[i].index, listed[i].index);
            EXPECT_EQ(opened[i].name, listed[i].name);
            EXPECT_EQ(opened[i].size, listed[i].size);
            EXPECT_EQ(opened[i].isDirectory, listed[i].isDirectory);
            EXPECT_EQ(opened[i].isEncrypted, listed[i].isEncrypted);
        }
    }
}

// Quitting in the middle of a large extraction kills unar at once: the application's end joins
// the worker within a second and the destination is left as it was, staging folder and all.
TEST_F(RarArchiveTest, QuittingStopsALargeExtractionAtOnceAndLeavesNothing) {
    freshDest();
    // 300 MB of random data keeps the extraction running long enough to be caught midway. The
    // source copy is deleted once it is archived.
    ASSERT_EQ(std::system(("head -c 300M /dev/urandom > '" + src + "/big.bin'").c_str()), 0);
    const std::string path = rar5("big.rar", std::nullopt, false, {"big.bin", "a.txt"});
    std::filesystem::remove(src + "/big.bin");
    platform::Error error;
    auto archive = RarArchive::archiveAtPath(path, &error);
    ASSERT_TRUE(archive) << error.description;
    bool ok = true;
    platform::dispatch::Worker work("test.rar.large");
    // The worker hands its stop token to extractFilesTo, and joinAll below must make it stop.
    work.run([&](std::stop_token stop) { ok = archive->extractFilesTo(dest, true, &error, stop); });
    bool started = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 2 ms, for up to 60 s, until a name in dest contains big.bin, which shows that
    // output has begun there.
    while (!started && std::chrono::steady_clock::now() < deadline) {
        for (const auto& name : listTree(dest)) started = started || name.find("big.bin") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(started) << "the extraction did not start";
    const auto before = std::chrono::steady_clock::now();
    platform::dispatch::Worker::joinAll();
    // Ending within a second means the running tool was killed rather than left to finish 300 MB.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.code, kArchiveErrorCancelled) << error.description;
    // dest was emptied first, so an empty tree also shows the staging folder is gone.
    EXPECT_EQ(listTree(dest), std::vector<std::string>{});
}

// The listings that lsar makes are stopped as unar is: quitting while one runs kills the tool,
// the worker is joined within a second, the work ends as stopped, and no tool is left running.
// An archive that only the tools can list (here, one holding a link) is opened by lsar, which
// takes seconds over many entries; one whose headers are encrypted is listed again with its
// password before it is extracted (here by a stand-in lsar that never answers).
TEST_F(RarArchiveTest, QuittingWhileAnArchiveIsListedStopsTheListingAtOnce) {
    std::filesystem::create_directories(root / "src/many");
    // 10,000 empty files slow lsar down enough that its listing can be caught while it runs.
    for (int i = 0; i < 10000; ++i) std::ofstream((root / "src/many" / ("f" + std::to_string(i))).string());
    const std::string many = rar5("many.rar", std::nullopt, false, {"many", "a.txt", "link->a.txt"});
    platform::Error error;
    auto locked = RarArchive::archiveAtPath(rar5("locked.rar", "pw", true, {"a.txt"}), &error);
    ASSERT_TRUE(locked) << error.description;
    locked->setPassword("pw");
    const std::string tools = (root / "tools").string();
    std::filesystem::create_directories(tools);
    // With exec, this script becomes sleep itself, which is why that case waits for a process
    // named sleep. The second script instead starts "sleep 31" as its own child and stays named
    // lsar.
    writeFile(tools + "/lsar", "#!/bin/sh\nexec sleep 30\n");
    std::filesystem::permissions(tools + "/lsar", std::filesystem::perms::owner_all);
    // A tool that waits for one of its own, which holds the tool's output open after the tool is gone.
    const std::string parentTools = (root / "parent-tools").string();
    std::filesystem::create_directories(parentTools);
    writeFile(parentTools + "/lsar", "#!/bin/sh\nsleep 31\n");
    std::filesystem::permissions(parentTools + "/lsar", std::filesystem::perms::owner_all);
    // Scans every process's command line for exactly "sleep", NUL, "31", NUL, the form in which
    // /proc stores arguments. getline reads it all because it has no newline.
    auto anySleep31 = [] {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            std::string command;
            std::getline(std::ifstream(entry.path() / "cmdline"), command);
            if (command == std::string("sleep\0"
                                       "31\0",
                                       9))
                return true;
        }
        return false;
    };
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";

    struct Case {
        const char* what;
        const char* tool;  // the program of the listing that runs
        std::string pathBefore;
        std::function<bool(std::stop_token)> run;
    };
    // The first case opens many.rar with the real lsar. The other two extract locked.rar, whose
    // encrypted headers make it be listed again with the password, this time by a script first on
    // PATH.
    const Case cases[] = {
        {"opening", "lsar", "",
         [&](std::stop_token stop) { return RarArchive::archiveAtPath(many, &error, stop) != nullptr; }},
        {"extracting", "sleep", tools + ":",
         [&](std::stop_token stop) { return locked->extractFilesTo(dest, true, &error, stop); }},
        {"extracting with a tool that started one of its own", "lsar", parentTools + ":",
         [&](std::stop_token stop) { return locked->extractFilesTo(dest, true, &error, stop); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        freshDest();
        error = {};
        ::setenv("PATH", (c.pathBefore + savedPath).c_str(), 1);
        std::atomic<bool> returned = false;
        bool ok = true;
        platform::dispatch::Worker work("test.rar.listing");
        work.run([&](std::stop_token stop) {
            ok = c.run(stop);
            returned = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Polls every 5 ms, for up to 30 s, until a process with the case's tool name exists or
        // the work has returned.
        while (testsupport::childProcessesNamed(c.tool).empty() && !returned &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::setenv("PATH", savedPath.c_str(), 1);
        // The extra 200 ms checks that the listing is still running, not merely started, before it
        // is stopped.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_FALSE(returned) << "the listing ended before it could be stopped";
        ASSERT_FALSE(testsupport::childProcessesNamed(c.tool).empty());
        const auto before = std::chrono::steady_clock::now();
        platform::dispatch::Worker::joinAll();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
        // returned must be set after joinAll, which shows the work ended rather than being left
        // behind.
        EXPECT_TRUE(returned);
        EXPECT_FALSE(ok);
        EXPECT_EQ(error.code, kArchiveErrorCancelled) << error.description;
        EXPECT_EQ(testsupport::childProcessesNamed(c.tool), std::vector<int>{});
        // What the tool started goes with it (a killed process is gone a moment later).
        const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // Allows up to 2 s for the killed "sleep 31" to disappear from /proc.
        while (anySleep31() && std::chrono::steady_clock::now() < gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(anySleep31());
        EXPECT_EQ(listTree(dest), std::vector<std::string>{});
    }
}

TEST_F(RarArchiveTest, DamagedEntryLeavesNothingBehind) {
    std::string bytes = readFile(archiveFixture("test.rar"));
    // Changing one byte 3,000 bytes before the fixture's end damages entry data while the archive
    // still opens. Extraction must then fail as damaged and leave dest as it was.
    bytes[bytes.size() - 3000] ^= 0x5a;
    const std::string path = (root / "damaged.rar").string();
    writeFile(path, bytes);
    writeFile(dest + "/a.txt", "mine");
    platform::Error error;
    auto archive = RarArchive::archiveAtPath(path, &error);
    ASSERT_TRUE(archive) << error.description;
    EXPECT_FALSE(extract(*archive, &error));
    EXPECT_EQ(error.code, kArchiveErrorDamaged) << error.description;
    expectUntouched();
}

TEST_F(RarArchiveTest, FullDiskLeavesTheOldFileAndNoStagingBehind) {
    // Mounting needs root. A 256 KiB tmpfs over dest cannot hold b.bin's 300,000 bytes, so
    // extraction runs out of space. The old a.txt must survive and no staging may remain.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::string path = rar5("big.rar");  // b.bin is 300,000 bytes
    ASSERT_EQ(::mount("tmpfs", dest.c_str(), "tmpfs", 0, "size=256k"), 0) << strerror(errno);
    writeFile(dest + "/a.txt", "mine");
    platform::Error error;
    auto archive = RarArchive::archiveAtPath(path, &error);
    ASSERT_TRUE(archive) << error.description;
    EXPECT_FALSE(extract(*archive, &error));
    EXPECT_FALSE(error.description.empty());
    expectUntouched();
    ::umount2(dest.c_str(), MNT_DETACH);
}

TEST_F(RarArchiveTest, NamesThatClimbOutAreConfined) {
    // Extracting into dest/inner means an escape of even one level would land inside root, where
    // it can be seen. Climbing names lose their ".." parts. The NUL name yields the folder "..x".
    // lnk and deep, whose targets read ".." and "../.." up to the NUL, are dropped while ok stays,
    // and the extraction still succeeds.
    std::filesystem::create_directories(root / "dest/inner");
    const std::string inner = (root / "dest/inner").string();
    // "%00" is a NUL byte: the system reads "..%00x" as "..".
    const std::string path = rar5("climb.rar", std::nullopt, false,
                                  {"a.txt", "a.txt=../../evil.txt", "a.txt=..\\up.txt", "a.txt=/abs.txt",
                                   "a.txt=..%00x/nul.txt", "lnk->..%00x", "deep->..%00/..%00/x", "ok->a.txt"});
    platform::Error error;
    auto archive = RarArchive::archiveAtPath(path, &error);
    ASSERT_TRUE(archive) << error.description;
    ASSERT_TRUE(archive->extractFilesTo(inner, true, &error)) << error.description;
    EXPECT_EQ(listTree(inner),
              (std::vector<std::string>{"..x", "..x/nul.txt", "a.txt", "abs.txt", "evil.txt", "ok", "up.txt"}));
    EXPECT_EQ(readFile(inner + "/evil.txt"), "hello from rar");
    EXPECT_EQ(std::filesystem::read_symlink(inner + "/ok"), "a.txt");
    EXPECT_EQ(listTree(dest),
              (std::vector<std::string>{"inner", "inner/..x", "inner/..x/nul.txt", "inner/a.txt", "inner/abs.txt",
                                        "inner/evil.txt", "inner/ok", "inner/up.txt"}));
    EXPECT_FALSE(std::filesystem::exists(root / "evil.txt"));
    EXPECT_FALSE(std::filesystem::exists(root / "up.txt"));
}

// The tools take "name1.rar" and "name2.rar" side by side for volumes of one archive: a tap on
// the second extracted the first one's entries. An archive whose header does not say it is a
// volume is read alone; a real set of volumes is still read whole.
TEST_F(RarArchiveTest, SiblingsNamedLikeVolumesAreReadAlone) {
    // Each archive must list and extract only its own entries, so opening one never pulls in the
    // other's contents.
    const std::string first = rar5("محاضرة1.rar", std::nullopt, false, {"a.txt"});
    const std::string second = rar5("محاضرة2.rar", std::nullopt, false, {"b.bin"});
    for (const auto& [path, name] : {std::pair{first, "a.txt"}, std::pair{second, "b.bin"}}) {
        SCOPED_TRACE(path);
        freshDest();
        platform::Error error;
        auto archive = RarArchive::archiveAtPath(path, &error);
        ASSERT_TRUE(archive) << error.description;
        EXPECT_EQ(entryNames(*archive), std::vector<std::string>{name});
        ASSERT_TRUE(extract(*archive, &error)) << error.description;
        EXPECT_EQ(listTree(dest), std::vector<std::string>{name});
    }

    // Two volumes whose headers say so: both parts land, whichever name the set has.
    ASSERT_EQ(std::system(("cd '" + src + "' && python3 '" + archiveFixture("make_rar5.py") + "' '" +
                           (root / "set").string() + "' -V a.txt b.bin")
                              .c_str()),
              0);
    freshDest();
    platform::Error error;
    // The -V option above made a two-volume set, opened by its first volume's name. Both parts'
    // entries must land, and b.bin must match byte for byte.
    auto archive = RarArchive::archiveAtPath((root / "set.part1.rar").string(), &error);
    ASSERT_TRUE(archive) << error.description;
    EXPECT_EQ(entryNames(*archive), (std::vector<std::string>{"a.txt", "b.bin"}));
    ASSERT_TRUE(extract(*archive, &error)) << error.description;
    EXPECT_EQ(listTree(dest), (std::vector<std::string>{"a.txt", "b.bin"}));
    EXPECT_EQ(readFile(dest + "/b.bin"), readFile(src + "/b.bin"));

    // Opened by a relative path (a relative home folder), while unar runs in another folder.
    freshDest();
    const auto cwd = std::filesystem::current_path();
    // The working folder is changed only around archiveAtPath, so the archive is given a relative
    // name. Extraction runs after it is restored, so it succeeds only if the path was made usable
    // when the archive was opened.
    std::filesystem::current_path(root);
    archive = RarArchive::archiveAtPath("محاضرة2.rar", &error);
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(archive) << error.description;
    ASSERT_TRUE(extract(*archive, &error)) << error.description;
    EXPECT_EQ(listTree(dest), std::vector<std::string>{"b.bin"});
}

// Names not already in their confined form came one unar run each: 200 took 20 s.
TEST_F(RarArchiveTest, NamesOutOfTheirConfinedFormExtractInOneRun) {
    std::vector<std::string> items{"a.txt"};
    // 200 entries stored under backslash names, plus one climbing name, each need a different name
    // on disk. All must come out in one extraction within 10 s.
    for (int i = 0; i < 200; ++i) items.push_back("a.txt=dir\\f" + std::to_string(i) + ".txt");
    items.push_back("b.bin=../b.bin");
    const std::string path = rar5("many.rar", std::nullopt, false, items);
    platform::Error error;
    auto archive = RarArchive::archiveAtPath(path, &error);
    ASSERT_TRUE(archive) << error.description;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(extract(*archive, &error)) << error.description;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // 203 is a.txt, the dir folder, its 200 files, and b.bin.
    EXPECT_EQ(listTree(dest).size(), 203u);
    EXPECT_EQ(readFile(dest + "/dir/f199.txt"), "hello from rar");
    EXPECT_EQ(readFile(dest + "/b.bin"), readFile(src + "/b.bin"));
}

TEST_F(RarArchiveTest, LongNamesAreShortenedKeepingTheExtension) {
    // Names over 255 bytes are cut. 300 Ls plus ".txt" keep the extension: 251 + 4 = 255 bytes.
    // Each Arabic letter is 2 UTF-8 bytes, so 130 letters plus ".txt" make 264 bytes. The most
    // whole letters that fit is 125: 250 + 4 = 254 bytes. A 300-byte folder name becomes 255
    // bytes, with inner.txt beneath it.
    std::string arabic, arabicFitted;
    for (int i = 0; i < 130; ++i) arabic += "ع";
    for (int i = 0; i < 125; ++i) arabicFitted += "ع";
    const std::string ascii(300, 'L');
    const std::string path =
        rar5("long.rar", std::nullopt, false,
             {"a.txt", "a.txt=" + ascii + ".txt", "b.bin=" + arabic + ".txt", "a.txt=" + ascii + "/inner.txt"});
    platform::Error error;
    auto archive = RarArchive::archiveAtPath(path, &error);
    ASSERT_TRUE(archive) << error.description;
    ASSERT_TRUE(extract(*archive, &error)) << error.description;
    EXPECT_EQ(listTree(dest),
              (std::vector<std::string>{ascii.substr(0, 251) + ".txt", ascii.substr(0, 255),
                                        ascii.substr(0, 255) + "/inner.txt", "a.txt", arabicFitted + ".txt"}));
    EXPECT_EQ(readFile(dest + "/" + arabicFitted + ".txt"), readFile(src + "/b.bin"));
}

// Two descriptors per folder were held until commit: 600 folders failed.
TEST_F(RarArchiveTest, AnySizeOfTreeWithinASmallDescriptorLimit) {
    const std::string tree = src + "/tree";
    for (int i = 0; i < 5000; ++i) std::filesystem::create_directories(tree + "/wide/d" + std::to_string(i));
    writeFile(tree + "/wide/d4999/f.txt", "wide");
    std::filesystem::create_directories(tree + "/deep");
    std::string deep = "/deep";
    int fd = ::open((tree + "/deep").c_str(), O_RDONLY | O_DIRECTORY);
    // The 1,500-level chain is built by descending one descriptor at a time, keeping only one
    // open.
    for (int i = 0; i < 1500; ++i, deep += "/d") {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    const int bottom = ::openat(fd, "bottom.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(bottom, "bottom", 6), 6);
    ::close(bottom);
    ::close(fd);
    const std::string path = (root / "tree.rar").string();
    ASSERT_TRUE(testsupport::makeRar5(path, tree, {"wide", "deep"}));
    platform::Error error;
    auto archive = RarArchive::archiveAtPath(path, &error);
    ASSERT_TRUE(archive) << error.description;
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit lowered = saved;
    // Only the soft limit is lowered, to 256, and it is restored before the assertion so a failure
    // cannot leave it lowered for later tests.
    lowered.rlim_cur = 256;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    const bool ok = extract(*archive, &error);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(ok) << error.description.substr(0, 300);
    EXPECT_EQ(readFile(dest + "/wide/d4999/f.txt"), "wide");
    EXPECT_EQ(readFile(dest + deep + "/bottom.txt"), "bottom");
    // The count is wide, 5,000 folders, f.txt, deep, 1,500 levels and bottom.txt.
    EXPECT_EQ(listTree(dest).size(), 1u + 5000 + 1 + 1 + 1500 + 1);
}

}  // namespace
