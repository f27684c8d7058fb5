// Every test's machine gets an ARM1022E and the Integrator's system bus
// model. Hooks: "integrator_source" (source | level << 8),
// "integrator_intc_enable", "integrator_timer_value" (timer).

#include <cstdint>

#include "sim/arm/core.h"
#include "sim/machine/machine.h"
#include "sim/soc/integrator/integrator.h"
#include "tests/runner/host/runner.h"

namespace {

sim::integrator::Bus g_bus;

void
setup(sim::Machine &m)
{
	sim::arm::core_install(m, sim::arm::kArm1022);
	g_bus = sim::integrator::attach(m, 0);
	m.test_hooks["integrator_source"] = [](int64_t a) -> int64_t {
		g_bus.ic->set_line((unsigned)(a & 0xff), (a >> 8) & 1);
		return 0;
	};
	m.test_hooks["integrator_intc_enable"] = [](int64_t) -> int64_t {
		return g_bus.ic->enable;
	};
	m.test_hooks["integrator_timer_expiries"] = [](int64_t n) -> int64_t {
		return (int64_t)g_bus.timers->t[n & 3].expiries;
	};
}

ktest_host::TestSetup integrator_setup(setup);

} // namespace
