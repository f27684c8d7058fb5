// The MB86960/MB86965 data-link controller: 32 byte ports whose 8-15 are
// banked by DLCR7 (station address, multicast hash, buffer ports), two
// transmit buffers filled through the data port (a length word before
// each frame) and sent a batch at a time, and a receive ring read through
// the same port (a status word and a length word before each frame). The
// bus width the driver uses is DLCR6 bit 0x20 (8 bits when set). The hash
// may be loaded only while the controller is disabled: a write to it
// otherwise fails the access.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace sim {

class Mb86960 {
public:
	static constexpr uint32_t SIZE = 32;
	bool read(uint32_t off, uint32_t width, uint32_t *val);
	bool write(uint32_t off, uint32_t width, uint32_t val);
	// A frame off the wire (no check sequence): kept while the receiver
	// is on and its filter passes it, padded to 60 bytes.
	void from_wire(const uint8_t *p, size_t n);
	// A frame into the ring as it stands, under that status (0x20 good).
	void receive(std::vector<uint8_t> frame, uint8_t status = 0x20);
	bool accepts(const uint8_t dst[6]) const;
	// BMPR8-15 as the driver last wrote them.
	uint8_t bmpr_written(unsigned i) const { return bmpr_[i & 7]; }
	// Sends the batch in flight when transmissions are held.
	void finish_tx();
	// Sixteen collisions on the first frame in flight: the transmitter
	// stops until BMPR11 says to skip that frame and go on.
	void collide16();

	// Frames sent, as the wire carries them (padded, no check sequence).
	std::function<void(const std::vector<uint8_t> &)> on_transmit;
	std::function<void(bool)> irq;
	// Transmissions wait for finish_tx instead of ending at once.
	bool hold_tx = false;
	uint64_t sent = 0;
	std::vector<uint8_t> last_frame;
	uint16_t last_length = 0;	// the last frame's length word
	uint32_t last_data_accesses = 0; // data-port writes after it
	uint8_t station[6] = {};	// DLCR8-13
	uint8_t mar[8] = {};
	uint64_t mar_loads = 0;		// complete hash loads (all eight bytes written)
	uint8_t dlcr[8] = {};
	// The MBH10302's vendor registers: 0x1A-0x1F show vendor_addr once
	// 0x1D is written to 0x10.
	bool vendor_regs = false;
	uint8_t vendor_addr[6] = {};

private:
	struct Frame {
		std::vector<uint8_t> bytes;
		uint8_t status;
	};
	bool byte_bus() const { return (dlcr[6] & 0x20) != 0; }
	bool enabled() const { return (dlcr[6] & 0x80) == 0 && (dlcr[7] & 0x20) != 0; }
	unsigned bank() const { return (dlcr[7] >> 2) & 3; }
	uint32_t txb_size() const;
	bool data_write(uint32_t width, uint32_t val);
	uint32_t data_read(uint32_t width);
	void pop_rx();
	bool rx_empty() const;
	bool start_tx(unsigned n);
	void update_irq();
	uint8_t rx_status_ = 0;		// DLCR1's event bits
	std::vector<uint8_t> fill_;	// the buffer being filled
	size_t need_ = 0;		// bytes the current frame still takes
	std::vector<uint8_t> len_;	// a length word's bytes so far
	std::vector<std::vector<uint8_t>> flight_;	// the batch being sent
	uint8_t tx_status_ = 0;		// DLCR0's event bits
	bool stalled_ = false;		// stopped by sixteen collisions
	std::deque<Frame> rx_;
	size_t rx_pos_ = 0;		// bytes of the head frame's record read
	bool head_done_ = false;	// the head read to its end
	uint8_t bmpr_[8] = {};		// BMPR8-15 as written
	uint8_t mar_written_ = 0;
	uint8_t unlock_ = 0;
	uint8_t eeprom_[2] = {};
	size_t rx_bytes_ = 0;
};

} // namespace sim
