#include "sim/boards/ixm1200.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "sim/arm/core.h"
#include "sim/boards/boards.h"
#include "sim/dev/pci/pciide.h"
#include "sim/dev/pci/rtk.h"
#include "sim/machine/mirror.h"
#include "sim/dev/net/tap_link.h"
#include "sim/soc/ixp12x0/ixp12x0.h"
#include "sys/hw.h"

// The host's linker marks the extent of the program the machine runs: its
// text and data are the image the loader places.
extern "C" char __executable_start[], edata[];

namespace sim {

namespace {

void
load_image(Machine &m, uint32_t pa)
{
	const uint32_t len =
	    std::min<uint32_t>((uint32_t)(edata - __executable_start), IXM1200_IMAGE_MAX);
	if (!m.ram.contains(pa, len))
		m.fatal("the image does not fit at 0x%08x", pa);
	hw_phys_write(pa, __executable_start, len);
}

unsigned
configured_ccf(void)
{
	if (const char *s = board_option("ccf"))
		return (unsigned)strtoul(s, nullptr, 0) & 0x1F;
	return IXM1200_DEFAULT_CCF;
}

} // namespace

BoardDesc
board_ixm1200()
{
	BoardDesc b;
	b.name = "IXM1200";
	b.ram_base = IXM1200_RAM_BASE;
	b.ram_size = 256u << 20;
	// The kernel lays out a fixed 256 MiB.
	b.ram_min = 256u << 20;
	b.ram_decode = 256u << 20;
	b.cpu_hz = 232000000;
	b.load_pa = IXM1200_IMAGE_PA;
	b.attach_devices = [](Machine &m) {
		arm::core_install(m, arm::kIxp1200);
		const unsigned ccf = configured_ccf();
		const uint32_t hz = ccf < ixp12x0::CCF_ENTRIES ? ixp12x0::kCoreClockHz[ccf] : 0;

		auto *core = m.add_device<ixp12x0::CoreBlock>(ixp12x0::CORE_BASE, ixp12x0::CORE_SIZE,
		    m, ccf);
		auto *pu = m.add_device<ixp12x0::PciUnit>(ixp12x0::PCI_UNIT_BASE,
		    ixp12x0::PCI_UNIT_SIZE, m, hz, m.board.ram_base, m.board.ram_size);
		m.add_device<ixp12x0::PciConfigWindow>(ixp12x0::PCI_CFG0_BASE, ixp12x0::PCI_CFG_SIZE,
		    pu->host, false);
		m.add_device<ixp12x0::PciConfigWindow>(ixp12x0::PCI_CFG1_BASE, ixp12x0::PCI_CFG_SIZE,
		    pu->host, true);
		// The core's IRQ input: the UART's condition or an enabled PCI
		// unit source.
		auto lines = std::make_shared<std::pair<bool, bool>>(false, false);
		core->irq = [lines, &m](bool level) {
			lines->first = level;
			m.set_irq(lines->first || lines->second);
		};
		pu->irq = [lines, &m](bool level) {
			lines->second = level;
			m.set_irq(lines->first || lines->second);
		};
		pu->on_reset = [] { hw_reset(HW_RESET_WARM); };

		auto *ide = pci::add_pciide(m, pu->host, pu->host.root, IXM1200_IDE_SLOT);
		for (size_t i = 0; i < m.board.disks.size() && i < 4; i++) {
			std::string err;
			if (!ide->attach_disk((unsigned)(i / 2), (unsigned)(i % 2), m.board.disks[i], &err))
				m.refuse(Machine::kHostIo, "--disk %s", err.c_str());
		}

		// The Ethernet card sits in its slot only with a host link.
		if (!m.board.tap.empty()) {
			auto *rtk = pu->host.root.make<pci::Rtk>(IXM1200_RTK_SLOT, 0, pu->host, m.board.mac);
			std::string err;
			if (!tap_connect(m, m.board.tap,
			    [rtk](const uint8_t *p, size_t n) { rtk->arrive(p, n); }, &rtk->tx, &err))
				m.refuse(Machine::kHostIo, "--tap %s", err.c_str());
		}

		m.test_hooks["ixm1200_reset_writes"] = [pu](int64_t) -> int64_t {
			return (int64_t)pu->reset_writes;
		};
		m.test_hooks["ixm1200_timer_expiries"] = [pu](int64_t) -> int64_t {
			return (int64_t)pu->expiries;
		};
		// The clock configuration register's field (for the next attach).
		m.test_hooks["ixm1200_ccf"] = [core](int64_t v) -> int64_t {
			const int64_t old = core->ccf;
			if (v >= 0)
				core->ccf = (unsigned)v & 0x1F;
			return old;
		};
		// System status bits the next status read shows once.
		m.test_hooks["ixm1200_sys_pulse"] = [core](int64_t bits) -> int64_t {
			core->sys_pulse = (uint32_t)bits;
			return 0;
		};
		// The UART: 0 control writes, 1 bytes sent, 2 + n the divisor the
		// n-th byte went with.
		m.test_hooks["ixm1200_uart"] = [core](int64_t what) -> int64_t {
			if (what == 0)
				return (int64_t)core->cr_writes;
			if (what == 1)
				return (int64_t)core->sent.size();
			const size_t n = (size_t)(what - 2);
			return n < core->sent_divisor.size() ? core->sent_divisor[n] : -1;
		};
		// The kernel's reads of the cache-clean window's page, which
		// stand for the cleans this core does by reading: the page's
		// physical address starts a count from zero, -1 stops it, -2
		// leaves it; each gives the count before.
		m.test_hooks["ixm1200_clean_reads"] = [&m](int64_t pa) -> int64_t {
			const int64_t n = (int64_t)m.mirror().reads_counted();
			if (pa != -2)
				m.mirror().count_reads(pa < 0 ? UINT32_MAX : (uint32_t)pa);
			return n;
		};
	};
	// The board's loader: the image at its load address, entered with the
	// MMU off and no argument.
	b.load = [](Machine &m, uint32_t regs[4]) {
		load_image(m, m.board.load_pa);
		regs[0] = regs[1] = regs[2] = regs[3] = 0;
	};
	return b;
}

namespace {

BoardRegistration ixm1200_registration("IXM1200", board_ixm1200, {
	{"ccf", "N", "", "the core clock frequency code the PLL starts with (0-31; else 12)"},
});

} // namespace

} // namespace sim
