/*
 * Implements the two kinds of reply body. FileResponse::open either takes over the descriptor that
 * path mapping already opened through confined::take, or opens the path itself and keeps only
 * regular files. The response owns that descriptor and closes it on destruction. appendSegments
 * turns a byte range into BodySegments: a file region that refers to the descriptor, or a copied
 * substring of in-memory data. formatHttpDate renders a Date value in GMT.
 */
#include "platform/httpd/http_response.h"

#include "platform/httpd/confined_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace platform::httpd {

const std::string& HttpResponse::contentType() const {
    // The shared empty string means the reply carries no Content-Type line.
    static const std::string none;
    return none;
}

std::shared_ptr<FileResponse> FileResponse::open(const std::string& path) {
    if (auto kept = confined::take(path))  // the file the path was just mapped to
        return std::shared_ptr<FileResponse>(new FileResponse(kept->first, kept->second, path));
    // O_NONBLOCK keeps the open from waiting when the path is a fifo with no writer; fstat then
    // refuses anything that is not a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // Reads of a regular file never block; clear the flag used to open safely.
    ::fcntl(fd, F_SETFL, 0);
    return std::shared_ptr<FileResponse>(new FileResponse(fd, std::uint64_t(st.st_size), path));
}

// Copying is deleted, so only one object ever owns the descriptor.
FileResponse::~FileResponse() { ::close(fd_); }

void FileResponse::appendSegments(std::uint64_t offset, std::uint64_t length, std::vector<BodySegment>& out) const {
    if (length == 0) return;
    BodySegment s;
    s.fd = fd_;
    s.offset = offset;
    s.length = length;
    out.push_back(std::move(s));
}

void DataResponse::appendSegments(std::uint64_t offset, std::uint64_t length, std::vector<BodySegment>& out) const {
    if (length == 0) return;
    BodySegment s;
    s.bytes = data_.substr(offset, length);
    out.push_back(std::move(s));
}

std::string formatHttpDate(std::chrono::system_clock::time_point when) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    struct tm tm {};
    // gmtime_r gives UTC, and the fixed tables keep day and month names in English whatever the
    // locale.
    gmtime_r(&t, &tm);
    // The formatted date is 29 characters plus the NUL, well within 40.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

}  // namespace platform::httpd
