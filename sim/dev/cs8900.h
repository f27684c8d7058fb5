// A Crystal CS8900/CS8920 Ethernet chip: the PacketPage registers behind
// the 16-byte I/O window (data port 0x00, TxCMD 0x04, TxLength 0x06, the
// interrupt status queue 0x08, the PacketPage pointer 0x0a and data 0x0c)
// and, once BusCTL enables memory mode, the 4 KB memory window. Received
// frames wait in a queue; the chip shows the first at 0x0400 (status,
// length, data) or through the data port, until it is read out or
// skipped. A transmit bid is answered in BusST; the frame leaves once its
// length in bytes has been written. The interrupt output is a level.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "sim/machine/machine.h"

namespace sim {

class Cs8900 : public Device {
public:
	static constexpr uint32_t IO_SIZE = 16, MEM_SIZE = 4096;
	// Frames the chip's buffer holds before it misses one.
	static constexpr size_t RX_QUEUE = 32;

	Cs8900();
	const char *name() const override { return "cs8900"; }
	// The I/O window.
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	// The memory window.
	bool mem_read(uint32_t off, uint32_t width, uint32_t *val);
	bool mem_write(uint32_t off, uint32_t width, uint32_t val);

	// A frame (without CRC) from the wire; false when it was not taken.
	bool receive(const uint8_t *p, size_t len);

	std::function<void(bool)> irq;
	std::function<void(const uint8_t *, size_t)> tx;

	// Set by the board or a test before the chip's first reset.
	uint16_t revision = 0x0a00;		// bits 13-15 type, 8-12 revision
	std::vector<uint16_t> eeprom;		// none when empty
	bool eeprom_valid = true;
	uint8_t ia_preset[6] = {};		// the individual address at reset
	bool mem_broken = false;		// the memory window reads all ones
	uint16_t self_st_stuck = 0;		// 0x0080: never initialised; 0x0100: EEPROM busy
	uint64_t refuse_bids = 0;		// the next bids get no buffer
	uint16_t eisa = 0x630e;			// the identification word
	// An event for the interrupt status queue's BufEvent (a test's).
	void buffer_event(uint16_t bits);
	// A word the interrupt status queue gives before its own (a test's).
	void queue_word(uint16_t w);
	std::vector<uint8_t> last_frame;	// the last frame sent

	uint64_t sent = 0, received = 0, filtered = 0, missed = 0, bids = 0, skipped = 0;
	uint16_t pp[MEM_SIZE / 2] = {};

private:
	uint16_t pp_read(uint32_t reg);
	void pp_write(uint32_t reg, uint16_t v);
	uint16_t isq();
	uint16_t data_read();
	void data_write(uint16_t v);
	void tx_store(uint32_t at, uint16_t v);
	void bid(uint16_t len);
	void reset();
	void next_frame();
	bool accepts(const uint8_t *p, size_t len) const;
	void update();

	uint16_t ptr_ = 0;
	std::deque<std::vector<uint8_t>> rxq_;
	bool rx_reported_ = false;
	uint32_t rx_port_at_ = 0;	// data port reads of the current frame
	uint16_t tx_len_ = 0;
	bool tx_ready_ = false;
	std::vector<uint8_t> tx_buf_;
	uint32_t tx_have_ = 0;
	uint16_t tx_event_ = 0, buf_event_ = 0;
	std::deque<uint16_t> injected_;
	bool line_ = false;
};

// The memory window as a device of its own on the bus.
class Cs8900Mem : public Device {
public:
	explicit Cs8900Mem(Cs8900 *c) : c_(c) {}
	const char *name() const override { return "cs8900-mem"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		return c_->mem_read(off, width, val);
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		return c_->mem_write(off, width, val);
	}

private:
	Cs8900 *c_;
};

} // namespace sim
