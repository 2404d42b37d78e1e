#pragma once
// `pellamo <url>` from the command line, as a user's browser or file manager starts it: the new
// process hands the URL over to the instance already running in this test process, which answers
// from its main queue while this waits. Needs PELLAMO_EXECUTABLE, the path of the program.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <string>

#include "platform/ui/testing.h"

namespace testsupport {

// The exit status of `pellamo <url>`; -1 when it could not start or did not end in time.
inline int handOverToThisProcess(const std::string& url, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.start(PELLAMO_EXECUTABLE, {QString::fromStdString(url)});
    if (!platform::ui::testkit::runMainQueueUntil(
            [&] { return process.state() == QProcess::NotRunning || process.waitForFinished(10); }, timeout)) {
        ADD_FAILURE() << "pellamo " << url << " did not end: " << process.readAllStandardError().toStdString();
        process.kill();
        process.waitForFinished(3000);
        return -1;
    }
    if (process.error() == QProcess::FailedToStart) return -1;
    return process.exitCode();
}

}  // namespace testsupport
