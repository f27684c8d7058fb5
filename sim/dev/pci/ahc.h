// An Adaptec aic7xxx SCSI host adapter function: the chip's byte registers
// (host control with pause, interrupt enable and reset, the interrupt
// status and clear registers, sequencer control, program RAM port and
// program counter, the SCB pointer and window over the chip's SCB slots,
// scratch RAM, the queue-offset registers, the block control register with
// the bus type, board control with cable sensing, and the SEEPROM register
// with a 93C46 behind it), on an I/O and a memory window, and the SCSI bus
// model behind it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/dev/eeprom93cx6.h"
#include "sim/dev/pci/pci.h"
#include "sim/dev/scsi/scsi_bus.h"
#include "sim/machine/machine.h"

namespace sim::pci {

struct AhcConfig {
	uint16_t vendor = 0x9005;
	uint16_t product = 0x001f;	// aic7890/91
	uint16_t subvendor = 0x9005, subdevice = 0x000f;
	uint8_t revision = 0x00;
	bool ultra2 = true;		// the Ultra2 program layout and registers
	unsigned scb_slots = 32;	// 32 or 255
	uint8_t sblkctl_bus = 0x02;	// bus-type bits: 0x02 wide
	bool seeprom = true;		// a 93C46 behind register 0x1e
	// What the board senses: cables on the internal 50-pin, internal
	// 68-pin and external connectors, and a BIOS EEPROM; Ultra2 boards
	// report their sense bits as one byte (0x80 EEPROM, 0x40/0x20 SE
	// high/low, 0x10/0x08 LVD high/low).
	bool int50 = false, int68 = false, ext = false, bios_eeprom = false;
	uint8_t ultra2_sense = 0;
	uint8_t spiocap = 0x08 | 0x01;	// register 0x1b: SEEPROM, termination logic
	unsigned seqram_words = 1024;
	bool fresh = true;		// host control reads with the reset bit at power-on
};

class Ahc : public PciFunction {
public:
	enum : uint32_t {
		SCSISEQ = 0x00, SXFRCTL1 = 0x02, SCSISIGO = 0x03, SSTAT0 = 0x0b, SSTAT1 = 0x0c,
		SIMODE0 = 0x10, SIMODE1 = 0x11, BRDCTL = 0x1d, SEECTL = 0x1e, SBLKCTL = 0x1f,
		SEQCTL = 0x60, SEQRAM = 0x61, SEQADDR0 = 0x62, SEQADDR1 = 0x63,
		HCNTRL = 0x87, SCBPTR = 0x90, INTSTAT = 0x91, CLRINT = 0x92, ERROR = 0x92,
		SCB_WINDOW = 0xa0,
	};
	enum : uint8_t {
		HC_CHIPRST = 0x01, HC_INTEN = 0x02, HC_PAUSE = 0x04,
		SEQ_LOADRAM = 0x01, SEQ_STEP = 0x04,
		SEE_MS = 0x20, SEE_RDY = 0x10, SEE_CS = 0x08, SEE_CK = 0x04, SEE_DO = 0x02,
		SEE_DI = 0x01,
	};

	Ahc(Machine &m, PciHost *host, const AhcConfig &cfg);

	bool mem_read(uint32_t reg, uint64_t off, uint32_t width, uint32_t *val) override;
	bool mem_write(uint32_t reg, uint64_t off, uint32_t width, uint32_t val) override;
	// Register access by window offset (both windows decode the same map).
	bool reg_read(uint32_t off, uint8_t *v);
	bool reg_write(uint32_t off, uint8_t v);

	const AhcConfig cfg;
	scsi::Bus bus;
	Eeprom93cx6 seeprom{6};

	// The program as downloaded: one word per instruction, in the order
	// the RAM port took them.
	std::vector<uint32_t> program;
	unsigned downloaded = 0;	// words written in the last load
	uint64_t parity_errors = 0;	// Ultra2 words with even parity
	// Host errors the driver must never cause (a test checks 0): an
	// unpause with a sequencer, SCSI or break interrupt pending, a write
	// to program RAM outside load mode.
	uint64_t violations = 0;
	uint64_t steps = 0;		// single steps run
	// A sequencer that single steps without moving (a looping program).
	bool step_stuck = false;
	uint64_t resets = 0;		// chip resets
	// Termination the driver latched through board control, and how often.
	uint8_t term_latched = 0;
	uint64_t term_latches = 0;
	// Sequencer program counter as the host sees it.
	uint16_t seqaddr = 0;
	bool paused() const { return hcntrl_ & HC_PAUSE; }
	uint8_t intstat = 0, error = 0;
	// Commands the sequencer ran to their status, and data it moved.
	uint64_t commands = 0, bytes_in = 0, bytes_out = 0;
	std::vector<uint8_t> cdb_lens;	// of every command, in order
	std::vector<std::vector<uint8_t>> cdbs;	// and its CDB's bytes, and its LUN
	std::vector<uint8_t> luns;
	std::array<uint8_t, 256> regs{};
	// A target that takes commands and never comes back: the sequencer
	// consumes the tags and completes nothing (a hung or vanished target).
	bool hold = false;
	// A card pulled from its slot: the interrupt status reads all ones.
	bool gone = false;
	uint64_t bus_resets = 0;	// resets the driver drove on the bus
	std::vector<std::array<uint8_t, 64>> scbs;

private:
	void chip_reset();
	void host_control(uint8_t v);
	void update_intr();
	uint8_t sblkctl_value(uint8_t v) const;
	Machine &m_;
	PciHost *host_;
	uint8_t hcntrl_ = 0;
	unsigned ram_byte_ = 0;	// byte of the instruction the port takes next
	uint32_t ram_word_ = 0;
	uint8_t seectl_ = 0;
	bool see_ready_ = false;
	uint8_t brdctl_ = 0;
	uint8_t brd_latch_ = 0;	// data a legacy board took at its strobe
	uint8_t brdctl_read();
	uint8_t *dma(uint64_t addr, uint32_t len);
	uint32_t scratch32(uint32_t off) const;
	void run_queue();
	bool run_scb(uint8_t tag);
	void park(uint8_t tag, const uint8_t *h);
	// The SCB stopped at its status, completed when the host unpauses
	// without asking for sense.
	int status_tag_ = -1;
	void brdctl_write(uint8_t v);
};

// The chip's registers at a bus address of their own, for tests that take
// the chip without the PCI bus.
struct AhcWindow : public Device {
	explicit AhcWindow(Ahc *a) : ahc(a) {}
	const char *name() const override { return "ahc-window"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	Ahc *ahc;
};

} // namespace sim::pci
