#include "sim/soc/orion/usb.h"

#include <algorithm>
#include <string>

#include "sim/dev/usb/ether_dev.h"
#include "sim/dev/usb/serial_dev.h"
#include "sim/dev/usb/bt_dev.h"
#include "sim/dev/usb/tv_dev.h"
#include "sim/dev/usb/hub.h"
#include "sim/dev/usb/usb_pcap.h"
#include "sim/dev/usb/radio_models.h"
#include "sim/dev/usb/usb_spec.h"
#include "sim/soc/orion/orion.h"

namespace sim::orion {

namespace {

// The block's registers after reset, as far as the attachment reads them.
const std::pair<uint32_t, uint32_t> kReset[] = {
	{0x310, 0}, {0x314, 0},
	{0x320, 0}, {0x324, 0}, {0x330, 0}, {0x334, 0}, {0x340, 0}, {0x344, 0},
	{0x350, 0}, {0x354, 0},
	{0x360, 0x00007f00}, {0x400, 0x000000c0}, {0x420, 0x00000078},
	{0x430, 0x0c200300}, {0x440, 0x00080033}, {0x450, 0x00008000},
};

constexpr uint32_t kUsbMode = 0x68;

// When a pull asked for ms milliseconds on takes the plug out: 0 is one
// microframe, so that it lands before the next request of a driver the
// controller serves at its interrupt threshold.
uint64_t
pull_ns(uint32_t ms)
{
	return ms == 0 ? 125000 : (uint64_t)ms * 1000000;
}

// The hub whose port the path's last element names (UNIT.PORT.PORT...),
// walked from the root port each time: a hub pulled out before leaves
// nothing to find.
usb::Hub *
hub_above(Usb *u, const std::vector<int> &path)
{
	usb::Function *at = u->root_fn[path[1]].get();
	for (size_t i = 2; i + 1 < path.size() && at != nullptr; i++) {
		if (!at->is_hub())
			return nullptr;
		usb::Hub *h = static_cast<usb::Hub *>(at);
		at = path[i] >= 1 && path[i] <= h->nports() ? h->child(path[i]) : nullptr;
	}
	return at != nullptr && at->is_hub() ? static_cast<usb::Hub *>(at) : nullptr;
}

} // namespace

Usb::Usb(Machine &m, unsigned unit) : ehci(m, 1), unit(unit)
{
	for (auto &r : kReset)
		regs[r.first] = r.second;
	regs[kOp + kUsbMode] = 0;
	// A register of the unit (arg = offset), the count of writes (arg -1;
	// arg -2 forgets them), and of controller resets (arg -3).
	std::string hook = "orion.usb" + std::to_string(unit);
	m.test_hooks[hook] = [this](int64_t v) -> int64_t {
		if (v == -1 || v == -2) {
			int64_t n = (int64_t)writes.size();
			if (v == -2)
				writes.clear();
			return n;
		}
		if (v == -3)
			return ehci.resets;
		if (ehci_reg((uint32_t)v)) {
			uint32_t val;
			return ehci.read((uint32_t)v - kCaps, 4, &val) ? (int64_t)val : -1;
		}
		auto it = regs.find((uint32_t)v);
		return it != regs.end() ? it->second : -1;
	};
	// The controller's settings a test makes before the driver starts:
	// HCSPARAMS, HCCPARAMS and the frame-list size a reset leaves.
	m.test_hooks[hook + ".hcsparams"] = [this](int64_t v) -> int64_t {
		ehci.hcsparams = (uint32_t)v;
		return 0;
	};
	// A controller that never leaves the halted state (arg 1).
	m.test_hooks[hook + ".never_runs"] = [this](int64_t v) -> int64_t {
		ehci.never_runs = v != 0;
		return 0;
	};
	m.test_hooks[hook + ".fls"] = [this](int64_t v) -> int64_t {
		ehci.fls_reset = (uint32_t)v & 3;
		return 0;
	};
	// A host system error; a device of speed (arg >> 8) on port (arg & 0xff),
	// or a disconnection with a negative speed.
	m.test_hooks[hook + ".hse"] = [this](int64_t) -> int64_t {
		ehci.system_error();
		return 0;
	};
	m.test_hooks[hook + ".connect"] = [this](int64_t v) -> int64_t {
		const int port = (int)(v & 0xff), speed = (int)(v >> 8);
		if (speed < 0)
			ehci.disconnect(port);
		else
			ehci.connect(port, speed);
		return 0;
	};
	// How the reset of port (arg & 0xff) ends: 0 normally, 1 never, 2 with
	// the port disabled.
	m.test_hooks[hook + ".reset"] = [this](int64_t v) -> int64_t {
		const int port = (int)(v & 0xff);
		if (port < 1 || port > Ehci::kMaxPorts)
			return -1;
		ehci.port_reset[port] = (Ehci::Reset)(v >> 8);
		return 0;
	};
	m.test_hooks[hook + ".doorbells"] = [this](int64_t) -> int64_t {
		return ehci.doorbells;
	};
	// The qTDs the controller fetched (arg -2 forgets them), and field
	// (arg & 7: 0 address, 1 token found, 2 token left, 3 endpoint
	// characteristics, 4 first buffer pointer, 5 queue head) of the
	// (arg >> 3)-th.
	m.test_hooks[hook + ".qtds"] = [this](int64_t v) -> int64_t {
		const int64_t n = (int64_t)ehci.qtd_log.size();
		if (v == -2)
			ehci.qtd_log.clear();
		return n;
	};
	m.test_hooks[hook + ".walks"] = [this](int64_t) -> int64_t {
		return (int64_t)ehci.walks;
	};
	m.test_hooks[hook + ".qtd"] = [this](int64_t v) -> int64_t {
		const size_t i = (size_t)(v >> 3);
		if (v < 0 || i >= ehci.qtd_log.size())
			return -1;
		const Ehci::QtdLog &l = ehci.qtd_log[i];
		const uint32_t f[] = {l.qtd, l.token, l.end_token, l.endp, l.buf0, l.qh, 0, 0};
		return f[v & 7];
	};
	// The iTD transactions the controller ran (arg -2 forgets them), and
	// field (arg & 7: 0 iTD, 1 slot, 2 microframe, 3 word found, 4 word
	// left) of the (arg >> 3)-th.
	m.test_hooks[hook + ".itds"] = [this](int64_t v) -> int64_t {
		const int64_t n = (int64_t)ehci.itd_log.size();
		if (v == -2)
			ehci.itd_log.clear();
		return n;
	};
	m.test_hooks[hook + ".itd"] = [this](int64_t v) -> int64_t {
		const size_t i = (size_t)(v >> 3);
		if (v < 0 || i >= ehci.itd_log.size())
			return -1;
		const Ehci::ItdLog &l = ehci.itd_log[i];
		const uint32_t f[] = {l.itd, l.frame, l.uframe, l.word, l.end_word, 0, 0, 0};
		return f[v & 7];
	};
	// The n-th logged write: offset << 32 | value.
	m.test_hooks[hook + ".write"] = [this](int64_t n) -> int64_t {
		if (n < 0 || (size_t)n >= writes.size())
			return -1;
		return (int64_t)writes[(size_t)n].first << 32 | writes[(size_t)n].second;
	};
}

bool
Usb::block_reg(uint32_t off)
{
	return off == 0x310 || off == 0x314 || (off >= 0x320 && off < 0x360 && (off & 0xf) <= 4) ||
	    off == 0x360 || off == 0x400 || off == 0x420 || off == 0x430 || off == 0x440 ||
	    off == 0x450;
}

bool
Usb::ehci_reg(uint32_t off)
{
	// The controller's registers end before the block's at 0x310.
	return off >= kCaps && off < kCaps + 0x100 && off != kOp + kUsbMode;
}

bool
Usb::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (ehci_reg(off))
		return ehci.read(off - kCaps, width, val);
	if (width != 4)
		return false;
	auto it = regs.find(off);
	if (it == regs.end())
		return false;
	*val = it->second;
	return true;
}

bool
Usb::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (ehci_reg(off)) {
		if (!ehci.write(off - kCaps, width, val))
			return false;
		writes.emplace_back(off, val);
		return true;
	}
	if (width != 4 || (!block_reg(off) && off != kOp + kUsbMode))
		return false;
	writes.emplace_back(off, val);
	regs[off] = val;
	return true;
}

void
attach_usb(Machine &m)
{
	Soc *soc = soc_of(m);
	const uint32_t base = soc != nullptr ? soc->cfg.regbase : 0xF1000000;
	Usb *u0 = m.add_device<Usb>(base + 0x50000, 0x2000, m, 0u);
	Usb *u1 = m.add_device<Usb>(base + 0xA0000, 0x2000, m, 1u);
	if (soc != nullptr) {
		u0->ehci.irq = soc->irq_line(17);
		u1->ehci.irq = soc->irq_line(12);
	}
	Usb *units[] = {u0, u1};
	if (!m.board.usb_pcap.empty()) {
		static usb::Pcap *pcap;
		delete pcap;
		pcap = new usb::Pcap();
		std::string err;
		if (!pcap->open(m.board.usb_pcap, &err))
			m.refuse(Machine::kHostIo, "--usb-pcap %s: %s", m.board.usb_pcap.c_str(), err.c_str());
		for (Usb *u : units) {
			const uint16_t bus = (uint16_t)(u->unit + 1);
			u->ehci.on_transaction = [bus](uint32_t qh, uint8_t addr, uint8_t ep, int pid,
			    usb::Handshake hs, const uint8_t *data, uint32_t len) {
				pcap->transaction(bus, qh, addr, ep, pid, hs, data, len);
			};
			u->ehci.on_retire = [bus, &m](uint32_t qh, bool periodic, uint32_t token) {
				pcap->retire(bus, qh, periodic, token, m.clock.now());
			};
			u->ehci.on_iso = [bus, &m](uint32_t itd, uint8_t addr, uint8_t ep, uint32_t frame,
			    const std::vector<Ehci::IsoFrame> &frames) {
				pcap->iso(bus, itd, addr, ep, frame, frames, m.clock.now());
			};
		}
	}
	for (const std::string &entry : m.board.usb) {
		const size_t eq = entry.find('=');
		std::vector<int> path;
		if (eq == std::string::npos || !usb::parse_port_path(entry.substr(0, eq), &path) ||
		    path[0] > 1 || path[1] < 1 || path[1] > (int)(units[path[0]]->ehci.hcsparams & 0xf))
			m.fatal("--usb %s: PORT is UNIT.PORT[.PORT]... (units 0 and 1, root port 1)",
			    entry.c_str());
		std::string err;
		std::unique_ptr<usb::Function> fn =
		    usb::make_radio_function(entry.substr(eq + 1), m, &err);
		if (fn == nullptr && err.empty())
			fn = usb::make_ether_function(entry.substr(eq + 1), m, &err);
		if (fn == nullptr && err.empty())
			fn = usb::make_serial_function(entry.substr(eq + 1), m, &err);
		if (fn == nullptr && err.empty())
			fn = usb::make_bt_function(entry.substr(eq + 1), m, &err);
		if (fn == nullptr && err.empty())
			fn = usb::make_tv_function(entry.substr(eq + 1), m, &err);
		if (fn == nullptr && err.empty())
			fn = usb::make_function(entry.substr(eq + 1), &err);
		if (fn == nullptr)
			m.fatal("--usb %s: %s", entry.c_str(), err.c_str());
		Usb *u = units[path[0]];
		if (path.size() == 2) {
			// The plug comes out after the request that asked for it,
			// outside any transaction (0 ms: a microframe on, before the
			// controller's next pass).
			const int port = path[1];
			fn->pull = [&m, u, port](uint32_t ms) {
				m.clock.schedule_in(pull_ns(ms), [u, port] { u->ehci.unplug(port); });
			};
			usb::Function *f = fn.get();
			fn->replug = [&m, u, port, f] {
				m.clock.schedule_in(1000000, [&m, u, port, f] {
					u->ehci.unplug(port);
					m.clock.schedule_in(100000000, [u, port, f] { u->ehci.plug(port, f); });
				});
			};
			u->ehci.plug(path[1], fn.get());
			u->root_fn[path[1]] = std::move(fn);
			continue;
		}
		// Down the hubs named before.
		usb::Hub *hub = hub_above(u, path);
		const int port = path.back();
		if (hub == nullptr || port < 1 || port > hub->nports() || hub->child(port) != nullptr)
			m.fatal("--usb %s: no free hub port there", entry.c_str());
		// Taken off its hub's port as from a root port; the hub reports
		// the change on its status endpoint.
		fn->pull = [&m, u, path](uint32_t ms) {
			m.clock.schedule_in(pull_ns(ms), [u, path] {
				usb::Hub *h = hub_above(u, path);
				if (h != nullptr && h->child(path.back()) != nullptr)
					h->unplug(path.back());
			});
		};
		hub->plug(port, std::move(fn));
	}
}

Usb *
usb_unit(Machine &m, unsigned unit)
{
	for (auto &d : m.devices)
		if (std::string(d->name()) == "orion-usb" && static_cast<Usb *>(d.get())->unit == unit)
			return static_cast<Usb *>(d.get());
	return nullptr;
}

} // namespace sim::orion
