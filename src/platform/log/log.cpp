/*
 * Three separate outputs share this file. debug() writes quoted lines to stdout and nslog() writes
 * timestamped lines with the process id to stderr; both hold one mutex so their lines never
 * interleave. error() goes to a spdlog logger whose distributing sink gains a console sink and a
 * syslog sink, each at most once, under the facility's own mutex. Until one of the add functions
 * has run, error() lines reach no sink.
 */
#include "platform/log/log.h"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/syslog_sink.h>
#include <spdlog/spdlog.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace platform::log {
namespace {

// A function-local static, built on first use; debug() and nslog() share it so whole lines are
// written one at a time.
std::mutex& outputMutex() {
    static std::mutex m;
    return m;
}

// Escapes the text the way a debug print of a string shows it.
std::string quoted(std::string_view text) {
    // Example: the text a"b followed by a newline becomes "a\"b\n", with the backslash and n as
    // two characters; other control bytes pass through unchanged.
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out.push_back(c);
        }
    }
    out += '"';
    return out;
}

struct Facility {
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
    // The logger writes through the distributing sink, so sinks added to it later still receive
    // its lines.
    std::shared_ptr<spdlog::logger> logger = std::make_shared<spdlog::logger>("pellamo", sinks);
    bool console = false, system = false;
    std::mutex m;
};

Facility& facility() {
    static Facility f;
    return f;
}

}  // namespace

void debug(std::string_view text) {
    std::lock_guard lock(outputMutex());
    const std::string line = quoted(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void nslog(std::string_view text) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    // Only the millisecond remainder is kept: 1234 ms since the epoch gives 234, and 5 gives 005
    // under %03lld.
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    char head[128];
    std::snprintf(head, sizeof head, "%s.%03lld pellamo[%d] ", stamp, static_cast<long long>(ms), getpid());
    // The lock is taken after formatting, so building the line never holds up the other writers.
    std::lock_guard lock(outputMutex());
    std::string line = head;
    line.append(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void addConsoleLogger() {
    auto& f = facility();
    std::lock_guard lock(f.m);
    // A repeated call returns here; adding a second console sink would print every error twice.
    if (f.console) return;
    f.sinks->add_sink(std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::never));
    f.console = true;
}

void addSystemLogger() {
    auto& f = facility();
    std::lock_guard lock(f.m);
    if (f.system) return;
    // syslog(3) never fails loudly: without a daemon the lines are dropped.
    f.sinks->add_sink(std::make_shared<spdlog::sinks::syslog_sink_mt>("pellamo", LOG_PID, LOG_USER, false));
    f.system = true;
}

void error(std::string_view text) {
    // Flushed after every error so the line is not lost if the process ends soon after.
    facility().logger->error(text);
    facility().logger->flush();
}

}  // namespace platform::log
