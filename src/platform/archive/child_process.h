#pragma once
// Runs a tool without a shell: arguments passed as they are, standard input from /dev/null,
// standard output handed over in chunks as it arrives, standard error kept.

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace platform::archive {

struct ChildResult {
    int exitCode = -1;  // -1 when the tool could not be started or was killed
    std::string errorOutput;
    bool notConfined = false;  // the confinement asked for could not be set up: the tool did not run
};

// Whether this system can keep a tool from writing anywhere but beneath one folder (Landlock,
// with truncation among the rights it governs).
bool canConfineWrites();

// workingDirFd >= 0: the tool runs in that folder. writableDirFd >= 0: the tool, and everything it
// starts, can create, write, truncate, rename or remove nothing outside that folder, whatever
// links it makes or meets there (the kernel refuses); reading is not limited. A stop requested
// through `stop` kills the tool within a tenth of a second (its exit code is then -1).
ChildResult runTool(const std::vector<std::string>& argv, const std::function<void(std::string_view)>& onOutput,
                    int workingDirFd = -1, std::stop_token stop = {}, int writableDirFd = -1);

}  // namespace platform::archive
