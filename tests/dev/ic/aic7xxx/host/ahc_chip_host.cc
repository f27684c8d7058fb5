// The aic7xxx chip model at a bus address of its own on every test
// machine, and the hooks through which a test sets it up and reads what
// the driver did to it.
//   "ahc.make"      cfg: bit 0 older (aic7880) chip, bit 1 no SEEPROM,
//                   bits 8-15 SCB slots (0: 32), bit 16 not fresh, bits
//                   17-20 cables on the internal 50-pin, internal 68-pin and
//                   external connectors and a BIOS EEPROM, bit 21 no
//                   termination logic, bits 24-31 the Ultra2 sense byte
//   "ahc.word"      i -> program word i as downloaded
//   "ahc.count"     what: 0 words downloaded, 1 parity errors, 2 host
//                   errors, 3 single steps, 4 chip resets
//   "ahc.seqaddr"   v -> sets the sequencer's program counter
//   "ahc.stuck"     1: single steps leave the counter where it is
//   "ahc.intstat"   v -> sets the interrupt status
//   "ahc.see_word"  addr << 16 | value -> a word of the 93C46
//   "ahc.see_cmd"   -> the last command's bits: count << 16 | bits
//   "ahc.see_reads" -> words read
//   "ahc.reg"       off -> the register as the chip holds it
//   "ahc.error"     v -> sets the hard-error register
//   "ahc.disk"      id -> a disk at target id on a 4 MiB image of random
//                   bytes (the same for every run); 0 or -1
//   "ahc.image_fnv" lba << 16 | blocks -> FNV-1a of those blocks of the image
//   "ahc.cmds"      -> commands the sequencer ran to their status
//   "ahc.cdb_len"   i -> the CDB length of command i
//   "ahc.cdb"       i << 8 | k -> byte k of command i's CDB, or -1
//   "ahc.lun"       i -> the LUN command i was sent to, or -1
//   "ahc.term"      -> latches << 8 | the termination data last latched
//   "ahc.set"       off << 8 | v -> the register as the chip holds it
//   "ahc.hold"      1: the sequencer takes tags and completes nothing
//   "ahc.bus_resets" -> resets the driver drove on the bus
//   "ahc.gone"      1: the interrupt status reads all ones (a card pulled)
//   "ahc.busy"      id -> that target answers its next command BUSY

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim/dev/pci/ahc.h"
#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"
#include "tests/support/host/tsup_disk_image.h"

namespace {

constexpr uint32_t kBase = 0xE8000000;

struct Chip {
	std::unique_ptr<sim::pci::Ahc> ahc;
	sim::pci::AhcWindow *win = nullptr;
};
Chip chip;

// A 4 MiB image of pseudo-random bytes, made once per process.
TsupDiskImage image(0x9e3779b9, 4u << 20);

void
make(sim::Machine &m, int64_t cfg)
{
	sim::pci::AhcConfig c;
	if (cfg & 1) {
		c.vendor = 0x9004;
		c.product = 0x8078;
		c.ultra2 = false;
	}
	c.seeprom = !(cfg & 2);
	if (cfg & 0xff00)
		c.scb_slots = (unsigned)((cfg >> 8) & 0xff);
	c.fresh = !(cfg & 0x10000);
	c.int50 = cfg & (1 << 17);
	c.int68 = cfg & (1 << 18);
	c.ext = cfg & (1 << 19);
	c.bios_eeprom = cfg & (1 << 20);
	if (cfg & (1 << 21))
		c.spiocap = 0x08;
	c.ultra2_sense = (uint8_t)(cfg >> 24);
	chip.ahc = std::make_unique<sim::pci::Ahc>(m, nullptr, c);
	chip.win->ahc = chip.ahc.get();
}

ktest_host::TestSetup setup([](sim::Machine &m) {
	chip.win = m.add_device<sim::pci::AhcWindow>(kBase, 0x100, nullptr);
	make(m, 0);
	auto &h = m.test_hooks;
	h["ahc.make"] = [&m](int64_t a) {
		make(m, a);
		return 0;
	};
	h["ahc.word"] = [](int64_t i) -> int64_t {
		return (size_t)i < chip.ahc->program.size() ? chip.ahc->program[(size_t)i] : -1;
	};
	h["ahc.count"] = [](int64_t w) -> int64_t {
		auto *a = chip.ahc.get();
		switch (w) {
		case 0:
			return a->downloaded;
		case 1:
			return (int64_t)a->parity_errors;
		case 2:
			return (int64_t)a->violations;
		case 3:
			return (int64_t)a->steps;
		case 4:
			return (int64_t)a->resets;
		}
		return -1;
	};
	h["ahc.seqaddr"] = [](int64_t v) {
		chip.ahc->seqaddr = (uint16_t)v;
		return 0;
	};
	h["ahc.stuck"] = [](int64_t v) {
		chip.ahc->step_stuck = v != 0;
		return 0;
	};
	h["ahc.intstat"] = [](int64_t v) {
		chip.ahc->intstat = (uint8_t)v;
		return 0;
	};
	h["ahc.see_word"] = [](int64_t v) {
		chip.ahc->seeprom.words.at((size_t)(v >> 16)) = (uint16_t)v;
		return 0;
	};
	h["ahc.see_cmd"] = [](int64_t) -> int64_t {
		return (int64_t)chip.ahc->seeprom.last_cmd_bits << 16 | chip.ahc->seeprom.last_cmd;
	};
	h["ahc.see_reads"] = [](int64_t) -> int64_t { return (int64_t)chip.ahc->seeprom.reads; };
	h["ahc.error"] = [](int64_t v) {
		chip.ahc->error = (uint8_t)v;
		return 0;
	};
	h["ahc.disk"] = [](int64_t id) -> int64_t {
		std::string err;
		const std::string &p = image.path();
		return !p.empty() && sim::scsi::add_disk(chip.ahc->bus, (unsigned)id, p, &err) ? 0 : -1;
	};
	h["ahc.image_fnv"] = [](int64_t a) -> int64_t {
		return image.fnv((uint64_t)a >> 16, (uint64_t)a & 0xffff);
	};
	h["ahc.cmds"] = [](int64_t) -> int64_t { return (int64_t)chip.ahc->commands; };
	h["ahc.cdb_len"] = [](int64_t i) -> int64_t {
		return (size_t)i < chip.ahc->cdb_lens.size() ? chip.ahc->cdb_lens[(size_t)i] : -1;
	};
	h["ahc.cdb"] = [](int64_t a) -> int64_t {
		const size_t i = (size_t)a >> 8, k = (size_t)a & 0xff;
		if (i >= chip.ahc->cdbs.size() || k >= chip.ahc->cdbs[i].size())
			return -1;
		return chip.ahc->cdbs[i][k];
	};
	h["ahc.lun"] = [](int64_t i) -> int64_t {
		return (size_t)i < chip.ahc->luns.size() ? chip.ahc->luns[(size_t)i] : -1;
	};
	h["ahc.term"] = [](int64_t) -> int64_t {
		return (int64_t)chip.ahc->term_latches << 8 | chip.ahc->term_latched;
	};
	h["ahc.reg"] = [](int64_t off) -> int64_t { return chip.ahc->regs.at((size_t)off); };
	h["ahc.set"] = [](int64_t a) -> int64_t {
		chip.ahc->regs.at((size_t)(a >> 8) & 0xff) = (uint8_t)a;
		return 0;
	};
	h["ahc.hold"] = [](int64_t v) -> int64_t {
		chip.ahc->hold = v != 0;
		return 0;
	};
	h["ahc.gone"] = [](int64_t v) -> int64_t {
		chip.ahc->gone = v != 0;
		return 0;
	};
	h["ahc.bus_resets"] = [](int64_t) -> int64_t { return (int64_t)chip.ahc->bus_resets; };
	h["ahc.busy"] = [](int64_t id) -> int64_t {
		sim::scsi::Target *t = chip.ahc->bus.targets.at((size_t)id & 15).get();
		if (t == nullptr)
			return -1;
		t->busy_next = 1;
		return 0;
	};
});

} // namespace
