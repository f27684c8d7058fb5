// The EtherLink XL tests' board: a 3c900B-TPO (native 10BASE-T, no MII)
// in the third slot without a cable.
#include "tests/runner/host/runner.h"

namespace {

ktest_host::BoardOptionPreset ex("nic", "ex,900b");

} // namespace
