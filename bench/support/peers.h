#pragma once
// What the benchmarks that race peers share: running a peer as a whole
// process (wall and CPU time), a local nginx serving a folder, and the
// median of paired rounds.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/local.h"

extern char** environ;

namespace benchpeers {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
inline double cpuSeconds(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct Run {
    double wall = 0, cpu = 0;
    int status = -1;
    bool ok() const { return status == 0; }
};

// Starts a program, its output thrown away when `quiet`. posix_spawn, not
// fork: a fork leaves every page of this (large, many-threaded) process
// copy-on-write, and the contender that runs in this process would pay a
// page fault for each page it writes afterwards, which no real use pays.
inline pid_t spawn(const std::vector<std::string>& args, const std::string& dir = {}, bool quiet = true) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet)
        for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs a program to its end, its output thrown away; wall and CPU time of it
// and its children.
inline Run runProcess(const std::vector<std::string>& args, const std::string& dir = {}) {
    const auto t0 = Clock::now();
    const pid_t pid = spawn(args, dir);
    if (pid < 0) return {seconds(Clock::now() - t0), 0, 127};
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    return {seconds(Clock::now() - t0), cpuSeconds(ru), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

inline bool installed(const char* tool) {
    return !testsupport::commandOutput(std::string("command -v ") + tool).empty();
}

// Dirty data of earlier rounds goes to the disk before a timed run, so that
// every contender starts from the same state.
inline void settle() { ::sync(); }

// CPU seconds used so far by a process and its children that still run
// (the workers of a server).
inline double processTreeCpuSeconds(pid_t pid) {
    auto one = [](const std::string& stat) {
        std::ifstream in(stat);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) return 0.0;
        std::istringstream fields(text.substr(close + 2));
        std::string skip;
        for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
        double user = 0, system = 0;
        fields >> user >> system;
        return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    };
    double total = one("/proc/" + std::to_string(pid) + "/stat");
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; children >> child;) total += one("/proc/" + std::to_string(child) + "/stat");
    return total;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline std::string list(const std::vector<double>& v) {
    std::string s;
    char buf[32];
    for (double x : v) {
        std::snprintf(buf, sizeof buf, "%s%.2f", s.empty() ? "" : " ", x);
        s += buf;
    }
    return s;
}

// nginx serving `root` on 127.0.0.1 (sendfile, autoindex), its files in
// `work`; stopped with the object.
class Nginx {
public:
    Nginx(const std::filesystem::path& root, const std::filesystem::path& work, int workers = 1) {
        namespace fs = std::filesystem;
        fs::create_directories(work / "logs");
        port_ = testsupport::unusedLoopbackPort();
        std::ofstream(work / "nginx.conf")
            << "user root; worker_processes " << workers << "; daemon off; error_log "
            << (work / "logs/error.log").string() << "; pid " << (work / "nginx.pid").string() << ";\n"
            << "events { worker_connections 4096; }\n"
            << "http { access_log off; sendfile on; tcp_nopush on; keepalive_requests 1000000;\n"
            << "  client_body_temp_path " << (work / "body").string() << "; proxy_temp_path "
            << (work / "proxy").string() << "; fastcgi_temp_path " << (work / "fcgi").string() << "; uwsgi_temp_path "
            << (work / "uwsgi").string() << "; scgi_temp_path " << (work / "scgi").string() << ";\n"
            << "  server { listen 127.0.0.1:" << port_ << " backlog=4096; root " << root.string()
            << "; autoindex on; } }\n";
        pid_ = spawn({"nginx", "-p", work.string(), "-c", (work / "nginx.conf").string()}, {}, false);
        for (int i = 0; pid_ > 0 && i < 100; ++i) {
            if (testsupport::commandOutput("curl -s -o /dev/null -w '%{http_code}' " + url("/")) == "200") break;
            usleep(100000);
        }
    }
    ~Nginx() {
        // Only a started server: kill(-1) would signal every process there is.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    pid_t pid() const { return pid_; }

private:
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace benchpeers
