#pragma once
// The file helpers of every test, under the browser tests' own namespace.

#include "support/file_fixture.h"

namespace browsertest {
using namespace testfiles;
}  // namespace browsertest
