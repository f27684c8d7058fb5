// The Orion SoC's gigabit Ethernet unit: the unit registers (PHY address,
// SMI management register, unit interrupts, six DRAM windows through which
// every descriptor and buffer address is translated), one port (its
// configuration, MAC address, SDMA, serial control, status, queue commands,
// current descriptors, interrupt causes and masks) and the port's
// destination address filter. Frames leave through `tx` and arrive through
// receive(); a PHY model sits on the SMI bus.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <sys/uio.h>

#include "sim/dev/mv_phy.h"
#include "sim/dev/net/frame_fcs.h"
#include "sim/dev/net/tap_link.h"
#include "sim/machine/machine.h"

namespace sim::orion {

class Gbe : public Device {
public:
	static constexpr uint32_t kBase = 0xF1070000;
	static constexpr uint32_t kSize = 0x4000;
	static constexpr uint32_t kPort = 0x2400, kFilter = 0x3400;
	// SMI operations take this long in virtual time.
	static constexpr uint64_t kSmiNs = 2000;

	explicit Gbe(Machine &m);
	const char *name() const override { return "gbe"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	// Presets the MAC address registers as the boot loader does.
	void set_mac(const uint8_t mac[6]);

	// A frame (without CRC) from the wire; false when it was not taken.
	bool receive(const uint8_t *frame, size_t len);
	// Frames (without CRC) the port sends.
	std::function<void(const uint8_t *, size_t)> tx;
	// When set, frames the port need not change past their headers leave
	// here in pieces, as they lie in memory, instead of through tx.
	std::function<void(const struct iovec *, int)> txv;
	std::function<void(bool)> irq;

	MvPhy phy;

	// Counters and injected faults for tests.
	uint64_t rx_frames = 0, rx_filtered = 0, rx_no_desc = 0, rx_off = 0;
	uint64_t tx_frames = 0, dma_errors = 0, smi_ops = 0, smi_reads = 0;
	// Writes to the unit and port registers (not the filter), in order,
	// while logging is on.
	struct Write {
		uint32_t off, val;
	};
	std::vector<Write> writes;
	bool log_writes = false;
	// Reads of each port register.
	uint32_t port_reads[0x400 / 4] = {};
	bool rx_stuck = false;		// receive queue 0 reads active, stopped or not
	uint64_t fifo_busy = 0;		// the next status reads show the FIFO busy
	bool fifo_flicker = false;	// a read after an empty one shows it busy, once
	bool fifo_empty_seen = false;
	uint32_t smi_last = 0;		// the last value written to the SMI register
	bool tx_stall = false;		// the transmit engine takes no descriptor
	bool smi_stuck_busy = false;	// the SMI register stays busy
	bool smi_no_valid = false;	// a read completes without read-valid

	uint32_t unit_regs[0x2400 / 4] = {};	// 0x2000-0x23ff as written
	uint32_t port[0x400 / 4] = {};
	uint32_t filter[0x400 / 4] = {};
	uint32_t cause = 0, ext_cause = 0;

	// The host address of bus range [addr, addr + len) through the
	// windows, or nullptr.
	uint8_t *dma_ptr(uint32_t addr, uint32_t len) const;
	bool rx_enabled() const { return rx_active_; }
	bool tx_active() const { return tx_active_; }
	bool link_up() const { return phy.link(); }
	// Drives the interrupt line from the causes and masks.
	void update_irq();

private:
	uint32_t smi_read();
	void smi_write(uint32_t val);
	void kick_tx();
	void run_tx();
	bool accept(const uint8_t *da) const;

	Machine &m_;
	uint32_t smi_ = 0;
	uint64_t smi_done_ = 0;
	bool smi_pending_ = false;
	bool tx_active_ = false, rx_active_ = false;
	uint64_t tx_event_ = 0;
	// Kept across frames: a heap allocation per frame sent showed.
	std::vector<uint8_t> tx_frame_;
	std::vector<uint8_t *> tx_descs_;
	std::vector<struct iovec> tx_segs_, tx_iov_;
};

// The gigabit Ethernet unit's filter hash of a multicast address:
// CRC-8 with polynomial x^8 + x^2 + x + 1, most significant bit first.
uint8_t gbe_crc8(const uint8_t addr[6]);

// Creates the unit on the Orion model's interrupt 21, with its PHY at SMI
// address 8, the MAC preset from the board (all zeros: none) and, when the
// board names one, the TAP device as its cable.
// irq: the unit's summary source on the main controller.
Gbe *attach_gbe(Machine &m, unsigned irq = 21);

} // namespace sim::orion
