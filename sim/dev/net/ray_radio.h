// An 802.11 card whose firmware runs the radio protocol itself: a 48 KiB
// window of card memory with command blocks (CCS) at 0x400, report blocks
// behind them, transmit buffers from 0x1000 and a receive ring at
// 0x8000-0xBFFF; the host's doorbell and the card's report flag are two
// bytes of the configuration registers. Commands complete at once, one
// report posted at a time. The air holds one ad hoc station, which answers
// ARP for its address and echoes ICMP echo requests, in 802.11 data frames
// with LLC/SNAP; the frames on the air can go to a radiotap capture. With
// a wire (a TAP), the host behind it is that station instead.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/dev/wlan_air.h"
#include "sim/machine/machine.h"

namespace sim {

class RayRadio {
public:
	static constexpr uint32_t SIZE = 0xC000;
	// Received frames are cut into fragments of this size.
	static constexpr uint32_t FRAGMENT = 0x200;

	explicit RayRadio(Clock *clock);
	~RayRadio() { *alive_ = false; }
	uint8_t read(uint32_t off) const { return off < SIZE ? mem_[off] : 0xFF; }
	void write(uint32_t off, uint8_t v) { if (off < SIZE) mem_[off] = v; }
	// The configuration-register bytes +5 (card to host) and +6 (doorbell).
	uint8_t ccr_read(unsigned reg) const;
	void ccr_write(unsigned reg, uint8_t v);
	void power_cycle();

	uint8_t firmware = 5, self_test = 0x80;
	uint8_t mac[6] = {0x00, 0x00, 0x8F, 0x14, 0x00, 0x01};
	uint8_t peer_mac[6] = {0x00, 0x00, 0x8F, 0x14, 0x00, 0x02};
	uint8_t peer_ip[4] = {10, 0, 140, 2};
	// Update-multicast commands fail (status 3).
	bool mcast_fails = false;
	// A transmit doorbell stays rung this long before the card takes its
	// chain.
	uint64_t bell_delay_ns = 0;
	// Parameter reports complete without their interrupt.
	bool report_unposted = false;
	// Parameter reports are taken and never finished.
	bool report_lost = false;
	// After each frame sent, a nearby radio's authentication frame and a
	// management frame of a kind the host has no use for (count left);
	// after the first, a 23-byte and a 2049-byte data frame.
	static constexpr unsigned MGMT_NOISE = 40;
	unsigned mgmt_noise = 0;
	// Random firmware replies: after each frame sent, a report block of
	// random contents or a failed next command (count left, generator).
	unsigned fuzz = 0;
	uint64_t fuzz_state = 0x9E3779B97F4A7C15ull;
	// A frame from the air for the host (802.11, without FCS).
	void arrive(const std::vector<uint8_t> &frame);
	// The host's station: data frames to it as Ethernet frames, and an
	// Ethernet frame from it heard as a data frame.
	std::function<void(const std::vector<uint8_t> &)> wire;
	void from_wire(const uint8_t *p, size_t n);
	// A report block of a notification code for the host.
	void notify(uint8_t code);

	// The card parameters commands 2 and 3 set and report.
	std::map<uint8_t, std::vector<uint8_t>> params;
	std::string log;	// "cmd N ..." and "tx LEN" lines, when named
	wlan::Pcap pcap;
	uint64_t doorbells = 0, sent = 0, received = 0, echo_replies = 0, arp_replies = 0;
	uint8_t bssid[6] = {0x02, 0x8F, 0x14, 0x00, 0x00, 0x99};
	std::function<void(bool)> irq;

private:
	void note(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
	void doorbell();
	void command(unsigned idx);
	void transmit_chain(unsigned idx);
	void station(const std::vector<uint8_t> &f);
	void post(unsigned idx);
	void post_next();
	void fuzz_event();
	uint32_t fuzz_next();
	bool fail_next_ = false;
	void wr16(uint32_t off, uint16_t v) { mem_[off] = (uint8_t)(v >> 8); mem_[off + 1] = (uint8_t)v; }
	uint16_t rd16(uint32_t off) const { return (uint16_t)(mem_[off] << 8 | mem_[off + 1]); }

	Clock *clock_;
	std::vector<uint8_t> mem_;
	uint8_t to_host_ = 0, doorbell_ = 0;
	std::deque<unsigned> reports_;
	uint32_t rx_at_ = 0x8000;
	bool level_ = false;
	std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace sim
