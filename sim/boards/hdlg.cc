#include "sim/boards/hdlg.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/arm/core.h"
#include "sim/boards/boards.h"
#include "sim/boards/pci_cards.h"
#include "sim/dev/pci/ehci.h"
#include "sim/dev/pci/ex.h"
#include "sim/dev/pci/ohci.h"
#include "sim/dev/pci/pciide.h"
#include "sim/dev/rs5c372.h"
#include "sim/dev/uart16550.h"
#include "sim/soc/i80321/i80321.h"
#include "sim/dev/net/tap_link.h"
#include "sys/hw.h"

// The host's linker marks the extent of the program the machine runs: its
// text and data are the image the loader places.
extern "C" char __executable_start[], edata[];

namespace sim {

HdlgBoardRegs::HdlgBoardRegs(Machine &) {}
HdlgBoardRegs::~HdlgBoardRegs() = default;

bool
HdlgBoardRegs::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 1)
		return false;
	switch (off) {
	case 0:
		*val = ctrl;
		return true;
	case 2:
		*val = status;
		return true;
	case 3:
		*val = enables;
		return true;
	case 4:
		*val = 0;
		return true;
	}
	return false;
}

bool
HdlgBoardRegs::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 1)
		return false;
	switch (off) {
	case 0:
		ctrl = (uint8_t)val;
		return true;
	case 3:
		enables = (uint8_t)(val & 0x03);
		update();
		return true;
	case 4:
		power_writes++;
		last_power = (uint8_t)val;
		if (val == PWR_OFF && ignore_power)
			return true;
		if (val == PWR_OFF)
			hw_reset(HW_RESET_POWEROFF);
		if (val == PWR_RESET)
			hw_reset(HW_RESET_WARM);
		return val == 0;
	}
	return false;
}

// A pressed button interrupts while any enable is set; the UART's level
// joins it on the same input.
void
HdlgBoardRegs::update()
{
	const bool pressed = status != BTN_NONE &&
	    ((status & BTN_POWER) == 0 || (status & BTN_RESET) == 0);
	const bool level = uart_level || (pressed && enables != 0);
	if (irq)
		irq(level);
}

uint32_t
hdlg_image_len()
{
	return std::min<uint32_t>((uint32_t)(edata - __executable_start), HDLG_IMAGE_MAX);
}

void
hdlg_load_image(Machine &m, uint32_t pa)
{
	const uint32_t len = hdlg_image_len();
	if (!m.ram.contains(pa, len))
		m.fatal("the image does not fit at 0x%08x", pa);
	hw_phys_write(pa, __executable_start, len);
}

BoardDesc
board_hdlg()
{
	BoardDesc b;
	b.name = "HDL_G";
	b.ram_base = HDLG_RAM_BASE;
	b.ram_size = 64u << 20;
	// The memory controller counts 32 MiB units: the first is
	// too small for the image above 2 MiB and its tables; it decodes 1 GiB.
	b.ram_min = 32u << 20;
	b.ram_decode = 1024u << 20;
	b.cpu_hz = 400000000;
	b.load_pa = HDLG_IMAGE_PA;
	b.attach_devices = [](Machine &m) {
		arm::core_install(m, arm::xscale_config(0x69052E20));	// i80219 400MHz
		i80321::Config cfg;
		// The memory controller answers for the board's RAM, in 32 MiB
		// banks from the SDRAM base.
		cfg.sdbr = HDLG_RAM_BASE;
		cfg.sbr0 = ((HDLG_RAM_BASE >> 25) & 0x1F) + (m.board.ram_size >> 25);
		cfg.sbr1 = cfg.sbr0;
		cfg.pins = {{1, 1, 27}, {2, 1, 28}, {3, 1, 29}, {3, 2, 29}, {3, 3, 29}};
		auto soc = std::make_unique<i80321::Soc>(m, cfg);
		i80321::Soc *s = soc.get();
		s->attach();
		m.devices.push_back(std::move(soc));

		// The disk controller: an Acard ATP865 at device 1 of the own
		// bus (pin A, source 27); the disks in order on channel 0, then 1.
		auto *ide = pci::add_pciide(m, s->host, s->host.root, 1);
		for (size_t i = 0; i < m.board.disks.size() && i < 4; i++) {
			std::string err;
			if (!ide->attach_disk((unsigned)(i / 2), (unsigned)(i % 2), m.board.disks[i], &err))
				m.refuse(Machine::kHostIo, "--disk %s", err.c_str());
		}

		// The USB host: a USB 2.0 controller at device 3 (pins A-C,
		// source 29) with two OpenHCI functions, the first with the
		// board's USB devices of unit 0 on its two ports, and the EHCI
		// function that takes them as companions, with those of unit 1
		// on its four. ehci-bios says what
		// the firmware did with the EHCI function: none (never owned
		// it), gives, keeps, loops (its capability chain).
		auto *ohci = pci::add_ohci(m, s->host, s->host.root, 3, 2, 2);
		ohci->poke(0x0c, ohci->peek(0x0c) | 0x00800000);
		// ohci-decode=off: the first function never takes
		// its memory-decode bit.
		if (const char *d = board_option("ohci-decode"); d != nullptr &&
		    strcmp(d, "off") == 0)
			ohci->set_masks(0x04, 0x0345, 0xf9000000);
		auto *ohci1 = s->host.root.make<pci::OhciFunction>(3, 1, m, s->host, 2);
		ohci1->set_pin(2);
		auto bios = pci::EhciFunction::Bios::None;
		if (const char *b = board_option("ehci-bios")) {
			if (strcmp(b, "gives") == 0)
				bios = pci::EhciFunction::Bios::Gives;
			else if (strcmp(b, "keeps") == 0)
				bios = pci::EhciFunction::Bios::Keeps;
			else if (strcmp(b, "loops") == 0)
				bios = pci::EhciFunction::Bios::Loops;
			else if (strcmp(b, "none") != 0)
				m.fatal("ehci-bios=%s: none, gives, keeps or loops", b);
		}
		// ehci-vendor gives the function another maker's id.
		uint16_t vendor = 0x1033;
		if (const char *v = board_option("ehci-vendor"))
			vendor = (uint16_t)strtoul(v, nullptr, 0);
		// ehci-ncc: the companion count it reports.
		int ncc = 2;
		if (const char *n = board_option("ehci-ncc"))
			ncc = (int)strtol(n, nullptr, 0);
		auto *ehci = s->host.root.make<pci::EhciFunction>(3, 2, m, s->host, 4, ncc, bios,
		    vendor);
		ehci->set_pin(3);
		ehci->plug_board_devices(1);
		// Its ports pair with the companions' in order: 1-2 on function
		// 0's, 3-4 on function 1's.
		ehci->hc.on_owner = [ehci, ohci, ohci1](int port, bool companion) {
			pci::OhciFunction *c = port <= 2 ? ohci : ohci1;
			const int cp = (port - 1) % 2 + 1;
			if (companion && ehci->hc.port_fn[port] != nullptr)
				c->hc.plug(cp, ehci->hc.port_fn[port]);
			else if (!companion && c->hc.port_fn[cp] == ehci->hc.port_fn[port])
				c->hc.unplug(cp);
		};

		// The gigabit chip, an i82541GI at device 2 (pin A, source 28),
		// on the board's host link; absent without one. The nic option
		// fits a card there with or without a link: "wm,PHY" the same
		// chip with another PHY (pci_add_wm's names), "ex" a 3c905C-TX
		// with its internal PHY.
		if (const char *nic = board_option("nic")) {
			const std::string card = nic;
			std::string why;
			if (card == "ex") {
				auto *ex = s->host.root.make<pci::Ex>(HDLG_NET_DEV, 0, s->host,
				    m.board.mac, 0x9200);
				if (!m.board.tap.empty() && !tap_connect(m, m.board.tap,
				    [ex](const uint8_t *p, size_t n) { ex->arrive(p, n); }, &ex->tx, &why))
					m.refuse(Machine::kHostIo, "--tap %s", why.c_str());
			} else if (card.compare(0, 3, "wm,") != 0 ||
			    pci_add_wm(m, s->host, HDLG_NET_DEV, card.substr(3), &why) == nullptr) {
				m.fatal("nic=%s: wm,PHY or ex%s%s", nic, why.empty() ? "" : ": ",
				    why.c_str());
			}
		} else {
			(void)pci_add_tap_wm(m, s->host, HDLG_NET_DEV);
		}

		auto *regs = m.add_device<HdlgBoardRegs>(HDLG_BOARD_BASE, 8, m);
		regs->irq = s->source(HDLG_XINT3_SOURCE);
		auto *u = m.add_device<Uart16550>(HDLG_UART_BASE, 8, m, "uart0", HDLG_UART_HZ, 1,
		    Uart16550::Backend::Console);
		u->irq = [regs](bool level) {
			regs->uart_level = level;
			regs->update();
		};

		regs->rtc = std::make_unique<Rs5c372>(m, 0x32);
		s->iic[0].targets = {regs->rtc.get()};

		m.test_hooks["hdlg_load"] = [&m](int64_t pa) -> int64_t {
			hdlg_load_image(m, (uint32_t)pa);
			return hdlg_image_len();
		};
		m.test_hooks["hdlg_buttons"] = [regs](int64_t v) -> int64_t {
			regs->status = (uint8_t)v;
			regs->update();
			return 0;
		};
		m.test_hooks["hdlg_enables"] = [regs](int64_t) -> int64_t { return regs->enables; };
		m.test_hooks["hdlg_ctrl"] = [regs](int64_t) -> int64_t { return regs->ctrl; };
		m.test_hooks["hdlg_ignore_power"] = [regs](int64_t on) -> int64_t {
			regs->ignore_power = on != 0;
			return 0;
		};
		m.test_hooks["hdlg_power_writes"] = [regs](int64_t) -> int64_t {
			return (int64_t)(regs->power_writes << 8 | regs->last_power);
		};
		m.test_hooks["hdlg_source"] = [s](int64_t) -> int64_t {
			return (s->asserted >> HDLG_XINT3_SOURCE) & 1;
		};
	};
	// The board's loader: the image at the address chosen, entered with
	// no argument and no boot string; the address it runs at is what the
	// start code would read from its program counter.
	b.load = [](Machine &m, uint32_t regs[4]) {
		const uint32_t pa = m.board.load_pa;
		hdlg_load_image(m, pa);
		if (m.board.entry_mmu_on)
			m.cpu.ctrl |= 1;
		regs[0] = pa;
	};
	return b;
}

BoardRegistration hdlg_registration("HDL_G", board_hdlg, {
	{"ohci-decode", "off", "", "the first OHCI function never takes its memory-decode bit"},
	{"ehci-bios", "none|gives|keeps|loops", "", "what the firmware did with the EHCI function"},
	{"ehci-vendor", "N", "", "the EHCI function's vendor id (else 0x1033)"},
	{"ehci-ncc", "N", "", "the companion count the EHCI function reports (else 2)"},
	{"nic", "wm,igp|wm,lxt1000|wm,dp83861|wm,dp83865|wm,dp83891|wm,tlan|wm,dp83840|wm,lxt970|wm,lxt971|wm,tbi|ex", "",
	    "the card at device 2 with or without a host link: the i82541GI with this PHY, or a 3c905C-TX"},
});

} // namespace sim
