// The DisplayLink adapter model (sim/dev/usb/udl_dev.*) on port 1 of the
// first Orion USB unit for the udl kernel tests, through "udldev.*"
// hooks.

#include <memory>

#include "sim/dev/usb/udl_dev.h"
#include "sim/soc/orion/usb.h"
#include "tests/runner/host/runner.h"

namespace {

using sim::usb::UdlDev;

std::unique_ptr<UdlDev> dev;

void
setup(sim::Machine &m)
{
	dev.reset();
	// arg 0: with the monitor's EDID; 1: its reads stall.
	m.test_hooks["udldev.plug"] = [&m](int64_t v) -> int64_t {
		sim::orion::Usb *u = sim::orion::usb_unit(m, 0);
		if (u == nullptr)
			return -1;
		if (dev != nullptr)
			u->ehci.unplug(1);
		dev = std::make_unique<UdlDev>(v == 0);
		u->ehci.plug(1, dev.get());
		return 0;
	};
	m.test_hooks["udldev.addr"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		dev->address = (uint8_t)v;
		return 0;
	};
	m.test_hooks["udldev.reg"] = [](int64_t v) -> int64_t {
		return dev != nullptr ? dev->regs[(size_t)(v & 0xff)] : -1;
	};
	m.test_hooks["udldev.byte"] = [](int64_t v) -> int64_t {
		return dev != nullptr ? dev->bytes[(size_t)(v & 0xffff)] : -1;
	};
	m.test_hooks["udldev.key"] = [](int64_t v) -> int64_t {
		return dev != nullptr && (size_t)v < dev->key.size() ? dev->key[(size_t)v] : -1;
	};
	// Forget the runs and register writes seen so far.
	m.test_hooks["udldev.clear"] = [](int64_t) -> int64_t {
		if (dev == nullptr)
			return -1;
		dev->runs.clear();
		dev->reg_writes.clear();
		return 0;
	};
	m.test_hooks["udldev.nruns"] = [](int64_t) -> int64_t {
		return dev != nullptr ? (int64_t)dev->runs.size() : -1;
	};
	// Run arg: op << 48 | pixels << 32 | address; its argument below.
	m.test_hooks["udldev.run"] = [](int64_t v) -> int64_t {
		if (dev == nullptr || (size_t)v >= dev->runs.size())
			return -1;
		const auto &r = dev->runs[(size_t)v];
		return (int64_t)r.op << 48 | (int64_t)r.count << 32 | r.addr;
	};
	m.test_hooks["udldev.run_arg"] = [](int64_t v) -> int64_t {
		if (dev == nullptr || (size_t)v >= dev->runs.size())
			return -1;
		return dev->runs[(size_t)v].arg;
	};
	m.test_hooks["udldev.nregw"] = [](int64_t) -> int64_t {
		return dev != nullptr ? (int64_t)dev->reg_writes.size() : -1;
	};
	m.test_hooks["udldev.blocks"] = [](int64_t) -> int64_t {
		return dev != nullptr ? dev->blocks : -1;
	};
	m.test_hooks["udldev.bulk_bytes"] = [](int64_t) -> int64_t {
		return dev != nullptr ? (int64_t)dev->bulk_bytes : -1;
	};
	m.test_hooks["udldev.bad"] = [](int64_t) -> int64_t {
		return dev != nullptr ? dev->bad_commands : -1;
	};
	m.test_hooks["udldev.decomp"] = [](int64_t) -> int64_t {
		return dev != nullptr ? (int64_t)dev->decomp.size() : -1;
	};
	m.test_hooks["udldev.pixel"] = [](int64_t v) -> int64_t {
		return dev != nullptr ? dev->pixel((uint32_t)v) : -1;
	};
	m.test_hooks["udldev.halted"] = [](int64_t) -> int64_t {
		return dev != nullptr ? dev->eps[1].halted : -1;
	};
	// The next control request of type arg >> 8 & 0xff and request
	// arg & 0xff stalls, after arg >> 16 of them answered as asked.
	m.test_hooks["udldev.refuse"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		sim::usb::ScriptDev::Rule pass, stall;
		pass.type = stall.type = (uint8_t)(v >> 8);
		pass.request = stall.request = (uint8_t)v;
		pass.times = (int)(v >> 16);
		stall.hs = sim::usb::Handshake::Stall;
		stall.times = 1;
		if (pass.times > 0)
			dev->rules.push_back(pass);
		dev->rules.push_back(stall);
		return 0;
	};
	// Bulk OUT halts after arg more packets.
	m.test_hooks["udldev.stall_after"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		dev->eps[1].stall_after = (int)v;
		return 0;
	};
	// The next bulk OUT packet stalls.
	m.test_hooks["udldev.stall"] = [](int64_t) -> int64_t {
		if (dev == nullptr)
			return -1;
		dev->eps[1].inject.push_back(sim::usb::Handshake::Stall);
		return 0;
	};
}

ktest_host::TestSetup udldev_setup(setup);

} // namespace
