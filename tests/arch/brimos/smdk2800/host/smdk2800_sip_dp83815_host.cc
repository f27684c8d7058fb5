// The DP83815 tests' board: the card in its slot without a cable.
#include "tests/runner/host/runner.h"

namespace {

ktest_host::BoardOptionPreset nic("nic", "dp83815");

} // namespace
