// The PlayStation Eye model (sim/dev/usb/pseye_dev.*) on port 1 of the
// first Orion USB unit for the pseye kernel tests, through "pseyedev.*"
// hooks.

#include <memory>

#include "sim/dev/usb/pseye_dev.h"
#include "sim/soc/orion/usb.h"
#include "tests/runner/host/runner.h"

namespace {

using sim::usb::PsEyeDev;

std::unique_ptr<PsEyeDev> dev;

void
setup(sim::Machine &m)
{
	dev.reset();
	m.test_hooks["pseyedev.plug"] = [&m](int64_t) -> int64_t {
		sim::orion::Usb *u = sim::orion::usb_unit(m, 0);
		if (u == nullptr)
			return -1;
		if (dev != nullptr)
			u->ehci.unplug(1);
		dev = std::make_unique<PsEyeDev>();
		u->ehci.plug(1, dev.get());
		return 0;
	};
	m.test_hooks["pseyedev.addr"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		dev->address = (uint8_t)v;
		return 0;
	};
	m.test_hooks["pseyedev.reg"] = [](int64_t v) -> int64_t {
		return dev != nullptr ? dev->regs[(size_t)(v & 0xff)] : -1;
	};
	// The count of SCCB writes (arg -1), or write arg as reg << 8 | value.
	m.test_hooks["pseyedev.sccb"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		if (v < 0)
			return (int64_t)dev->sccb_writes.size();
		const auto &w = dev->sccb_writes.at((size_t)v);
		return w.first << 8 | w.second;
	};
	m.test_hooks["pseyedev.frames_sent"] = [](int64_t) -> int64_t {
		return dev != nullptr ? dev->frames_sent : -1;
	};
	// FNV-1a of frame arg as the camera sends it.
	m.test_hooks["pseyedev.frame_fnv"] = [](int64_t v) -> int64_t {
		uint32_t h = 2166136261u;
		for (uint32_t k = 0; k < 614400; k++)
			h = (h ^ PsEyeDev::pixel((uint32_t)v, k)) * 16777619u;
		return h;
	};
}

ktest_host::TestSetup pseyedev_setup(setup);

} // namespace
