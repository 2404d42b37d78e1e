#include "app/single_instance.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/core/home.h"

namespace app {
namespace {

// A message: these four bytes, the length of the text as a 32-bit big-endian number, the text.
// The receiver answers one byte once it has taken the message.
constexpr char kMagic[4] = {'P', 'L', 'M', '1'};
constexpr char kReceipt = 'K';
constexpr int kHeaderBytes = 8;

// A connected socket to the path, or -1. Refuses a socket that another user owns.
int connectTo(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != getuid()) return -1;
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string SingleInstance::socketPath() {
    const QByteArray home = QByteArray::fromStdString(platform::homeDirectory());
    const std::string hash = QCryptographicHash::hash(home, QCryptographicHash::Sha256).toHex().left(16).toStdString();
    const std::string name = "pellamo-" + std::to_string(getuid()) + "-" + hash + ".sock";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path dir =
        runtime && *runtime ? std::filesystem::path(runtime) : std::filesystem::temp_directory_path();
    return (dir / name).string();
}

SingleInstance::HandOff SingleInstance::handOff(const std::string& path, const std::string& message,
                                                std::chrono::milliseconds timeout) {
    const int fd = connectTo(path);
    if (fd < 0) return HandOff::noInstance;
    bool ok = message.size() <= kMaxMessageBytes;
    if (ok) {
        char header[kHeaderBytes];
        std::memcpy(header, kMagic, 4);
        const std::uint32_t length = htonl(static_cast<std::uint32_t>(message.size()));
        std::memcpy(header + 4, &length, 4);
        ok = sendAll(fd, header, sizeof header) && sendAll(fd, message.data(), message.size());
    }
    if (ok) {
        pollfd p{fd, POLLIN, 0};
        char receipt = 0;
        ok =
            poll(&p, 1, static_cast<int>(timeout.count())) == 1 && recv(fd, &receipt, 1, 0) == 1 && receipt == kReceipt;
    }
    ::close(fd);
    return ok ? HandOff::delivered : HandOff::notTaken;
}

bool SingleInstance::sendToRunningInstance(const std::string& path, const std::string& message,
                                           std::chrono::milliseconds timeout) {
    if (message.size() > kMaxMessageBytes) return false;
    return handOff(path, message, timeout) == HandOff::delivered;
}

struct SingleInstance::Impl {
    std::unique_ptr<QLocalServer> server;  // made on listen, once a Qt application exists
    Handler handler;
    int lockFd = -1;
};

SingleInstance::SingleInstance(std::string path) : path_(std::move(path)), impl_(std::make_unique<Impl>()) {}

SingleInstance::~SingleInstance() {
    close();
    if (impl_->lockFd >= 0) {
        // Removed while still locked: a process that opened the old file sees, once it gets the
        // lock, that the path no longer names that file, and opens the path again.
        unlink(lockPath(path_).c_str());
        ::close(impl_->lockFd);
    }
}

void SingleInstance::close() {
    if (impl_->server && impl_->server->isListening()) impl_->server->close();  // removes the socket file
    impl_->server.reset();
}

bool SingleInstance::isListening() const { return impl_->server && impl_->server->isListening(); }

SingleInstance::Claim SingleInstance::claim() {
    if (impl_->lockFd >= 0) return Claim::taken;
    const std::string lock = lockPath(path_);
    for (;;) {
        const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return Claim::failed;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            return error == EWOULDBLOCK ? Claim::heldElsewhere : Claim::failed;
        }
        // The holder before us may have removed the file between our open and our lock.
        struct stat opened {
        }, named{};
        if (fstat(fd, &opened) == 0 && stat(lock.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino) {
            impl_->lockFd = fd;
            return Claim::taken;
        }
        ::close(fd);
    }
}

bool SingleInstance::listen(Handler handler) {
    if (isListening()) return false;
    // Only the holder of the claim looks at the path and replaces what is there, so two processes
    // that start together cannot both find it free, nor remove each other's socket.
    if (claim() != Claim::taken) return false;
    impl_->handler = std::move(handler);
    impl_->server = std::make_unique<QLocalServer>();
    QLocalServer& server = *impl_->server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = QString::fromStdString(path_);
    // Listening replaces any file at the path, so a live listener is looked for first.
    if (const int fd = connectTo(path_); fd >= 0) {
        ::close(fd);
        impl_->server.reset();
        return false;
    }
    QLocalServer::removeServer(name);  // a socket file left behind by a process that is gone
    if (!server.listen(name)) {
        impl_->server.reset();
        return false;
    }
    QObject::connect(&server, &QLocalServer::newConnection, &server, [this] {
        while (QLocalSocket* socket = impl_->server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // A peer that does not finish its message in time is dropped.
            QTimer::singleShot(std::chrono::seconds(10), socket, [socket] { socket->abort(); });
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (socket->bytesAvailable() < kHeaderBytes) return;
                const QByteArray header = socket->peek(kHeaderBytes);
                std::uint32_t length = 0;
                std::memcpy(&length, header.constData() + 4, 4);
                length = ntohl(length);
                if (std::memcmp(header.constData(), kMagic, 4) != 0 || length > kMaxMessageBytes) {
                    socket->abort();
                    return;
                }
                if (socket->bytesAvailable() < kHeaderBytes + static_cast<qint64>(length)) return;
                socket->read(kHeaderBytes);
                const QByteArray text = socket->read(length);
                socket->write(&kReceipt, 1);
                socket->flush();
                socket->disconnectFromServer();
                if (impl_->handler) impl_->handler(text.toStdString());
            });
        }
    });
    return true;
}

}  // namespace app
