// A TROPIC token-ring adapter as its host programs it: four programmed-I/O
// ports (set-up sequence, reset, reset release, interrupt re-arm), 16 KiB
// of shared RAM and an 8 KiB MMIO block holding the attachment control
// area (interrupt status and request registers, the SRB address) and the
// identification bytes. Control blocks in shared RAM carry the commands
// (initialisation, fast-path configuration, open, SAP open, close, set
// speed, read log) and the receive requests; transmit goes through the
// fast-path buffer ring or, without the fast path, through the data-hold
// buffer the adapter asks the host to fill. The interrupt output is a
// level.
//
// Its ring holds one other station, which answers ARP for its address
// and echoes ICMP echo requests; its replies come back with the routing
// field the request carried (direction bit flipped). With an Ethernet
// behind the ring (bridge_tx set), frames for anyone else, and
// broadcasts, cross to it translated, and frames from it for the
// adapter come back the same way.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "sim/machine/machine.h"

namespace sim {

class Tropic {
public:
	static constexpr uint32_t RAM_SIZE = 16384, MMIO_SIZE = 8192, ACA = 0x1E00;
	static constexpr uint32_t PIO_PORTS = 4;

	explicit Tropic(const uint8_t mac[6]);
	uint8_t pio_read(uint32_t port);
	void pio_write(uint32_t port, uint8_t v);
	uint8_t ram_read(uint32_t off) const { return off < RAM_SIZE ? ram[off] : 0xFF; }
	void ram_write(uint32_t off, uint8_t v) { if (off < RAM_SIZE) ram[off] = v; }
	uint8_t mmio_read(uint32_t off);
	void mmio_write(uint32_t off, uint8_t v);
	// Power off and on: the adapter forgets everything but its speed.
	void power_cycle();

	std::function<void(bool)> irq;
	Clock *clock = nullptr;

	uint8_t ram[RAM_SIZE] = {};
	uint8_t id[0x100] = {};		// MMIO 0x1F00-0x1FFF
	uint8_t mac[6];
	uint8_t isrp_e = 0, isrp_o = 0, isra_o = 0, rrr = 0;
	uint16_t wrbr = 0, wwcr = 0;
	bool in_reset = true, opened = false, fast_path = true, speed16 = true;
	uint8_t open_error = 0;		// a nonzero code fails every open
	// Resets past this many bring the adapter up with a bring-up code
	// of 0x2A (a failed self test).
	uint64_t good_resets = UINT64_MAX;
	// The set-up sequence bytes as port 0 took them.
	std::vector<uint8_t> setup;
	// Counts for tests.
	uint64_t opens = 0, closes = 0, resets = 0, frames_sent = 0, frames_received = 0,
	    arp_replies = 0, echo_replies = 0, lost = 0, log_reads = 0;
	std::vector<uint32_t> buffers_per_frame;
	// The other station.
	uint8_t peer_mac[6] = {0x10, 0x00, 0x5a, 0x7e, 0x57, 0x01};
	uint8_t peer_ip[4] = {10, 0, 138, 2};
	// A ring status change as the adapter would report it (0x8000
	// signal loss, 0x0800 lobe fault, 0x0080 counter overflow).
	void ring_status(uint16_t status);
	// Told of each set-up byte ("setup BYTE"), each open ("open
	// FAST-PATH-BUFFERS DATA-HOLD-BUFFERS") and each frame sent ("frame
	// LENGTH BUFFERS", 0 buffers without the fast path).
	std::function<void(const char *what, uint32_t a, uint32_t b)> on_log;
	// Every frame the adapter put on the ring, whole.
	std::function<void(const uint8_t *, size_t)> on_wire;
	// The Ethernet behind the ring: frames leave through bridge_tx and
	// arrive by from_ethernet.
	std::function<void(const uint8_t *, size_t)> bridge_tx;
	void from_ethernet(const uint8_t *p, size_t len);
	uint64_t bridged_out = 0, bridged_in = 0;

private:
	uint16_t rd16(uint32_t o) const { return (uint16_t)(ram_read(o) << 8 | ram_read(o + 1)); }
	void wr16(uint32_t o, uint16_t v) { ram_write(o, (uint8_t)(v >> 8)); ram_write(o + 1, (uint8_t)v); }
	void update();
	void raise(uint8_t bits);
	void reset_done();
	void srb_command();
	void fast_transmit();
	void asb_response();
	void arb_freed();
	void station(const std::vector<uint8_t> &frame);
	void to_ethernet(const std::vector<uint8_t> &frame, size_t header);
	void queue_rx(std::vector<uint8_t> frame);
	void deliver_next();
	uint32_t srb_ = 0, ssb_ = 0, arb_ = 0, asb_ = 0, txca_ = 0, next_tx_ = 0;
	uint32_t nbuf_ = 0, rx_base_ = 0;
	bool arb_busy_ = false;
	std::deque<std::vector<uint8_t>> rx_;
	bool line_ = false;
};

} // namespace sim
