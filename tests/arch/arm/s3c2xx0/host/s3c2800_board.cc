// Every test's machine gets an ARM920T core and the S3C2800 model with the
// clocks the boot loader leaves (PCLK 50 MHz). Hooks: "smdk2800_pulse"
// (a pulse on a source), "smdk2800_unpend" (its pending bit dropped
// as its device would), "smdk2800_srcpnd_clear" (the n-th SRCPND clear's
// bits, -1 their count), "smdk2800_clk" (the PLL control word, or with
// bit 32 the clock control word), "s3c2800_reg" (a register's physical
// address: its value).

#include <cstdint>
#include <memory>

#include "sim/arm/core.h"
#include "sim/machine/machine.h"
#include "sim/soc/s3c2800/s3c2800.h"
#include "tests/runner/host/runner.h"

namespace {

sim::s3c2800::Soc *g_soc;

void
setup(sim::Machine &m)
{
	m.board.cpu_hz = 200000000;
	sim::arm::core_install(m, sim::arm::kArm920t);
	auto soc = std::make_unique<sim::s3c2800::Soc>(m);
	g_soc = soc.get();
	g_soc->attach();
	m.devices.push_back(std::move(soc));
	m.test_hooks["smdk2800_pulse"] = [](int64_t n) -> int64_t {
		g_soc->intc.pulse((unsigned)n);
		return 0;
	};
	m.test_hooks["smdk2800_unpend"] = [](int64_t n) -> int64_t {
		g_soc->intc.srcpnd &= ~(1u << n);
		g_soc->intc.update();
		return 0;
	};
	m.test_hooks["smdk2800_srcpnd_clear"] = [](int64_t n) -> int64_t {
		const auto &c = g_soc->intc.srcpnd_clears;
		if (n < 0)
			return (int64_t)c.size();
		return (size_t)n < c.size() ? c[(size_t)n] : -1;
	};
	m.test_hooks["smdk2800_clk"] = [](int64_t v) -> int64_t {
		g_soc->clk.r[(v >> 32) & 1] = (uint32_t)v;
		return 0;
	};
	m.test_hooks["s3c2800_reg"] = [&m](int64_t pa) -> int64_t {
		uint32_t v = 0;
		uint32_t off;
		sim::Device *d = m.bus.find((uint32_t)pa, &off);
		if (d == nullptr || !d->read(off, 4, &v))
			return -1;
		return v;
	};
}

ktest_host::TestSetup s3c2800_setup(setup);

} // namespace
