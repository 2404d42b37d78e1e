/*
 * Builds on-disk starting points for the browser tests. freshDocuments empties the folder that
 * KTUtility::baseFilePath names and recreates it. DocumentsTest::SetUp calls it and drops the
 * saved sort key, so each listing starts in the default order. makeFile and makeVideo create
 * parent folders and then write content at the given path; makeVideo runs ffmpeg once per process
 * and copies that single source file on every call.
 */
#include "browser_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "foundation/kt_utility.h"
#include "platform/core/home.h"
#include "platform/store/user_defaults.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace browsertest {

std::string freshDocuments() {
    const std::string documents = KTUtility::baseFilePath();
    std::error_code ec;
    // The error_code overloads keep a missing or unreadable folder from throwing. Only the entries
    // go, not the folder itself, and any entry that cannot be removed simply stays.
    for (const auto& entry : fs::directory_iterator(documents, ec)) fs::remove_all(entry.path(), ec);
    fs::create_directories(documents, ec);
    return documents;
}

void DocumentsTest::SetUp() {
    documents = freshDocuments();
    platform::UserDefaults::standard().removeObjectForKey("kSavedSortingOrder");
}

std::string makeFile(const std::string& path, std::int64_t bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string block(4096, 'x');
    // Writes whole 4096-byte blocks and cuts the last one short: 10000 bytes gives 4096, 4096 and
    // 1808. A size of zero writes nothing, but trunc still leaves an empty file.
    for (std::int64_t left = bytes; left > 0; left -= static_cast<std::int64_t>(block.size()))
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::int64_t>(left, block.size())));
    return path;
}

std::string makeVideo(const std::string& path) {
    // A function-local static is initialised once. If ffmpeg fails, the throw leaves it
    // uninitialised, so the next call runs the command again instead of returning an empty path.
    static const std::string source = [] {
        // In the test process's scratch folder, which goes when the process ends.
        const std::string out = testsupport::scratchDirectory() + "/fixture-video.mp4";
        const std::string command =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 2 "
            "-pix_fmt yuv420p -c:v libx264 -g 5 '" +
            out + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg could not make a video");
        return out;
    }();
    fs::create_directories(fs::path(path).parent_path());
    // overwrite_existing lets a test ask for the same path twice without the copy failing.
    fs::copy_file(source, path, fs::copy_options::overwrite_existing);
    return path;
}

}  // namespace browsertest
