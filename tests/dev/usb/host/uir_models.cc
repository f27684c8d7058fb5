// The IrDA dongles of sim/dev/usb/irda_dev.* (variants 0-6, the STIr4200
// 16), the FM tuner of fmtuner_dev.* (32) and the printer of printer_dev.*
// (48 + variant) on port 1 of the first Orion USB unit, driven through
// "uirdev.*" hooks.

#include <memory>

#include "sim/dev/usb/fmtuner_dev.h"
#include "sim/dev/usb/irda_dev.h"
#include "sim/dev/usb/printer_dev.h"
#include "sim/soc/orion/usb.h"
#include "tests/runner/host/runner.h"

namespace {

using sim::usb::ScriptDev;
using Bytes = ScriptDev::Bytes;

std::unique_ptr<ScriptDev> dev;
sim::usb::Stir4200 *stir;
Bytes staged;
size_t req_base;

void
setup(sim::Machine &m)
{
	dev.reset();
	staged.clear();
	req_base = 0;
	m.test_hooks["uirdev.plug"] = [&m](int64_t v) -> int64_t {
		sim::orion::Usb *u = sim::orion::usb_unit(m, 0);
		if (u == nullptr)
			return -1;
		if (dev != nullptr)
			u->ehci.unplug(1);
		if (v == 16) {
			auto st = sim::usb::make_stir_function();
			stir = st.get();
			dev = std::move(st);
		} else if (v >= 48) {
			dev = sim::usb::make_printer_function((int)v - 48);
			stir = nullptr;
		} else if (v == 32) {
			dev = sim::usb::make_fmtuner_function();
			stir = nullptr;
		} else {
			dev = sim::usb::make_irda_function((int)v);
			stir = nullptr;
		}
		req_base = 0;
		u->ehci.plug(1, dev.get());
		return 0;
	};
	m.test_hooks["uirdev.addr"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		dev->address = (uint8_t)v;
		return 0;
	};
	// One more byte of the next IN transfer.
	m.test_hooks["uirdev.byte"] = [](int64_t v) -> int64_t {
		staged.push_back((uint8_t)v);
		return 0;
	};
	// The staged bytes become one IN transfer on 0x82.
	m.test_hooks["uirdev.send"] = [](int64_t) -> int64_t {
		if (dev == nullptr)
			return -1;
		dev->eps[0x82].in.push_back(staged);
		staged.clear();
		return 0;
	};
	// What OUT 0x01 took: its count, or with arg non-zero byte arg - 1.
	m.test_hooks["uirdev.out"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		const Bytes &o = dev->eps[0x01].out;
		if (v == 0)
			return (int64_t)o.size();
		return (size_t)(v - 1) < o.size() ? o[(size_t)(v - 1)] : -1;
	};
	m.test_hooks["uirdev.out_clear"] = [](int64_t) -> int64_t {
		if (dev == nullptr)
			return -1;
		dev->eps[0x01].out.clear();
		return 0;
	};
	// The next IN transaction on 0x82, or with arg 1 the next OUT on 0x01,
	// is stalled.
	m.test_hooks["uirdev.stall"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		dev->eps[v == 1 ? 0x01 : 0x82].inject.push_back(sim::usb::Handshake::Stall);
		return 0;
	};
	// Control requests since the last mark: their count with arg 0, else
	// request arg - 1 as type << 40 | request << 32 | value << 16 | index.
	m.test_hooks["uirdev.req"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		const size_t n = dev->requests.size() - req_base;
		if (v == 0)
			return (int64_t)n;
		if ((size_t)(v - 1) >= n)
			return -1;
		const Bytes &r = dev->requests[req_base + (size_t)(v - 1)];
		return (int64_t)r[0] << 40 | (int64_t)r[1] << 32 | (int64_t)(r[2] | r[3] << 8) << 16 |
		    (r[4] | r[5] << 8);
	};
	// What the STIr4200's register reads answer from now on.
	m.test_hooks["uirdev.fifo"] = [](int64_t v) -> int64_t {
		if (stir == nullptr)
			return -1;
		stir->fifo_status = (uint8_t)v;
		return 0;
	};
	// What the tuner's vendor reads answer from now on.
	m.test_hooks["uirdev.answer"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		sim::usb::fmtuner_answer(dev.get(), (uint8_t)v);
		return 0;
	};
	// What the printer's port status answers from now on.
	m.test_hooks["uirdev.lpstatus"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		sim::usb::printer_status(dev.get(), (uint8_t)v);
		return 0;
	};
	// With arg 1 IN 0x82 always has full packets ready; with 0 it stops,
	// answering the bytes it gave.
	m.test_hooks["uirdev.endless"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		dev->endless_in = v != 0 ? 0x82 : -1;
		return (int64_t)dev->endless_sent;
	};
	m.test_hooks["uirdev.mark"] = [](int64_t) -> int64_t {
		if (dev == nullptr)
			return -1;
		req_base = dev->requests.size();
		return 0;
	};
}

ktest_host::TestSetup uirdev_setup(setup);

} // namespace
