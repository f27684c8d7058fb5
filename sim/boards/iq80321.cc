#include "sim/boards/iq80321.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sim/arm/core.h"
#include "sim/boards/boards.h"
#include "sim/dev/pci/ahc.h"
#include "sim/dev/pci/mpt.h"
#include "sim/dev/pci/isp.h"
#include "sim/dev/pci/siop.h"
#include "sim/boards/pci_cards.h"
#include "sim/dev/pci/fxp.h"
#include "sim/dev/scsi/changer.h"
#include "sim/dev/scsi/scanner.h"
#include "sim/dev/pci/pciide.h"
#include "sim/dev/uart16550.h"
#include "sim/soc/i80321/i80321.h"
#include "sys/hw.h"

// The host's linker marks the extent of the program the machine runs: its
// text and data are the image the loader places.
extern "C" char __executable_start[], edata[];

namespace sim {

namespace {

// The options after the adapter's name, comma-separated, one by one.
template <class Fn>
void
each_option(const std::string &spec, Fn fn)
{
	size_t at = spec.find(',');
	while (at != std::string::npos) {
		const size_t next = spec.find(',', at + 1);
		fn(spec.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
		at = next;
	}
}

// The chip's identity options, rev=N and product=N: true when o is one.
bool
id_option(const std::string &o, uint8_t *revision, uint16_t *product)
{
	if (o.rfind("rev=", 0) == 0)
		*revision = (uint8_t)strtoul(o.c_str() + 4, nullptr, 0);
	else if (o.rfind("product=", 0) == 0)
		*product = (uint16_t)strtoul(o.c_str() + 8, nullptr, 0);
	else
		return false;
	return true;
}

// The IOC as "mpt" with options after commas: rev=N, product=N, fc,
// iobar (a window at 0x14 the driver cannot use).
pci::MptConfig
mpt_config(Machine &m, const std::string &spec)
{
	pci::MptConfig c;
	each_option(spec, [&](const std::string &o) {
		if (id_option(o, &c.revision, &c.product))
			return;
		if (o == "fc")
			c.fc = true;
		else if (o == "iobar")
			c.io_bar_at_14 = true;
		else
			m.refuse(Machine::kBadOption, "--scsi-adapter %s: unknown option %s", spec.c_str(), o.c_str());
	});
	return c;
}

// The Symbios chip as "siop" with options after commas: product=N,
// rev=N, noram (no on-chip SCRIPTS RAM), iobar, disc (targets that
// disconnect and reselect).
pci::SiopConfig
siop_config(Machine &m, const std::string &opts)
{
	pci::SiopConfig c;
	each_option(opts, [&](const std::string &o) {
		if (id_option(o, &c.revision, &c.product))
			return;
		if (o == "noram")
			c.ram_size = 0;
		else if (o == "disc")
			c.disconnect = true;
		else if (o == "iobar")
			c.io_bar_at_14 = true;
		else
			m.refuse(Machine::kBadOption, "--scsi-adapter %s: unknown option %s", opts.c_str(), o.c_str());
	});
	// The 53c1010 carries 8 KiB of SCRIPTS RAM.
	if ((c.product == 0x0020 || c.product == 0x0021) && c.ram_size != 0)
		c.ram_size = 8192;
	return c;
}

// The ATU's PCI configuration and status word, and the value that resets
// the board when written there.
constexpr uint32_t ATU_PCISR = 0x84;
constexpr uint32_t RESET_VALUE = 0x30;

// What the board keeps for tests beside its devices.
struct Iq80321State : Device {
	const char *name() const override { return "iq80321-state"; }
	bool read(uint32_t, uint32_t, uint32_t *) override { return false; }
	bool write(uint32_t, uint32_t, uint32_t) override { return false; }
	std::vector<uint16_t> display;	// digit << 8 | byte, in write order
	// A board whose reset does nothing, and how long after an ignored
	// reset its power is cut (what a test's operator would do).
	bool ignore_reset = false;
	uint64_t cut_after_ns = 0;
	uint64_t reset_writes = 0;
	pci::Fxp *fxp = nullptr;	// the Ethernet card, when in its slot
};

void
load_image(Machine &m, uint32_t pa)
{
	const uint32_t len =
	    std::min<uint32_t>((uint32_t)(edata - __executable_start), IQ80321_IMAGE_MAX);
	if (!m.ram.contains(pa, len))
		m.fatal("the image does not fit at 0x%08x", pa);
	hw_phys_write(pa, __executable_start, len);
}

// The ISP chip as "isp" with options after commas: product=N, rev=N,
// iobar (no memory window), badecho (a register that reads back wrong),
// badsum (a download that never verifies), deadstart (a 24xx firmware
// start that leaves 0xdead behind), nonvram (no NVRAM fitted),
// badnvsum (an NVRAM whose sum is off by one), stuckreset (a soft reset
// that never ends); on a loop dropafter=N,
// backms=MS, gone=T and lipafter=N (the model's loop hooks); on a 24xx
// hangat=N (command N held until aborted), fabric (behind a switch),
// multiid (firmware that takes several ids) and, behind the switch,
// nschange=N with nschan=C (a name-server change after command N, naming
// channel C).
pci::IspConfig
isp_config(Machine &m, const std::string &spec)
{
	pci::IspConfig c;
	each_option(spec, [&](const std::string &o) {
		if (o.rfind("rev=", 0) == 0)
			c.revision = (uint8_t)strtoul(o.c_str() + 4, nullptr, 0);
		else if (o.rfind("product=", 0) == 0)
			c.product = (uint16_t)strtoul(o.c_str() + 8, nullptr, 0);
		else if (o == "iobar")
			c.io_bar_at_14 = true;
		else if (o == "badecho")
			c.bad_echo = true;
		else if (o == "badsum")
			c.bad_sum = true;
		else if (o == "deadstart")
			c.dead_start = true;
		else if (o == "stuckreset")
			c.stuck_reset = true;
		else if (o == "nonvram")
			c.nvram = false;
		else if (o == "badnvsum")
			c.nvram_good_sum = false;
		else if (o.rfind("dropafter=", 0) == 0)
			c.drop_after = strtoull(o.c_str() + 10, nullptr, 0);
		else if (o.rfind("backms=", 0) == 0)
			c.back_ms = (uint32_t)strtoul(o.c_str() + 7, nullptr, 0);
		else if (o.rfind("gone=", 0) == 0)
			c.gone_port = (int)strtol(o.c_str() + 5, nullptr, 0);
		else if (o.rfind("lipafter=", 0) == 0)
			c.lip_after = strtoull(o.c_str() + 9, nullptr, 0);
		else if (o.rfind("hangat=", 0) == 0)
			c.hang_at = strtoull(o.c_str() + 7, nullptr, 0);
		else if (o == "fabric")
			c.fabric = true;
		else if (o == "multiid")
			c.multi_id = true;
		else if (o.rfind("nschange=", 0) == 0)
			c.change_after = strtoull(o.c_str() + 9, nullptr, 0);
		else if (o.rfind("nschan=", 0) == 0)
			c.change_chan = (uint16_t)strtoul(o.c_str() + 7, nullptr, 0);
		else
			m.refuse(Machine::kBadOption, "--scsi-adapter %s: unknown option %s", spec.c_str(), o.c_str());
	});
	return c;
}

} // namespace

BoardDesc
iq80321_built(const Iq80321Build &v)
{
	BoardDesc b;
	b.name = v.name;
	b.ram_base = IQ80321_RAM_BASE;
	b.ram_size = 64u << 20;
	// The memory controller counts 32 MiB units: the first is
	// too small for the image above 2 MiB and its tables; it decodes 1 GiB.
	b.ram_min = 32u << 20;
	b.ram_decode = 1024u << 20;
	b.cpu_hz = 600000000;
	b.load_pa = IQ80321_IMAGE_PA;
	b.attach_devices = [v](Machine &m) {
		arm::Core *core = arm::core_install(m, arm::xscale_config(0x69052430));	// i80321 600MHz
		i80321::Config cfg;
		// The memory controller answers for the board's RAM, in 32 MiB
		// banks from the SDRAM base.
		cfg.sdbr = IQ80321_RAM_BASE;
		cfg.sbr0 = ((IQ80321_RAM_BASE >> 25) & 0x1F) + (m.board.ram_size >> 25);
		cfg.sbr1 = cfg.sbr0;
		cfg.pins = v.pins;
		cfg.aau = true;
		auto soc = std::make_unique<i80321::Soc>(m, cfg);
		i80321::Soc *s = soc.get();
		s->attach();
		m.devices.push_back(std::move(soc));

		// The core's performance monitor interrupts on source 16.
		core->pmu_irq = s->source(16);

		auto st = std::make_unique<Iq80321State>();
		Iq80321State *state = st.get();
		m.devices.push_back(std::move(st));
		s->on_atu_write = [state, &m](uint32_t reg, uint32_t val) {
			if (reg != ATU_PCISR || val != RESET_VALUE)
				return;
			state->reset_writes++;
			if (!state->ignore_reset)
				hw_reset(HW_RESET_WARM);
			m.clock.schedule(m.clock.now() + state->cut_after_ns,
			    [] { hw_reset(HW_RESET_POWEROFF); });
		};

		// The disk controllers: a CMD PCI0649 IDE chip in slot 4, or the
		// chips ide names, the first in slot 4 and a second
		// after a comma in slot 6; the disks in order on channel 0, then 1,
		// one a port on the SATA chips; with two chips the first disk is
		// the first chip's and the rest the second's.
		std::vector<std::string> chips;
		if (const char *env = board_option("ide")) {
			const std::string list = env;
			const size_t comma = list.find(',');
			chips.push_back(list.substr(0, comma));
			if (comma != std::string::npos)
				chips.push_back(list.substr(comma + 1));
		} else {
			chips.push_back(v.ide_chip);
		}
		if (chips.size() == 2 && (!m.board.scsi.empty() || !m.board.tap.empty()))
			m.fatal("ide=%s: the second chip takes slot %u, the SCSI "
			    "adapter's and the Ethernet card's", board_option("ide"),
			    IQ80321_SATA_SLOT);
		size_t disk = 0;
		for (size_t n = 0; n < chips.size(); n++) {
			bool sata = false;
			pci::PciIdeConfig ide_cfg;
			if (!pci::pciide_chip_config(chips[n], &ide_cfg, &sata))
				m.fatal("ide=%s: cmd0649, hpt370, pdc20267, sii3112, "
				    "art31244, art31244-nocls, pdc20318 or sii3114, two at most "
				    "with a comma",
				    chips[n].c_str());
			auto *ide = pci::add_pciide(m, s->host, s->host.root,
			    n == 0 ? v.ide_slot : IQ80321_SATA_SLOT, ide_cfg);
			const size_t slots = sata ? ide->channels() : 4u;
			const size_t last = chips.size() == 2 && n == 0 ?
			    std::min<size_t>(1, m.board.disks.size()) : m.board.disks.size();
			for (size_t i = 0; disk < last && i < slots; i++, disk++) {
				std::string err;
				const unsigned chan = (unsigned)(sata ? i : i / 2), drive = (unsigned)(sata ? 0 : i % 2);
				if (!ide->attach_disk(chan, drive, m.board.disks[disk], &err))
					m.refuse(Machine::kHostIo, "--disk %s", err.c_str());
			}
		}
		// The SCSI adapter (on the IQ80321 an aic7890/91 card unless the
		// machine names another), with the disks on its bus at targets 0 up.
		if (!m.board.scsi.empty()) {
			scsi::Bus *bus, *bus2 = nullptr;
			const std::string ad = m.board.scsi_adapter.empty() ? std::string(v.scsi_card) :
			    m.board.scsi_adapter;
			if (ad.rfind("mpt", 0) == 0)
				bus = &s->host.root.make<pci::Mpt>(v.scsi_slot, 0, m, &s->host,
				    mpt_config(m, ad))->bus;
			else if (ad.rfind("isp", 0) == 0) {
				auto *isp = s->host.root.make<pci::Isp>(v.scsi_slot, 0, m, &s->host,
				    isp_config(m, ad));
				bus = &isp->buses[0];
				if (isp->dual())
					bus2 = &isp->buses[1];
			}
			else if (ad.rfind("siop", 0) == 0)
				bus = &s->host.root.make<pci::Siop>(v.scsi_slot, 0, m, &s->host,
				    siop_config(m, ad))->bus;
			else if (ad == "ahc")
				bus = &s->host.root.make<pci::Ahc>(v.scsi_slot, 0, m, &s->host,
				    pci::AhcConfig{})->bus;
			else
				m.refuse(Machine::kBadOption, "--scsi-adapter %s: ahc, mpt, isp or siop", ad.c_str());
			// On a dual-bus chip the disks from the third on take the second
			// bus, from target 0.
			for (size_t i = 0; i < m.board.scsi.size() && i < 7; i++) {
				std::string err;
				scsi::Bus &b = bus2 != nullptr && i >= 2 ? *bus2 : *bus;
				const unsigned id = bus2 != nullptr && i >= 2 ? (unsigned)i - 2 : (unsigned)i;
				const std::string &desc = m.board.scsi[i];
				void *u = desc.rfind("changer", 0) == 0 ?
				    (void *)scsi::add_changer(b, id, desc, &err) :
				    desc.rfind("scanner", 0) == 0 ?
				    (void *)scsi::add_scanner(b, id, desc, &err) :
				    (void *)scsi::add_disk(b, id, desc, &err);
				if (u == nullptr)
					m.refuse(Machine::kHostIo, "--scsi %s", err.c_str());
			}
		}

		// The Ethernet card, when the board has a host link: on the
		// IQ80321 an i8255x in the SCSI adapter's slot.
		if (!m.board.tap.empty()) {
			if (!m.board.scsi.empty() && v.scsi_slot == v.net_slot)
				m.refuse(Machine::kBadOption, "--tap and --scsi: the Ethernet card and the SCSI adapter share slot %u",
				    v.scsi_slot);
			const std::string card = m.board.net_card.empty() ? std::string(v.net_card) :
			    m.board.net_card;
			if (card == "wm") {
				(void)pci_add_tap_wm(m, s->host, v.net_slot);
			} else if (card == "fxp") {
				state->fxp = pci_add_tap_fxp(m, s->host, v.net_slot);
			} else {
				m.refuse(Machine::kBadOption, "--net-card %s: fxp or wm", card.c_str());
			}
		}
		// A card without a link, before the kernel looks at the bus:
		// product | revision << 16 | EEPROM address bits << 24, and bit 28
		// for word 10's dynamic-standby bit.
		m.test_hooks["iq80321_fxp_plug"] = [state, s, &m, slot = v.net_slot](int64_t v) -> int64_t {
			if (state->fxp != nullptr || !m.board.scsi.empty())
				return -1;
			const unsigned bits = (unsigned)(v >> 24 & 0xf);
			auto *fxp = s->host.root.make<pci::Fxp>(slot, 0, s->host, m.board.mac,
			    (uint16_t)v, (uint8_t)(v >> 16), bits ? bits : 6u);
			if (v >> 28 & 1) {
				fxp->eeprom.words[10] |= 0x0002;
				fxp->eeprom.seal();
			}
			state->fxp = fxp;
			return 0;
		};
		// The card's frames: sent (0), received (1), filtered (2), missed
		// (3); microcode loads (4), configure commands (5), multicast
		// addresses taken (6), the EEPROM's sum (7) and word 10 (8), the
		// last transmission's TBD count (9), the RFA the receive unit
		// fills next (10), the EEPROM's word writes (11); 0x100 + i the
		// loaded microcode's word i, 0x200 + i the last transmission's
		// TBD i's length, 0x300 + i configure byte i, 0x400 + i EEPROM
		// word i.
		m.test_hooks["iq80321_fxp"] = [state](int64_t what) -> int64_t {
			const pci::Fxp *f = state->fxp;
			if (f == nullptr || what < 0)
				return -1;
			const uint64_t v[] = {f->sent, f->received, f->filtered, f->missed, f->ucode_loads,
			    f->configures, f->mcast.size(), f->eeprom.sum(), f->eeprom.words[10],
			    f->last_tbds.size(), f->next_rfa(), f->eeprom.writes};
			if (what < (int64_t)std::size(v))
				return (int64_t)v[what];
			const size_t i = (size_t)(what & 0xff);
			switch (what >> 8) {
			case 1:
				return i < f->ucode.size() ? f->ucode[i] : -1;
			case 2:
				return i < f->last_tbds.size() ? f->last_tbds[i] : -1;
			case 3:
				return i < f->config.size() ? f->config[i] : -1;
			case 4:
				return i < f->eeprom.words.size() ? f->eeprom.words[i] : -1;
			default:
				return -1;
			}
		};
		// The card's EEPROM as a fuzz case writes it: -bits puts in a
		// part of that many address bits (all words 0xFFFF); i << 16 | w
		// sets word i to w.
		m.test_hooks["iq80321_fxp_eeprom"] = [state](int64_t v) -> int64_t {
			pci::Fxp *f = state->fxp;
			if (f == nullptr)
				return -1;
			if (v < 0) {
				if (v < -8 || v > -4)
					return -1;
				f->eeprom.replace((unsigned)-v);
				return 0;
			}
			const size_t i = (size_t)(v >> 16);
			if (i >= f->eeprom.words.size())
				return -1;
			f->eeprom.words[i] = (uint16_t)v;
			return 0;
		};
		// A broadcast frame of bits 32-42 bytes (at least 14) whose RFA
		// then reads status bits 16-31, actual count bits 0-15 and, when
		// extended, the VLAN tag bits 43-58; 0 when the receive unit took
		// it.
		m.test_hooks["iq80321_fxp_rx"] = [state](int64_t v) -> int64_t {
			pci::Fxp *f = state->fxp;
			if (f == nullptr)
				return -1;
			const size_t n = std::clamp<size_t>((size_t)(v >> 32 & 0x7ff), 14, 1518);
			std::vector<uint8_t> frame(n);
			for (size_t i = 0; i < n; i++)
				frame[i] = (uint8_t)(i < 6 ? 0xff : i * 7 + (size_t)v);
			f->rx_force = {true, (uint16_t)(v >> 16), (uint16_t)v, (uint16_t)(v >> 43)};
			const uint64_t before = f->received;
			f->arrive(frame.data(), n);
			f->rx_force.on = false;
			return f->received == before + 1 ? 0 : -1;
		};

		auto *u = m.add_device<Uart16550>(IQ80321_UART_BASE, 8, m, "uart0", IQ80321_UART_HZ, 1,
		    Uart16550::Backend::Console);
		u->irq = s->source(IQ80321_UART_SOURCE);
		m.add_device<Iq80321Display>(IQ80321_7SEG_MSB, 1, state->display, 0u);
		m.add_device<Iq80321Display>(IQ80321_7SEG_LSB, 1, state->display, 1u);

		m.test_hooks["iq80321_load"] = [&m](int64_t pa) -> int64_t {
			load_image(m, (uint32_t)pa);
			return 0;
		};
		// The display's writes: their count (-1), or the n-th as
		// digit << 8 | byte.
		m.test_hooks["iq80321_display"] = [state](int64_t n) -> int64_t {
			if (n < 0)
				return (int64_t)state->display.size();
			return (size_t)n < state->display.size() ? state->display[(size_t)n] : -1;
		};
		// Ignore the reset and cut the power ms milliseconds later (0:
		// reset as the board does).
		m.test_hooks["iq80321_ignore_reset"] = [state](int64_t ms) -> int64_t {
			state->ignore_reset = ms > 0;
			state->cut_after_ns = (uint64_t)ms * 1000000;
			return 0;
		};
		// The accelerator's work so far: 0 descriptors, 1 chains, 2 bytes.
		m.test_hooks["iq80321_aau"] = [s](int64_t what) -> int64_t {
			const i80321::Aau &a = *s->aau;
			return (int64_t)(what == 0 ? a.descriptors : what == 1 ? a.chains : a.bytes);
		};
		// The page (a physical address, 0 none) the accelerator's
		// accesses master-abort on.
		m.test_hooks["iq80321_aau_abort_page"] = [s](int64_t pa) -> int64_t {
			s->aau->abort_page = (uint32_t)pa & ~0xFFFu;
			return 0;
		};
		m.test_hooks["iq80321_reset_writes"] = [state](int64_t) -> int64_t {
			return (int64_t)state->reset_writes;
		};
	};
	// The board's loader: the image at its link address, entered with no
	// argument.
	b.load = [](Machine &m, uint32_t regs[4]) {
		load_image(m, m.board.load_pa);
		if (m.board.entry_mmu_on)
			m.cpu.ctrl |= 1;
		regs[0] = regs[1] = regs[2] = regs[3] = 0;
	};
	return b;
}

BoardDesc
board_iq80321()
{
	return iq80321_built({"IQ80321", {{4, 1, 27}, {6, 1, 29}, {6, 2, 30}}, IQ80321_IDE_SLOT,
	    "cmd0649"});
}

namespace {

BoardRegistration iq80321_registration("IQ80321", board_iq80321, {
	{"ide", "CHIP[,CHIP]", "", "the disk chips in slot 4 (and 6) instead of the CMD PCI0649"},
	{"siop-trace", "1", "", "every SCSI script instruction the Symbios chip runs, on standard error"},
});

} // namespace

} // namespace sim
