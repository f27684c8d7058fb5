// The EtherLink XL tests' board: a 3c905B-TX found in D3 in the third slot
// without a cable.
#include "tests/runner/host/runner.h"

namespace {

ktest_host::BoardOptionPreset ex("nic", "ex,d3");

} // namespace
