// The tree operations as a command, so that the tests can run them as an ordinary user (root
// passes every permission check, and so never meets a folder it cannot empty):
//
//   fs_tree_tool copy FROM TO [STOP_AT]  the copy is stopped as it opens the source file STOP_AT
//   fs_tree_tool move FROM TO
//   fs_tree_tool remove PATH
//   fs_tree_tool sweep FOLDER            the abandoned temporaries below the folder
//
// It prints one line: "ok", the number of temporaries swept, or the failure as
// "<domain> <code> <description>".
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/fs/file_tree.h"
#include "platform/fs/temporaries.h"

namespace {

int answer(bool ok, const platform::Error& error) {
    if (ok)
        std::cout << "ok\n";
    else
        std::cout << error.domain << " " << error.code << " " << error.description << "\n";
    return 0;
}

// Copies with a stop that comes exactly when the copy reaches `stopAt`: a lease on that file holds
// the copy's open until the stop has been requested.
int copyStoppedAt(const std::string& from, const std::string& to, const std::string& stopAt) {
    std::signal(SIGIO, SIG_IGN);  // the lease's break is watched, not signalled
    const int held = ::open(stopAt.c_str(), O_RDONLY | O_CLOEXEC);
    if (held < 0 || ::fcntl(held, F_SETLEASE, F_WRLCK) != 0) {
        std::perror("lease");
        return 2;
    }
    std::stop_source stop;
    std::atomic<bool> ended{false};
    bool ok = false;
    platform::Error error;
    std::thread copying([&] {
        ok = platform::fs::copyTree(from, to, &error, {stop.get_token()});
        ended = true;
    });
    while (!ended && ::fcntl(held, F_GETLEASE) == F_WRLCK) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop.request_stop();
    ::fcntl(held, F_SETLEASE, F_UNLCK);
    copying.join();
    ::close(held);
    return answer(ok, error);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    platform::Error error;
    if (command == "copy" && argc == 4) return answer(platform::fs::copyTree(argv[2], argv[3], &error), error);
    if (command == "copy" && argc == 5) return copyStoppedAt(argv[2], argv[3], argv[4]);
    if (command == "move" && argc == 4) return answer(platform::fs::moveTree(argv[2], argv[3], &error), error);
    if (command == "remove" && argc == 3) return answer(platform::fs::removeTree(argv[2], &error), error);
    if (command == "sweep" && argc == 3) {
        std::cout << platform::fs::sweepAbandonedTemporaries(argv[2], true) << "\n";
        return 0;
    }
    std::cerr << "usage: fs_tree_tool copy FROM TO [STOP_AT] | move FROM TO | remove PATH | sweep FOLDER\n";
    return 2;
}
