// The machine side of the wm tests: a PCI host model with one memory
// window, and on its root bus the controller model that "wm.make" asks
// for, its BARs placed at TWM_PCI (registers) and TWM_PCI + 0x20000
// (flash), memory decoding and bus mastering on.
//   "wm.make"  product | kind << 16 | addrbits << 24 | status << 32
//              the NVM: words 0-2 the address 00:0e:0c:aa:bb:cc, word i
//              (3..0x3e) 0x0101 * i but word 0x13 0x8013,
//              word 0x3f making the sum 0xbaba,
//              words from 0x40 on 0xa000 | i; 1024 words. A flash NVM
//              holds the same words in bank 0 and bank 1 (bank 1's with
//              0x1000 added) of 2048 words each (both signatures valid),
//              the region from sector 1 on.                 -> 0
//   "wm.word"  index << 16 | value
//   "wm.flash" index << 8 | byte: a byte of the flash region
//   "wm.set"   field << 32 | value
//   "wm.get"   field                                        -> value
//   "wm.cmd"   i -> op << 32 | address of the i-th NVM command, or -1
//   "wm.clear" the NVM command log emptied
//   "wm.rings" the descriptor rings walked, frames sent kept (and sent on
//              to the TAP ZORVEX_WM_TAP names, for a capture on the host)
//   "wm.sent"  i -> the length of the i-th frame sent, or -1
//   "wm.sent_byte" i << 16 | j -> its j-th byte, or -1
//   "wm.arrive" length << 32 | kernel address: a frame from the wire
//              -> frames received so far
//   "wm.wlog"  i -> offset << 32 | value of the i-th register write, or -1
//   "wm.plain" offset << 32 | value: a kept register preset (-1: no such)
//   "wm.rev"   the revision in configuration register 0x08
//   "wm.pcix"  status << 32 | command: a PCI-X capability with these
//              words (the command's read byte count bits writable)
//   "wm.stat"  offset << 32 | value: a statistics register's count
//   "wm.resum" word 0x3f set so the sum is 0xbaba again
//   "wm.conf"  reg -> the configuration word as the function holds it
//   "wm.phy"   addr: a Marvell PHY model at that address of the management
//              line on CTRL's pins 2 and 3
//   "wm.mdio"  i -> the i-th level the line showed on a rising MDC edge
//              ('0' or '1'), or -1 past the end
//   "wm.mdio_clear" the line's log emptied
//   "wm.phyreg" reg -> the PHY model's register as it holds it
//   "phy.add"  addr << 32 | id1 << 16 | id2: a PHY of any make on the line
//              (in place of the Marvell one)                 -> index
//   "phy.set"  index << 56 | field << 40 | value; fields: 1 capabilities
//              (register 1), 2 register 15, 3 cable, 4 partner's
//              advertisement, 5 partner's gigabit bits, 6 resolved as
//              master, 7 partner negotiates, 8 register 0, 9 register 10
//              bits shown whatever the link, 10 register 9, 11 paged
//              (registers 16-30 per page of register 31), 0x4000 + page
//              select value | r a paged register, 0x100 + r
//              vendor register r
//   "phy.clear" every PHY model of "phy.add" gone
//   "phy.get"  index << 8 | reg      -> the register (paged ones as the page
//              last selected gives)
//   "phy.nwrites" index                                   -> writes taken
//   "phy.write" index << 32 | i           -> reg << 16 | value of the i-th
#include <cstdint>
#include <memory>

#include "sim/dev/mii_phy.h"
#include "sim/dev/mv_phy.h"
#include "sim/dev/pci/pci.h"
#include "sim/dev/pci/wm.h"
#include "sim/machine/machine.h"
#include "sim/dev/net/tap_link.h"
#include "tests/dev/pci/wm/wm_regs.h"
#include "tests/runner/host/runner.h"

namespace {

using sim::pci::Wm;
using sim::pci::WmConfig;
using sim::pci::WmNvm;

struct Board {
	sim::pci::PciHost *host = nullptr;
	Wm *wm = nullptr;
	WmConfig cfg;
	std::unique_ptr<sim::MvPhy> phy;
	std::vector<std::unique_ptr<sim::MiiPhy>> phys;
	std::vector<std::vector<uint8_t>> sent;
	std::shared_ptr<sim::TapLink> tap;
	std::function<void(const uint8_t *, size_t)> tap_tx;
	sim::MiiPhy *at(unsigned a)
	{
		for (auto &p : phys)
			if (p->addr == a)
				return p.get();
		return nullptr;
	}
};

constexpr uint32_t FLASH_BASE = 0x1000;		// sector 1
constexpr uint32_t BANK_WORDS = 2048;

std::vector<uint16_t>
test_words()
{
	std::vector<uint16_t> w(1024);
	w[0] = 0x0e00;
	w[1] = 0xaa0c;
	w[2] = 0xccbb;
	for (unsigned i = 3; i < 0x3f; i++)
		w[i] = (uint16_t)(0x0101 * i);
	w[0x13] = 0x8013;	// the flash signature: bits 6-7 of its high byte 10b
	uint16_t sum = 0;
	for (unsigned i = 0; i < 0x3f; i++)
		sum = (uint16_t)(sum + w[i]);
	w[0x3f] = (uint16_t)(0xbaba - sum);
	for (unsigned i = 0x40; i < w.size(); i++)
		w[i] = (uint16_t)(0xa000 | i);
	return w;
}

void
fill_flash(Wm *wm, const std::vector<uint16_t> &w)
{
	wm->flash.assign(FLASH_BASE + 4 * BANK_WORDS, 0xff);
	for (unsigned bank = 0; bank < 2; bank++)
		for (unsigned i = 0; i < w.size(); i++) {
			const uint16_t v = (uint16_t)(w[i] + (bank ? 0x1000 : 0));
			const uint32_t at = FLASH_BASE + bank * BANK_WORDS * 2 + i * 2;
			wm->flash[at] = (uint8_t)v;
			wm->flash[at + 1] = (uint8_t)(v >> 8);
		}
	// Sectors of 4 KiB: the region is sectors 1-2, two banks of 2048 words.
	wm->gfpreg = 2u << 16 | 1u;
}

void
setup(sim::Machine &m)
{
	auto *b = new Board;
	b->host = m.add_device<sim::pci::PciHost>(TWM_HOST, sim::pci::PciHost::REGS_SIZE, m);
	b->host->map_window(false, TWM_WINDOW, 0x01000000, TWM_PCI);
	b->host->set_inbound(0, m.ram.base(), m.ram.size());
	auto &h = m.test_hooks;
	h["wm.make"] = [b](int64_t a) -> int64_t {
		b->cfg.product = (uint16_t)a;
		const unsigned kind = a >> 16 & 0xf;
		b->cfg.nvm = kind == TWM_UWIRE ? WmNvm::Microwire : kind == TWM_SPI ? WmNvm::Spi
		    : kind == TWM_EERD ? WmNvm::Eerd : WmNvm::Flash;
		b->cfg.addrbits = (int)(a >> 24 & 0xff);
		b->cfg.status = (uint32_t)(a >> 32);
		b->cfg.words = test_words();
		b->wm = b->host->root.make<Wm>(TWM_DEV, 0, b->cfg);
		b->wm->poke(0x10, TWM_PCI);
		if (b->cfg.nvm == WmNvm::Flash) {
			b->wm->poke(0x14, TWM_PCI + 0x20000);
			fill_flash(b->wm, b->cfg.words);
		}
		b->wm->conf_write(0x04, 0x6);
		return 0;
	};
	h["wm.rev"] = [b](int64_t a) -> int64_t {
		b->wm->poke(0x08, 0x02000000u | (uint8_t)a);
		return 0;
	};
	h["wm.pcix"] = [b](int64_t a) -> int64_t {
		const uint8_t at = b->wm->add_cap(0x07, {(uint32_t)a, (uint32_t)(a >> 32)});
		b->wm->set_masks(at, 0x000c0000u);
		return at;
	};
	h["wm.stat"] = [b](int64_t a) -> int64_t {
		b->wm->stats[(uint32_t)(a >> 32)] = (uint32_t)a;
		return 0;
	};
	h["wm.resum"] = [b](int64_t) -> int64_t {
		uint16_t sum = 0;
		for (unsigned i = 0; i < 0x3f; i++)
			sum = (uint16_t)(sum + b->wm->word(i));
		b->wm->set_word(0x3f, (uint16_t)(0xbaba - sum));
		return 0;
	};
	h["wm.conf"] = [b](int64_t a) -> int64_t { return b->wm->peek((uint32_t)a); };
	h["wm.word"] = [b](int64_t a) -> int64_t {
		b->wm->set_word((unsigned)(a >> 16), (uint16_t)a);
		return 0;
	};
	h["wm.flash"] = [b](int64_t a) -> int64_t {
		b->wm->flash.at(FLASH_BASE + (size_t)(a >> 8)) = (uint8_t)a;
		return 0;
	};
	h["wm.set"] = [b](int64_t a) -> int64_t {
		Wm *w = b->wm;
		const uint32_t v = (uint32_t)a;
		switch (a >> 32) {
		case TWM_FW_SWSM: w->fw_holds_swsm = v != 0; break;
		case TWM_FW_EXTCNF: w->fw_holds_extcnf = v != 0; break;
		case TWM_NO_GNT: w->never_grant = v != 0; break;
		case TWM_SW_FW_SYNC: w->sw_fw_sync = v; break;
		case TWM_FWSM: w->fwsm = v; break;
		case TWM_MANC: w->manc = v; break;
		case TWM_SPI_BUSY: w->spi_busy_polls = (int)v; break;
		case TWM_EECD_EXTRA: w->eecd_extra = v; break;
		case TWM_GFPREG: w->gfpreg = v; break;
		case TWM_MANC2H: w->manc2h = v; break;
		case TWM_CTRL_EXT: w->ctrl_ext = v; break;
		case TWM_SWSM: w->swsm = v; break;
		case TWM_MDIC_ERROR: w->mdic_error = v != 0; break;
		case TWM_NO_NVM: w->nvm_present = v == 0; break;
		case TWM_STATUS: w->status() = v; break;
		case TWM_PIN1: w->pin1_level = v != 0; break;
		default: return -1;
		}
		return 0;
	};
	h["wm.get"] = [b](int64_t a) -> int64_t {
		Wm *w = b->wm;
		switch (a) {
		case TWM_SW_FW_SYNC: return w->sw_fw_sync;
		case TWM_FWSM: return w->fwsm;
		case TWM_MANC: return w->manc;
		case TWM_MANC2H: return w->manc2h;
		case TWM_CTRL_EXT: return w->ctrl_ext;
		case TWM_SWSM: return w->swsm;
		case TWM_EXTCNF: return w->extcnf();
		case TWM_EECD_EXTRA: return w->eecd_extra;
		case TWM_BAD: return (int64_t)w->bad.size();
		case TWM_EECD_WRITES: return (int64_t)w->eecd_writes;
		case TWM_CMDS: return (int64_t)w->nvm_log.size();
		case TWM_I2CCMD_WRITTEN: return w->i2ccmd_written;
		case TWM_STATUS: return w->status();
		case TWM_WRITES: return (int64_t)w->writes_log.size();
		}
		return -1;
	};
	h["wm.cmd"] = [b](int64_t a) -> int64_t {
		if (a < 0 || (size_t)a >= b->wm->nvm_log.size())
			return -1;
		const auto &c = b->wm->nvm_log[(size_t)a];
		return (int64_t)c.op << 32 | c.addr;
	};
	h["wm.phy"] = [b](int64_t a) -> int64_t {
		b->phy = std::make_unique<sim::MvPhy>((unsigned)a, 1);
		sim::MvPhy *p = b->phy.get();
		b->wm->mdio.present = [p](unsigned at) { return at == p->addr; };
		b->wm->mdio.read = [p](unsigned, unsigned r) { return p->read(r); };
		b->wm->mdio.write = [p](unsigned, unsigned r, uint16_t v) { p->write(r, v); };
		return 0;
	};
	h["wm.mdio"] = [b](int64_t a) -> int64_t {
		const std::string &l = b->wm->mdio.log;
		return a >= 0 && (size_t)a < l.size() ? l[(size_t)a] : -1;
	};
	h["wm.mdio_clear"] = [b](int64_t) -> int64_t {
		b->wm->mdio.log.clear();
		return 0;
	};
	h["phy.add"] = [b](int64_t a) -> int64_t {
		b->phys.push_back(std::make_unique<sim::MiiPhy>((unsigned)(a >> 32),
		    (uint16_t)(a >> 16), (uint16_t)a));
		b->wm->mdio.present = [b](unsigned at) { return b->at(at) != nullptr; };
		b->wm->mdio.read = [b](unsigned at, unsigned r) { return b->at(at)->read(r); };
		b->wm->mdio.write = [b](unsigned at, unsigned r, uint16_t v) { b->at(at)->write(r, v); };
		return (int64_t)b->phys.size() - 1;
	};
	h["phy.set"] = [b](int64_t a) -> int64_t {
		sim::MiiPhy &p = *b->phys.at((size_t)(a >> 56));
		const unsigned field = (unsigned)(a >> 40 & 0xffff);
		const uint16_t v = (uint16_t)a;
		switch (field) {
		case 1: p.bmsr_caps = v; break;
		case 2: p.extsr = v; break;
		case 3: p.cable = v != 0; break;
		case 4: p.partner_anar = v; break;
		case 5: p.partner_gig = v; break;
		case 6: p.master = v != 0; break;
		case 7: p.partner_autoneg = v != 0; break;
		case 8: p.bmcr = v; break;
		case 9: p.gtsr_extra = v; break;
		case 10: p.gtcr = v; break;
		case 11: p.paged = v != 0; break;
		default:
			if (field >= 0x4000)
				p.vendor[field - 0x4000] = v;
			else if (field >= 0x100 && field <= 0x11f)
				p.vendor[field - 0x100] = v;
			else
				return -1;
		}
		return 0;
	};
	h["phy.clear"] = [b](int64_t) -> int64_t {
		b->phys.clear();
		return 0;
	};
	h["phy.get"] = [b](int64_t a) -> int64_t {
		return b->phys.at((size_t)(a >> 8))->read((unsigned)(a & 0xff));
	};
	h["phy.nwrites"] = [b](int64_t a) -> int64_t {
		return (int64_t)b->phys.at((size_t)a)->writes.size();
	};
	h["phy.write"] = [b](int64_t a) -> int64_t {
		const auto &w = b->phys.at((size_t)(a >> 32))->writes;
		const size_t i = (size_t)(uint32_t)a;
		return i < w.size() ? (int64_t)w[i].reg << 16 | w[i].val : -1;
	};
	h["wm.phyreg"] = [b](int64_t a) -> int64_t { return b->phy->read((unsigned)a); };
	h["wm.wlog"] = [b](int64_t a) -> int64_t {
		const auto &l = b->wm->writes_log;
		return a >= 0 && (size_t)a < l.size() ? (int64_t)l[(size_t)a].first << 32 |
		    l[(size_t)a].second : -1;
	};
	h["wm.plain"] = [b](int64_t a) -> int64_t {
		auto &p = b->wm->plain();
		const uint32_t off = (uint32_t)(a >> 32);
		if (!p.count(off))
			return -1;
		p[off] = (uint32_t)a;
		return 0;
	};
	h["wm.clear"] = [b](int64_t) -> int64_t {
		b->wm->nvm_log.clear();
		return 0;
	};
	// The rings live: the test's DMA tag hands out host pointers (kernel
	// addresses, and the test's static control data below 4 GiB) as bus
	// addresses, and frames sent are kept.
	h["wm.rings"] = [b, &m](int64_t) -> int64_t {
		b->sent.clear();
		b->wm->dma = [](uint64_t a, uint32_t) -> uint8_t * {
			return a != 0 && a <= 0xffffffffu ? (uint8_t *)(uintptr_t)a : nullptr;
		};
		if (const char *tap = getenv("ZORVEX_WM_TAP"); tap != nullptr && b->tap == nullptr) {
			std::string err;
			b->tap = sim::tap_connect(m, tap, [](const uint8_t *, size_t) {}, &b->tap_tx, &err);
			if (b->tap == nullptr)
				m.fatal("ZORVEX_WM_TAP %s", err.c_str());
		}
		b->wm->tx = [b](const uint8_t *p, size_t n) {
			b->sent.emplace_back(p, p + n);
			if (b->tap_tx)
				b->tap_tx(p, n);
		};
		return 0;
	};
	h["wm.sent"] = [b](int64_t a) -> int64_t {
		return a >= 0 && (size_t)a < b->sent.size() ? (int64_t)b->sent[(size_t)a].size() : -1;
	};
	h["wm.sent_byte"] = [b](int64_t a) -> int64_t {
		const size_t i = (size_t)(a >> 16), j = (size_t)(a & 0xffff);
		return i < b->sent.size() && j < b->sent[i].size() ? b->sent[i][j] : -1;
	};
	h["wm.arrive"] = [b](int64_t a) -> int64_t {
		const uint8_t *p = b->wm->dma((uint32_t)a, (uint32_t)(a >> 32));
		if (p == nullptr)
			return -1;
		b->wm->arrive(p, (size_t)(a >> 32));
		return (int64_t)b->wm->received;
	};
}

ktest_host::TestSetup reg(setup);

} // namespace
