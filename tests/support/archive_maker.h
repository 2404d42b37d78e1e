#pragma once
// Archives made at test time: zips written with libzip (plain, ZipCrypto or AES, entries with
// any name, folders and symbolic links), and RAR 5 archives through the committed writer.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ZipItem {
    enum class Kind { file, directory, symlink };
    std::string name;  // stored as given (raw bytes when rawName is set)
    std::string data;  // the content, or the link's target
    Kind kind = Kind::file;
    bool rawName = false;  // store the name's bytes without the UTF-8 flag
};

enum class ZipCipher { none, zipCrypto, aes256 };

// Writes a zip; false when libzip fails.
bool makeZip(const std::string& path, const std::vector<ZipItem>& items,
             const std::optional<std::string>& password = std::nullopt, ZipCipher cipher = ZipCipher::aes256,
             bool store = false);

// Makes a RAR 5 archive with the committed writer: each item is "path" or "path=stored name"
// relative to workDir; password with headers set encrypts the headers too.
bool makeRar5(const std::string& out, const std::string& workDir, const std::vector<std::string>& items,
              const std::optional<std::string>& password = std::nullopt, bool headers = false);

// A minimal Word document (one paragraph per line of text), written as the zip of XML it is.
bool makeDocx(const std::string& path, const std::string& text);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
// Names in the folder (recursively, relative), sorted; hidden ones included.
std::vector<std::string> listTree(const std::string& dir);
std::string randomBytes(std::size_t n, std::uint32_t seed = 1);
// A fresh, empty folder under the temporary folder named after the running test, holding
// "dest" and "outside" folders.
std::string freshTestFolder(const std::string& tag);
// Makes a named pipe at `path` and runs `open` on it on a thread of its own; whether it returned
// within five seconds. A call still waiting on the pipe then is let go: the pipe is opened for
// writing and closed, so that the test can end.
bool returnsPromptlyOnAPipe(const std::string& path, const std::function<void()>& open);
// The folder holding the committed archive fixtures.
std::string archiveFixture(const std::string& name);

}  // namespace testsupport
