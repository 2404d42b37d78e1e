// The advertisement of the transfer server, seen with avahi-browse through a
// system bus and an avahi-daemon confined to loopback that the test starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/httpd/test_client.h"
#include "transfer/ios_http_server.h"
#include "support/local.h"

namespace {

// command -v prints a path only when the shell finds the tool, so empty output means the tool is
// missing.
bool has(const char* tool) {
    return testsupport::commandOutput(std::string("command -v ") + tool + " 2>/dev/null").size() > 0;
}

// Starts what is missing of the system bus and avahi-daemon, and stops only that.
class LoopbackAvahi {
public:
    // The bus counts as present when it answers a GetId call. A leftover pid file is removed first
    // so that it does not keep dbus-daemon from starting.
    LoopbackAvahi() {
        if (!busAnswers()) {
            std::system("mkdir -p /run/dbus && rm -f /run/dbus/pid");
            // The pid goes to a file in /tmp, which the destructor reads to stop this bus.
            startedBus_ = std::system("dbus-daemon --system --fork --print-pid > /tmp/pellamo-test-dbus.pid") == 0;
        }
        // Avahi is started only when --check finds none running. The test then waits up to 50 ×
        // 100 ms = 5 s for it to answer.
        if (std::system("avahi-daemon --check 2>/dev/null") != 0) {
            const std::string conf = PELLAMO_TRANSFER_TEST_DIR "/avahi-daemon-loopback.conf";
            startedAvahi_ =
                std::system(("avahi-daemon --daemonize --no-drop-root --no-chroot -f '" + conf + "'").c_str()) == 0;
            for (int i = 0; i < 50 && std::system("avahi-daemon --check 2>/dev/null") != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // Only what this object started is stopped, so daemons that were already running stay up for
    // whoever owns them.
    ~LoopbackAvahi() {
        if (startedAvahi_) std::system("avahi-daemon --kill 2>/dev/null");
        if (startedBus_)
            std::system(
                "kill $(cat /tmp/pellamo-test-dbus.pid) 2>/dev/null; rm -f /tmp/pellamo-test-dbus.pid /run/dbus/pid");
    }
    // Asks the daemon anew on each call.
    bool running() const { return std::system("avahi-daemon --check 2>/dev/null") == 0; }

private:
    static bool busAnswers() {
        return std::system(
                   "dbus-send --system --dest=org.freedesktop.DBus --print-reply / "
                   "org.freedesktop.DBus.GetId >/dev/null 2>&1") == 0;
    }
    bool startedBus_ = false, startedAvahi_ = false;
};

// avahi-browse's parsable output writes a blank or '#' in a name as "\\032", "\\035".
std::string unescape(const std::string& s) {
    // A backslash followed by a digit takes three decimal digits as a character code. For
    // "a\032b", stoi("032") gives 32, a blank, and i skips past the digits.
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
            out += char(std::stoi(s.substr(i + 1, 3)));
            i += 3;
        } else if (s[i] == '\\' && i + 1 < s.size()) {
            out += s[++i];  // an escaped dot or backslash
        } else {
            out += s[i];
        }
    }
    return out;
}

// The "_http._tcp" service on `port` as avahi-browse resolves it: its name, or empty.
std::string browse(std::uint16_t port) {
    // Bounded: resolving a service that another process has just withdrawn can stall.
    const std::string out = testsupport::commandOutput("timeout 5 avahi-browse -rtpk _http._tcp 2>/dev/null");
    // =;lo;IPv4;<name>;_http._tcp;local;<host>;<address>;<port>;<txt>
    std::size_t start = 0;
    // Splits the output into lines. A last line without a newline is still read, because end is
    // npos there.
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        std::string line = out.substr(start, end - start);
        start = end == std::string::npos ? out.size() : end + 1;
        std::vector<std::string> f;
        // Splits on ';' and keeps empty fields. An empty line gives one empty field, and a
        // trailing ';' gives a trailing empty one.
        for (std::size_t a = 0, b; a <= line.size(); a = b + 1) {
            b = line.find(';', a);
            if (b == std::string::npos) b = line.size();
            f.push_back(line.substr(a, b - a));
        }
        // Only resolved lines start with "=". Field 3 is the name, 4 the type, 5 the domain and 8
        // the port in decimal.
        if (f.size() >= 9 && f[0] == "=" && f[4] == "_http._tcp" && f[5] == "local" && f[8] == std::to_string(port))
            return unescape(f[3]);
    }
    return {};
}

}  // namespace

// Advertising and withdrawal reach avahi-browse asynchronously, so both are polled for up to 20 s.
TEST(DnsSd, AdvertisedWhileRunningAndWithdrawnAtStop) {
    for (const char* tool : {"dbus-daemon", "dbus-send", "avahi-daemon", "avahi-browse"})
        ASSERT_TRUE(has(tool)) << tool << " is missing: run scripts/install-deps.sh";
    LoopbackAvahi avahi;
    ASSERT_TRUE(avahi.running()) << "avahi-daemon did not start";

    auto& server = iOSHTTPServer::sharedInstance().httpServer();
    iOSHTTPServer::sharedInstance().startServer();
    const std::uint16_t port = server.listeningPort();
    ASSERT_NE(port, 0);
    std::string name;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((name = browse(port)).empty() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // On failure, the message shows the raw browse output, including its errors.
    ASSERT_FALSE(name.empty()) << testsupport::commandOutput("timeout 5 avahi-browse -rtpk _http._tcp 2>&1");
    EXPECT_EQ(name, server.publishedName());
    // Under the machine's name (another process of the same name gets a numbered one).
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(name.rfind(std::string(host).substr(0, std::string(host).find('.')), 0), 0u) << name;

    // After stop, the test waits until no resolved entry has this port, and the published name
    // must then be empty.
    server.stop();
    bool gone = false;
    const auto giveUpGone = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(gone = browse(port).empty()) && std::chrono::steady_clock::now() < giveUpGone)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(gone);
    EXPECT_EQ(server.publishedName(), "");
}

TEST(DnsSd, WithoutADaemonTheServerStillServes) {
    // The system bus address points at a socket that does not exist, so publishing cannot succeed.
    // The listener in test_main restores the variable after the test.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/pellamo-no-bus", 1);
    iOSHTTPServer::sharedInstance().startServer();
    const std::uint16_t port = iOSHTTPServer::sharedInstance().httpServer().listeningPort();
    ASSERT_NE(port, 0);
    // The page still answers 200 even though no name was published.
    auto reply = testclient::fetch(port, testclient::get("/"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(iOSHTTPServer::sharedInstance().httpServer().publishedName(), "");
    iOSHTTPServer::sharedInstance().httpServer().stop();
}
