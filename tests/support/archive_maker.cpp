/*
 * Builds test inputs at run time and supplies small file helpers for the archive tests. makeZip
 * turns a list of items into a zip through libzip; makeDocx builds a Word package and passes it
 * through the same function. makeRar5 runs the fixture script found by archiveFixture under a
 * shell. The rest read and write whole files, list trees, make seeded random bytes and per-test
 * scratch folders, and check whether a call returns while it sits on a named pipe.
 */
#include "support/archive_maker.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace testsupport {

bool makeZip(const std::string& path, const std::vector<ZipItem>& items, const std::optional<std::string>& password,
             ZipCipher cipher, bool store) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) return false;
    for (const auto& item : items) {
        // Only the encoding flag changes with rawName; the same flag is passed to both the folder
        // and the file add calls.
        const zip_flags_t enc = item.rawName ? ZIP_FL_ENC_CP437 : ZIP_FL_ENC_UTF_8;
        zip_int64_t idx;
        if (item.kind == ZipItem::Kind::directory) {
            idx = zip_dir_add(za, item.name.c_str(), enc);
        } else {
            // libzip reads the buffer when the archive is closed, so it must outlive this loop.
            zip_source_t* src = zip_source_buffer(za, item.data.data(), item.data.size(), 0);
            // With ZIP_FL_OVERWRITE, a later item with an earlier item's name replaces it instead
            // of failing the whole archive.
            idx = src ? zip_file_add(za, item.name.c_str(), src, enc | ZIP_FL_OVERWRITE) : -1;
            // A source that zip_file_add refused still belongs to the caller, so it is freed here;
            // once added, the archive owns it.
            if (idx < 0 && src) zip_source_free(src);
        }
        if (idx < 0) {
            // Any failed entry drops the whole archive unwritten, so the caller gets false and no
            // partial zip.
            zip_discard(za);
            return false;
        }
        const auto i = static_cast<zip_uint64_t>(idx);
        if (item.kind == ZipItem::Kind::symlink)
            zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
        if (item.kind == ZipItem::Kind::file) {
            // For example, S_IFREG | 0644 is octal 0100644, which shifted left by 16 gives the
            // mode a Unix unzip restores.
            zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, (S_IFREG | 0644u) << 16);
            // store writes the bytes uncompressed, so they appear verbatim inside the zip file.
            if (store) zip_set_file_compression(za, i, ZIP_CM_STORE, 0);
            // Only regular files are encrypted; folders and links stay in the clear even when a
            // password is given.
            if (password)
                zip_file_set_encryption(za, i, cipher == ZipCipher::zipCrypto ? ZIP_EM_TRAD_PKWARE : ZIP_EM_AES_256,
                                        password->c_str());
        }
    }
    // Closing is where libzip reads the buffers, compresses, encrypts and writes, so most failures
    // surface only here.
    return zip_close(za) == 0;
}

bool makeRar5(const std::string& out, const std::string& workDir, const std::vector<std::string>& items,
              const std::optional<std::string>& password, bool headers) {
    // The cd makes each item path relative to workDir, and every piece is wrapped in single quotes
    // for the shell.
    std::string cmd = "cd '" + workDir + "' && python3 '" + archiveFixture("make_rar5.py") + "' '" + out + "'";
    // headers only matters with a password: it picks -hp, which encrypts the file headers, instead
    // of -p.
    if (password) cmd += std::string(headers ? " -hp '" : " -p '") + *password + "'";
    for (const auto& item : items) cmd += " '" + item + "'";
    return std::system(cmd.c_str()) == 0;
}

bool makeDocx(const std::string& path, const std::string& text) {
    std::string body;
    std::size_t start = 0;
    // Using <= lets a last line without a trailing newline through. For "a\n\nb", this gives "a",
    // then nothing for the empty line, then "b", ending when start reaches 5.
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        if (end > start) body += "<w:p><w:r><w:t>" + text.substr(start, end - start) + "</w:t></w:r></w:p>";
        start = end + 1;
    }
    const std::string head = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
    // These three parts are the least a package needs: the content types, the package relationship
    // naming the main part, and the document itself.
    return makeZip(
        path,
        {
            {"[Content_Types].xml",
             head +
                 R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                 R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
                 R"(<Default Extension="xml" ContentType="application/xml"/>)"
                 R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)"},
            {"_rels/.rels",
             head +
                 R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                 R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)"},
            {"word/document.xml",
             head + R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
                 body + "</w:body></w:document>"},
        });
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // A file that cannot be opened yields an empty string.
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::vector<std::string> listTree(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error_code overloads, a missing or unreadable folder ends the walk instead of
    // throwing.
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        out.push_back(it->path().lexically_relative(dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string randomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    // Each byte is the low 8 bits of one 32-bit draw, so a given seed and length always give the
    // same bytes.
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

std::string freshTestFolder(const std::string& tag) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The pid and test name keep separate processes and tests apart; "run" is used outside any
    // test.
    const auto root = std::filesystem::temp_directory_path() /
                      (tag + "-" + std::to_string(::getpid()) + "-" + (info ? info->name() : "run"));
    // A folder left by an earlier run with the same name is removed first.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "dest");
    std::filesystem::create_directories(root / "outside");
    return root.string();
}

bool returnsPromptlyOnAPipe(const std::string& path, const std::function<void()>& open) {
    // This fails when something already exists at path.
    if (::mkfifo(path.c_str(), 0644) != 0) return false;
    std::promise<void> done;
    std::future<void> returned = done.get_future();
    // The thread captures by reference, which is why join must come before return.
    std::thread call([&] {
        open();
        done.set_value();
    });
    const bool prompt = returned.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // A call blocked opening the pipe for reading is released once a writer opens it. A
    // non-blocking open for writing fails while no reader is there, so it is retried every 50 ms
    // until the call returns.
    while (returned.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    call.join();
    return prompt;
}

std::string archiveFixture(const std::string& name) {
    // Without the variable, fixtures are looked up below the current folder.
    const char* src = std::getenv("PELLAMO_SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/platform/archive/fixtures/" + name;
}

}  // namespace testsupport
