#include "platform/fs/temporaries.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/fs/beneath.h"

namespace platform::fs {

namespace {

constexpr char kPrefix[] = ".pellamo-";
// The kinds of temporaries made in the Documents tree: archive entries, the rar extractor's
// staging folder, copies under construction.
constexpr std::array<const char*, 3> kKinds{"part", "unar", "copy"};
// Slack for the boot time's whole seconds and the clock's steps.
constexpr long kClockSlackSeconds = 2;

// The process id in a temporary's name, or nullopt when the name is not one of ours.
std::optional<pid_t> ownerOf(const std::string& name) {
    if (name.rfind(kPrefix, 0) != 0) return std::nullopt;
    const std::size_t kindStart = sizeof kPrefix - 1;
    const std::size_t dash = name.find('-', kindStart);
    if (dash == std::string::npos) return std::nullopt;
    const std::string kind = name.substr(kindStart, dash - kindStart);
    bool known = false;
    for (const char* k : kKinds) known = known || kind == k;
    if (!known) return std::nullopt;
    std::size_t i = dash + 1;
    long pid = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < (1L << 30)) pid = pid * 10 + (name[i++] - '0');
    if (i == dash + 1 || i >= name.size() || name[i] != '-' || pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

// When the process started, in seconds since the epoch; nullopt when /proc does not say.
std::optional<long> processStart(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The command name, in parentheses, may hold spaces; the fields after it are plain.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    unsigned long long startTicks = 0;
    // Field 3 (the state) comes first after the name; the start time is field 22.
    for (int n = 3; n <= 22 && fields >> field; ++n)
        if (n == 22) startTicks = std::stoull(field);
    if (startTicks == 0) return std::nullopt;
    std::ifstream procStat("/proc/stat");
    std::string key;
    long bootTime = 0;
    while (procStat >> key) {
        if (key == "btime") {
            procStat >> bootTime;
            break;
        }
        std::getline(procStat, key);
    }
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (bootTime <= 0 || ticks <= 0) return std::nullopt;
    return bootTime + static_cast<long>(startTicks / static_cast<unsigned long long>(ticks));
}

}  // namespace

std::string temporaryName(const std::string& kind) {
    static std::atomic<unsigned long> counter{0};
    return kPrefix + kind + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

bool isAbandonedTemporary(int dirFd, const std::string& name) {
    const auto owner = ownerOf(name);
    if (!owner || *owner == ::getpid()) return false;
    if (::kill(*owner, 0) != 0 && errno == ESRCH) return true;
    // A process has that id: the maker only when it started before the temporary last changed.
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const auto started = processStart(*owner);
    return started && *started > st.st_ctim.tv_sec + kClockSlackSeconds;
}

std::size_t sweepAbandonedTemporaries(const std::string& folder, bool recursive, const std::atomic<bool>* cancelled) {
    const int root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return 0;
    std::size_t removed = 0;
    std::deque<std::string> queue{std::string()};
    while (!queue.empty() && !(cancelled && cancelled->load())) {
        const std::string relative = std::move(queue.front());
        queue.pop_front();
        const int fd = openFolderBeneath(root, relative);
        if (fd < 0) continue;
        std::vector<FolderEntry> entries;
        listFolder(fd, entries);
        for (const FolderEntry& e : entries) {
            if (ownerOf(e.name)) {
                // Ours: removed when abandoned, never entered either way.
                if (isAbandonedTemporary(fd, e.name) && removeTreeAt(fd, e.name, {.stop = {}, .ownWork = true}) == 0)
                    ++removed;
            } else if (e.isFolder && recursive) {
                queue.push_back(relative.empty() ? e.name : relative + "/" + e.name);
            }
        }
        ::close(fd);
    }
    ::close(root);
    return removed;
}

TemporarySweep::TemporarySweep(std::string folder)
    : thread_([this, folder = std::move(folder)] { sweepAbandonedTemporaries(folder, true, &cancelled_); }) {}

TemporarySweep::~TemporarySweep() {
    cancelled_ = true;
    wait();
}

void TemporarySweep::wait() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace platform::fs
