// The EP93xx's Ethernet MAC: receive and transmit control, the MII
// management port to a PHY model, self control with its reset, interrupt
// enable and the read-to-clear status, the address filter (station
// address, extra addresses 2 and 3, the 64-bit multicast hash by the
// little-endian CRC-32's top six bits) and the four queues in RAM, walked
// as the driver's enqueue counts allow: a received frame takes the next
// descriptor's buffer and writes a status entry (0xD in bits 28-31, the
// length and the descriptor's index); a transmitted frame gathers
// descriptors to the end-of-frame bit and writes one status word (bit 30
// sent, the first descriptor's index). Frames leave through `tx` and
// arrive through receive().
#pragma once

#include <cstdint>
#include <functional>

#include "sim/dev/mii_phy.h"
#include "sim/machine/machine.h"

namespace sim::ep93xx {

inline constexpr uint32_t EPE_BASE = 0x80010000u;
inline constexpr uint32_t EPE_SIZE = 0x10000u;
inline constexpr unsigned SRC_EPE = 39;

class Epe : public Device {
public:
	explicit Epe(Machine &m);
	const char *name() const override { return "ep93xx-epe"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	// A frame (without CRC) from the wire; false when it was not taken.
	bool receive(const uint8_t *p, size_t len);
	std::function<void(const uint8_t *, size_t)> tx;
	std::function<void(bool)> irq;

	// The station address the boot loader leaves in the filter.
	void set_mac(const uint8_t mac[6]);

	MiiPhy phy;

	// A status word the next received frame gets in place of the good
	// one (0: none), for tests of the driver's error path.
	uint32_t next_rx_status = 0;
	uint64_t rx_frames = 0, rx_filtered = 0, rx_missed = 0, tx_frames = 0, dma_errors = 0;
	uint32_t max_tx_enqueue = 0;	// the largest transmit enqueue count written
	uint32_t regs[0x100 / 4] = {};
	uint8_t filter[8][8] = {};	// by filter pointer

private:
	bool accepts(const uint8_t *da) const;
	void run_tx();
	void reset();
	void update_irq();
	uint32_t *ram32(uint32_t pa);
	void advance(uint32_t cur_reg, uint32_t base_reg, uint32_t len_reg, uint32_t step);

	Machine &m_;
	uint32_t ists_ = 0;
	uint32_t rx_desc_avail_ = 0, rx_stat_avail_ = 0, tx_pending_ = 0;
	bool line_ = false;
};

} // namespace sim::ep93xx
