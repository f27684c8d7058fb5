// Every test's machine is a TS7200 board: the EP93xx's models with the
// board's PLD, clock chip and CompactFlash socket, and their hooks
// (sim/boards/ts7200.cc); beside them "ep93xx_line" (source | level << 8),
// "ep93xx_enabled" (0: VIC1, 1: VIC2, the enable registers), and a
// recorder of the bus's last access: "ep93xx_last_pa", "ep93xx_last_width".

#include <cstdint>
#include <memory>

#include "sim/boards/ts7200.h"
#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"

namespace {

uint32_t g_last_pa, g_last_width;

// A window that answers 0xFF and remembers the access: the PC/104 bus
// with no card, as the byte and halfword cycles reach it.
struct Recorder : sim::Device {
	explicit Recorder(uint32_t base) : base_(base) {}
	const char *name() const override { return "pc104-recorder"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		g_last_pa = base_ + off;
		g_last_width = width;
		*val = width == 1 ? 0xFF : width == 2 ? 0xFFFF : 0xFFFFFFFF;
		return true;
	}
	bool write(uint32_t off, uint32_t width, uint32_t) override
	{
		g_last_pa = base_ + off;
		g_last_width = width;
		return true;
	}
	uint32_t base_;
};

void
setup(sim::Machine &m)
{
	sim::board_ts7200().attach_devices(m);
	sim::ep93xx::Soc *soc = sim::ts7200_soc(m);
	// The PC/104 I/O window in both cycle widths.
	m.add_device<Recorder>(0x11E00000u, 0x10000, 0x11E00000u);
	m.add_device<Recorder>(0x21E00000u, 0x10000, 0x21E00000u);
	m.test_hooks["ep93xx_line"] = [soc](int64_t a) -> int64_t {
		soc->vics->set_line((unsigned)(a & 0xff), (a >> 8) & 1);
		return 0;
	};
	m.test_hooks["ep93xx_enabled"] = [soc](int64_t v) -> int64_t {
		return soc->vics->enable[v != 0];
	};
	m.test_hooks["ep93xx_last_pa"] = [](int64_t) -> int64_t { return g_last_pa; };
	m.test_hooks["ep93xx_last_width"] = [](int64_t) -> int64_t { return g_last_width; };
}

ktest_host::TestSetup ep93xx_setup(setup);

} // namespace
