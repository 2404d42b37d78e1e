/*
 * Starts the tests' Python HTTP server as a child process, talks to it over loopback, and builds
 * the byte pattern its bodies follow. The constructor forks the script with pipes for stdin and
 * stdout and blocks until it prints its port. Every query is a fresh raw HTTP GET. The counters
 * come from one JSON document fetched from /__stats on each call, so each call reflects all
 * requests up to that moment. patternBytes and patternSha256 let a test compare a download with
 * what the server sent without keeping the whole body.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace testsupport {

// Each byte depends only on its absolute index i and the seed, so any slice matches the same range
// of the whole body. For example, seed 0 gives 262 & 0xff = 6 at i = 2, and seed 1 gives 131 + 7 =
// 138 at i = 1.
std::vector<std::uint8_t> patternBytes(int seed, std::int64_t offset, std::int64_t length) {
    std::vector<std::uint8_t> out(static_cast<size_t>(length));
    for (std::int64_t k = 0; k < length; ++k) {
        const std::int64_t i = offset + k;
        out[static_cast<size_t>(k)] = static_cast<std::uint8_t>((i * 131 + seed * 7 + (i >> 13)) & 0xff);
    }
    return out;
}

// The hash is built in 1 MiB pieces so that memory stays bounded for large sizes. A 2.5 MiB size
// hashes pieces of 1, 1 and 0.5 MiB, and size 0 hashes no input.
std::string patternSha256(int seed, std::int64_t size) {
    QCryptographicHash h(QCryptographicHash::Sha256);
    const std::int64_t step = 1 << 20;
    for (std::int64_t off = 0; off < size; off += step) {
        const auto bytes = patternBytes(seed, off, std::min(step, size - off));
        h.addData(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    }
    return h.result().toHex().toStdString();
}

std::string sha256OfFile(const std::string& path) {
    QFile f(QString::fromStdString(path));
    // An unopenable file yields "", which never equals a hex digest, so a comparison fails instead
    // of throwing.
    if (!f.open(QIODevice::ReadOnly)) return "";
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex().toStdString();
}

// The script is found under PELLAMO_SOURCE_DIR, or under the current directory when that is unset.
HttpServer::HttpServer() {
    const char* src = std::getenv("PELLAMO_SOURCE_DIR");
    const std::string script = std::string(src ? src : ".") + "/tests/support/http_server.py";
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    // In the child, the pipe ends become stdin and stdout. If exec fails, the child exits with
    // 127, which closes its end of the out pipe.
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        execlp("python3", "python3", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent keeps only the write end of the stdin pipe, for the object's lifetime. It closes
    // the ends the child uses, so end-of-file on out depends only on the child.
    close(in[0]);
    close(out[1]);
    stdinFd_ = in[1];
    FILE* f = fdopen(out[0], "r");
    // If python3 could not start, the stream reaches end-of-file, fscanf matches nothing and
    // construction throws.
    if (!f || std::fscanf(f, "PORT %d", &port_) != 1) throw std::runtime_error("test http server did not start");
    std::fclose(f);
}

// The child is killed outright and then reaped, so that no zombie is left behind.
HttpServer::~HttpServer() {
    if (stdinFd_ >= 0) close(stdinFd_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string HttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Each call opens one connection and sends Connection: close. It then reads until the server
// closes the socket.
std::string HttpServer::get(const std::string& path) const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return "";
    }
    const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (write(fd, req.data(), req.size()) < 0) {
        close(fd);
        return "";
    }
    std::string resp;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) resp.append(buf, static_cast<size_t>(n));
    close(fd);
    const auto body = resp.find("\r\n\r\n");
    // The status line and headers are dropped. The body is whatever follows the first blank line,
    // so an error response's body comes back like any other.
    return body == std::string::npos ? "" : resp.substr(body + 4);
}

namespace {
// If the fetch fails, the empty string parses to an empty object, and the readers below then give
// 0 or "".
QJsonObject stats(const HttpServer& s) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(s.get("/__stats"))).object();
}
}  // namespace

std::int64_t HttpServer::bytesSent(const std::string& path) const {
    // A path that was never served is absent from "bytes", and toInteger returns 0 for it.
    return stats(*this)["bytes"].toObject()[QString::fromStdString(path)].toInteger();
}

// The count includes only entries whose path equals `path` exactly.
int HttpServer::requestCount(const std::string& path) const {
    int n = 0;
    for (const auto& r : stats(*this)["requests"].toArray())
        if (r.toObject()["path"].toString().toStdString() == path) ++n;
    return n;
}

// n counts from 0 among the requests to `path` only. Header names match regardless of case.
std::string HttpServer::requestHeader(const std::string& path, int n, const std::string& header) const {
    int i = 0;
    for (const auto& r : stats(*this)["requests"].toArray()) {
        const QJsonObject o = r.toObject();
        if (o["path"].toString().toStdString() != path) continue;
        if (i++ != n) continue;
        const QJsonObject h = o["headers"].toObject();
        for (auto it = h.begin(); it != h.end(); ++it)
            if (it.key().compare(QString::fromStdString(header), Qt::CaseInsensitive) == 0)
                return it.value().toString().toStdString();
        return "";
    }
    return "";
}

// The name and query are inserted into the URL without escaping.
void HttpServer::set(const std::string& name, const std::string& query) const {
    get("/__set?name=" + name + "&" + query);
}

void HttpServer::reset() const { get("/__reset"); }

}  // namespace testsupport
