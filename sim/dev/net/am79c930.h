// An Am79C930 802.11 card's firmware: 32 KiB of local memory reached by
// the GCR's I/O latch and data port or by a memory window; the control
// block with its banner, self-test byte, command byte and status, the
// MIBs, the interrupt status with the host's and the card's locks, the
// transmit descriptor ring the host fills and the receive descriptor
// chain the card fills. The scan command probes one channel and reports
// its end after the dwell; synchronise tunes. Frames go to and come from
// the board's air (an access point of a host peer answers there).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/machine/machine.h"

namespace sim {

class Am79c930 {
public:
	static constexpr uint32_t SIZE = 0x8000;
	// The receive chain the card lays out in the host's receive area:
	// descriptors of 24 bytes, each with a fragment buffer.
	static constexpr uint32_t RX_DESCS = 24, RX_FRAGMENT = 0x200;

	explicit Am79c930(Clock *clock);
	uint8_t io_read(uint32_t off);
	void io_write(uint32_t off, uint8_t v);
	uint8_t mem_read(uint32_t a) const { return mem_[a & (SIZE - 1)]; }
	void mem_write(uint32_t a, uint8_t v);
	void power_cycle();
	bool irq_level() const;

	// The card: PHY type (1 FH, 2 DS), regulatory domain, the self-test
	// result, a banner the self-test leaves (when not the firmware's).
	uint8_t phy_type = 2, domain = 0x10, self_test = 0xFF;
	std::string banner = "PCnetMobile:v2.00 080598 A2";
	std::string banner_after_test;
	uint8_t mac[6] = {0x02, 0x00, 0x79, 0x30, 0x00, 0x01};
	std::function<void(bool)> irq;
	// The radio: send a frame at rate (500 kb/s units), tune to a channel.
	std::function<void(std::vector<uint8_t>, uint8_t)> air_send;
	std::function<void(unsigned)> air_tune;
	// A frame heard on the tuned channel (without FCS).
	void heard(const std::vector<uint8_t> &frame, uint8_t rate, int8_t signal);
	// Random firmware replies: after each frame sent, a received chain
	// of random descriptors or a command failing (count left).
	// Frames sent without their transmit interrupt.
	bool tx_int_lost = false;
	unsigned fuzz = 0;
	uint64_t fuzz_state = 0x2545F4914F6CDD1Dull;

	std::string log;	// "cmd N", "tx LEN", "rx LEN FRAGS" lines, when named
	uint64_t commands = 0, sent = 0, received = 0, rx_dropped = 0, scans = 0;
	std::map<uint8_t, std::vector<uint8_t>> mibs;

private:
	void note(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
	void command(uint8_t code);
	void finish(uint8_t status, uint8_t bits);
	void post(uint8_t bits);
	void tx_poll();
	void rx_init();
	uint32_t rd32(uint32_t a) const;
	void wr32(uint32_t a, uint32_t v);
	void fuzz_event();
	uint64_t fuzz_next();

	Clock *clock_;
	std::vector<uint8_t> mem_;
	uint8_t gcr_ = 0;
	uint32_t latch_ = 0;
	uint8_t pending_ = 0;	// status bits held while the host has the lock
	bool tx_on_ = false, rx_on_ = false;
	uint32_t txp_ = 0;
	unsigned rx_fill_ = 0;	// the next descriptor the card fills
	int rx_prev_ = -1;
	unsigned channel_ = 0;
	uint64_t gen_ = 0;	// bumped by resets: stale events do nothing
	bool level_ = false;
	void update_irq();
};

} // namespace sim
