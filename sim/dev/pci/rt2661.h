// The RT2561/RT2661 802.11a/b/g chip as its core driver sees it: 32-bit
// registers, chip memory for the 8051's microcode and the beacon, the
// serial EEPROM, the baseband and radio ports, descriptor rings in RAM
// walked by DMA, the transmit status FIFO, and one endpoint of the
// simulated air tuned by the radio's registers 2 and 3.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "sim/dev/eeprom93cx6.h"
#include "sim/dev/wlan_air.h"
#include "sim/machine/machine.h"

namespace sim::pci {

class Rt2661 : public Device {
public:
	static constexpr uint32_t kSize = 0x8000;
	Rt2661(Machine &m, wlan::Air &air, const uint8_t mac[6]);
	~Rt2661() override;
	const char *name() const override { return "rt2661"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	Eeprom93cx6 eeprom{6};
	uint8_t bbp[128] = {};
	std::vector<uint32_t> rf_words;
	std::vector<uint8_t> mem = std::vector<uint8_t>(kSize, 0);	// 0x2c00 beacon, 0x4000 microcode
	uint32_t ucode_bytes = 0;	// written to code memory since the last load began
	uint32_t ucode_loads = 0;
	bool mcu_dead = false;	// never reports ready
	bool hold_tx = false;
	struct Sent {
		std::vector<uint8_t> frame;
		uint8_t rate;
		uint32_t flags;
	};
	std::vector<Sent> sent;
	std::deque<uint32_t> status;	// the FIFO at 0x30d0
	void inject(const std::vector<uint8_t> &frame, uint32_t stated_len);
	void kick_all();
	void raise(uint32_t cause) { reg(0x3468) |= cause; }
	// The 8051's causes (register 0x0014), and a register set as a test
	// wants the chip to hold it.
	void raise_mcu(uint32_t cause) { reg(0x0014) |= cause; }
	void set_reg(uint32_t off, uint32_t v) { reg(off & 0x3ffc) = v; }

private:
	uint32_t &reg(uint32_t off) { return regs_[off / 4]; }
	uint8_t *ram(uint32_t pa, uint32_t len);
	void kick(int ring);
	void receive(const std::vector<uint8_t> &f, const wlan::RxInfo &i);
	void put_rx(const std::vector<uint8_t> &f, uint32_t stated, uint8_t rate, bool ofdm, uint8_t raw);

	Machine &m_;
	wlan::Air &air_;
	wlan::Air::Endpoint *ep_;
	uint32_t regs_[0x4000 / 4] = {};
	uint32_t bbp_latch_ = 0, last_r2_ = 0;
	unsigned tx_idx_[2] = {};	// ring 0, management ring
	unsigned rx_idx_ = 0;
	bool busy_ = false;
};

} // namespace sim::pci
