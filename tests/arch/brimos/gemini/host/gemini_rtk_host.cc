// The RTL8139 tests' board: the card in its slot without a cable.
#include "tests/runner/host/runner.h"

namespace {

ktest_host::BoardOptionPreset rtk("rtk", "1");

} // namespace
