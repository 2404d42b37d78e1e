// The add-link sheet's check of a pasted text of 1 MiB, against the URL parse that the check
// makes of the same text anyway. The pattern runs on a linear-time engine: texts that make a
// backtracking engine overflow or spin (long runs, long chains of groups, a failure at the very
// end) cost about as much as a plain scan.
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "downloads/screens/add_download_view_controller.h"
#include "downloads/screens/link_rules.h"
#include "platform/core/url.h"

namespace {

double bestMs(const std::function<void()>& run, int rounds = 5) {
    double best = 1e18;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best =
            std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    constexpr size_t kSize = 1 << 20;
    std::vector<std::pair<const char*, std::string>> texts;
    std::string run = "http://" + std::string(kSize, 'a') + ".pdf";
    texts.emplace_back("run", run);
    texts.emplace_back("run-then-fail", run + "!");
    std::string groups = "http://a";
    while (groups.size() < kSize) groups += "/a";
    texts.emplace_back("groups", groups + ".pdf");
    texts.emplace_back("groups-then-fail", groups + "/");
    std::string hyphens = "http://";
    while (hyphens.size() < kSize) hyphens += "a-";
    texts.emplace_back("hyphens-then-fail", hyphens + "?");

    double worstRatio = 0, worstMs = 0;
    for (const auto& [name, text] : texts) {
        bool valid = false;
        const double check = bestMs([&] { valid = AddDownloadViewController::isValidLink(text); });
        const double parse = bestMs([&] { (void)platform::URL::fromString(text); });
        const double pattern = bestMs([&] { (void)downloads::matchesLinkPattern(text); });
        std::printf("link-check %-18s check %.2f ms, pattern alone %.2f ms, URL parse %.2f ms (%s)\n", name, check,
                    pattern, parse, valid ? "valid" : "refused");
        worstRatio = std::max(worstRatio, check / parse);
        worstMs = std::max(worstMs, check);
    }
    std::printf("bench: link-check-1MiB-vs-url-parse = %.2f ratio (goal <= 10)\n", worstRatio);
    std::printf("bench: link-check-1MiB-worst = %.1f ms (goal < 250)\n", worstMs);
    return 0;
}
