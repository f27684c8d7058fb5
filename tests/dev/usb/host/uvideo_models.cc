// The video-class camera model (sim/dev/usb/uvc_dev.*) on port 1 of the
// first Orion USB unit for the uvideo kernel tests, driven through
// "uvcdev.*" hooks.

#include <memory>

#include "sim/dev/usb/uvc_dev.h"
#include "sim/soc/orion/usb.h"
#include "tests/runner/host/runner.h"

namespace {

using sim::usb::UvcDev;

std::unique_ptr<UvcDev> dev;

void
setup(sim::Machine &m)
{
	dev.reset();
	// arg 0: isochronous; 1: bulk; 2: isochronous with an output header.
	m.test_hooks["uvcdev.plug"] = [&m](int64_t v) -> int64_t {
		sim::orion::Usb *u = sim::orion::usb_unit(m, 0);
		if (u == nullptr)
			return -1;
		if (dev != nullptr)
			u->ehci.unplug(1);
		dev = std::make_unique<UvcDev>(v == 1, v == 2);
		u->ehci.plug(1, dev.get());
		return 0;
	};
	m.test_hooks["uvcdev.addr"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		dev->address = (uint8_t)v;
		return 0;
	};
	m.test_hooks["uvcdev.alt"] = [](int64_t) -> int64_t {
		return dev != nullptr ? dev->alt : -1;
	};
	m.test_hooks["uvcdev.frames_sent"] = [](int64_t) -> int64_t {
		return dev != nullptr ? dev->frames_sent : -1;
	};
	// The largest payload GET_CUR of the probe offers from now on.
	m.test_hooks["uvcdev.payload_max"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		dev->payload_max = (uint32_t)v;
		return 0;
	};
	// The streaming request the camera stalls from now on (0: none).
	m.test_hooks["uvcdev.refuse"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		dev->refuse = (uint32_t)v;
		return 0;
	};
	// Byte (arg & 0xff) of the last probe (arg >> 8 == 0) or commit (1).
	m.test_hooks["uvcdev.control"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		const auto &b = (v >> 8) ? dev->commit : dev->probe;
		return (size_t)(v & 0xff) < b.size() ? b[(size_t)(v & 0xff)] : -1;
	};
	// The count of SET_CUR requests to the control interface (arg -1), or
	// the 16-bit value of the arg-th.
	m.test_hooks["uvcdev.control_sets"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		if (v < 0)
			return (int64_t)dev->control_sets.size();
		const auto &b = dev->control_sets.at((size_t)v);
		return b.size() >= 2 ? (int64_t)(b[0] | b[1] << 8) : -1;
	};
	// The wValue of the last request to the control interface.
	m.test_hooks["uvcdev.last_control_value"] = [](int64_t) -> int64_t {
		if (dev == nullptr)
			return -1;
		for (auto it = dev->requests.rbegin(); it != dev->requests.rend(); ++it)
			if ((*it)[4] == 0 && (*it)[5] == 2)
				return (*it)[2] | (*it)[3] << 8;
		return -1;
	};
	// FNV-1a of frame arg as the camera sends it.
	m.test_hooks["uvcdev.frame_fnv"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		uint32_t h = 2166136261u;
		for (uint32_t k = 0; k < dev->frame_size; k++)
			h = (h ^ UvcDev::pixel((uint32_t)v, k)) * 16777619u;
		return h;
	};
}

ktest_host::TestSetup uvcdev_setup(setup);

} // namespace
