#pragma once
// One running Pellamo per home folder. The first process listens on a local socket that only its
// user can reach; a later `pellamo <url>` hands its URL (or an empty message: "show yourself")
// to that process and ends. Each message is the text exactly as given.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace app {

class SingleInstance {
public:
    using Handler = std::function<void(const std::string& message)>;

    // The socket path for the current home folder: in $XDG_RUNTIME_DIR when set, else in the
    // temporary folder, named after the user and a hash of the home folder.
    static std::string socketPath();

    // Hands the message to the process that listens at the path and waits for its receipt.
    // False when no process listens there (or it did not confirm within the timeout).
    // Plain sockets: usable before any Qt application object exists.
    static bool sendToRunningInstance(const std::string& path, const std::string& message,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5));

    explicit SingleInstance(std::string path = socketPath());
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Starts listening (main thread, Qt event loop); each message received runs the handler on
    // the main thread. A socket file left by a process that is gone is replaced; a live one is
    // not: then this returns false.
    bool listen(Handler handler);
    bool isListening() const;
    const std::string& path() const { return path_; }

    // Largest message accepted, in bytes.
    static constexpr std::uint32_t kMaxMessageBytes = 1 << 20;

private:
    struct Impl;
    std::string path_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace app
