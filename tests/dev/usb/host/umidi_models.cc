// USB MIDI functions on port 1 of the first Orion USB unit for the umidi
// kernel tests: scripted devices (sim/dev/usb/script_dev.*) whose one
// MIDI streaming interface has the endpoints and jacks of each variant,
// driven through "mididev.*" hooks.

#include <memory>

#include "sim/dev/usb/script_dev.h"
#include "sim/soc/orion/usb.h"
#include "tests/runner/host/runner.h"

namespace {

using sim::usb::ScriptDev;
using Bytes = ScriptDev::Bytes;

std::unique_ptr<ScriptDev> dev;

// A bulk endpoint and its class-specific descriptor with n jacks.
void
endpoint(Bytes *c, uint8_t addr, uint8_t attr, int jacks)
{
	c->insert(c->end(), {9, 5, addr, attr, 0x00, 0x02, 0, 0, 0});
	if (jacks < 0)
		return;
	Bytes cs = {(uint8_t)(4 + jacks), 0x25, 1, (uint8_t)jacks};
	for (int i = 0; i < jacks; i++)
		cs.push_back((uint8_t)(i + 1));
	c->insert(c->end(), cs.begin(), cs.end());
}

// Variants: 0 one OUT endpoint (0x01) and one IN (0x82) of two jacks
// each; 1 two OUT endpoints (0x01, 0x03) of two jacks and one IN of one;
// 2 the Midisport 2x4's five endpoints (vendor 0x0763, product 0x1041);
// 3 one OUT endpoint declaring 20 jacks and one IN of one.
std::unique_ptr<ScriptDev>
make(int variant)
{
	auto d = std::make_unique<ScriptDev>();
	const uint16_t vendor = variant == 2 ? 0x0763 : 0x5a5a, product = variant == 2 ? 0x1041 : 4;
	d->device_desc = {18, 1, 0x00, 0x02, 0, 0, 0, 64, (uint8_t)vendor, (uint8_t)(vendor >> 8),
	    (uint8_t)product, (uint8_t)(product >> 8), 0x00, 0x01, 1, 2, 0, 1};
	Bytes c = {9, 2, 0, 0, 1, 1, 0, 0x80, 50};
	const uint8_t neps = variant == 1 ? 3 : variant == 2 ? 5 : 2;
	c.insert(c.end(), {9, 4, 0, 0, neps, (uint8_t)(variant == 2 ? 0xff : 1), 3, 0, 0});
	// The streaming header and one embedded IN and OUT jack.
	c.insert(c.end(), {7, 0x24, 1, 0x00, 0x01, 7 + 6 + 9, 0, 6, 0x24, 2, 1, 1, 0,
	    9, 0x24, 3, 1, 2, 1, 1, 1, 0});
	switch (variant) {
	case 0:
		endpoint(&c, 0x01, 2, 2);
		endpoint(&c, 0x82, 2, 2);
		break;
	case 1:
		endpoint(&c, 0x03, 2, 2);
		endpoint(&c, 0x82, 2, 1);
		endpoint(&c, 0x01, 2, 2);
		break;
	case 2:
		endpoint(&c, 0x81, 2, -1);
		endpoint(&c, 0x82, 3, -1);
		endpoint(&c, 0x02, 2, -1);
		endpoint(&c, 0x83, 3, -1);
		endpoint(&c, 0x04, 2, -1);
		break;
	default:
		endpoint(&c, 0x01, 2, 20);
		endpoint(&c, 0x82, 2, 1);
		break;
	}
	c[2] = (uint8_t)c.size();
	c[3] = (uint8_t)(c.size() >> 8);
	d->config_desc = c;
	d->strings[0] = {4, 3, 0x09, 0x04};
	d->strings[1] = {14, 3, 'Z', 0, 'o', 0, 'r', 0, 'v', 0, 'e', 0, 'x', 0};
	d->strings[2] = {10, 3, 'M', 0, 'I', 0, 'D', 0, 'I', 0};
	d->speed = sim::usb::High;
	return d;
}

void
setup(sim::Machine &m)
{
	dev.reset();
	m.test_hooks["mididev.plug"] = [&m](int64_t v) -> int64_t {
		sim::orion::Usb *u = sim::orion::usb_unit(m, 0);
		if (u == nullptr)
			return -1;
		if (dev != nullptr)
			u->ehci.unplug(1);
		dev = make((int)v);
		u->ehci.plug(1, dev.get());
		return 0;
	};
	m.test_hooks["mididev.addr"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		dev->address = (uint8_t)v;
		return 0;
	};
	// The OUT bytes endpoint (arg & 0xff) took: their count, or with
	// arg >> 8 non-zero, byte (arg >> 8) - 1.
	m.test_hooks["mididev.out"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		const Bytes &o = dev->eps[(int)(v & 0xff)].out;
		const int64_t i = (v >> 8) - 1;
		if (i < 0)
			return (int64_t)o.size();
		return (size_t)i < o.size() ? o[(size_t)i] : -1;
	};
	// OUT transactions endpoint arg took.
	m.test_hooks["mididev.out_packets"] = [](int64_t v) -> int64_t {
		return dev != nullptr ? dev->eps[(int)v].out_packets : -1;
	};
	// One IN transfer on endpoint (arg & 0xff): the 4 bytes arg >> 8,
	// lowest first.
	m.test_hooks["mididev.in"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		Bytes b(4);
		for (int i = 0; i < 4; i++)
			b[(size_t)i] = (uint8_t)(v >> (8 + 8 * i));
		dev->eps[(int)(v & 0xff)].in.push_back(b);
		return 0;
	};
}

ktest_host::TestSetup mididev_setup(setup);

} // namespace
