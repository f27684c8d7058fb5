// The machine side of the PXA27x USB host glue's tests: the SoC's host
// controller model (OpenHCI behind its reset register) in a free spot of
// the DE2120's register block, counting the forced host-controller resets.
#include "sim/soc/pxa2x0/pxa27x_uhc.h"
#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"

namespace {

constexpr uint32_t kBase = 0xF10D0000;
constexpr uint32_t FHR = 0x2;

struct CountingUhc : sim::pxa2x0::PxaUhc {
	using PxaUhc::PxaUhc;
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		if (off == UHCHR && (val & FHR) && !(uhchr & FHR))
			fhr_pulses++;
		return PxaUhc::write(off, width, val);
	}
	int64_t fhr_pulses = 0;
};

ktest_host::TestSetup setup([](sim::Machine &m) {
	auto *d = m.add_device<CountingUhc>(kBase, sim::pxa2x0::UHC_SIZE, m, 3);
	m.test_hooks["pxaohcit.power_on"] = [d](int64_t) -> int64_t {
		d->hc.power_on();
		d->uhchr = 0;
		d->fhr_pulses = 0;
		return 0;
	};
	m.test_hooks["pxaohcit.uhchr"] = [d](int64_t) -> int64_t { return d->uhchr; };
	m.test_hooks["pxaohcit.fhr_pulses"] = [d](int64_t) -> int64_t { return d->fhr_pulses; };
});

} // namespace
