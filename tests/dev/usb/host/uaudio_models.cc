// The USB audio model (sim/dev/usb/uac_dev.*) on port 1 of the first
// Orion USB unit for the uaudio kernel tests, driven through "uacdev.*"
// hooks.

#include <memory>

#include "sim/dev/usb/uac_dev.h"
#include "sim/soc/orion/usb.h"
#include "tests/runner/host/runner.h"

namespace {

using sim::usb::UacDev;

std::unique_ptr<UacDev> dev;
// Bytes played before the last clear.
uint64_t played_base;

// The ring pattern the tests play: byte j of a ring is this.
uint8_t
ring_byte(uint64_t j)
{
	return (uint8_t)(j * 7 + j / 251);
}

void
setup(sim::Machine &m)
{
	dev.reset();
	// A fresh function of vendor (arg >> 16) and product (arg & 0xffff).
	m.test_hooks["uacdev.plug"] = [&m](int64_t v) -> int64_t {
		sim::orion::Usb *u = sim::orion::usb_unit(m, 0);
		if (u == nullptr)
			return -1;
		if (dev != nullptr)
			u->ehci.unplug(1);
		played_base = 0;
		dev = std::make_unique<UacDev>((uint16_t)(v >> 16), (uint16_t)v);
		u->ehci.plug(1, dev.get());
		return 0;
	};
	m.test_hooks["uacdev.addr"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		dev->address = (uint8_t)v;
		return 0;
	};
	// The count of played bytes (arg -1), or played byte arg.
	m.test_hooks["uacdev.played"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		if (v < 0)
			return (int64_t)dev->played.size();
		return (size_t)v < dev->played.size() ? dev->played[(size_t)v] : -1;
	};
	// Played bytes that differ from a ring of arg bytes of the pattern,
	// played round and round from its start.
	m.test_hooks["uacdev.played_mismatches"] = [](int64_t v) -> int64_t {
		if (dev == nullptr || v <= 0)
			return -1;
		int64_t bad = 0;
		for (size_t i = 0; i < dev->played.size(); i++)
			bad += dev->played[i] != ring_byte((played_base + i) % (uint64_t)v);
		return bad;
	};
	// Byte arg of what recording sends from its start.
	m.test_hooks["uacdev.source"] = [](int64_t v) -> int64_t {
		if (dev == nullptr || v < 0 || (size_t)v >= dev->source.size())
			return -1;
		return dev->source[(size_t)v];
	};
	m.test_hooks["uacdev.rate"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		auto it = dev->rate.find((int)v);
		return it != dev->rate.end() ? it->second : 0;
	};
	m.test_hooks["uacdev.alt"] = [](int64_t v) -> int64_t {
		return dev != nullptr ? dev->alt[(int)v] : -1;
	};
	// The value last set on (unit << 16 | selector << 8 | channel).
	m.test_hooks["uacdev.cur"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		auto it = dev->cur.find((uint32_t)v);
		return it != dev->cur.end() ? it->second : -99999;
	};
	// Makes (arg & 0xffffff, as above) hold the signed value arg >> 32, as
	// a device would report one the driver never set.
	m.test_hooks["uacdev.put_cur"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		dev->cur[(uint32_t)(v & 0xffffff)] = (int)(v >> 32);
		return 0;
	};
	// SETUP packets of type (arg >> 8) and request (arg & 0xff).
	m.test_hooks["uacdev.count"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		int64_t n = 0;
		for (const auto &r : dev->requests)
			n += r[0] == (uint8_t)(v >> 8) && r[1] == (uint8_t)v;
		return n;
	};
	m.test_hooks["uacdev.frames_out"] = [](int64_t) -> int64_t {
		return dev != nullptr ? (int64_t)dev->frames_out : -1;
	};
	m.test_hooks["uacdev.frames_in"] = [](int64_t) -> int64_t {
		return dev != nullptr ? (int64_t)dev->frames_in : -1;
	};
	m.test_hooks["uacdev.empty_out"] = [](int64_t) -> int64_t {
		return dev != nullptr ? dev->empty_out : -1;
	};
	// Forgets what was played.
	m.test_hooks["uacdev.clear"] = [](int64_t) -> int64_t {
		if (dev == nullptr)
			return -1;
		played_base += dev->played.size();
		dev->played.clear();
		dev->played.shrink_to_fit();
		return 0;
	};
}

ktest_host::TestSetup uacdev_setup(setup);

} // namespace
