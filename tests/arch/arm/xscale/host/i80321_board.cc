// Every test's machine gets an XScale core and the i80321 model: a PCI
// tree (a function at device 1 with pin A, a bridge at device 2 with one
// function behind it, on bus 1 once numbered), and a clock chip at 0x32 on
// I2C unit 0; device 1's BARs keep what is written. Hooks:
// "i80321_assert" (source | level << 8), "i80321_intctl", "i80321_asserted",
// "i80321_timer_mode" (i), "i80321_slave" (1: BIOS-set BARs, as at reset
// a slave's would read), "i80321_pcix_bus" (the status bits 8-15),
// "i80321_sdram" (SBR0 | SBR1 << 8), "i80321_atu" (offset: the register),
// "i80321_pci_cycles", "i80321_pci_pin" (level of device 1's pin A),
// "i80321_iic_lose" (unit | n << 4: its n-th byte from now loses
// arbitration),
// "i80321_iic_transfers" (unit), "i80321_iic_icr" (unit: the control word
// of its last byte), "i80321_rtc_reg" (r), "i80321_gpoe".

#include <cstdint>
#include <map>
#include <memory>

#include "sim/arm/core.h"
#include "sim/dev/pcf8563.h"
#include "sim/dev/pci/pci.h"
#include "sim/machine/machine.h"
#include "sim/soc/i80321/i80321.h"
#include "tests/runner/host/runner.h"

namespace {

// A function whose BAR registers keep what is written.
struct RegFn : sim::pci::PciFunction {
	using PciFunction::PciFunction;
	std::map<uint64_t, uint32_t> regs;
	bool mem_read(uint32_t reg, uint64_t off, uint32_t, uint32_t *val) override
	{
		*val = regs[(uint64_t)reg << 32 | off];
		return true;
	}
	bool mem_write(uint32_t reg, uint64_t off, uint32_t, uint32_t val) override
	{
		regs[(uint64_t)reg << 32 | off] = val;
		return true;
	}
};

sim::i80321::Soc *g_soc;
std::unique_ptr<sim::Pcf8563> g_rtc;
sim::pci::PciFunction *g_dev1;

void
setup(sim::Machine &m)
{
	sim::arm::core_install(m, sim::arm::xscale_config(0x69052e22));
	sim::i80321::Config cfg;
	cfg.pins = {{1, 1, 27}, {2, 1, 28}, {3, 1, 29}, {3, 2, 29}, {3, 3, 29}};
	auto soc = std::make_unique<sim::i80321::Soc>(m, cfg);
	g_soc = soc.get();
	g_soc->attach();
	m.devices.push_back(std::move(soc));

	using sim::pci::BarKind;
	g_dev1 = g_soc->host.root.make<RegFn>(1, 0, (uint16_t)0x1095,
	    (uint16_t)0x3114, 0x01800001u);
	g_dev1->add_bar(0x10, BarKind::Io, 0x10);
	g_dev1->add_bar(0x14, BarKind::Mem32, 0x1000);
	g_dev1->set_pin(1);
	auto *br = g_soc->host.root.make<sim::pci::PciBridge>(2, 0);
	br->secondary.make<sim::pci::PciFunction>(0, 0, (uint16_t)0x8086, (uint16_t)0x1229,
	    0x02000008u);

	g_rtc = std::make_unique<sim::Pcf8563>(m, 0x32);
	g_soc->iic[0].targets = {g_rtc.get()};

	m.test_hooks["i80321_assert"] = [](int64_t a) -> int64_t {
		g_soc->set_source((unsigned)(a & 0xff), (a >> 8) & 1);
		return 0;
	};
	m.test_hooks["i80321_intctl"] = [](int64_t) -> int64_t { return g_soc->intctl; };
	m.test_hooks["i80321_asserted"] = [](int64_t) -> int64_t { return g_soc->asserted; };
	m.test_hooks["i80321_timer_mode"] = [](int64_t i) -> int64_t {
		return g_soc->tmr[i & 1].mode;
	};
	m.test_hooks["i80321_slave"] = [](int64_t on) -> int64_t {
		const uint32_t regs[4] = {sim::i80321::ATU_IABAR0, sim::i80321::ATU_IABAR1,
		    sim::i80321::ATU_IABAR2, sim::i80321::ATU_IABAR3};
		for (unsigned i = 0; i < 4 && on; i++)
			g_soc->atu[regs[i] / 4] = g_soc->cfg.slave_bar[i];
		g_soc->cfg.slave = on != 0;
		return 0;
	};
	m.test_hooks["i80321_pcix_bus"] = [](int64_t v) -> int64_t {
		g_soc->cfg.pcix_bus = (uint8_t)v;
		g_soc->host.own_bus = v == 0xff ? 0 : (uint8_t)v;
		return 0;
	};
	m.test_hooks["i80321_sdram"] = [](int64_t v) -> int64_t {
		g_soc->sbr0 = (uint32_t)(v & 0xff);
		g_soc->sbr1 = (uint32_t)(v >> 8 & 0xff);
		return 0;
	};
	m.test_hooks["i80321_atu"] = [](int64_t off) -> int64_t { return g_soc->atu[(off & 0xff) / 4]; };
	m.test_hooks["i80321_atuisr"] = [](int64_t) -> int64_t { return g_soc->host.isr; };
	m.test_hooks["i80321_pci_cycles"] = [](int64_t) -> int64_t { return g_soc->host.cycles; };
	m.test_hooks["i80321_pci_pin"] = [](int64_t level) -> int64_t {
		g_soc->host.set_pin_level(*g_dev1, level != 0);
		return 0;
	};
	m.test_hooks["i80321_iic_lose"] = [](int64_t a) -> int64_t {
		g_soc->iic[a & 1].lose_arbitration = (unsigned)(a >> 4);
		return 0;
	};
	m.test_hooks["i80321_iic_transfers"] = [](int64_t u) -> int64_t {
		return g_soc->iic[u & 1].transfers;
	};
	m.test_hooks["i80321_iic_icr"] = [](int64_t u) -> int64_t {
		return g_soc->iic[u & 1].last_byte_icr;
	};
	m.test_hooks["i80321_rtc_reg"] = [](int64_t r) -> int64_t { return g_rtc->reg((unsigned)r); };
	m.test_hooks["i80321_gpoe"] = [](int64_t) -> int64_t { return g_soc->gpoe; };
}

ktest_host::TestSetup i80321_setup(setup);

} // namespace
