// Puts an ARM1176 core on the test board in place of its own. Linked
// before the coprocessor 15 log, whose set-up must wrap this core's hooks.
// Hook "arm_core_arm926" puts the board's ARM926 back (no VFP unit), for a
// test of the kernel without a unit.

#include "sim/arm/core.h"
#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"

namespace {

void
setup(sim::Machine &m)
{
	sim::arm::core_install(m, sim::arm::kArm1176);
	m.test_hooks["arm_core_arm926"] = [&m](int64_t) -> int64_t {
		sim::arm::core_install(m, sim::arm::kArm926);
		return 0;
	};
}

ktest_host::TestSetup arm1176_setup(setup);

} // namespace
