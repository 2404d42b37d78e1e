#pragma once
// What the benchmarks that race peers share: running a peer as a whole
// process (wall and CPU time), a local nginx serving a folder, and the
// median of paired rounds.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/local.h"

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

// Runs a program to its end, its output thrown away; wall and CPU time of it
// and its children.
inline Run runProcess(const std::vector<std::string>& args, const std::string& dir = {}) {
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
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
        << "user root; worker_processes " << workers << "; daemon off; error_log " << (work / "logs/error.log").string()
        << "; pid " << (work / "nginx.pid").string() << ";\n"
        << "events { worker_connections 4096; }\n"
        << "http { access_log off; sendfile on; tcp_nopush on; keepalive_requests 1000000;\n"
        << "  client_body_temp_path " << (work / "body").string() << "; proxy_temp_path " << (work / "proxy").string()
        << "; fastcgi_temp_path " << (work / "fcgi").string() << "; uwsgi_temp_path " << (work / "uwsgi").string()
        << "; scgi_temp_path " << (work / "scgi").string() << ";\n"
        << "  server { listen 127.0.0.1:" << port_ << " backlog=4096; root " << root.string()
        << "; autoindex on; } }\n";
    pid_ = fork();
    if (pid_ == 0) {
      execlp("nginx", "nginx", "-p", work.c_str(), "-c", (work / "nginx.conf").c_str(), nullptr);
      _exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      if (testsupport::commandOutput("curl -s -o /dev/null -w '%{http_code}' " + url("/")) == "200") break;
      usleep(100000);
    }
  }
  ~Nginx() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace benchpeers
