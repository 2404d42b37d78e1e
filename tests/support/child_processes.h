#pragma once
// What this process has started and not yet waited for: the tools an archive is read with, say.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// The pids of this process's children running the program of that name, zombies included.
inline std::vector<int> childProcessesNamed(const std::string& name) {
    std::vector<int> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "stat");
        std::ostringstream text;
        text << in.rdbuf();
        const std::string stat = text.str();  // "pid (name) state ppid ..."
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &parent) != 2) continue;
        if (parent == ::getpid() && stat.substr(open + 1, close - open - 1) == name)
            found.push_back(std::atoi(entry.path().filename().c_str()));
    }
    return found;
}

}  // namespace testsupport
