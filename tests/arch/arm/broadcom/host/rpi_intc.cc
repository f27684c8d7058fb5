// Every test's machine is the RPI board; beside its hooks "bcm_line"
// (source | level << 8, sources as the driver numbers them: 0-63 the GPU's,
// 64-71 the ARM's) and "bcm_enabled" (0, 1: the GPU banks, 2: the ARM's
// enables, as the controller holds them).

#include <cstdint>

#include "sim/boards/rpi.h"
#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"

namespace {

void
setup(sim::Machine &m)
{
	sim::board_rpi().attach_devices(m);
	sim::bcm2835::Soc *soc = sim::rpi_soc(m);
	m.test_hooks["bcm_line"] = [soc](int64_t a) -> int64_t {
		soc->intc->set_line((unsigned)(a & 0xff), (a >> 8) & 1);
		return 0;
	};
	m.test_hooks["bcm_enabled"] = [soc](int64_t bank) -> int64_t {
		return bank >= 0 && bank < 3 ? soc->intc->enabled[bank] : -1;
	};
	m.test_hooks["bcm_pending_reads"] = [soc](int64_t bank) -> int64_t {
		return bank == 0 ? (int64_t)soc->intc->basic_reads
		    : bank == 1  ? (int64_t)soc->intc->pending1_reads
				 : (int64_t)soc->intc->pending2_reads;
	};
}

ktest_host::TestSetup rpi_intc_setup(setup);

} // namespace
