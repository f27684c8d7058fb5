// An NCR 53C9x-family controller as the ESP406 on a PC Card shows it: the
// FIFO, the command register (the DMA bit loads the transfer counter, the
// card has no DMA engine so every byte moves through the FIFO), status with
// the terminal count, the interrupt and sequence-step registers, the
// selection timer at the configured clock factor; and the bus phases of a
// target of the SCSI bus model as the chip sees them: selection with and
// without ATN (and stop, and ATN3 with a tag), message out, command, data,
// status and message in, disconnection and reselection.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "sim/dev/scsi/scsi_bus.h"
#include "sim/machine/machine.h"

namespace sim::scsi {

class Ncr53c9xChip {
public:
	Ncr53c9xChip(Machine &m, Bus &bus, unsigned clock_mhz = 40);
	~Ncr53c9xChip();
	uint8_t read(unsigned reg);
	void write(unsigned reg, uint8_t v);
	std::function<void(bool)> irq;
	// Another initiator resets the bus: the chip sees the reset as its
	// own command does, but it is not counted among the driver's.
	void reset_by_other();

	// Target behaviour beyond the bus model's: after this many data
	// bytes of a command the target saves its pointer and disconnects,
	// once per command (0: never); it then reselects.
	uint32_t disconnect_at = 0;
	// The target starts a synchronous negotiation after its IDENTIFY
	// (period factor, offset; 0: never) and then sends this extra
	// message (empty: none) before the command.
	uint8_t target_sdtr_period = 0, target_sdtr_offset = 0;
	std::vector<uint8_t> extra_msgin;
	// Reselection sends no IDENTIFY (its first byte is this instead).
	bool resel_bad_identify = false;
	// The reselection ID byte carries one more target bit.
	bool resel_two_bits = false;
	// The target pauses between its status byte and COMMAND COMPLETE:
	// the command-complete sequence ends with the status alone, and the
	// message comes in a message-in phase of its own.
	bool status_alone = false;

	// What the chip saw.
	std::vector<uint8_t> commands;		// every command byte written
	std::vector<std::vector<uint8_t>> msgout;	// each message-out phase's bytes
	uint64_t reselections = 0, disconnects = 0, bus_resets = 0, sel_timeouts = 0;
	uint8_t period_reg = 0, offset_reg = 0;
	uint64_t bytes_moved = 0;

private:
	enum Phase : uint8_t {
		DataOut = 0, DataIn = 1, Command = 2, Status = 3, MsgOut = 6, MsgIn = 7, Free = 8,
	};
	struct Conn {
		Target *t = nullptr;
		unsigned id = 0;
		Exchange x;
		bool have_cmd = false, data_done = false, status_done = false;
		bool disc_ok = false, disconnected_once = false, after_msgout_cmd = false;
		uint32_t pos = 0;
		std::deque<uint8_t> msgin;
		uint8_t last_msgin = 0xFF;
		std::vector<uint8_t> out;	// message-out bytes of this phase
		bool goes_free = false;		// bus free after the accepted byte
	};

	void interrupt(uint8_t intr, uint8_t step);
	void set_phase(Phase p);
	void command(uint8_t cmd);
	void select(uint8_t cmd);
	void start_exchange(std::vector<uint8_t> cdb);
	// The target's next phase after the current one ends.
	void next_phase();
	void msgout_done();
	void bus_free(bool finished);
	void try_reselect();
	void arm_reselect();
	void fifo_push(uint8_t b);
	void bus_reset();

	Machine &m_;
	Bus &bus_;
	unsigned clock_mhz_;
	std::deque<uint8_t> fifo_;
	uint8_t status_ = 0, intr_ = 0, step_ = 0, selid_ = 0, timeout_ = 0, ccf_ = 0;
	uint8_t cfg_[16] = {};
	uint32_t tc_ = 0, counter_ = 0;
	bool atn_ = false, selecting_ = false, resel_pending_ = false, resel_armed_ = false;
	Phase phase_ = Free;
	std::unique_ptr<Conn> conn_;
	std::vector<std::unique_ptr<Conn>> parked_;
	uint64_t sel_event_ = 0, resel_event_ = 0;
};

} // namespace sim::scsi
