#pragma once
// Small helpers the tests and benchmarks share for things on this machine.
#include <string>

namespace testsupport {

// A port on 127.0.0.1 that nothing listens on (for the moment).
int unusedLoopbackPort();

// What a shell command prints on its standard output ("" when it cannot run).
std::string commandOutput(const std::string& command);

}  // namespace testsupport
