#include "sim/boards/gemini.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sim/arm/core.h"
#include "sim/boards/boards.h"
#include "sim/dev/pci/ex.h"
#include "sim/dev/pci/pciide.h"
#include "sim/dev/pci/re.h"
#include "sim/dev/pci/rtk.h"
#include "sim/dev/uart16550.h"
#include "sim/soc/gemini/gemini.h"
#include "sim/soc/gemini/usb.h"
#include "sim/dev/net/tap_link.h"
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
	    std::min<uint32_t>((uint32_t)(edata - __executable_start), GEMINI_IMAGE_MAX);
	if (!m.ram.contains(pa, len))
		m.fatal("the image does not fit at 0x%08x", pa);
	hw_phys_write(pa, __executable_start, len);
}

// The hooks both cards answer, under their prefix P: "P" the frames
// sent (0), received (1), filtered (2), missed (3); "P_rx" a frame of n
// bytes to the card's own address, byte i = i & 0xff after the
// addresses, with bit 16 to the broadcast address; "P_last" byte i of the
// last frame sent, its length for -1, -1 past it.
template <class Card>
void
add_card_hooks(Machine &m, const std::string &prefix, Card *card)
{
	auto last = std::make_shared<std::vector<uint8_t>>();
	auto inner = card->tx;
	card->tx = [last, inner](const uint8_t *p, size_t n) {
		last->assign(p, p + n);
		if (inner)
			inner(p, n);
	};
	m.test_hooks[prefix] = [card](int64_t what) -> int64_t {
		const uint64_t v[] = {card->sent, card->received, card->filtered, card->missed};
		return what >= 0 && what < 4 ? (int64_t)v[what] : -1;
	};
	m.test_hooks[prefix + "_rx"] = [card, &m](int64_t a) -> int64_t {
		const size_t n = (size_t)(a & 0xffff);
		if (n < 12)
			return -1;
		std::vector<uint8_t> f(n);
		for (size_t i = 12; i < n; i++)
			f[i] = (uint8_t)i;
		if (a & 0x10000)
			std::fill(f.begin(), f.begin() + 6, 0xff);
		else
			std::copy(m.board.mac, m.board.mac + 6, f.begin());
		card->arrive(f.data(), n);
		return 0;
	};
	m.test_hooks[prefix + "_last"] = [last](int64_t i) -> int64_t {
		if (i == -1)
			return (int64_t)last->size();
		return i >= 0 && (size_t)i < last->size() ? (*last)[(size_t)i] : -1;
	};
}

// The RTL8139's own hooks: "gemini_rtk_underruns" the next n sends
// underrun; "gemini_rtk_header" the next received frame's header word;
// "gemini_rtk_threshold" the last send's early threshold in bytes.
void
add_rtk_hooks(Machine &m, pci::Rtk *rtk)
{
	add_card_hooks(m, "gemini_rtk", rtk);
	m.test_hooks["gemini_rtk_underruns"] = [rtk](int64_t n) -> int64_t {
		rtk->underruns_next = (unsigned)n;
		return 0;
	};
	m.test_hooks["gemini_rtk_header"] = [rtk](int64_t v) -> int64_t {
		rtk->header_next_set = true;
		rtk->header_next = (uint32_t)v;
		return 0;
	};
	m.test_hooks["gemini_rtk_threshold"] = [rtk](int64_t) -> int64_t {
		return (int64_t)rtk->last_threshold;
	};
}

// The 8169's own: "gemini_re_txerr" the next n sends fail; "gemini_re_isr"
// the interrupt status as the chip holds it; "gemini_re_rx_vlan" a
// 100-byte frame as "gemini_re_rx" makes it, tagged with VLAN n;
// "gemini_re_rxlen" the length the next frame's descriptors report.
void
add_re_hooks(Machine &m, pci::Re *re)
{
	add_card_hooks(m, "gemini_re", re);
	m.test_hooks["gemini_re_rx_vlan"] = [re, &m](int64_t tag) -> int64_t {
		std::vector<uint8_t> f(104);
		std::copy(m.board.mac, m.board.mac + 6, f.begin());
		f[12] = 0x81;
		f[14] = (uint8_t)(tag >> 8 & 0x0f);
		f[15] = (uint8_t)tag;
		for (size_t i = 16; i < f.size(); i++)
			f[i] = (uint8_t)(i - 4);
		re->arrive(f.data(), f.size());
		return 0;
	};
	m.test_hooks["gemini_re_txerr"] = [re](int64_t n) -> int64_t {
		re->tx_errors_next = (unsigned)n;
		return 0;
	};
	m.test_hooks["gemini_re_isr"] = [re](int64_t) -> int64_t { return re->isr(); };
	m.test_hooks["gemini_re_rxlen"] = [re](int64_t n) -> int64_t {
		re->rx_len_next = (size_t)n;
		return 0;
	};
}

// The EtherLink XL's own: "gemini_ex_underruns" the next n downloads
// underrun; "gemini_ex_uplost" the next upload ends the list;
// "gemini_ex_frags" the last download's fragments, its frame start
// header for 1; "gemini_ex_filter" the receive filter, a hash bit's
// state for 0x100 + i.
void
add_ex_hooks(Machine &m, pci::Ex *ex)
{
	add_card_hooks(m, "gemini_ex", ex);
	m.test_hooks["gemini_ex_underruns"] = [ex](int64_t n) -> int64_t {
		ex->underruns_next = (unsigned)n;
		return 0;
	};
	m.test_hooks["gemini_ex_uplost"] = [ex](int64_t) -> int64_t {
		ex->lose_uplist_next = true;
		return 0;
	};
	m.test_hooks["gemini_ex_uplen"] = [ex](int64_t n) -> int64_t {
		ex->uplen_next = (uint32_t)n;
		return 0;
	};
	m.test_hooks["gemini_ex_frags"] = [ex](int64_t what) -> int64_t {
		return what == 1 ? (int64_t)ex->last_fsh : (int64_t)ex->last_frags;
	};
	// "gemini_ex_conf" configuration dword reg now, and for 0x100 + reg
	// as it was when the card left D3.
	m.test_hooks["gemini_ex_conf"] = [ex](int64_t r) -> int64_t {
		if (r >= 0x100 && r < 0x200)
			return ex->before_wake[(size_t)(r - 0x100) / 4 % 64];
		return r >= 0 && r < 0x100 ? (int64_t)ex->conf_read((uint32_t)r) : -1;
	};
	m.test_hooks["gemini_ex_filter"] = [ex](int64_t what) -> int64_t {
		if (what >= 0x100 && what < 0x200)
			return ex->hash_bit((unsigned)(what - 0x100));
		return ex->filter();
	};
}

} // namespace

BoardDesc
board_gemini()
{
	BoardDesc b;
	b.name = "GEMINI";
	b.ram_base = 0;
	b.ram_size = 128u << 20;
	// The kernel lays out a fixed 128 MiB, checked against the remap
	// register.
	b.ram_min = 128u << 20;
	b.ram_decode = 128u << 20;
	b.cpu_hz = 200000000;
	b.load_pa = GEMINI_IMAGE_PA;
	b.attach_devices = [](Machine &m) {
		arm::core_install(m, arm::kFa526);

		auto *icu = m.add_device<gemini::Icu>(gemini::ICU_BASE, gemini::Icu::SIZE, m);
		auto *tmr = m.add_device<gemini::Timers>(gemini::TIMER_BASE, gemini::Timers::SIZE, m);
		for (unsigned n = 0; n < 3; n++)
			tmr->irq[n] = icu->line(gemini::IRQ_TIMER1 + n);
		auto *wdt = m.add_device<gemini::Watchdog>(gemini::WDT_BASE, gemini::Watchdog::SIZE, m);
		wdt->on_reset = [] { hw_reset(HW_RESET_WARM); };
		auto *glob = m.add_device<gemini::Global>(gemini::GLOBAL_BASE, gemini::Global::SIZE);
		glob->on_reset = [] { hw_reset(HW_RESET_WARM); };
		auto *dramc = m.add_device<gemini::Dramc>(gemini::DRAMC_BASE, gemini::Dramc::SIZE);
		// A remapped DRAM, for the memory check's stop.
		if (const char *rmcr = board_option("rmcr"))
			dramc->rmcr = (uint32_t)strtoul(rmcr, nullptr, 0);

		auto *u = m.add_device<Uart16550>(gemini::UART_BASE, 0x20, m, "uart0", gemini::UART_HZ,
		    4, Uart16550::Backend::Console);
		u->irq = icu->line(gemini::IRQ_UART);
		// The boot loader leaves the line at 19200 baud, 8 bits: the
		// start-up code's progress letters go out before the console is
		// set up.
		u->divisor = (uint16_t)(gemini::UART_HZ / (16 * 19200));
		u->lcr = 0x03;

		gemini::attach_usb(m, [icu](unsigned n) { return icu->line(n); });

		auto *pci = m.add_device<gemini::PciBridge>(gemini::PCI_BASE, gemini::PciBridge::SIZE, m,
		    m.board.ram_size);
		pci->irq = icu->line(gemini::IRQ_PCI);
		auto *ide = pci::add_pciide(m, pci->host, pci->host.root, GEMINI_IDE_SLOT);
		for (size_t i = 0; i < m.board.disks.size() && i < 4; i++) {
			std::string err;
			if (!ide->attach_disk((unsigned)(i / 2), (unsigned)(i % 2), m.board.disks[i], &err))
				m.refuse(Machine::kHostIo, "--disk %s", err.c_str());
		}

		// The RTL8139 card sits in its slot only with a host link, or
		// with the rtk option for the drivers' tests (no cable: frames
		// come from the hooks), so that the images booted without one
		// see the bus as before; the other cards (the nic option) always.
		// The tap option: the drivers' tests' frames to a host TAP, for
		// a capture on the host side.
		if (const char *tap = board_option("tap"); tap != nullptr && m.board.tap.empty())
			m.board.tap = tap;
		const char *nic = board_option("nic");
		const std::string card = nic != nullptr ? nic : "rtk";
		if (card.compare(0, 2, "ex") == 0) {
			// "ex" a 3c905B-TX, "ex,905c" a 3c905C-TX, "ex,900b" a
			// 3c900B-TPO; ",d3" found in D3; ",nopm" without power
			// management.
			uint16_t product = 0x9055;
			if (card.find(",905c") != std::string::npos)
				product = 0x9200;
			else if (card.find(",900b") != std::string::npos)
				product = 0x9004;
			auto *ex = pci->host.root.make<pci::Ex>(GEMINI_RTK_SLOT, 0, pci->host, m.board.mac,
			    product, card.find(",d3") != std::string::npos,
			    card.find(",nopm") == std::string::npos);
			if (!m.board.tap.empty()) {
				std::string err;
				if (!tap_connect(m, m.board.tap,
				    [ex](const uint8_t *p, size_t n) { ex->arrive(p, n); }, &ex->tx, &err))
					m.refuse(Machine::kHostIo, "--tap %s", err.c_str());
			}
			add_ex_hooks(m, ex);
		} else if (card.compare(0, 2, "re") == 0) {
			uint16_t product = 0x8169;
			uint32_t rev = 0x04000000;
			if (card.find(",8139") != std::string::npos)
				product = 0x8139;
			if (size_t at = card.find(",rev="); at != std::string::npos)
				rev = (uint32_t)strtoul(card.c_str() + at + 5, nullptr, 0);
			auto *re = pci->host.root.make<pci::Re>(GEMINI_RTK_SLOT, 0, pci->host, m.board.mac,
			    product, rev);
			if (!m.board.tap.empty()) {
				std::string err;
				if (!tap_connect(m, m.board.tap,
				    [re](const uint8_t *p, size_t n) { re->arrive(p, n); }, &re->tx, &err))
					m.refuse(Machine::kHostIo, "--tap %s", err.c_str());
			}
			add_re_hooks(m, re);
		} else if (!m.board.tap.empty() || board_option("rtk") != nullptr) {
			auto *rtk = pci->host.root.make<pci::Rtk>(GEMINI_RTK_SLOT, 0, pci->host, m.board.mac);
			if (!m.board.tap.empty()) {
				std::string err;
				if (!tap_connect(m, m.board.tap,
				    [rtk](const uint8_t *p, size_t n) { rtk->arrive(p, n); }, &rtk->tx, &err))
					m.refuse(Machine::kHostIo, "--tap %s", err.c_str());
			}
			add_rtk_hooks(m, rtk);
		}
		m.test_hooks["gemini_reset_writes"] = [glob](int64_t) -> int64_t {
			return (int64_t)glob->reset_writes;
		};
		m.test_hooks["gemini_wdt_load"] = [wdt](int64_t) -> int64_t {
			return (int64_t)wdt->load;
		};
		m.test_hooks["gemini_wdt_cr"] = [wdt](int64_t) -> int64_t { return (int64_t)wdt->cr; };
		m.test_hooks["gemini_pci_addr_writes"] = [pci](int64_t) -> int64_t {
			return (int64_t)pci->addr_writes;
		};
		m.test_hooks["gemini_pci_absent_faults"] = [pci](int64_t on) -> int64_t {
			pci->absent_faults = on != 0;
			return 0;
		};
		m.test_hooks["gemini_icu_clear_writes"] = [icu](int64_t) -> int64_t {
			return (int64_t)icu->clear_writes;
		};
		m.test_hooks["gemini_rmcr"] = [dramc](int64_t v) -> int64_t {
			dramc->rmcr = (uint32_t)v;
			return 0;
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

BoardRegistration gemini_registration("GEMINI", board_gemini, {
	{"nic", "rtk|re[,rev=N][,8139]|ex[,905c][,900b][,d3][,nopm]", "rtk",
	    "the card in the third PCI slot: an RTL8139, an RTL8169 (or 8139C+), an EtherLink XL"},
	{"rtk", "1", "", "fit the RTL8139 card without --tap (frames from the test hooks)"},
	{"tap", "NAME", "", "the card's frames to this host TAP device (as --tap)"},
	{"rmcr", "N", "", "the DRAM controller's remap register at power-on"},
}, {
	{"zorvex-GEMINI-re0", "nic=re"},
	{"zorvex-GEMINI-ex0", "nic=ex"},
});

} // namespace

} // namespace sim
