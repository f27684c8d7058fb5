// Puts an ARM1176 core on the test board in place of its own. Linked
// before the coprocessor 15 log, whose set-up must wrap this core's hooks.

#include "sim/arm/core.h"
#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"

namespace {

void
setup(sim::Machine &m)
{
	sim::arm::core_install(m, sim::arm::kArm1176);
}

ktest_host::TestSetup arm1176_setup(setup);

} // namespace
