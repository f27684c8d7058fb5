// The Xircom CE Ethernet controller: a 16-byte window whose registers 8-15
// are paged by register 1, a transmit FIFO fed through the data port
// (a length word, then the frame), a receive FIFO of whole packets with
// their CRC, the ten-entry address table that filters what the wire
// brings, and the management lines of a PHY at address 0 (absent unless
// a test says otherwise: the data line then reads as pulled up).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "sim/dev/mdio_wire.h"
#include "sim/dev/mii_phy.h"

namespace sim {

class XircomCe {
public:
	// variant: 0 (the driver pads), 1 or 2 (the chip pads).
	explicit XircomCe(int variant = 1);
	bool read(uint32_t off, uint32_t width, uint32_t *val);
	bool write(uint32_t off, uint32_t width, uint32_t val);
	// A packet arriving from the wire: its bytes (the CRC added) and the
	// receive status to show; a count of 0 shows a packet of no bytes.
	void receive(const std::vector<uint8_t> &frame, uint8_t status = 0x80);
	void receive_empty();
	// A packet as the FIFO holds it, its CRC among the bytes: the byte
	// count shows bytes.size().
	void receive_fifo(std::vector<uint8_t> bytes, uint8_t status);
	// A frame off the wire (no CRC): kept when the receiver is on, the
	// address filter passes it and the receive buffer has room.
	void from_wire(const uint8_t *p, size_t n);
	// Whether the address filter passes a frame for this destination.
	bool accepts(const uint8_t dst[6]) const;

	int variant;
	uint8_t revision = 2;
	bool dead = false;		// the interrupt status reads 0xFF
	uint16_t tx_free = 0x7fff;
	// Frames sent, each as the wire would carry it (without CRC).
	std::function<void(const std::vector<uint8_t> &)> on_transmit;
	std::function<void(bool)> irq;
	std::vector<uint8_t> last_frame;
	uint64_t sent = 0;
	uint16_t last_length_reg = 0;	// page 0 register 10
	size_t last_data_bytes = 0;	// bytes the driver wrote after the length word
	uint8_t addr_table[60] = {};
	uint8_t filter_mode = 0;	// page 0x42 register 9
	bool int_enabled = false;
	bool receiving = false;
	// The PHY behind page 2 register 13 (clock 0x01, data out 0x02,
	// driving 0x08, data in 0x20): 10BASE-T and 100BASE-TX.
	bool phy_present = false;
	MiiPhy phy{0, 0x0007, 0xf7f0, 0x7809, 0};
	MdioWire mdio;
	// The receive buffer: 32 KiB less the 8 KiB the driver gives the
	// transmitter.
	static constexpr size_t RX_BYTES = 0x6000;

private:
	struct Rx {
		std::vector<uint8_t> bytes;
		uint8_t status;
	};
	void finish_tx(bool chip_pads);
	void update_irq();
	uint8_t page_ = 0;
	std::vector<uint8_t> tx_;
	std::deque<Rx> rx_;
	size_t rx_bytes_ = 0;
	// A frame sent since the driver last cleared the transmit event
	// status (page 0x40 register 11, 0x01): it interrupts, as the
	// watchdog expects of a transmit that ended.
	bool tx_event_ = false;
	size_t rx_pos_ = 0;
	uint8_t gpr2_ = 0;
};

} // namespace sim
