#pragma once
// What the file browser's tests share: a clean Documents folder (and a test over one), files of a
// given size, and small videos made with the ffmpeg tool.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace browsertest {

// The Documents folder, emptied.
std::string freshDocuments();
// A file of `bytes` bytes at the path (folders made as needed); the path.
std::string makeFile(const std::string& path, std::int64_t bytes = 0);
// A copy of a small video (160x120, 2 s) at the path; made with ffmpeg once per process.
std::string makeVideo(const std::string& path);

// A test over the Documents folder, emptied, with no sort key saved.
class DocumentsTest : public testing::Test {
protected:
    void SetUp() override;
    std::string documents;
};

}  // namespace browsertest
