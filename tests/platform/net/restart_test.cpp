// A background session's tasks and events across the end of a process: a
// helper process is killed with SIGKILL mid-transfer, or ends inside the
// finished-downloading event; a new session with the same identifier in this
// process takes over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "platform/dispatch/dispatch.h"
#include "platform/net/recording_delegate.h"
#include "platform/net/session_store.h"
#include "support/http_server.h"

namespace {

using namespace nettest;

constexpr char kIdentifier[] = "com.Pellamo.Test.Restart";

class RestartTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Starts the helper with a download of `path`; returns once it has begun.
  void startHelper(const std::string& mode, const std::string& path, const std::string& description) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      const std::string url = server.url(path);
      execl(PELLAMO_NET_HELPER, PELLAMO_NET_HELPER, kIdentifier, mode.c_str(), url.c_str(), description.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    char line[32] = {};
    FILE* f = fdopen(out[0], "r");
    ASSERT_TRUE(f && std::fgets(line, sizeof line, f));
    std::fclose(f);
    ASSERT_STREQ(line, "started\n");
  }
  int waitHelper() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  std::shared_ptr<URLSession> openSession() {
    return URLSession::sessionWithConfiguration(
        URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(kIdentifier), delegate);
  }
  std::vector<std::shared_ptr<URLSessionDownloadTask>> pendingTasks(URLSession& session) {
    platform::dispatch::Semaphore done;
    std::vector<std::shared_ptr<URLSessionDownloadTask>> out;
    session.getTasksWithCompletionHandler([&](auto, auto, auto downloads) {
      out = downloads;
      done.signal();
    });
    EXPECT_TRUE(done.wait(std::chrono::seconds(10)));
    return out;
  }

  testsupport::HttpServer server;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  int pid_ = -1;
};

TEST_F(RestartTest, KilledMidTransferANewProcessFinishesTheFileByteExact) {
  constexpr std::int64_t size = 4 << 20;
  server.set("k", "size=" + std::to_string(size) + "&rate=2000000");
  startHelper("wait", "/file/k", "k.bin,link,");
  for (int i = 0; i < 400 && server.bytesSent("/file/k") < 1000000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_GE(server.bytesSent("/file/k"), 1000000);
  kill(pid_, SIGKILL);
  EXPECT_TRUE(WIFSIGNALED(waitHelper()));
  EXPECT_FALSE(URLSession::hasPendingEventsForBackgroundSession(kIdentifier));

  server.set("k", "rate=0");
  auto session = openSession();
  ASSERT_TRUE(session);
  auto tasks = pendingTasks(*session);
  ASSERT_EQ(tasks.size(), 1u);
  auto task = tasks[0];
  EXPECT_EQ(task->taskDescription(), "k.bin,link,");
  EXPECT_EQ(task->state(), TaskState::running) << "a running task goes on by itself";
  const auto had = task->countOfBytesReceived();
  EXPECT_GT(had, 0);
  auto done = delegate->waitCompletion(task->taskIdentifier());
  ASSERT_TRUE(done);
  ASSERT_FALSE(done->error) << done->error->description;
  std::lock_guard lock(delegate->m);
  EXPECT_EQ(delegate->finished[task->taskIdentifier()], testsupport::patternSha256(1, size));
  EXPECT_EQ(server.requestHeader("/file/k", 1, "Range"), "bytes=" + std::to_string(had) + "-");
  EXPECT_EQ(delegate->backgroundEventsDone, 0);
}

TEST_F(RestartTest, EventsNotDeliveredBeforeTheProcessEndedComeWithTheNextSession) {
  constexpr std::int64_t size = 300000;
  startHelper("exit-on-finish", "/file/e?size=" + std::to_string(size), "e.bin,link,");
  const int status = waitHelper();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
  EXPECT_TRUE(URLSession::hasPendingEventsForBackgroundSession(kIdentifier));

  auto session = openSession();
  ASSERT_TRUE(session);
  auto tasks = pendingTasks(*session);
  ASSERT_EQ(tasks.size(), 1u) << "the finished task is listed until its events are delivered";
  EXPECT_EQ(tasks[0]->taskDescription(), "e.bin,link,");
  EXPECT_EQ(tasks[0]->state(), TaskState::completed);
  ASSERT_TRUE(delegate->waitFor([&] { return delegate->backgroundEventsDone == 1; }));
  auto done = delegate->completionsOf(tasks[0]->taskIdentifier());
  ASSERT_EQ(done.size(), 1u);
  EXPECT_FALSE(done[0].error);
  {
    std::lock_guard lock(delegate->m);
    EXPECT_EQ(delegate->finished[tasks[0]->taskIdentifier()], testsupport::patternSha256(1, size));
  }
  session.reset();
  EXPECT_FALSE(URLSession::hasPendingEventsForBackgroundSession(kIdentifier));
  EXPECT_TRUE(platform::net::SessionStore::peek(kIdentifier).empty());
}

}  // namespace
