// The USB MIDI functions of sim/dev/usb/midi_dev.* on port 1 of the first
// Orion USB unit for the umidi kernel tests, driven through "mididev.*"
// hooks.

#include <memory>

#include "sim/dev/usb/midi_dev.h"
#include "sim/soc/orion/usb.h"
#include "tests/runner/host/runner.h"

namespace {

using sim::usb::ScriptDev;
using Bytes = ScriptDev::Bytes;

std::unique_ptr<ScriptDev> dev;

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
		dev = sim::usb::make_midi_function((int)v);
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
