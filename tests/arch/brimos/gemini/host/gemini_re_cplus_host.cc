// The same tests' second board: an 8139C+ in the third slot.
#include "tests/runner/host/runner.h"

namespace {

ktest_host::BoardOptionPreset re("nic", "re,8139");

} // namespace
