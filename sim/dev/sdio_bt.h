// A Bluetooth controller behind an SDIO function (the Type-A transport):
// packets cross the data port at 0x00 behind a 3-byte little-endian
// length that counts itself, the HCI packet type first inside. The
// controller answers Reset, Read BD_ADDR and the rest of a unit's start-up
// (buffer size, local features, local version) with a Command Complete,
// other commands with a Command Complete of status 0x01; ACL data from
// the host is kept for tests, which also queue packets to the host.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>
#include "sim/dev/sdio_card.h"

namespace sim {

class SdioBtFunction : public SdioFunction {
public:
	enum : uint32_t { DATA = 0x00, RX_CTL = 0x10, TX_CTL = 0x11, INTR = 0x13, INTR_EN = 0x14 };
	SdioBtFunction();
	uint8_t read(uint32_t reg) override;
	void write(uint32_t reg, uint8_t v) override;
	bool interrupting() const override { return (status & 1) && (regs[INTR_EN] & 1); }
	// A packet for the host (type byte first); raises the status bit.
	void send(std::vector<uint8_t> pkt);
	// Packets from the host, type byte first, as they completed.
	std::vector<std::vector<uint8_t>> from_host;
	// Every write of the two packet-control registers, in order.
	std::vector<std::pair<uint8_t, uint8_t>> ctl_writes;
	// Header bytes the next packet to the host starts with instead of its
	// own (a test's malformed length).
	std::vector<uint8_t> bad_header;
	uint8_t bdaddr[6] = {0x56, 0x34, 0x12, 0xef, 0xcd, 0xab};
	uint8_t regs[0x100] = {};
	uint8_t status = 0;

private:
	void command(const std::vector<uint8_t> &pkt);
	std::deque<std::vector<uint8_t>> out_;	// framed packets to the host
	size_t out_at_ = 0;
	std::vector<uint8_t> in_;		// the packet arriving from the host
};

// The card of the SheevaPlug's Bluetooth slot: one SdioBtFunction
// (interface code 2) behind a common CIS with identity 0x0104/0x00c5.
std::unique_ptr<SdioCard> sdio_bt_card(SdioBtFunction **fn = nullptr);

} // namespace sim
