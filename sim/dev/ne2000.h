// An NE2000-class Ethernet card: a DP8390 core (register pages 0-2, the
// station address in page 1) behind the NE2000's "ASIC" window, a data
// port at +0x10 through which remote DMA reaches the card's private
// memory (the address ROM at 0, each byte twice; 16 KiB of RAM at 16384),
// and a reset port at +0x1F. Received frames go into the ring between
// PSTART and PSTOP as the core does (a 4-byte header, whole 256-byte
// pages, never into the boundary page; a frame that does not fit sets the
// overwrite bit and is dropped). The interrupt output is a level.
// The clones' media registers when chip says so: the RTL8019's
// identification in page 0 and configuration registers in page 3, and
// the PHY port of the ASIX chips (the AX88790 told from the AX88190 by
// a nonzero page-0 register 5; ASIC +4: clock 0x01, PHY drives 0x02,
// data in 0x04, out 0x08) or of the D-Link ones (+0x1C: data in 0x10,
// host drives 0x10 or, on the DL10022, 0x20, out 0x40, clock 0x80; the
// DL10022's duplex at +0x1D, its identifier 0x91 in the reset port's
// byte), with a PHY behind it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "sim/machine/machine.h"
#include "sim/dev/mdio_wire.h"
#include "sim/dev/mii_phy.h"

namespace sim {

class Ne2000 : public Device {
public:
	static constexpr uint32_t WINDOW = 0x20;
	static constexpr uint32_t MEM_SIZE = 0x10000;
	static constexpr uint32_t RAM_START = 16384, RAM_SIZE = 16384;

	explicit Ne2000(const uint8_t mac[6]);
	~Ne2000() override;
	const char *name() const override { return "ne2000"; }
	// Whether the receive filter as set passes a frame of that header.
	bool passes(const uint8_t *p, size_t len) const { return accepts(p, len); }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	// A frame from the wire; false when the chip did not take it
	// (stopped, filtered, or no room in the ring).
	bool receive(const uint8_t *p, size_t len);
	// A frame from the host: queued and taken at the wire's pace (10
	// Mbit/s of virtual time each), as the cable would bring them.
	void arrive(Clock &clock, const uint8_t *p, size_t len);
	size_t queued() const { return wire_.size(); }

	std::function<void(bool)> irq;
	std::function<void(const uint8_t *, size_t)> tx;
	// Each group-addressed frame the running chip judged (not broadcast):
	// its destination and whether the filter let it in.
	std::function<void(const uint8_t *dst, bool taken)> multicast;

	uint8_t mem[MEM_SIZE];
	// The end of RAM (a DL10019 card has 32 KiB more, from 16384).
	void set_ram_end(uint32_t end);
	uint32_t ram_end = RAM_START + RAM_SIZE;
	// A DL10019's ASIC bytes 4-11 (the station address and a checksum
	// byte) at ASIC offsets 4-11, when dl10019 is set.
	bool dl10019 = false;
	uint8_t asic_id[8] = {};
	enum class Chip { Ne2000, Rtl8019, Ax88190, Dl10019, Dl10022, Ax88790 };
	Chip chip = Chip::Ne2000;
	// The PHY on the port, a 10/100 one (present at its address when
	// phy_present).
	MiiPhy phy{0, 0x0022, 0x5410, 0x7849, 0};
	bool phy_present = true;
	MdioWire mdio;
	uint8_t mii_port = 0, duplex = 0;
	// Every value written to the D-Link port, in order.
	std::vector<uint8_t> port_writes;
	// The RTL8019's 9346CR, CONFIG0, CONFIG2 and CONFIG3 (CONFIG2 and
	// CONFIG3 take writes only while 9346CR is 0xC0).
	uint8_t cr9346 = 0, config0 = 0, config2 = 0, config3 = 0;
	// RAM bytes that read back as the given value whatever was written
	// (a card with broken memory), offset in RAM -> value.
	std::vector<std::pair<uint32_t, uint8_t>> stuck;
	// The buffer memory as the chip sees it (stuck bytes included).
	uint8_t mem_read(uint32_t a) const;
	void mem_write(uint32_t a, uint8_t v);
	uint8_t cr = 0x21, isr = 0x80, imr = 0, dcr = 0, rcr = 0, tcr = 0;
	uint8_t pstart = 0, pstop = 0, bnry = 0, curr = 0, tpsr = 0, tsr = 0, rsr = 0;
	uint16_t tbcr = 0, rsar = 0, rbcr = 0;
	uint8_t par[6] = {}, mar[8] = {};
	uint64_t sent = 0, received = 0, dropped = 0, overflows = 0, filtered = 0;
	// Faults for tests: the n-th frame the chip takes (from 1; 0: none)
	// gets a next-page pointer outside the ring, or finds the ring full.
	uint64_t corrupt_at = 0, overflow_at = 0;
	// The n-th remote write to finish (from 1; 0: none) never raises its
	// completion, as a card whose DMA engine hung.
	uint64_t rdma_writes = 0, rdma_stall_at = 0;

private:
	void deliver_next(Clock &clock);
	std::deque<std::vector<uint8_t>> wire_;
	// The chip as its pending wire events see it: null once it is gone
	// (a pulled card), so a frame still on the wire finds no one.
	std::shared_ptr<Ne2000 *> self_ = std::make_shared<Ne2000 *>(this);
	bool wire_busy_ = false;
	uint32_t data_read(uint32_t width);
	void data_write(uint32_t width, uint32_t v);
	void command(uint8_t v);
	void reset();
	bool accepts(const uint8_t *p, size_t len) const;
	void update();
	bool line_ = false;
	bool port_write(uint32_t off, uint8_t v);
	bool port_read(uint32_t off, uint32_t *val);
	bool asix() const { return chip == Chip::Ax88190 || chip == Chip::Ax88790; }
};

} // namespace sim
