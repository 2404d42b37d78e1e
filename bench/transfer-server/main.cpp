// The Wi-Fi transfer server against peers in the same run: nginx (one worker,
// sendfile, autoindex) serving the same folder for downloads, a 10,000-entry
// folder page and small-file requests (wrk); dd writing the same bytes to the
// same disk for a 1 GiB multipart upload; and the server's peak memory.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/kt_utility.h"
#include "transfer/ios_http_server.h"
#include "support/local.h"
#include "support/peers.h"

namespace fs = std::filesystem;

namespace {

void report(const char* name, double value, const char* unit, const char* goal) {
    std::printf("bench: %s = %.2f %s (goal %s)\n", name, value, unit, goal);
    std::fflush(stdout);
}

long peakMemoryKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Best download speed (bytes/s) of `url` over `times` runs of curl.
double bestSpeed(const std::string& url, int times) {
    double best = 0;
    for (int i = 0; i < times; ++i)
        best = std::max(
            best,
            std::atof(testsupport::commandOutput("curl -s -o /dev/null -w '%{speed_download}' '" + url + "'").c_str()));
    return best;
}

// Total time of `count` GETs of `url` on one kept-alive curl connection.
double totalTime(const std::string& url, int count) {
    std::string urls;
    for (int i = 0; i < count; ++i) urls += " -o /dev/null '" + url + "'";  // one -o for each URL
    std::string out = testsupport::commandOutput("curl -s -w '%{time_total}\\n'" + urls);
    double total = 0;
    for (std::size_t a = 0, b; a < out.size(); a = b + 1) {
        b = out.find('\n', a);
        if (b == std::string::npos) b = out.size();
        total += std::atof(out.substr(a, b - a).c_str());
    }
    return total;
}

struct WrkRun {
    double rate = 0;           // requests per second
    double cpuPerRequest = 0;  // the server's CPU seconds per request
};

// wrk -t4 -c64 for three seconds; `server` is the process (with its workers)
// whose CPU time the requests cost.
WrkRun wrk(const std::string& url, pid_t server) {
    const double cpu0 = benchpeers::processTreeCpuSeconds(server);
    std::string out = testsupport::commandOutput("wrk -t4 -c64 -d3s '" + url + "' 2>&1");
    const double cpu = benchpeers::processTreeCpuSeconds(server) - cpu0;
    WrkRun r;
    auto p = out.find("Requests/sec:");
    if (p != std::string::npos) r.rate = std::atof(out.c_str() + p + 13);
    const auto in = out.find(" requests in ");
    const auto start = out.rfind('\n', in);
    const double requests = in == std::string::npos ? 0 : std::atof(out.c_str() + start + 1);
    if (requests > 0) r.cpuPerRequest = cpu / requests;
    return r;
}

// A 4 KiB file asked for by wrk -t4 -c64, against nginx with one worker and
// with four, in turns; the medians of five rounds' ratios. The server's CPU
// time per request beside nginx's (one worker) shows the same where the
// machine is too busy for the rates to.
void smallFileRace(const std::string& ourLink, pid_t ourServer, const fs::path& docs, const fs::path& home) {
    benchpeers::Nginx one(docs, home / "nginx-1", 1), four(docs, home / "nginx-4", 4);
    std::vector<double> vsOne, vsFour, oursRates, oneRates, fourRates, cpuRatios;
    for (int round = 0; round < 5; ++round) {
        WrkRun ours, theirsOne, theirsFour;
        for (int k = 0; k < 3; ++k) {
            switch ((k + round) % 3) {
                case 0:
                    ours = wrk(ourLink, ourServer);
                    break;
                case 1:
                    theirsOne = wrk(one.url("/small.bin"), one.pid());
                    break;
                default:
                    theirsFour = wrk(four.url("/small.bin"), four.pid());
                    break;
            }
        }
        oursRates.push_back(ours.rate);
        oneRates.push_back(theirsOne.rate);
        fourRates.push_back(theirsFour.rate);
        vsOne.push_back(theirsOne.rate > 0 ? ours.rate / theirsOne.rate : 0);
        vsFour.push_back(theirsFour.rate > 0 ? ours.rate / theirsFour.rate : 0);
        cpuRatios.push_back(theirsOne.cpuPerRequest > 0 ? ours.cpuPerRequest / theirsOne.cpuPerRequest : 0);
    }
    std::printf("small file (4 KiB), wrk -t4 -c64, req/s: server [%s], nginx one worker [%s], four workers [%s]\n",
                benchpeers::list(oursRates).c_str(), benchpeers::list(oneRates).c_str(),
                benchpeers::list(fourRates).c_str());
    report("small-file-rps-vs-nginx", benchpeers::median(vsOne), "ratio", ">= 1.0");
    report("small-file-rps-vs-nginx-4-workers", benchpeers::median(vsFour), "ratio", "shown");
    report("small-file-cpu-per-request-vs-nginx", benchpeers::median(cpuRatios), "ratio", "<= 1.0");
}

void writeFile(const fs::path& p, std::uint64_t size) {
    std::ofstream out(p, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = char((i * 2654435761u) >> 13);
    for (std::uint64_t done = 0; done < size; done += block.size())
        out.write(block.data(), std::streamsize(block.size()));
}

}  // namespace

int main(int argc, char** argv) {
    // "upload" runs the upload figures alone (with the peak memory), "small"
    // the small-file requests alone, for quick turns.
    const bool uploadOnly = argc > 1 && std::string(argv[1]) == "upload";
    const bool smallOnly = argc > 1 && std::string(argv[1]) == "small";
    for (const char* tool : {"nginx", "wrk", "curl", "dd"}) {
        if (testsupport::commandOutput(std::string("command -v ") + tool).empty()) {
            std::fprintf(stderr, "transfer-server bench: %s is missing (bash scripts/install-deps.sh)\n", tool);
            return 1;
        }
    }
    std::string tmpl = (fs::temp_directory_path() / "pellamo-bench-XXXXXX").string();
    const fs::path home = mkdtemp(tmpl.data());
    setenv("PELLAMO_HOME", home.c_str(), 1);
    const fs::path docs = KTUtility::baseFilePath();
    const std::uint64_t GiB = 1ull << 30;

    // The server runs in a process of its own, so that its peak memory is its own.
    int portPipe[2];
    if (pipe(portPipe) != 0) return 1;
    pid_t server = fork();
    if (server == 0) {
        iOSHTTPServer::sharedInstance().startServer();
        std::uint16_t port = iOSHTTPServer::sharedInstance().httpServer().listeningPort();
        if (write(portPipe[1], &port, sizeof port) != sizeof port) _exit(1);
        for (;;) pause();
    }
    std::uint16_t serverPort = 0;
    if (read(portPipe[0], &serverPort, sizeof serverPort) != sizeof serverPort || serverPort == 0) {
        std::fprintf(stderr, "transfer-server bench: the server did not start\n");
        return 1;
    }

    const std::string ours = "http://127.0.0.1:" + std::to_string(serverPort);
    if (smallOnly) {
        std::ofstream(docs / "small.bin", std::ios::binary) << std::string(4096, 's');
        smallFileRace(ours + "/small.bin", server, docs, home);
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        fs::remove_all(home);
        return 0;
    }
    writeFile(docs / "big.bin", GiB);
    if (!uploadOnly) {
        fs::create_directories(docs / "many");
        for (int i = 0; i < 10000; ++i) std::ofstream(docs / "many" / ("entry-" + std::to_string(i) + ".txt")) << i;
        std::ofstream(docs / "small.bin", std::ios::binary) << std::string(4096, 's');

        // nginx on the same folder, with one worker.
        auto nginx = std::make_unique<benchpeers::Nginx>(docs, home / "nginx", 1);
        const std::string theirs = nginx->url("");

        const double oursBig = bestSpeed(ours + "/big.bin", 3), theirsBig = bestSpeed(theirs + "/big.bin", 3);
        std::printf("download 1 GiB: server %.0f MB/s, nginx %.0f MB/s\n", oursBig / 1e6, theirsBig / 1e6);
        report("download-1GiB-vs-nginx", oursBig / theirsBig, "ratio", ">= 0.8");

        totalTime(ours + "/many/", 2);  // warm the folder's inodes for both
        const double oursPage = totalTime(ours + "/many/", 20), theirsPage = totalTime(theirs + "/many/", 20);
        std::printf("10,000-entry folder page, 20 requests: server %.3f s, nginx %.3f s\n", oursPage, theirsPage);
        report("folder-page-10k-vs-nginx", theirsPage / oursPage, "ratio", ">= 0.5");

        nginx.reset();
        smallFileRace(ours + "/small.bin", server, docs, home);
    }

    // 1 GiB multipart upload against dd. The peer is
    //   dd if=Documents/big.bin of=Documents/up/dd.bin bs=32k
    // that is, the same bytes from the same page-cached source, written into the
    // same folder in the 32 KiB pieces the server writes in, with no fsync on
    // either side: both end with the data in the page cache, so the figure is the
    // server's own work and not the disk's. Before every timed run both outputs
    // are removed and everything dirty is written back (sync), so each starts
    // from the same page-cache state; the two take turns in going first, and the
    // figure is the median of the rounds' ratios.
    const fs::path upFolder = docs / "up";
    const fs::path uploaded = upFolder / "uploaded.bin", ddOutput = upFolder / "dd.bin";
    fs::create_directories(upFolder);
    auto freshStart = [&] {
        fs::remove(uploaded);
        fs::remove(ddOutput);
        testsupport::commandOutput("sync");
    };
    constexpr int kRounds = 7;
    std::vector<double> upTimes, ddTimes, ratios;
    auto timeUpload = [&] {
        const std::string out =
            testsupport::commandOutput("curl -s -o /dev/null -w '%{time_total}' -F 'file=@" +
                                       (docs / "big.bin").string() + ";filename=uploaded.bin' '" + ours + "/up/'");
        // The first upload must hold exactly the bytes sent; the later ones their number.
        bool whole = fs::exists(uploaded) && fs::file_size(uploaded) == GiB;
        if (whole && upTimes.empty())
            whole = testsupport::commandOutput("cmp -s '" + (docs / "big.bin").string() + "' '" + uploaded.string() +
                                               "' && echo same") == "same\n";
        return whole ? std::atof(out.c_str()) : 0.0;
    };
    auto timeDd = [&] {
        const std::string out = testsupport::commandOutput("dd if='" + (docs / "big.bin").string() + "' of='" +
                                                           ddOutput.string() + "' bs=32k 2>&1");
        auto comma = out.rfind(" s, ");
        auto before = comma == std::string::npos ? std::string::npos : out.rfind(", ", comma - 1);
        if (before == std::string::npos) return 0.0;
        return std::atof(out.substr(before + 2, comma - before - 2).c_str());
    };
    bool intact = true;
    for (int round = 0; round < kRounds; ++round) {
        double up = 0, dd = 0;
        for (int turn = 0; turn < 2; ++turn) {
            freshStart();
            if ((turn == 0) == (round % 2 == 0))
                up = timeUpload();
            else
                dd = timeDd();
        }
        intact = intact && up > 0 && dd > 0;
        upTimes.push_back(up);
        ddTimes.push_back(dd);
        ratios.push_back(up > 0 ? dd / up : 0);
    }
    freshStart();
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    auto list = [](const std::vector<double>& v) {
        std::string s;
        for (double x : v) s += (s.empty() ? "" : " ") + std::to_string(x).substr(0, 4);
        return s;
    };
    std::printf("upload 1 GiB (%s), %d rounds: server median %.2f s [%s], dd bs=32k median %.2f s [%s], ratios [%s]\n",
                intact ? "stored whole" : "NOT STORED", kRounds, median(upTimes), list(upTimes).c_str(),
                median(ddTimes), list(ddTimes).c_str(), list(ratios).c_str());
    report("upload-1GiB-vs-dd", intact ? median(ratios) : 0, "ratio", ">= 0.5");
    report("server-peak-memory", double(peakMemoryKiB(server)) / 1024.0, "MiB", "< 64");

    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    fs::remove_all(home);
    return 0;
}
