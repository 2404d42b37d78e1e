#include "platform/archive/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace platform::archive {

ChildResult runTool(const std::vector<std::string>& argv, const std::function<void(std::string_view)>& onOutput,
                    int workingDirFd, std::stop_token stop) {
    ChildResult result;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (workingDirFd >= 0) posix_spawn_file_actions_addfchdir_np(&actions, workingDirFd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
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
    bool killed = false;
    while (open > 0) {
        if (!killed && stop.stop_requested()) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        if (::poll(fds, 2, stop.stop_possible() && !killed ? 100 : -1) < 0) {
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
