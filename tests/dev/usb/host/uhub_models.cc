// A hub of the sim/dev/usb/hub.* model on port 1 of the first Orion USB
// unit for the hub driver's kernel tests, with scripted high-speed devices
// on its ports, driven through "hubdev.*" hooks.

#include <memory>

#include "sim/dev/usb/hub.h"
#include "sim/dev/usb/script_dev.h"
#include "sim/soc/orion/usb.h"
#include "tests/runner/host/runner.h"

namespace {

using sim::usb::Hub;
using sim::usb::ScriptDev;

std::unique_ptr<Hub> hub;

void
setup(sim::Machine &m)
{
	hub.reset();
	// A hub of (arg & 0xff) ports, self-powered when bit 8 is set.
	m.test_hooks["hubdev.plug"] = [&m](int64_t v) -> int64_t {
		sim::orion::Usb *u = sim::orion::usb_unit(m, 0);
		if (u == nullptr)
			return -1;
		hub = std::make_unique<Hub>((int)(v & 0xff), (v >> 8 & 1) != 0);
		hub->speed = sim::usb::High;
		u->ehci.plug(1, hub.get());
		return 0;
	};
	// A device with vendor 0x1234 and product (arg >> 8) on hub port
	// (arg & 0xff); bit 16: the port's device pulled instead; bits 17-18:
	// its speed (0 high, 1 full, 2 low).
	m.test_hooks["hubdev.child"] = [](int64_t v) -> int64_t {
		const int port = (int)(v & 0xff);
		if (hub == nullptr || port < 1 || port > hub->nports())
			return -1;
		if (v >> 16 & 1) {
			hub->unplug(port);
			return 0;
		}
		auto d = std::make_unique<ScriptDev>();
		const int speed = (int)(v >> 17 & 3);
		d->speed = speed == 1 ? sim::usb::Full : speed == 2 ? sim::usb::Low : sim::usb::High;
		const uint8_t product = (uint8_t)(v >> 8);
		d->device_desc = {18, 1, 0x00, 0x02, 0xff, 0, 0, 64, 0x34, 0x12, product, 0x00,
		    0x00, 0x01, 0, 0, 0, 1};
		d->config_desc = {9, 2, 25, 0, 1, 1, 0, 0x80, 50,
		    9, 4, 0, 0, 1, 0xff, 0, 0, 0,
		    7, 5, 0x81, 2, 0x00, 0x02, 0};
		hub->plug(port, std::move(d));
		return 0;
	};
	// SETUP packets the hub took of type (arg & 0xff), request (arg >> 8 &
	// 0xff), value (arg >> 16 & 0xffff) and index (arg >> 32 & 0xffff).
	m.test_hooks["hubdev.requests"] = [](int64_t v) -> int64_t {
		if (hub == nullptr)
			return -1;
		int64_t n = 0;
		for (const auto &r : hub->requests)
			n += r.size() >= 6 && r[0] == (uint8_t)v && r[1] == (uint8_t)(v >> 8) &&
			    (r[2] | r[3] << 8) == (int)(v >> 16 & 0xffff) &&
			    (r[4] | r[5] << 8) == (int)(v >> 32 & 0xffff);
		return n;
	};
	// Port (arg & 0xff) disabled by the hub with its enable change; bit
	// 8: the change while the port stays enabled.
	m.test_hooks["hubdev.port_error"] = [](int64_t v) -> int64_t {
		const int port = (int)(v & 0xff);
		if (hub == nullptr || port < 1 || port > hub->nports())
			return -1;
		hub->port_error(port, (v >> 8 & 1) != 0);
		return 0;
	};
	// The hub's own changes (bit 0 local power, bit 1 over-current).
	m.test_hooks["hubdev.hub_change"] = [](int64_t v) -> int64_t {
		if (hub == nullptr)
			return -1;
		hub->hub_event((uint8_t)v);
		return 0;
	};
	// Every later request of type (arg & 0xff), request (arg >> 8 & 0xff)
	// and value (arg >> 16 & 0xffff; 0xffff any) stalled, by the hub
	// (arg >> 32 & 0xff == 0) or by the device on that hub port; the next
	// (arg >> 40 & 0xff) of them only, when that is not 0.
	m.test_hooks["hubdev.stall"] = [](int64_t v) -> int64_t {
		const int port = (int)(v >> 32 & 0xff);
		if (hub == nullptr || port > hub->nports())
			return -1;
		ScriptDev *d = port == 0 ? hub.get() : dynamic_cast<ScriptDev *>(hub->child(port));
		if (d == nullptr)
			return -1;
		ScriptDev::Rule r;
		r.type = (uint8_t)v;
		r.request = (uint8_t)(v >> 8);
		r.value = (v >> 16 & 0xffff) == 0xffff ? -1 : (int)(v >> 16 & 0xffff);
		r.hs = sim::usb::Handshake::Stall;
		if ((v >> 40 & 0xff) != 0)
			r.times = (int)(v >> 40 & 0xff);
		d->rules.push_back(r);
		return 0;
	};
	// The next arg port resets never end.
	m.test_hooks["hubdev.hang_resets"] = [](int64_t v) -> int64_t {
		if (hub == nullptr)
			return -1;
		hub->hung_resets = (int)v;
		return 0;
	};
	// The address of the device on hub port arg, or -1.
	m.test_hooks["hubdev.child_addr"] = [](int64_t v) -> int64_t {
		if (hub == nullptr || v < 1 || v > hub->nports() || hub->child((int)v) == nullptr)
			return -1;
		return hub->child((int)v)->address;
	};
}

ktest_host::TestSetup hub_setup(setup);

} // namespace
