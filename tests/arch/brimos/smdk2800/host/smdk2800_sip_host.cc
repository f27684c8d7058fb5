// The SiS 900 tests' board: the card (revision 0x91) in its slot without
// a cable.
#include "tests/runner/host/runner.h"

namespace {

ktest_host::BoardOptionPreset nic("nic", "sis900");

} // namespace
