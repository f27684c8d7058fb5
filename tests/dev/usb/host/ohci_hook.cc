// The machine side of the OHCI driver tests: the DE2120 with an OpenHCI
// controller model added in a free spot of the register block, four ports
// (the first with the loopback device model at full speed, the second
// with the one of interrupt and isochronous endpoints), and hooks
// through which the kernel side sets the model up and reads its TD log.
#include <memory>
#include <string>

#include "sim/dev/usb/ohci.h"
#include "sim/dev/usb/usb_spec.h"
#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"

namespace {

constexpr uint32_t kBase = 0xF10D0000;

ktest_host::TestSetup setup([](sim::Machine &m) {
	auto *d = m.add_device<sim::OhciMmio>(kBase, 0x100, m, 4);
	sim::Ohci *h = &d->hc;
	std::string err;
	d->root_fn[1] = sim::usb::make_function("loopback", &err);
	d->root_fn[1]->speed = sim::usb::Full;
	h->plug(1, d->root_fn[1].get());
	d->root_fn[2] = sim::usb::make_function("endpoints", &err);
	d->root_fn[2]->speed = sim::usb::Full;
	h->plug(2, d->root_fn[2].get());
	m.test_hooks["ohcit.revision"] = [h](int64_t v) -> int64_t {
		h->revision = (uint32_t)v;
		return 0;
	};
	// -2 no firmware driver, -1 one that never lets go, else its delay.
	m.test_hooks["ohcit.smm"] = [h](int64_t v) -> int64_t {
		h->smm_owned = v != -2;
		h->smm_release_ms = (int)v;
		return 0;
	};
	m.test_hooks["ohcit.reset_reads"] = [h](int64_t v) -> int64_t {
		h->reset_reads = (int)v;
		return 0;
	};
	m.test_hooks["ohcit.big_endian"] = [h](int64_t v) -> int64_t {
		h->big_endian = v != 0;
		return 0;
	};
	m.test_hooks["ohcit.ports"] = [h](int64_t v) -> int64_t {
		h->set_ports((int)v);
		return 0;
	};
	m.test_hooks["ohcit.port_reset_ms"] = [h](int64_t v) -> int64_t {
		h->port_reset_ms = (int)v;
		return 0;
	};
	m.test_hooks["ohcit.power_on"] = [h](int64_t) -> int64_t {
		h->power_on();
		return 0;
	};
	m.test_hooks["ohcit.change"] = [h](int64_t port) -> int64_t {
		h->connect_change((int)port);
		return 0;
	};
	m.test_hooks["ohcit.skip_iso_frames"] = [h](int64_t v) -> int64_t {
		h->skip_iso_frames = (uint32_t)v;
		h->iso_tds_retired = 0;
		return 0;
	};
	// The code in the low byte, the TDs to let pass first above it.
	m.test_hooks["ohcit.inject_cc"] = [h](int64_t v) -> int64_t {
		h->inject_cc = (uint32_t)v & 0xff;
		h->inject_skip = (uint32_t)v >> 8;
		return 0;
	};
	// Port (bits 32 up) register set to the low word as it stands.
	m.test_hooks["ohcit.portsc"] = [h](int64_t v) -> int64_t {
		const int n = (int)(v >> 32);
		if (n < 1 || n > sim::Ohci::kMaxPorts)
			return -1;
		h->portsc[n] = (uint32_t)v;
		return 0;
	};
	m.test_hooks["ohcit.resets"] = [h](int64_t) -> int64_t { return h->resets; };
	m.test_hooks["ohcit.ownership_requests"] = [h](int64_t) -> int64_t {
		return h->ownership_requests;
	};
	m.test_hooks["ohcit.ownership_polls"] = [h](int64_t) -> int64_t {
		return h->ownership_polls;
	};
	m.test_hooks["ohcit.reset_polls"] = [h](int64_t) -> int64_t { return h->reset_polls; };
	m.test_hooks["ohcit.port_reads"] = [h](int64_t) -> int64_t { return h->port_reads; };
	m.test_hooks["ohcit.rh_desc_a_reads"] = [h](int64_t) -> int64_t {
		return h->rh_desc_a_reads;
	};
	m.test_hooks["ohcit.tds"] = [h](int64_t v) -> int64_t {
		if (v == -2)
			h->td_log.clear();
		return (int64_t)h->td_log.size();
	};
	// Word w (0 flags, 1 buffer, 2 end, 3 flags left, 4 buffer left) of
	// logged TD i: the argument is i * 8 + w.
	m.test_hooks["ohcit.td"] = [h](int64_t v) -> int64_t {
		const size_t i = (size_t)(v / 8);
		if (i >= h->td_log.size())
			return -1;
		const sim::Ohci::TdLog &t = h->td_log[i];
		const uint32_t w[] = {t.flags, t.cbp, t.be, t.end_flags, t.end_cbp};
		return (v % 8) < 5 ? (int64_t)w[v % 8] : -1;
	};
});

} // namespace
