// Points the test HTTP server at its script before any test runs.
#include <cstdlib>

namespace {
#ifdef PELLAMO_TEST_SOURCE_DIR
const bool kSourceDirSet = setenv("PELLAMO_SOURCE_DIR", PELLAMO_TEST_SOURCE_DIR, 0) == 0;
#endif
}  // namespace
