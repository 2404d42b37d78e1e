// A process of its own for the restart tests: it opens the background session
// named on its command line (in $PELLAMO_HOME), optionally starts a download,
// and then waits to be killed. With "exit-on-finish" it ends the process
// abruptly inside the finished-downloading event, before that event returns.
//   net_session_helper <identifier> <wait|exit-on-finish> [url description]
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/net/url_session.h"

namespace {

using namespace platform::net;

class Delegate : public URLSessionDelegate {
public:
    explicit Delegate(bool exitOnFinish) : exitOnFinish_(exitOnFinish) {}
    void didFinishDownloadingToURL(URLSession&, const std::shared_ptr<URLSessionDownloadTask>&,
                                   const platform::URL&) override {
        if (exitOnFinish_) _exit(3);
    }

private:
    bool exitOnFinish_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    auto delegate = std::make_shared<Delegate>(std::strcmp(argv[2], "exit-on-finish") == 0);
    auto session = URLSession::sessionWithConfiguration(
        URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(argv[1]), delegate);
    if (!session) return 2;
    if (argc >= 5) {
        auto url = platform::URL::fromString(argv[3]);
        if (!url) return 2;
        auto task = session->downloadTaskWithRequest(URLRequest(*url));
        task->setTaskDescription(argv[4]);
        task->resume();
    }
    std::printf("started\n");
    std::fflush(stdout);
    sleep(120);
    return 0;
}
