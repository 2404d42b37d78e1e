#include "transfer/my_http_connection.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "foundation/kt_utility.h"
#include "platform/core/path.h"
#include "platform/log/log.h"

namespace httpd = platform::httpd;

namespace {

std::string escapeHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The link target of a name: UTF-8 bytes outside the unreserved set and "/"
// percent-encoded, so that "%", "#", "?" and ":" in a name reach the server as
// part of the path.
std::string linkTarget(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (unsigned char c : name) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

void modificationDateText(const struct stat& st, char* out, std::size_t size) {
    std::time_t t = st.st_mtim.tv_sec;
    struct tm tm {};
    gmtime_r(&t, &tm);
    std::snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d +0000", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
        s.replace(pos, from.size(), to);
}

}  // namespace

MyHTTPConnection::MyHTTPConnection(std::shared_ptr<const httpd::ServerConfig> config)
    : HttpConnection(std::move(config)) {}

MyHTTPConnection::~MyHTTPConnection() { closeStoreFile(); }

bool MyHTTPConnection::supportsMethod(const std::string& method, const std::string& path) {
    if (method == "POST") return true;
    return HttpConnection::supportsMethod(method, path);
}

bool MyHTTPConnection::expectsRequestBodyFromMethod(const std::string& method, const std::string& path) {
    if (method != "POST") return HttpConnection::expectsRequestBodyFromMethod(method, path);
    if (auto type = request().fields.value("Content-Type")) {
        if (auto boundary = boundaryFromContentType(*type)) request().fields.set("boundary", *boundary);
    }
    return request().fields.value("boundary").has_value();
}

void MyHTTPConnection::prepareForBodyWithSize(std::optional<std::uint64_t>) {
    parser = std::make_unique<httpd::MultipartParser>(request().fields.value("boundary").value_or(""), "UTF-8");
    parser->setDelegate(this);
}

void MyHTTPConnection::processBodyData(std::string_view data) {
    if (parser) parser->appendData(data);
}

std::size_t MyHTTPConnection::preferredBodyPieceSize() {
    constexpr std::size_t kLargest = 32768;
    if (!storeFile || !storeBlockSize || !parser || !parser->inPart()) return kLargest;
    // The next piece's content lands after what was written and what the parser
    // holds back; a piece that ends on a block boundary of the file spares the
    // page cache a partly covered block at each end of every write.
    const std::uint64_t next = storedBytes + parser->heldBackBytes();
    return kLargest - std::size_t(next % storeBlockSize);
}

void MyHTTPConnection::finishBody(bool) {
    // A body cut short leaves its current part open: end it so the file is closed;
    // what was written stays.
    if (parser) parser->finish();
    closeStoreFile();
}

bool MyHTTPConnection::isBrowseable(const std::string&) const { return true; }

std::shared_ptr<httpd::HttpResponse> MyHTTPConnection::httpResponseForMethod(const std::string& method,
                                                                             const std::string& uri) {
    if (uri == "/favicon.ico") return HttpConnection::httpResponseForMethod(method, uri);
    // HEAD answers with the headers of what GET sends: a file's own length for a file.
    if (method == "GET" || method == "HEAD") {
        if (auto file = filePathForURI(uri, false)) {
            // A plain file is sent, or not found when it cannot be opened (no right to
            // read it, no descriptor left); a FIFO, socket or device is never opened
            // and gets the page of its path.
            auto status = mappedFileStatus(*file);
            if (status && S_ISREG(status->st_mode)) return httpd::FileResponse::open(*file);
        }
    }
    auto folder = filePathForURI(uri, true);
    if (!folder) return nullptr;
    // The page is UTF-8; said so, a browser shows names in any script as written
    // instead of guessing a legacy encoding. Files go without a type.
    return std::make_shared<httpd::DataResponse>(createBrowseableIndex(*folder), "text/html; charset=utf-8");
}

std::string MyHTTPConnection::createBrowseableIndex(const std::string& path) const {
    const std::string& name = config().name;
    std::string page;
    page += "<html><head>";
    page += "<title>Files from " + name + "</title>";
    page +=
        "<style>html {background-color:#eeeeee} body { background-color:#FFFFFF; "
        "font-family:Tahoma,Arial,Helvetica,sans-serif; font-size:18x; margin-left:15%; "
        "margin-right:15%; border:3px groove #006600; padding:15px; } </style>";
    page += "</head><body>";
    page += "<h1>Files from " + name + "</h1>";
    page += "<bq>The following files are hosted live from the iPhone's Docs folder.</bq>";
    page += "<p>";
    page += "<a href=\"..\">..</a><br />\n";

    // The listing in the file system's order; attributes read relative to the
    // open folder, without following links.
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        platform::log::nslog("Could not list the folder at path: " + path + " (" + std::strerror(errno) + ")");
    } else {
        while (struct dirent* ent = ::readdir(dir)) {
            const std::string_view entry = ent->d_name;
            if (entry == "." || entry == "..") continue;
            struct stat st {};
            std::string shown(entry);
            const char* date = "(null)";
            char dateText[64];
            float size = 0.0f;
            if (::fstatat(::dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                platform::log::nslog("Could not read the attributes of the item at path: " +
                                     platform::path::appendingPathComponent(path, entry) + " (" + std::strerror(errno) +
                                     ")");
            } else {
                if (S_ISDIR(st.st_mode)) shown += "/";
                size = float(st.st_size) * 0.0009765625f;
                modificationDateText(st, dateText, sizeof dateText);
                date = dateText;
            }
            char sizeText[64];
            std::snprintf(sizeText, sizeof sizeText, "%8.1f", double(size));
            page.append("<a href=\"")
                .append(linkTarget(shown))
                .append("\">")
                .append(escapeHTML(shown))
                .append("</a>\t\t(");
            page.append(sizeText).append(" Kb, ").append(date).append(")<br />\n");
        }
        ::closedir(dir);
    }

    page += "</p>";
    page += "<form action=\"\" method=\"post\" enctype=\"multipart/form-data\" name=\"form1\" id=\"form1\">";
    page += "<label>upload file";
    page += "<input type=\"file\" name=\"file\" id=\"file\" />";
    page += "</label>";
    page += "<label>";
    page += "<input type=\"submit\" name=\"button\" id=\"button\" value=\"Submit\" />";
    page += "</label>";
    page += "</form>";
    page += "</body></html>";
    return page;
}

void MyHTTPConnection::processStartOfPart(const httpd::MultipartMessageHeader& header) {
    closeStoreFile();
    const httpd::MultipartHeaderField* disposition = header.field("Content-Disposition");
    if (!disposition) return;
    auto filename = disposition->param("filename");
    if (!filename) return;
    std::string name = platform::path::lastPathComponent(*filename);
    replaceAll(name, "%22", "_");
    // Only a plain name is stored: never a path, never "." or "..".
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return;

    auto folder = filePathForURI(request().target, true);
    if (!folder) return;
    std::error_code ec;
    if (!std::filesystem::exists(*folder, ec)) std::filesystem::create_directories(*folder, ec);

    const std::string targetName =
        KTUtility::getUniqueFileNameWithPath(platform::path::appendingPathComponent(*folder, name));
    const std::string target = platform::path::appendingPathComponent(*folder, targetName);
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) return;  // taken (a dangling link counts too)

    platform::log::nslog("Saving file to " + target);
    ec.clear();
    std::filesystem::create_directories(*folder, ec);
    if (ec || !std::filesystem::is_directory(*folder, ec))
        platform::log::nslog("Could not create directory at path: " + *folder);
    // Created exclusively and never through a symbolic link.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        platform::log::nslog("Could not create file at path: " + target);
        return;
    }
    storeFile = fd;
    storedBytes = 0;
    struct stat opened {};
    const auto block = ::fstat(fd, &opened) == 0 ? std::size_t(opened.st_blksize) : 0;
    storeBlockSize = block > 0 && block <= 32768 && (block & (block - 1)) == 0 ? block : 0;
}

void MyHTTPConnection::processContent(std::string_view data, const httpd::MultipartMessageHeader&) {
    if (!storeFile) return;
    while (!data.empty()) {
        ssize_t n = ::write(*storeFile, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {  // a full disk: the rest of the part is dropped
            closeStoreFile();
            return;
        }
        data.remove_prefix(std::size_t(n));
        storedBytes += std::uint64_t(n);
    }
}

void MyHTTPConnection::processEndOfPart(const httpd::MultipartMessageHeader&) { closeStoreFile(); }

void MyHTTPConnection::processPreambleData(std::string_view) {}
void MyHTTPConnection::processEpilogueData(std::string_view) {}

void MyHTTPConnection::closeStoreFile() {
    if (storeFile) ::close(*storeFile);
    storeFile.reset();
}
