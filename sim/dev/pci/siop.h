// A Symbios 53c8xx/53c1010 SCSI controller function: the register file the
// drivers use, on-chip SCRIPTS RAM as an option, and a SCRIPTS processor
// that interprets the instruction classes of the drivers' programs (block
// moves direct and table-indirect, SELECT with ATN, WAIT RESELECT and
// DISCONNECT, SET/CLEAR, register moves, transfer control on phase and
// masked data, memory moves, LOAD/STORE) against the SCSI bus model. It
// stops with DSTAT/SIST interrupts on phase mismatch, selection time-out,
// unexpected disconnect, bus reset, illegal instruction and bus fault.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "sim/dev/pci/pci.h"
#include "sim/dev/scsi/scsi_bus.h"
#include "sim/machine/machine.h"

namespace sim::pci {

struct SiopConfig {
	uint16_t product = 0x000f;	// 53c875
	uint8_t revision = 0x02;
	uint32_t ram_size = 4096;	// on-chip SCRIPTS RAM; 0 none
	bool io_bar_at_14 = false;	// BAR 0x14 an I/O window
	bool big_endian = false;	// host-memory words read byte-swapped
	uint8_t bus_mode = 0x80;	// STEST4 & 0xc0: single-ended
	uint8_t scid = 0x07;		// as a BIOS left it
	// Targets disconnect after a command that IDENTIFY lets them leave
	// (before its data) and reselect once the SCRIPTS wait for it.
	bool disconnect = false;
};

class Siop : public PciFunction {
public:
	Siop(Machine &m, PciHost *host, const SiopConfig &cfg);

	bool mem_read(uint32_t reg, uint64_t off, uint32_t width, uint32_t *val) override;
	bool mem_write(uint32_t reg, uint64_t off, uint32_t width, uint32_t val) override;
	uint32_t reg_read(uint32_t off, uint32_t width);
	void reg_write(uint32_t off, uint32_t width, uint32_t v);

	const SiopConfig cfg;
	scsi::Bus bus;
	std::vector<uint8_t> ram;

	// Every instruction as fetched: its address and words, with DSA.
	std::function<void(uint32_t dsp, uint32_t w0, uint32_t w1, uint32_t dsa)> trace;

	// Counts.
	uint64_t instructions = 0, selections = 0, sel_timeouts = 0, mismatches = 0;
	uint64_t bytes_in = 0, bytes_out = 0, resets = 0, reselections = 0;
	// The processor's state.
	bool running() const { return run_ == Run::Going; }
	bool waiting() const { return run_ == Run::Reselect; }
	uint32_t dsp() const { return rd32(0x2c); }

private:
	enum class Run { Stopped, Going, Reselect };
	enum Phase : uint8_t {
		DataOut = 0, DataIn = 1, Command = 2, Status = 3, MsgOut = 6, MsgIn = 7,
		BusFree = 0xff,
	};
	// The target on the bus with us and where its command stands.
	struct Wire {
		bool on = false;
		unsigned id = 0;
		scsi::Target *t = nullptr;
		uint8_t phase = BusFree;
		std::deque<uint8_t> msgin;
		uint8_t last_in = 0;
		// The message the last byte in belongs to, and what of it is
		// still to come (an argument byte is no message of its own).
		uint8_t last_msg = 0xff;
		unsigned in_arg = 0;
		bool ext_len = false;
		bool have_cmd = false, data_done = false, status_done = false, cc_sent = false;
		bool leaving = false;		// bus free after the held ACK drops
		bool may_disc = false, disc_done = false;
		scsi::Exchange x;
		uint32_t pos = 0;
	};

	uint32_t rd32(uint32_t off) const;
	void wr32(uint32_t off, uint32_t v);
	void chip_reset();
	void update_intr();
	void dma_int(uint8_t bits);
	void scsi_int(uint16_t bits);
	void start(uint32_t addr);
	void run();
	bool step();
	bool fetch(uint32_t addr, uint32_t *w);
	bool mem_rw(uint32_t addr, uint8_t *buf, uint32_t n, bool write);
	uint8_t *ram_at(uint32_t addr, uint32_t n);
	bool block_move(uint32_t w0, uint32_t w1);
	bool io_instr(uint32_t w0, uint32_t w1);
	bool reg_instr(uint32_t w0);
	bool transfer(uint32_t w0, uint32_t w1);
	bool load_store(uint32_t w0, uint32_t w1);
	bool memory_move(uint32_t w0, uint32_t src);
	uint8_t phase_now();
	void advance();
	void ack_dropped();
	void take_msgout(const std::vector<uint8_t> &m);
	void drop_wire();
	void bus_reset();
	void park();
	void try_reselect();

	Machine &m_;
	PciHost *host_;
	std::array<uint8_t, 256> r_{};
	uint8_t dstat_ = 0;
	uint16_t sist_ = 0;
	bool sigp_ = false, intf_ = false, carry_ = false, atn_ = false, ack_ = false;
	bool abort_ = false, scheduled_ = false, sel_pending_ = false;
	Run run_ = Run::Stopped;
	uint32_t alt_ = 0;
	Wire w_;
	std::deque<Wire> parked_;	// disconnected, in reselection order
	bool resel_scheduled_ = false;
};

} // namespace sim::pci
