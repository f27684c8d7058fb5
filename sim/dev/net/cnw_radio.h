// A 1 Mbit/s radio card of its own kind (no 802.11): 0x8010 bytes of card
// memory at card address 0x20000 hold a one-byte command mailbox, status
// bytes and chains of transmit and receive buffers; the card exchanges
// whole Ethernet frames with the host. Its air holds one other station,
// which answers ARP for its address and echoes ICMP echo requests, but
// hears the card only when both keep to the same network domain and
// scramble code. With a wire (a TAP), the host behind it is that station
// instead.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/machine/machine.h"

namespace sim {

class CnwRadio {
public:
	static constexpr uint32_t CARD_ADDR = 0x20000, SIZE = 0x8010;
	// Card memory layout (offsets from CARD_ADDR).
	static constexpr uint32_t TX_BUF0 = 0x0400, TX_STRIDE = 0x0210, TX_BUFS = 3,
	    TX_DATA = 0x0004, TX_CAPACITY = 0x0200;
	static constexpr uint32_t RX_BUF0 = 0x2000, RX_STRIDE = 0x0200, RX_BUFS = 8,
	    RX_DATA = 0x0006, RX_CAPACITY = 0x01F0;

	explicit CnwRadio(Clock *clock);
	~CnwRadio();
	uint8_t read(uint32_t off);
	void write(uint32_t off, uint8_t v);
	// Power-on or the socket's reset line.
	void power_cycle();

	// The other station.
	uint8_t peer_mac[6] = {0x00, 0x00, 0xF0, 0x15, 0x00, 0x02};
	uint8_t peer_ip[4] = {10, 0, 150, 2};
	uint16_t peer_domain = 0x100, peer_scramble = 0x1234;
	// The host's station, heard under the same domain and scramble code.
	std::function<void(const std::vector<uint8_t> &)> wire;
	// A frame for the card from the air (queued until the card takes it).
	void arrive(std::vector<uint8_t> frame);

	// What the card did: each command as "cmd A B" lines, frames, into
	// the file log names (empty: none).
	std::string log;
	std::vector<std::vector<uint8_t>> commands;	// command byte and arguments
	uint64_t sent = 0, received = 0, unheard = 0, arp_replies = 0, echo_replies = 0;
	uint16_t domain = 0, scramble = 0;
	uint8_t rx_config = 0;
	bool running = false;	// 0x41 written at the end of initialisation
	bool never_ready = false;
	// Random firmware replies: after each frame sent, fuzz events of random
	// receive chains, lengths and status bits (count left, generator state).
	unsigned fuzz = 0;
	uint64_t fuzz_state = 0x9E3779B97F4A7C15ull;
	std::function<void(bool)> irq;

private:
	void note(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
	void command();
	void transmit(uint16_t len);
	void station(const std::vector<uint8_t> &f);
	void load_rx();
	void fuzz_event();
	void update_irq();
	void wr16(uint32_t off, uint16_t v) { mem_[off] = (uint8_t)v; mem_[off + 1] = (uint8_t)(v >> 8); }
	uint16_t rd16(uint32_t off) const { return (uint16_t)(mem_[off] | mem_[off + 1] << 8); }

	Clock *clock_;
	std::vector<uint8_t> mem_;
	std::deque<std::vector<uint8_t>> rxq_;
	bool rx_loaded_ = false, tx_busy_ = false, level_ = false;
	std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace sim
