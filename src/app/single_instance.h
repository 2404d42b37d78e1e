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

    // The lock file that goes with a socket path: the process that holds its lock is the one
    // instance of the home folder.
    static std::string lockPath(const std::string& path) { return path + ".lock"; }

    enum class HandOff {
        delivered,   // the running instance confirmed the message
        noInstance,  // nothing listens at the path
        notTaken,    // something listens there but did not confirm in time (or refused the message)
    };
    // Hands the message to the process that listens at the path and waits for its receipt.
    // Plain sockets: usable before any Qt application object exists.
    static HandOff handOff(const std::string& path, const std::string& message,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True when the message was delivered.
    static bool sendToRunningInstance(const std::string& path, const std::string& message,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5));

    explicit SingleInstance(std::string path = socketPath());
    ~SingleInstance();  // stops listening, then gives up the claim
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    enum class Claim { taken, heldElsewhere, failed };
    // Takes the lock of the lock file without waiting, and holds it for the life of this
    // object; taken again and again once held. heldElsewhere: another process (or another
    // SingleInstance of this one) is the instance. No Qt needed.
    Claim claim();

    // Claims the path, then starts listening (main thread, Qt event loop); each message received
    // runs the handler on the main thread. False when the claim is held elsewhere or something
    // live listens at the path already; a socket file left by a process that is gone is replaced.
    // Only the holder of the claim ever removes or replaces the socket file.
    bool listen(Handler handler);
    bool isListening() const;
    // Stops listening and removes the socket file; the claim is kept. Call while the Qt
    // application object still exists.
    void close();
    const std::string& path() const { return path_; }

    // Largest message accepted, in bytes.
    static constexpr std::uint32_t kMaxMessageBytes = 1 << 20;

private:
    struct Impl;
    std::string path_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace app
