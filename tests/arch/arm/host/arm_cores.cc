// Hook "arm_core_select" (index of tests/arch/arm/arm_cores.h): puts that
// core on the test board. The hooks others have wrapped around the core's
// (the coprocessor 15 log) stay wrapped: they reach whichever core is
// current.

#include "sim/arm/core.h"
#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"

namespace {

constexpr sim::arm::CoreConfig kCores[] = {
	sim::arm::kArm926, sim::arm::kArm920t, sim::arm::kFa526,
	sim::arm::kSa110, sim::arm::kIxp1200, sim::arm::kArm1022,
	sim::arm::kSheeva, sim::arm::kArm1136, sim::arm::kI80200,
};

void
setup(sim::Machine &m)
{
	m.test_hooks["arm_core_select"] = [&m](int64_t i) -> int64_t {
		if (i < 0 || (size_t)i >= sizeof kCores / sizeof kCores[0])
			return -1;
		const sim::CoreOps wrapped = m.core;
		sim::arm::core_install(m, kCores[i]);
		m.core.cp15_op = wrapped.cp15_op;
		m.core.cp15_lines = wrapped.cp15_lines;
		m.core.cp_op = wrapped.cp_op;
		return 0;
	};
	// The i80200's external IRQ input, 0 or 1.
	m.test_hooks["i80200_extirq"] = [&m](int64_t level) -> int64_t {
		sim::arm::i80200_extirq(m, level != 0);
		return 0;
	};
	// The core's own IRQ input, 0 or 1.
	m.test_hooks["arm_core_irq"] = [&m](int64_t level) -> int64_t {
		m.set_irq(level != 0);
		return 0;
	};
	// The board's CPU clock, in Hz.
	m.test_hooks["arm_core_hz"] = [&m](int64_t hz) -> int64_t {
		m.board.cpu_hz = (uint64_t)hz;
		return 0;
	};
	// A cache type register of the test's choosing on the current core.
	m.test_hooks["arm_core_cache_type"] = [&m](int64_t v) -> int64_t {
		m.cpu.cache_type = (uint32_t)v;
		return 0;
	};
	// The geometry a cache size selection reads: selection in bits 32-33.
	m.test_hooks["arm_core_ccsidr"] = [&m](int64_t v) -> int64_t {
		m.cpu.ccsidr[(v >> 32) & 3] = (uint32_t)v;
		return 0;
	};
	// The next n test-and-clean reads report the cache dirty.
	m.test_hooks["arm_core_dirty_reads"] = [&m](int64_t n) -> int64_t {
		m.cpu.dirty_reads = (uint32_t)n;
		return 0;
	};
	// A main ID of the test's choosing on the current core.
	m.test_hooks["arm_core_main_id"] = [&m](int64_t id) -> int64_t {
		m.cpu.main_id = (uint32_t)id;
		return 0;
	};
}

ktest_host::TestSetup arm_cores_setup(setup);

} // namespace
