// Checking 1,000 links on a loopback server with RequestValidator, against
// the same checks made by a bare libcurl loop (a GET stopped as soon as the
// headers are in), in the same run.
#include <curl/curl.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <cstdio>

#include "downloads/engine/request_validator.h"
#include "loopback_server.h"
#include "support/peers.h"
#include "platform/dispatch/dispatch.h"

namespace {

// Each timed pass checks this many distinct URLs, /file/0.bin to /file/999.bin, against the same
// server.
constexpr int kLinks = 1000;
using Clock = std::chrono::steady_clock;

size_t stopAtHeaders(char*, size_t size, size_t n, void* ud) {
    auto* e = static_cast<CURL*>(ud);
    (void)e;
    // Taking every byte lets the headers through unchanged; the handle passed in through
    // CURLOPT_HEADERDATA goes unused.
    return size * n;
}
size_t refuseBody(char*, size_t, size_t, void*) { return 0; }  // abort: the body is not read

double curlSeconds(const bench::LoopbackServer& server) {
    // The handle is created before the clock starts, so its setup is not timed, and it serves
    // every check in the pass.
    CURL* e = curl_easy_init();
    const auto start = Clock::now();
    int ok = 0;
    for (int i = 0; i < kLinks; ++i) {
        const std::string url = server.url("/file/" + std::to_string(i) + ".bin");
        // The options are set again on each check, the same work every iteration.
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, stopAtHeaders);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, e);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, refuseBody);
        curl_easy_perform(e);
        long code = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
        // The response code comes from the status line, which arrives before the body is refused;
        // only 2xx counts, so a 200 adds 1.
        ok += code >= 200 && code <= 299;
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    curl_easy_cleanup(e);
    if (ok != kLinks) std::fprintf(stderr, "curl: %d of %d checks succeeded\n", ok, kLinks);
    return s;
}

double validatorSeconds(const bench::LoopbackServer& server) {
    auto& validator = RequestValidator::shared();
    int done = 0, ok = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kLinks; ++i) {
        const auto url = platform::URL::fromString(server.url("/file/" + std::to_string(i) + ".bin"));
        QEventLoop loop;
        validator.validate(platform::net::URLRequest(*url, 60.0), [&](const std::optional<platform::Error>& e) {
            ++done;
            ok += !e;
            loop.quit();
        });
        // If the callback ran inside validate itself, done is already i + 1 and its quit came
        // before any loop was running; exec would then wait for a quit that never comes, so it is
        // entered only while the answer is still out.
        if (done <= i) loop.exec();  // the main queue turns until the answer is in
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    // Failures are reported, but the time is still returned and used.
    if (ok != kLinks) std::fprintf(stderr, "validator: %d of %d checks succeeded\n", ok, kLinks);
    return s;
}

// The same checks straight on a data session, with the same hop to the main
// queue, but without the validator's bookkeeping: what the session itself costs.
class HeadersOnly : public platform::net::URLSessionDelegate {
public:
    // Points at the loop of the check in progress and is cleared after it, so a late answer never
    // quits a loop that is gone.
    QEventLoop* loop = nullptr;
    int answered = 0;
    void didReceiveResponse(platform::net::URLSession&, const std::shared_ptr<platform::net::URLSessionDataTask>&,
                            const platform::net::URLResponse&,
                            std::function<void(platform::net::ResponseDisposition)> handler) override {
        // The answer is counted and the loop quit only after the hop to the main queue, so the
        // timing includes that hop as the validator's does.
        platform::dispatch::mainAsync([this, handler] {
            ++answered;
            if (loop) loop->quit();
            // Cancelling once the headers are in leaves the 1 MiB body unread, as refuseBody does
            // on the curl side.
            handler(platform::net::ResponseDisposition::cancel);
        });
    }
};

double sessionSeconds(const bench::LoopbackServer& server) {
    // The session and its delegate are built once per pass, before the clock starts.
    auto delegate = std::make_shared<HeadersOnly>();
    auto session = platform::net::URLSession::sessionWithConfiguration(
        platform::net::URLSessionConfiguration::defaultSessionConfiguration(), delegate);
    const auto start = Clock::now();
    for (int i = 0; i < kLinks; ++i) {
        const auto url = platform::URL::fromString(server.url("/file/" + std::to_string(i) + ".bin"));
        QEventLoop loop;
        delegate->loop = &loop;
        session->dataTaskWithRequest(platform::net::URLRequest(*url, 25.0))->resume();
        // The same guard as in validatorSeconds: the loop is entered only when this check's answer
        // has not yet run.
        if (delegate->answered <= i) loop.exec();
        delegate->loop = nullptr;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Comes before any easy handle is made and is paired with the cleanup at the end.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Every GET is answered with a body of 1 << 20 bytes, 1 MiB, so a check that read it would
    // cost far more than one that stops at the headers.
    bench::LoopbackServer server(1 << 20);
    // Warm every path once, then five rounds in which the three take turns;
    // each figure is the median of the rounds' ratios.
    validatorSeconds(server);
    sessionSeconds(server);
    std::vector<double> curlTimes, validatorTimes, sessionTimes, sessionRatios, validatorRatios;
    for (int round = 0; round < 5; ++round) {
        double c = 0, v = 0, d = 0;
        for (int k = 0; k < 3; ++k) {
            // Rotates the order: round 0 runs curl, validator, session; round 1 validator,
            // session, curl; round 2 session, curl, validator; round 3 starts over, so each takes
            // each slot at least once.
            switch ((k + round) % 3) {
                case 0:
                    c = curlSeconds(server);
                    break;
                case 1:
                    v = validatorSeconds(server);
                    break;
                default:
                    d = sessionSeconds(server);
                    break;
            }
        }
        curlTimes.push_back(c * 1000);
        validatorTimes.push_back(v * 1000);
        sessionTimes.push_back(d * 1000);
        // Each ratio is taken within a round, against that round's curl time; the times are kept
        // in milliseconds only for the listing.
        sessionRatios.push_back(d / c);
        validatorRatios.push_back(v / c);
    }
    std::printf("1,000 checks, ms: bare libcurl [%s], data session alone [%s], validator [%s]\n",
                benchpeers::list(curlTimes).c_str(), benchpeers::list(sessionTimes).c_str(),
                benchpeers::list(validatorTimes).c_str());
    std::printf("bench: data-session-vs-libcurl = %.2f ratio (goal <= 1.2)\n", benchpeers::median(sessionRatios));
    std::printf("bench: validator-vs-libcurl = %.2f ratio (goal <= 1.5)\n", benchpeers::median(validatorRatios));
    // Runs after every easy handle has been cleaned up.
    curl_global_cleanup();
    return 0;
}
