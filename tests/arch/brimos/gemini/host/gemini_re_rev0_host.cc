// The same tests' third board: an 8169 of the first revision, which the
// driver checks by looping a frame back at attach.
#include "tests/runner/host/runner.h"

namespace {

ktest_host::BoardOptionPreset re("nic", "re,rev=0");

} // namespace
