// The background session against the curl tool on loopback, in the same run
// and to the same disk: one 1 GiB file (throughput, CPU time, the session's
// peak memory), then 200 small files at once (against curl --parallel).
// The files come from a small sendfile server of this program, run in a child
// process so that its work counts for neither side.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/url_session.h"

namespace fs = std::filesystem;
using namespace platform::net;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int64_t kBigSize = 1ll << 30;
constexpr int kSmallCount = 200;
constexpr std::int64_t kSmallSize = 64 * 1024;

// --- the file server (child process)

void serveConnection(int fd, const std::string& root) {
  std::string buf;
  char chunk[8192];
  while (true) {
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) return close(fd), void();
      buf.append(chunk, static_cast<size_t>(n));
    }
    const std::string head = buf.substr(0, end);
    buf.erase(0, end + 4);
    const auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string path = root + "/" + fs::path(target).filename().string();
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (file < 0 || fstat(file, &st) != 0) {
      const char* nf = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      if (write(fd, nf, strlen(nf)) < 0) return close(fd), void();
      continue;
    }
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(st.st_size) +
                               "\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n"
                               "Content-Type: application/octet-stream\r\n\r\n";
    if (write(fd, header.data(), header.size()) < 0) return close(fd), close(file), void();
    off_t off = 0;
    while (off < st.st_size) {
      const ssize_t n = sendfile(fd, file, &off, static_cast<size_t>(st.st_size - off));
      if (n <= 0) break;
    }
    close(file);
  }
}

// Forks the server; returns its port and pid.
std::pair<int, pid_t> startServer(const std::string& root) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 512) != 0) std::exit(1);
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  const pid_t pid = fork();
  if (pid == 0) {
    while (true) {
      const int c = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) std::thread(serveConnection, c, root).detach();
    }
  }
  close(s);
  return {ntohs(addr.sin_port), pid};
}

void writePatternFile(const std::string& path, std::int64_t size) {
  std::vector<char> block(4 << 20);
  std::mt19937_64 rng(42);
  for (auto& b : block) b = static_cast<char>(rng());
  std::ofstream out(path, std::ios::binary);
  for (std::int64_t done = 0; done < size;) {
    const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), size - done);
    out.write(block.data(), n);
    block[static_cast<size_t>(done / 4096) % block.size()] ^= 1;  // no two blocks alike
    done += n;
  }
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double cpuSeconds(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

std::int64_t rssBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

struct CurlRun {
  double wall = 0, cpu = 0;
  int status = -1;
};
CurlRun runCurl(const std::vector<std::string>& args) {
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);  // no progress meter
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp("curl", argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  return {seconds(Clock::now() - t0), cpuSeconds(ru), status};
}

// Moves each finished file to its place and counts the ends.
class BenchDelegate : public URLSessionDelegate {
 public:
  std::string folder;
  void didFinishDownloadingToURL(URLSession&, const std::shared_ptr<URLSessionDownloadTask>& task,
                                 const platform::URL& location) override {
    fs::rename(location.path(), folder + "/" + task->taskDescription());
  }
  void didCompleteWithError(URLSession&, const std::shared_ptr<URLSessionTask>&,
                            const std::optional<platform::Error>& error) override {
    std::lock_guard lock(m);
    ++done;
    if (error) {
      ++failed;
      std::fprintf(stderr, "download failed: %s\n", error->description.c_str());
    }
    cv.notify_all();
  }
  void waitFor(int n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done >= n; });
  }
  std::mutex m;
  std::condition_variable cv;
  int done = 0, failed = 0;
};

struct SessionRun {
  double wall = 0, cpu = 0;
  std::int64_t peakGrowth = 0;
  int failed = 0;
};

// Downloads the links with a fresh background session; files go to `folder`.
SessionRun runSession(const std::vector<std::string>& links, const std::string& folder, const std::string& id) {
  auto delegate = std::make_shared<BenchDelegate>();
  delegate->folder = folder;
  const std::int64_t rss0 = rssBytes();
  std::atomic<std::int64_t> peak{rss0};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max(peak.load(), rssBytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  rusage r0{}, r1{};
  getrusage(RUSAGE_SELF, &r0);
  const auto t0 = Clock::now();
  {
    auto session = URLSession::sessionWithConfiguration(
        URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(id), delegate);
    std::vector<std::shared_ptr<URLSessionDownloadTask>> tasks;
    for (size_t i = 0; i < links.size(); ++i) {
      auto task = session->downloadTaskWithRequest(URLRequest(*platform::URL::fromString(links[i])));
      task->setTaskDescription(fs::path(links[i]).filename().string());
      task->resume();
      tasks.push_back(task);
    }
    delegate->waitFor(static_cast<int>(links.size()));
  }
  SessionRun run;
  run.wall = seconds(Clock::now() - t0);
  getrusage(RUSAGE_SELF, &r1);
  sampling = false;
  sampler.join();
  run.cpu = cpuSeconds(r1) - cpuSeconds(r0);
  run.peakGrowth = peak - rss0;
  run.failed = delegate->failed;
  return run;
}

void cleanFolder(const std::string& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
}

}  // namespace

int main() {
  const fs::path work = fs::temp_directory_path() / ("pellamo-bench-net-" + std::to_string(getpid()));
  const std::string served = (work / "served").string(), home = (work / "home").string(),
                    bySession = (work / "session").string(), byCurl = (work / "curl").string();
  fs::create_directories(served);
  setenv("PELLAMO_HOME", home.c_str(), 1);
  writePatternFile(served + "/big.bin", kBigSize);
  for (int i = 0; i < kSmallCount; ++i) writePatternFile(served + "/s" + std::to_string(i) + ".bin", kSmallSize);
  const auto [port, server] = startServer(served);
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";

  // One big file, best of two rounds each, alternating.
  SessionRun bestSession{1e9, 1e9, 0, 0};
  CurlRun bestCurl{1e9, 1e9, 0};
  std::int64_t peakGrowth = 0;
  for (int round = 0; round < 2; ++round) {
    cleanFolder(bySession);
    const auto s = runSession({base + "big.bin"}, bySession, "bench.big." + std::to_string(round));
    if (s.failed || fs::file_size(bySession + "/big.bin") != static_cast<std::uintmax_t>(kBigSize)) {
      std::fprintf(stderr, "session download of the big file failed\n");
      return 1;
    }
    peakGrowth = std::max(peakGrowth, s.peakGrowth);
    if (s.wall < bestSession.wall) bestSession = s;
    cleanFolder(byCurl);
    const auto c = runCurl({"curl", "-s", "-o", byCurl + "/big.bin", base + "big.bin"});
    if (c.status != 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    if (c.wall < bestCurl.wall) bestCurl = c;
  }
  const double mib = static_cast<double>(kBigSize) / (1 << 20);
  std::printf("session: %.2f s (%.0f MiB/s), %.2f s CPU; curl: %.2f s (%.0f MiB/s), %.2f s CPU\n", bestSession.wall,
              mib / bestSession.wall, bestSession.cpu, bestCurl.wall, mib / bestCurl.wall, bestCurl.cpu);
  std::printf("bench: download-1GiB-vs-curl = %.2f ratio (goal >= 0.9)\n", bestCurl.wall / bestSession.wall);
  std::printf("bench: download-1GiB-cpu-vs-curl = %.2f ratio (goal <= 1.2)\n", bestSession.cpu / bestCurl.cpu);
  std::printf("bench: download-1GiB-peak-memory = %.1f MiB (goal <= 32)\n",
              static_cast<double>(peakGrowth) / (1 << 20));

  // Many small files at once.
  std::vector<std::string> links;
  std::string config;
  for (int i = 0; i < kSmallCount; ++i) {
    const std::string name = "s" + std::to_string(i) + ".bin";
    links.push_back(base + name);
    config += "url = \"" + base + name + "\"\noutput = \"" + byCurl + "/" + name + "\"\n";
  }
  std::ofstream(work / "curl.cfg") << config;
  SessionRun s{1e9, 0, 0, 0};
  CurlRun c{1e9, 0, 0};
  int finished = kSmallCount;
  for (int round = 0; round < 3; ++round) {  // best of three each: the times are short
    cleanFolder(bySession);
    const auto sr = runSession(links, bySession, "bench.small." + std::to_string(round));
    int here = 0;
    for (const auto& l : links)
      if (fs::exists(bySession + "/" + fs::path(l).filename().string())) ++here;
    finished = std::min(finished, here);
    if (sr.wall < s.wall) s = sr;
    cleanFolder(byCurl);
    const auto cr = runCurl({"curl", "-s", "--parallel", "-K", (work / "curl.cfg").string()});
    if (cr.wall < c.wall) c = cr;
  }
  std::printf("200 small files: session %.2f s (%d finished, %d failed); curl --parallel %.2f s\n", s.wall, finished,
              s.failed, c.wall);
  std::printf("bench: download-200-small-finished = %d files (goal >= %d)\n", finished, kSmallCount);
  std::printf("bench: download-200-small-vs-curl-parallel = %.2f ratio (goal <= 2)\n", s.wall / c.wall);

  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  fs::remove_all(work);
  return 0;
}
