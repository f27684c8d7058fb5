// An SMSC LAN9118-family Ethernet chip on a 32-bit bus: the 256-byte
// window of directly addressed registers, the RX and TX data and status
// FIFOs, the MAC registers behind the CSR command/data pair, the internal
// PHY at MII address 1 behind the MAC's MII access pair, and the interrupt
// status, enable and output. A frame leaves as soon as its last segment is
// written; received frames wait in the RX FIFOs until the RX status FIFO
// is full, after which they are dropped and counted. The interrupt output
// is a level, asserted high here; the board inverts it for its pin.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "sim/dev/mii_phy.h"
#include "sim/machine/machine.h"

namespace sim {

class Lan9118 : public Device {
public:
	static constexpr uint32_t SIZE = 0x100;
	// The TX data FIFO's bytes with the size field at 5.
	static constexpr uint32_t TX_DATA_BYTES = 4608;
	// Status words the RX status FIFO holds.
	static constexpr size_t RX_STATUS_WORDS = 32;

	explicit Lan9118(uint16_t chip_id = 0x0118, uint16_t revision = 1);
	const char *name() const override { return "lan9118"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	// A frame (without CRC) from the wire; false when it was not taken.
	bool receive(const uint8_t *p, size_t len);
	// A frame stored with the low 16 bits of its status word and its
	// length field as a test gives them (the bytes are p's, padded with 0).
	bool receive_raw(uint32_t status_bits, uint32_t frame_len, const uint8_t *p, size_t len);

	std::function<void(bool)> irq;
	std::function<void(const uint8_t *, size_t)> tx;

	MiiPhy phy;

	// Set by the board or a test.
	uint32_t id_rev;
	bool swapped_wiring = false;	// the byte-order test reads half-words swapped
	bool eeprom_loaded = false;	// the EEPROM gave the station address
	uint8_t eeprom_addr[6] = {};
	// Busy bits a test holds set, the chip never ending what they show.
	enum Stuck : unsigned {
		STUCK_RESET = 0x1, STUCK_MII = 0x2, STUCK_PHY_RESET = 0x4, STUCK_CSR = 0x8,
		STUCK_FFWD = 0x10,
	};
	unsigned stuck = 0;

	std::vector<uint8_t> last_frame;	// the last frame sent
	uint64_t sent = 0, received = 0, filtered = 0, dropped = 0, soft_resets = 0;
	uint64_t rx_words_read = 0, fast_forwards = 0;
	// Buffers the driver handed in shorter than the 4 bytes it promises.
	uint64_t short_segments = 0;
	uint32_t mac[9] = {};		// the MAC registers 1-8 (0 unused)
	// The low half of the TX status word of each packet sent (a test's
	// errors and collision count).
	uint32_t tx_status_bits = 0;

private:
	struct RxFrame {
		uint32_t status;
		std::vector<uint8_t> bytes;	// with the check sequence
	};
	void reset();
	uint32_t rx_data_read();
	void tx_data_write(uint32_t v);
	void mac_csr(uint32_t cmd);
	void mii_access(uint32_t v);
	bool accepts(const uint8_t *da) const;
	bool store(uint32_t status, std::vector<uint8_t> bytes);
	void update();

	uint32_t irq_cfg_ = 0, int_sts_ = 0, int_en_ = 0, fifo_int_ = 0, rx_cfg_ = 0, tx_cfg_ = 0;
	uint32_t hw_cfg_ = 0, pmt_ctrl_ = 1, gpio_cfg_ = 0, word_swap_ = 0, csr_data_ = 0,
		 afc_cfg_ = 0;
	std::deque<RxFrame> rxq_;		// frames whose status is not read
	std::vector<uint8_t> rx_cur_;		// the frame being read, offset and padding included
	size_t rx_at_ = 0;
	std::deque<uint32_t> tx_status_;
	// The packet being written: its command words and bytes.
	enum class TxState { A, B, Data } tx_state_ = TxState::A;
	uint32_t cmd_a_ = 0, cmd_b_ = 0, seg_words_ = 0;
	std::vector<uint8_t> seg_, packet_;
	bool line_ = false;
};

} // namespace sim
