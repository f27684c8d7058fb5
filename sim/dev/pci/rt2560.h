// The RT2560 802.11b/g chip as its core driver sees it: a window of 32-bit
// registers, the serial EEPROM on one of them, the baseband and radio
// ports, descriptor rings in RAM walked by DMA, the encryption and
// decryption engines between the rings and the radio, and one endpoint
// of the simulated air tuned by the radio's register 2.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "sim/dev/eeprom93cx6.h"
#include "sim/dev/wlan_air.h"
#include "sim/machine/machine.h"

namespace sim::pci {

class Rt2560 : public Device {
public:
	Rt2560(Machine &m, wlan::Air &air, unsigned eeprom_addr_bits, const uint8_t mac[6]);
	~Rt2560() override;
	const char *name() const override { return "rt2560"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	Eeprom93cx6 eeprom;
	uint8_t bbp[128] = {};
	std::vector<uint32_t> rf_words;	// every RF command word, in order
	bool bbp_dead = false;		// BBP register 0 reads 0 for ever
	bool hold_tx = false;		// the transmitter takes nothing
	uint8_t cipher = 0;		// the code the encryption engine marks frames with
	uint32_t engine_eiv = 0;	// and the word it writes at bytes 20-23
	// What went on the air: each frame with its descriptor's bytes 20-23.
	struct Sent {
		std::vector<uint8_t> frame;
		uint32_t eiv;
		uint8_t rate;
	};
	std::vector<Sent> sent;
	uint64_t rx_dropped = 0;	// heard with no descriptor free
	// A frame put in the next receive descriptor as if heard, with the
	// length field stated (which may exceed what was copied) and these
	// error flags.
	void inject(const std::vector<uint8_t> &frame, uint32_t stated_len, uint32_t flags = 0);

private:
	uint32_t &reg(uint32_t off) { return regs_[off / 4]; }
	uint8_t *ram(uint32_t pa, uint32_t len);
	void encrypt_pass();
	void decrypt_pass();
	void kick(int ring);
	void tune(uint32_t r2);
	void receive(const std::vector<uint8_t> &f, const wlan::RxInfo &i);

	Machine &m_;
	wlan::Air &air_;
	wlan::Air::Endpoint *ep_;
	uint32_t regs_[0x200 / 4] = {};
	uint32_t bbp_latch_ = 0;
	unsigned tx_idx_[2] = {};	// next descriptor the transmitter looks at: data, priority
	unsigned enc_idx_ = 0, rx_idx_ = 0, dec_idx_ = 0;
	bool busy_ = false;		// a frame on the air
};

} // namespace sim::pci
