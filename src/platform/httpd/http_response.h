// What a request is answered with: a file from disk (sent in pieces, straight
// from the page cache) or bytes held in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::httpd {

// One stretch of a reply body: bytes in memory, or a region of an open file.
struct BodySegment {
    std::string bytes;  // used when fd < 0
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t size() const { return fd < 0 ? bytes.size() : length; }
};

class HttpResponse {
public:
    virtual ~HttpResponse() = default;
    virtual std::uint64_t contentLength() const = 0;
    // The "Content-Type" the reply carries; empty: the reply has none.
    virtual const std::string& contentType() const;
    // Appends segments carrying the content bytes [offset, offset + length).
    virtual void appendSegments(std::uint64_t offset, std::uint64_t length, std::vector<BodySegment>& out) const = 0;
};

class FileResponse : public HttpResponse {
public:
    // Opens a regular file for reading; nothing when it is missing, unreadable or
    // not a regular file (a folder, a fifo, a device).
    static std::shared_ptr<FileResponse> open(const std::string& path);
    ~FileResponse() override;
    FileResponse(const FileResponse&) = delete;
    FileResponse& operator=(const FileResponse&) = delete;

    std::uint64_t contentLength() const override { return size_; }
    void appendSegments(std::uint64_t offset, std::uint64_t length, std::vector<BodySegment>& out) const override;
    const std::string& filePath() const { return path_; }

private:
    FileResponse(int fd, std::uint64_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}
    int fd_;
    std::uint64_t size_;
    std::string path_;
};

class DataResponse : public HttpResponse {
public:
    explicit DataResponse(std::string data, std::string contentType = {})
        : data_(std::move(data)), contentType_(std::move(contentType)) {}
    std::uint64_t contentLength() const override { return data_.size(); }
    const std::string& contentType() const override { return contentType_; }
    void appendSegments(std::uint64_t offset, std::uint64_t length, std::vector<BodySegment>& out) const override;
    const std::string& data() const { return data_; }

private:
    std::string data_;
    std::string contentType_;
};

// RFC 7231 IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string formatHttpDate(std::chrono::system_clock::time_point when);

}  // namespace platform::httpd
