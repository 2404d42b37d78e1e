#include "platform/archive/child_process.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

extern char** environ;

namespace platform::archive {

namespace {

// Every right that changes the file system. Truncation came with the third version of the
// interface: without it a tool could still empty a file outside through a link, so older
// versions are not used.
constexpr std::uint64_t kAccessTruncate = 1ULL << 14;
constexpr std::uint64_t kWriteRights =
    LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
    LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
    LANDLOCK_ACCESS_FS_MAKE_SYM | LANDLOCK_ACCESS_FS_REFER | kAccessTruncate;

// A rule set that allows those rights beneath the folder only; -1 when it cannot be made.
int writeRuleset(int writableDirFd) {
    if (!canConfineWrites()) return -1;
    landlock_ruleset_attr attr{};
    attr.handled_access_fs = kWriteRights;
    const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (ruleset < 0) return -1;
    landlock_path_beneath_attr beneath{};
    beneath.allowed_access = kWriteRights;
    beneath.parent_fd = writableDirFd;
    if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) != 0) {
        ::close(ruleset);
        return -1;
    }
    return ruleset;
}

}  // namespace

bool canConfineWrites() {
    static const bool available =
        ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 3;
    return available;
}

ChildResult runTool(const std::vector<std::string>& argv, const std::function<void(std::string_view)>& onOutput,
                    int workingDirFd, std::stop_token stop, int writableDirFd) {
    ChildResult result;
    const int ruleset = writableDirFd >= 0 ? writeRuleset(writableDirFd) : -1;
    auto notConfined = [&] {
        result.notConfined = true;
        result.errorOutput = "cannot confine " + argv[0];
        return result;
    };
    if (writableDirFd >= 0 && ruleset < 0) return notConfined();
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        if (ruleset >= 0) ::close(ruleset);
        return result;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        if (ruleset >= 0) ::close(ruleset);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (workingDirFd >= 0) posix_spawn_file_actions_addfchdir_np(&actions, workingDirFd);
    // The tool leads a process group of its own, so that a stop ends whatever it started too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = 0;
    if (ruleset < 0) {
        rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    } else {
        // The confinement holds for the thread that takes it and for what it starts: a thread
        // of its own takes it, starts the tool and ends.
        bool confined = false;
        std::thread([&] {
            confined =
                ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
            if (confined) rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
        }).join();
        ::close(ruleset);
        if (!confined) {
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attributes);
            ::close(out[0]);
            ::close(out[1]);
            ::close(err[0]);
            ::close(err[1]);
            return notConfined();
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        result.errorOutput = "cannot start " + argv[0];
        return result;
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    char buf[64 * 1024];
    while (open > 0) {
        if (stop.stop_requested()) {
            // What the tool said no longer matters, and what it started may hold its output open.
            ::kill(-pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, stop.stop_possible() ? 100 : -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (auto& f : fds) {
            if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(f.fd, buf, sizeof buf);
            if (n > 0) {
                if (f.fd == out[0]) {
                    if (onOutput) onOutput(std::string_view(buf, static_cast<std::size_t>(n)));
                } else if (result.errorOutput.size() < 64 * 1024) {
                    result.errorOutput.append(buf, static_cast<std::size_t>(n));
                }
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(f.fd);
                f.fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace platform::archive
