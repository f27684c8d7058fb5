// A 3Com EtherLink XL bus-master function on the PCI host model (a
// 3c905B-TX or a 3c905C-TX by product id): the command and status
// register with its register windows, the EEPROM behind window 0, the
// station address of window 2, the media registers of window 3, the MII
// management bits of window 4 to a PHY model, the statistics of window
// 6, the download and upload descriptor lists walked by bus mastering,
// the transmit status stack, checksum offload and the hash filter, and a
// power-management capability that may start in D3 (leaving D3 clears
// the base addresses, as the card does). Frames leave through tx and
// come in through arrive (the board puts a TAP behind both).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

#include "sim/dev/mdio_wire.h"
#include "sim/dev/mii_phy.h"
#include "sim/dev/pci/pci.h"

namespace sim::pci {

class Ex : public PciFunction {
public:
	enum : uint32_t {
		CMD = 0x0e, TXSTAT = 0x1a, DMACTRL = 0x20, DNLISTPTR = 0x24, DNPOLL = 0x2f,
		UPSTAT = 0x30, UPLISTPTR = 0x38, WINDOW = 0x80, PMCSR = 0xe0,
	};
	enum : uint16_t {
		S_LATCH = 0x0001, S_ADAPTER_FAIL = 0x0002, S_TX_COMPLETE = 0x0004,
		S_STATS = 0x0080, S_DN_COMPLETE = 0x0200, S_UP_COMPLETE = 0x0400,
	};
	enum : uint32_t {
		FSH_DN_INDICATE = 0x80000000u, FSH_DN_COMPLETE = 0x00010000u,
		FSH_ADD_IP = 0x02000000u, FSH_ADD_TCP = 0x04000000u, FSH_ADD_UDP = 0x08000000u,
		FRAG_LAST = 0x80000000u, UP_COMPLETE = 0x8000, UP_STALLED = 0x2000,
	};
	enum : uint8_t { TS_VALID = 0x80, TS_MAXCOLL = 0x08, TS_UNDERRUN = 0x10 };

	// product 0x9055 (3c905B-TX, whose PHY answers at every address),
	// 0x9200 (3c905C-TX, PHY at 24 only) or 0x9004 (3c900B-TPO, 10BASE-T
	// alone, no MII); d3: found in power state D3; pm false: no power
	// management capability, as on a bus that has none.
	Ex(PciHost &host, const uint8_t mac[6], uint16_t product = 0x9055, bool d3 = false,
	    bool pm = true);

	bool mem_read(uint32_t reg, uint64_t off, uint32_t width, uint32_t *val) override;
	bool mem_write(uint32_t reg, uint64_t off, uint32_t width, uint32_t val) override;
	void conf_written(uint32_t reg) override;

	// A frame from the wire, without its CRC.
	void arrive(const uint8_t *p, size_t n);
	std::function<void(const uint8_t *, size_t)> tx;

	std::array<uint16_t, 64> eeprom{};
	MdioWire mdio;
	MiiPhy phy{24, 0x0000, 0x0c00, 0x7809, 0};
	// The next n frames downloaded underrun (nothing leaves).
	unsigned underruns_next = 0;
	// The next frame uploaded ends the list (the pointer reads 0).
	bool lose_uplist_next = false;
	// When nonzero, the next upload's status reports this length (bits
	// 0-12) whatever it wrote.
	uint32_t uplen_next = 0;
	uint64_t sent = 0, received = 0, filtered = 0, missed = 0;
	// The configuration dwords as the bus left them when the card woke.
	std::array<uint32_t, 64> before_wake{};
	// Frames downloaded with the fragments each had, the last one's.
	unsigned last_frags = 0;
	uint32_t last_fsh = 0;
	uint8_t window() const { return window_; }
	uint16_t status() const { return status_; }
	uint32_t start_threshold() const { return tx_start_; }
	bool hash_bit(unsigned i) const { return (hash_[i / 64] >> (i % 64) & 1) != 0; }
	uint8_t filter() const { return filter_; }
	// Sets a statistics counter of window 6, as traffic the model does
	// not carry would have.
	void set_stat(unsigned off, uint8_t v) { stats_[off % stats_.size()] = v; }
	// Window 3's media options: MII, 10BASE-T and 100BASE-TX, or 10BASE-T.
	uint16_t media_options() const { return product_ == 0x9004 ? 0x08 : 0x4a; }

private:
	void reset();
	void command(uint16_t c);
	void download();
	bool accepts(const uint8_t *p, size_t n) const;
	void update_irq();
	uint32_t win_read(uint32_t off, uint32_t width);
	void win_write(uint32_t off, uint32_t width, uint32_t val);

	PciHost &host_;
	uint16_t product_;
	uint8_t window_ = 0, filter_ = 0, pm_state_ = 0;
	uint16_t status_ = 0, intmask_ = 0, eecmd_ = 0, eedata_ = 0, mgmt_ = 0;
	uint16_t macctl_ = 0, mediastat_ = 0, w2_0c_ = 0;
	uint32_t icfg_ = 0, dmactrl_ = 0, dnptr_ = 0, upptr_ = 0, upstat_ = 0, tx_start_ = 0;
	uint8_t dnpoll_ = 0;
	std::array<uint8_t, 12> station_{};
	std::array<uint64_t, 4> hash_{};
	std::array<uint8_t, 14> stats_{};
	std::deque<uint8_t> txstat_;
	bool rx_on_ = false, tx_on_ = false, dn_stalled_ = false, up_stalled_ = false;
};

} // namespace sim::pci
