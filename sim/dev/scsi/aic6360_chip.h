// An AIC-6360 SCSI controller as a PC Card shows it: the sequence,
// transfer-control and signal registers, the two latched status
// registers with their interrupt enables, the 128-byte host FIFO moved by
// programmed I/O (8 or 16 bits at a time), the detection stack, the ID
// string, and the selection timer; and a target of the SCSI bus model as
// the chip's initiator sees it on the wire: selection with ATN, message
// out, command, data, status and message in, disconnection and
// reselection.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "sim/dev/scsi/scsi_bus.h"
#include "sim/machine/machine.h"

namespace sim::scsi {

class Aic6360Chip {
public:
	Aic6360Chip(Machine &m, Bus &bus);
	~Aic6360Chip();
	// width 1, or 2 for the FIFO data port in 16-bit mode.
	uint32_t read(unsigned reg, unsigned width = 1);
	void write(unsigned reg, uint32_t v, unsigned width = 1);
	std::function<void(bool)> irq;

	// Target behaviour beyond the bus model's: after this many data
	// bytes of a command the target saves its pointer and disconnects,
	// once per command (0: never), then reselects.
	uint32_t disconnect_at = 0;
	// Sent after the IDENTIFY of every selection (empty: nothing).
	std::vector<uint8_t> extra_msgin;
	// Reselection sends this byte instead of an IDENTIFY (0: none).
	uint8_t resel_first_byte = 0;
	// The reselection ID byte carries one more target bit.
	bool resel_two_bits = false;
	// The target never leaves the data phase of a command (a hung one).
	bool hang_in_data = false;

	// What the chip saw.
	std::vector<std::vector<uint8_t>> msgout;	// each message-out phase's bytes
	uint64_t reselections = 0, disconnects = 0, bus_resets = 0, sel_timeouts = 0;
	uint8_t rate_reg = 0;

private:
	enum Phase : uint8_t {
		DataOut = 0x00, DataIn = 0x40, Command = 0x80, Status = 0xc0, MsgOut = 0xa0,
		MsgIn = 0xe0, Free = 0xff,
	};
	struct Conn {
		Target *t = nullptr;
		unsigned id = 0;
		Exchange x;
		std::vector<uint8_t> cdb;
		bool have_cmd = false, data_done = false, status_done = false;
		bool disc_ok = false, disconnected_once = false, identified = false;
		uint32_t pos = 0;
		std::deque<uint8_t> msgin;
		std::vector<uint8_t> out;
	};

	void update();
	void set_phase(Phase p);
	void start_selection();
	void next_phase();
	void start_exchange();
	void msgout_done();
	void bus_free(bool park);
	void arm_reselect();
	void try_reselect();
	void pump();
	void ack();
	uint8_t bus_byte() const;
	void bus_reset();

	Machine &m_;
	Bus &bus_;
	uint8_t scsiseq_ = 0, sxfrctl0_ = 0, sxfrctl1_ = 0, selid_ = 0, sstat0_ = 0, sstat1_ = 0;
	uint8_t simode0_ = 0, simode1_ = 0, dmacntrl0_ = 0, selid_in_ = 0;
	uint8_t stack_[16] = {};
	unsigned sp_ = 0, idpos_ = 0;
	bool atn_ = false;
	Phase phase_ = Free;
	std::deque<uint8_t> fifo_;
	std::unique_ptr<Conn> conn_;
	std::vector<std::unique_ptr<Conn>> parked_;
	uint64_t sel_event_ = 0, resel_event_ = 0;
	bool irq_level_ = false;
};

} // namespace sim::scsi
