#include "sim/dev/pci/ohci.h"

#include "sim/dev/usb/usb_spec.h"

namespace sim::pci {

OhciFunction::OhciFunction(Machine &m, PciHost &host, int nports, uint16_t vendor,
    uint16_t product)
    : PciFunction(vendor, product, 0x0c031043), hc(m, nports), host_(host)
{
	add_bar(0x10, BarKind::Mem32, 0x1000);
	set_pin(1);
	hc.dma = [this](uint32_t addr, uint32_t len) { return host_.dma_ptr(*this, addr, len); };
	hc.irq = [this](bool level) {
		if (level != line_) {
			line_ = level;
			host_.set_pin_level(*this, level);
		}
	};
}

bool
OhciFunction::mem_read(uint32_t reg, uint64_t off, uint32_t width, uint32_t *val)
{
	if (reg != 0x10)
		return false;
	if (!hc.read((uint32_t)off, width, val))
		*val = 0;
	return true;
}

bool
OhciFunction::mem_write(uint32_t reg, uint64_t off, uint32_t width, uint32_t val)
{
	if (reg != 0x10)
		return false;
	(void)hc.write((uint32_t)off, width, val);
	return true;
}

OhciFunction *
add_ohci(Machine &m, PciHost &host, PciBus &bus, unsigned dev, int nports)
{
	auto *f = bus.make<OhciFunction>(dev, 0, m, host, nports);
	for (const std::string &entry : m.board.usb) {
		const size_t eq = entry.find('=');
		std::vector<int> path;
		if (eq == std::string::npos || !usb::parse_port_path(entry.substr(0, eq), &path) ||
		    path.size() != 2 || path[0] != 0 || path[1] < 1 || path[1] > nports)
			m.fatal("--usb %s: PORT is 0.PORT (root ports 1-%d)", entry.c_str(), nports);
		std::string err;
		std::unique_ptr<usb::Function> fn = usb::make_function(entry.substr(eq + 1), &err);
		if (fn == nullptr)
			m.fatal("--usb %s: %s", entry.c_str(), err.c_str());
		// A USB 1.1 port: everything on it runs at full speed.
		fn->speed = usb::Full;
		const int port = path[1];
		fn->pull = [&m, f, port](uint32_t ms) {
			m.clock.schedule_in((uint64_t)(ms == 0 ? 1 : ms) * 1000000,
			    [f, port] { f->hc.unplug(port); });
		};
		f->hc.plug(port, fn.get());
		f->root_fn[port] = std::move(fn);
	}
	m.test_hooks["ohci0"] = [f](int64_t off) -> int64_t {
		uint32_t v = 0;
		return f->hc.read((uint32_t)off, 4, &v) ? (int64_t)v : -1;
	};
	m.test_hooks["ohci0.revision"] = [f](int64_t v) -> int64_t {
		f->hc.revision = (uint32_t)v;
		return 0;
	};
	m.test_hooks["ohci0.inject_cc"] = [f](int64_t v) -> int64_t {
		f->hc.inject_cc = (uint32_t)v;
		return 0;
	};
	m.test_hooks["ohci0.tds"] = [f](int64_t) -> int64_t { return (int64_t)f->hc.td_log.size(); };
	// Word w (0 flags, 1 buffer, 2 end, 3 flags left, 4 buffer left) of
	// logged TD i: the argument is i * 8 + w.
	m.test_hooks["ohci0.td"] = [f](int64_t v) -> int64_t {
		const size_t i = (size_t)(v / 8);
		if (i >= f->hc.td_log.size())
			return -1;
		const Ohci::TdLog &t = f->hc.td_log[i];
		const uint32_t w[] = {t.flags, t.cbp, t.be, t.end_flags, t.end_cbp};
		return (v % 8) < 5 ? (int64_t)w[v % 8] : -1;
	};
	return f;
}

} // namespace sim::pci
