// The DP83820 tests' board: the gigabit card in its slot without a cable.
#include "tests/runner/host/runner.h"

namespace {

ktest_host::BoardOptionPreset nic("nic", "dp83820");

} // namespace
