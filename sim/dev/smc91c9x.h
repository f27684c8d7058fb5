// An SMSC 91C9x/91C1xx Ethernet chip: the 16-byte window of four banks,
// packet memory of 256-byte pages handed out by the chip's memory
// manager, the receive queue and transmit-done queue of packet numbers,
// the interrupt status and mask, and the built-in EPH. A 91C111 has its
// internal PHY on the management register's bit-banged lines while its
// configuration leaves the external PHY unselected; other chips' lines
// float high. A frame leaves when its
// packet is queued for transmission; with auto-release on, a good one
// frees its packet and is not reported. The interrupt output is a level.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "sim/dev/mdio_wire.h"
#include "sim/dev/mii_phy.h"
#include "sim/machine/machine.h"

namespace sim {

class Smc91c9x : public Device {
public:
	static constexpr uint32_t SIZE = 16;
	static constexpr unsigned PACKETS = 32;
	static constexpr unsigned PAGE = 256;
	// Frames the wire holds back while the chip's memory is full: the
	// board's processor is slower than the host's stack, the wire on a
	// real board slower than its processor.
	static constexpr size_t WIRE_BACKLOG = 64;

	explicit Smc91c9x(uint8_t chip_id = 4, unsigned pages = 32);
	const char *name() const override { return "smc91c9x"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	// A frame (without CRC) from the wire; false when it was not taken
	// (filtered, or the chip's memory and the wire's backlog are full).
	bool receive(const uint8_t *p, size_t len);
	// A packet as the chip would store it, whatever its status and count
	// (a test's); false when no memory is free.
	bool receive_raw(uint16_t status, uint16_t count, const uint8_t *p, size_t len);
	// A register of banks 0 and 1, or bank 2's interrupt status and mask,
	// as the chip holds it, read without effect.
	uint16_t peek(unsigned bank, uint32_t off)
	{
		return bank < 2 || (bank == 2 && off == 12) ? reg_read(bank, off) : 0;
	}
	// The chip back to its power-on state (the board's reset line).
	void reset();

	std::function<void(bool)> irq;
	std::function<void(const uint8_t *, size_t)> tx;

	// Set by the board or a test; reset keeps them.
	uint8_t chip_id;
	uint8_t revision = 1;
	unsigned total_pages;
	uint8_t free_pages_override = 0;	// the free-page byte read, when set
	uint16_t config_preset = 0xa0b1;	// bank 1 register 0 at reset
	uint8_t ia_preset[6] = {};		// the station address from the EEPROM
	uint16_t fail_tx_status = 0;		// the next frame fails with this status

	// The 91C111's internal PHY (phy_present): a Seeq 80220 core, its
	// register 18 showing the resolved speed (0x0080 100 Mbit/s) and
	// duplex (0x0040). The board or a test gives it a cable.
	MiiPhy phy{0, 0x0016, 0xf830, 0x7809, 0};
	bool phy_present = false;
	MdioWire mdio;
	// The wire's rate in Mbit/s: 100 when the internal PHY's link came
	// up at 100, else the EPH's 10.
	unsigned wire_mbit();

	std::vector<uint8_t> last_frame;	// the last frame sent
	uint64_t sent = 0, received = 0, filtered = 0, overruns = 0, allocations = 0,
		alloc_waits = 0, tx_errors = 0;

private:
	struct Packet {
		bool used = false;
		unsigned pages = 0;
		uint8_t mem[2048] = {};
	};
	uint16_t reg_read(unsigned bank, uint32_t off);
	void reg_write(unsigned bank, uint32_t off, uint16_t v, uint32_t width);
	void mmu(uint16_t cmd);
	int alloc(unsigned pages);
	void release(unsigned pnr);
	void try_alloc();
	void transmit(unsigned pnr);
	uint8_t data_byte_read();
	void data_byte_write(uint8_t v);
	uint16_t fifo_ports() const;
	bool accepts(const uint8_t *p, size_t len) const;
	bool store(uint16_t status, uint16_t count, const uint8_t *p, size_t len);
	void drain_wire();
	void update();
	bool internal_phy() const;
	uint16_t phy_status();

	unsigned bank_ = 0;
	uint16_t tcr_ = 0, rcr_ = 0, counter_ = 0, mcr_ = 0, rpc_ = 0;
	uint16_t config_ = 0, base_ = 0, gp_ = 0, control_ = 0, ercv_ = 0;
	uint8_t ia_[6] = {};
	uint8_t mt_[8] = {};
	uint16_t mgmt_ = 0;
	uint8_t pnr_ = 0, arr_ = 0x80;
	uint16_t ptr_ = 0;
	uint8_t ist_ = 0, msk_ = 0;
	unsigned free_ = 0;
	int pending_alloc_ = -1;		// pages asked for and not yet given
	Packet pk_[PACKETS];
	std::deque<uint8_t> rxq_, txdone_;
	struct Held {
		uint16_t status, count;
		std::vector<uint8_t> bytes;
	};
	std::deque<Held> wire_;
	bool line_ = false;
};

} // namespace sim
