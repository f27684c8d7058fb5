// The remote-control receiver of sim/dev/usb/irmce_dev.* on port 1 of the
// first Orion USB unit for the irmce kernel tests, driven through
// "irmcedev.*" hooks.

#include <memory>

#include "sim/dev/usb/irmce_dev.h"
#include "sim/soc/orion/usb.h"
#include "tests/runner/host/runner.h"

namespace {

using sim::usb::ScriptDev;
using Bytes = ScriptDev::Bytes;

std::unique_ptr<ScriptDev> dev;
Bytes staged;

void
setup(sim::Machine &m)
{
	dev.reset();
	staged.clear();
	m.test_hooks["irmcedev.plug"] = [&m](int64_t v) -> int64_t {
		sim::orion::Usb *u = sim::orion::usb_unit(m, 0);
		if (u == nullptr)
			return -1;
		if (dev != nullptr)
			u->ehci.unplug(1);
		dev = sim::usb::make_irmce_function((int)v);
		u->ehci.plug(1, dev.get());
		return 0;
	};
	m.test_hooks["irmcedev.addr"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		dev->address = (uint8_t)v;
		return 0;
	};
	// One more byte of the next IN packet.
	m.test_hooks["irmcedev.byte"] = [](int64_t v) -> int64_t {
		staged.push_back((uint8_t)v);
		return 0;
	};
	// The staged bytes become one IN packet on 0x82.
	m.test_hooks["irmcedev.send"] = [](int64_t) -> int64_t {
		if (dev == nullptr)
			return -1;
		dev->eps[0x82].in.push_back(staged);
		staged.clear();
		return 0;
	};
	// What OUT 0x01 took: its count, or with arg non-zero byte arg - 1.
	m.test_hooks["irmcedev.out"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		const Bytes &o = dev->eps[0x01].out;
		if (v == 0)
			return (int64_t)o.size();
		return (size_t)(v - 1) < o.size() ? o[(size_t)(v - 1)] : -1;
	};
	// The next OUT transaction on 0x01 is stalled.
	m.test_hooks["irmcedev.stall_out"] = [](int64_t) -> int64_t {
		if (dev == nullptr)
			return -1;
		dev->eps[0x01].inject.push_back(sim::usb::Handshake::Stall);
		return 0;
	};
}

ktest_host::TestSetup irmcedev_setup(setup);

} // namespace
