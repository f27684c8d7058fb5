// The RTL8169 tests' board: an 8169 in the third slot without a cable.
#include "tests/runner/host/runner.h"

namespace {

ktest_host::BoardOptionPreset re("nic", "re");

} // namespace
