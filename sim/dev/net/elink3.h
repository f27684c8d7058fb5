// The EtherLink III controller as its 3c509-class PC Cards have it: a
// 16-port window whose upper ports are switched among eight windows by a
// command, a transmit FIFO fed through the data port (a length word, a
// reserved word, the frame and its pad to four bytes), a stack of
// transmit status bytes, a receive FIFO of whole frames under a status
// word, the receive filter, and an EEPROM of 16-bit words. Commands
// finish at once. An access to a port the driver has no business with
// fails.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace sim {

class Elink3 {
public:
	explicit Elink3(const uint8_t station[6]);
	bool read(uint32_t off, uint32_t width, uint32_t *val);
	bool write(uint32_t off, uint32_t width, uint32_t val);
	// A frame off the wire (no CRC): kept when the receiver is on, the
	// filter passes it and the receive FIFO has room.
	void from_wire(const uint8_t *p, size_t n);
	// A frame in the receive FIFO under a status word of the test's.
	void receive(std::vector<uint8_t> frame, uint16_t status_bits = 0);
	bool accepts(const uint8_t dst[6]) const;
	// Room in the transmit FIFO: the transmit-available interrupt when
	// it reaches the threshold.
	void set_tx_free(uint16_t n);
	size_t rx_waiting() const { return rx_.size(); }

	uint16_t eeprom[64] = {};
	// What the EEPROM command port reads (its busy and test-mode bits).
	uint16_t eeprom_cmd = 0;
	uint16_t config_ctrl = 0x0200 | 0x1000;	// transceivers: 10BASE-T, 10BASE2
	uint16_t address_cfg = 0;
	uint16_t resource_cfg = 0;
	uint16_t tx_free = 2044;		// free transmit bytes
	int thresh_readback = -1;		// else what window 5 shows
	uint16_t tx_avail_thresh = 0;		// as last set
	uint16_t tx_start_thresh = 0;		// as last set
	uint16_t rx_filter = 0;
	uint16_t int_mask = 0, read_mask = 0;
	uint16_t media_ctrl = 0;
	// The coaxial transceiver, started and stopped by command.
	bool coax_on = false;
	uint8_t station_reg[6] = {};		// window 2
	bool rx_enabled = false, tx_enabled = false;
	// The next this many frames end in an underrun.
	int underruns = 0;
	// Frames sent, as the wire carries them (padded to 60, no CRC).
	std::function<void(const std::vector<uint8_t> &)> on_transmit;
	std::function<void(bool)> irq;
	std::vector<uint8_t> last_frame;	// the frame as its length word gave it
	uint64_t sent = 0;
	size_t last_fifo_bytes = 0;		// bytes written after the two words
	uint64_t bad_accesses = 0;
	// The RoadRunner (3c574) layout: window 1's FIFO ports 0x10 higher,
	// its EEPROM read code 0x200, the MII's management lines in window 4.
	bool runner = false;
	uint16_t runner_reg0 = 0;
	// What the host wrote to its FIFO buffer's read and write controls.
	std::vector<uint16_t> rdctl_writes, wrctl_writes;
	static constexpr size_t RX_BYTES = 5120;

private:
	struct Rx {
		std::vector<uint8_t> bytes;
		uint16_t status;
	};
	void command(uint16_t c);
	void push_tx(uint32_t v, uint32_t width);
	void update_irq();
	uint16_t status() const;
	uint32_t key(uint32_t off) const;
	uint16_t rx_status() const;
	int window_ = 0;
	uint16_t latched_ = 0;
	std::vector<uint8_t> tx_;
	std::deque<uint8_t> txstat_;
	std::deque<Rx> rx_;
	size_t rx_bytes_ = 0, rx_pos_ = 0;
	uint16_t eeprom_data_ = 0;
	uint16_t mii_ = 0;
};

} // namespace sim
