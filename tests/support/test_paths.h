#pragma once
// Folders the tests share beyond their own home folder.
#include <cstdlib>
#include <string>

namespace testsupport {

// A folder that lives as long as the test process, for what the process makes
// once and shares between its tests. The home folder (PELLAMO_HOME) is emptied
// before every test, so nothing shared may live there.
inline std::string scratchDirectory() {
    if (const char* s = std::getenv("PELLAMO_TEST_SCRATCH"); s && *s) return s;
    if (const char* h = std::getenv("PELLAMO_HOME"); h && *h) return h;
    return "/tmp";
}

// Where scripts/install-deps.sh put the tests' npm packages: PELLAMO_NPM_DIR,
// or the build folder's npm/ (where the Makefile has it install them).
inline std::string npmDirectory() {
    if (const char* n = std::getenv("PELLAMO_NPM_DIR"); n && *n) return n;
    const char* build = std::getenv("PELLAMO_BINARY_DIR");
    return std::string(build && *build ? build : ".") + "/npm";
}

}  // namespace testsupport
