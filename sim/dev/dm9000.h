// A Davicom DM9000 Ethernet chip in its 16-bit I/O mode: the index port
// at offset 0 and the data port at 4; vendor 0x0A46, product 0x9000;
// NSR, TCR, the transmit status, RCR with the address filter (station
// address, the 64-bit multicast hash by the little-endian CRC-32's low six
// bits), the internal PHY at address 1 through EPAR/EPCR, GPR's PHY
// power-down, ISR (bits 6-7 read 0) and IMR. Received frames wait in the
// chip's buffer, read through 0xF0 (no increment) and 0xF2 as a ready mark
// with the status, the length with the frame check sequence, then the
// frame; a packet is loaded through 0xF8 while the last one is on the
// wire and leaves on TCR's request with the length of 0xFC/0xFD. The
// interrupt output is a level.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "sim/dev/mii_phy.h"
#include "sim/machine/machine.h"

namespace sim {

class Dm9000 : public Device {
public:
	static constexpr uint32_t IO_SIZE = 8;
	// Frames the chip's buffer holds before it misses one.
	static constexpr size_t RX_QUEUE = 12;
	// Virtual time a frame spends on the wire, per byte (100 Mbit/s).
	static constexpr uint64_t NS_PER_BYTE = 80;

	explicit Dm9000(Machine &m);
	~Dm9000() override;
	const char *name() const override { return "dm9000"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	// A frame (without CRC) from the wire; false when it was not taken.
	bool receive(const uint8_t *p, size_t len);
	// Ends the packet on the wire now (a test's); false when none is.
	bool finish_tx();
	bool on_wire() const { return tx_event_ != 0; }

	std::function<void(bool)> irq;
	std::function<void(const uint8_t *, size_t)> tx;

	MiiPhy phy;

	// Tests': the status byte and the ready mark the next frame gets
	// (the mark 1 is a good one).
	uint8_t next_status = 0, next_mark = 1;
	std::vector<uint8_t> last_frame;	// the last frame sent
	uint64_t sent = 0, received = 0, filtered = 0, missed = 0, resets = 0;
	uint64_t words_written = 0, words_read = 0;
	uint64_t max_in_chip = 0;		// packets loaded or on the wire at once
	uint16_t last_tx_len = 0;
	uint8_t regs[256] = {};

private:
	uint8_t reg_read(uint8_t r);
	void reg_write(uint8_t r, uint8_t v);
	uint16_t rx_word(bool advance);
	void reset();
	void start_tx();
	void tx_done();
	bool accepts(const uint8_t *da) const;
	bool link() const { return phy.cable && !(regs[0x1F] & 1); }
	void update();

	Machine &m_;
	uint8_t index_ = 0;
	std::deque<std::vector<uint8_t>> rxq_;	// frames as the chip lays them out
	size_t rx_at_ = 0;
	std::vector<uint8_t> load_;		// the packet being loaded
	std::vector<uint8_t> wire_;		// the packet being sent
	uint64_t tx_event_ = 0;
	unsigned tx_slot_ = 0;
	bool line_ = false;
};

} // namespace sim
