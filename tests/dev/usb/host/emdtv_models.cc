// The EM28xx model (sim/dev/usb/em28xx_dev.*) on port 1 of the first Orion
// USB unit, with the LGDT3303 ("lg3303.*" hooks) and the XC3028 ("xc3028.*")
// behind its I2C master, through "em28xxdev.*" hooks.

#include <map>
#include <memory>

#include "sim/dev/tvdemod.h"
#include "sim/dev/usb/em28xx_dev.h"
#include "sim/dev/xceive.h"
#include "sim/soc/orion/usb.h"
#include "tests/runner/host/runner.h"

namespace {

using sim::usb::Em28xxDev;

std::unique_ptr<Em28xxDev> dev;

void
setup(sim::Machine &m)
{
	static std::map<sim::Machine *, std::unique_ptr<sim::TvDemod>> lg;
	static std::map<sim::Machine *, std::unique_ptr<sim::XceiveTuner>> xc;
	lg[&m] = std::make_unique<sim::TvDemod>(m, "lg3303", 0x0e, 1);
	xc[&m] = std::make_unique<sim::XceiveTuner>(m, "xc3028", 0x61);
	dev.reset();
	// Plug a bridge whose EEPROM names arg's vendor << 16 | product, or has
	// no EEPROM at all (arg 0); with bit 32 set its I2C reads stall.
	m.test_hooks["em28xxdev.plug"] = [&m](int64_t v) -> int64_t {
		sim::orion::Usb *u = sim::orion::usb_unit(m, 0);
		if (u == nullptr)
			return -1;
		if (dev != nullptr)
			u->ehci.unplug(1);
		dev = std::make_unique<Em28xxDev>();
		dev->targets = {lg[&m].get(), xc[&m].get()};
		dev->eeprom_present = (uint32_t)v != 0;
		dev->i2c_reads_stall = (v >> 32 & 1) != 0;
		dev->eeprom[4] = (uint8_t)(v >> 16);
		dev->eeprom[5] = (uint8_t)(v >> 24);
		dev->eeprom[6] = (uint8_t)v;
		dev->eeprom[7] = (uint8_t)(v >> 8);
		u->ehci.plug(1, dev.get());
		return 0;
	};
	m.test_hooks["em28xxdev.addr"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		dev->address = (uint8_t)v;
		return 0;
	};
	// The count of SETUP packets seen (arg -1), or byte arg & 7 of packet
	// arg >> 3.
	m.test_hooks["em28xxdev.setup"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		if (v < 0)
			return (int64_t)dev->requests.size();
		const size_t i = (size_t)(v >> 3);
		return i < dev->requests.size() && dev->requests[i].size() == 8 ?
		    dev->requests[i][(size_t)(v & 7)] : -1;
	};
	// The count of register writes (arg -1), or write arg as reg << 8 | value.
	m.test_hooks["em28xxdev.write"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		if (v < 0)
			return (int64_t)dev->writes.size();
		return (size_t)v < dev->writes.size() ? dev->writes[(size_t)v] : -1;
	};
	// A remote-control report (its three bytes, first in bits 16-23) and its
	// doorbell on the interrupt endpoint.
	m.test_hooks["em28xxdev.ir"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		dev->ir_reports.push_back({(uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v});
		dev->eps[0x81].in.push_back({0x01});
		return 0;
	};
	// An isochronous packet of arg & 0xffff bytes, each (arg >> 16) + offset.
	m.test_hooks["em28xxdev.iso"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		Em28xxDev::Bytes p((size_t)(v & 0xffff));
		for (size_t i = 0; i < p.size(); i++)
			p[i] = (uint8_t)((v >> 16) + i);
		dev->iso_packets.push_back(p);
		return 0;
	};
}

ktest_host::TestSetup em28xxdev_setup(setup);

} // namespace
