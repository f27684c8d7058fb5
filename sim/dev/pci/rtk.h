// A Realtek RTL8139 family Ethernet function on the PCI host model: the
// station address and multicast hash registers, the 93C46 behind the
// EEPROM command register, the receive ring the chip writes frame after
// frame (a 4-byte header of status and length with the CRC, then the
// frame, each start on a dword) with its read address and buffer-empty
// bit, the four transmit slots (address, and status with size, early
// threshold, OWN, underrun and done), the interrupt status and mask
// registers, and the built-in PHY's registers. Frames leave through tx
// and come in through arrive (the board puts a TAP behind both).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "sim/dev/eeprom93cx6.h"
#include "sim/dev/mdio_wire.h"
#include "sim/dev/pci/pci.h"

namespace sim::pci {

class Rtk : public PciFunction {
public:
	enum : uint32_t {
		IDR0 = 0x00, MAR0 = 0x08, TSD0 = 0x10, TSAD0 = 0x20, RBSTART = 0x30,
		CR = 0x37, CAPR = 0x38, CBR = 0x3a, IMR = 0x3c, ISR = 0x3e, TCR = 0x40,
		RCR = 0x44, MPC = 0x4c, EECR = 0x50, MSR = 0x58, MII = 0x5a, BMCR = 0x62, BMSR = 0x64,
		ANAR = 0x66, ANLPAR = 0x68, WINDOW = 0x100,
	};
	enum : uint8_t { CR_BUFE = 0x01, CR_TE = 0x04, CR_RE = 0x08, CR_RST = 0x10 };
	enum : uint16_t {
		IS_ROK = 0x0001, IS_RER = 0x0002, IS_TOK = 0x0004, IS_TER = 0x0008,
		IS_RXOVW = 0x0010, IS_FOVW = 0x0040,
	};
	enum : uint32_t {
		TSD_SIZE = 0x1fff, TSD_OWN = 0x2000, TSD_TUN = 0x4000, TSD_TOK = 0x8000,
		TSD_THRESH_SHIFT = 16, TSD_THRESH_MASK = 0x3f0000,
	};
	enum : uint32_t {
		RCR_AAP = 0x01, RCR_APM = 0x02, RCR_AM = 0x04, RCR_AB = 0x08, RCR_WRAP = 0x80,
		RCR_RBLEN_SHIFT = 11,
	};
	enum : uint16_t { RX_ROK = 0x0001, RX_BAR = 0x2000, RX_PAM = 0x4000, RX_MAR = 0x8000 };

	// product 0x8139 (the TCR version bits those of an 8139C) or 0x8129.
	Rtk(PciHost &host, const uint8_t mac[6], uint16_t product = 0x8139);

	bool mem_read(uint32_t reg, uint64_t off, uint32_t width, uint32_t *val) override;
	bool mem_write(uint32_t reg, uint64_t off, uint32_t width, uint32_t val) override;

	// A frame from the wire (without its CRC; the chip appends one).
	void arrive(const uint8_t *p, size_t n);
	std::function<void(const uint8_t *, size_t)> tx;

	Eeprom93cx6 eeprom{6};
	// The 8129's management lines (register 0x5a: direction 0x80, data
	// out 0x04, data in 0x02, clock 0x01), when a PHY hangs on them.
	MdioWire *mii_wire = nullptr;
	// The next n transmissions end in an underrun (nothing leaves).
	unsigned underruns_next = 0;
	// The header word (status | length << 16) the next received frame
	// carries in place of its own, once: what a driver sees of a frame
	// still arriving (length 0xfff0) or a corrupt one.
	bool header_next_set = false;
	uint32_t header_next = 0;
	uint64_t sent = 0, received = 0, filtered = 0, missed = 0;
	// The early threshold (in bytes) of the last transmission started.
	uint32_t last_threshold = 0;
	uint16_t isr() const { return isr_; }
	// The multicast hash bit a destination selects: the top 6 bits of the
	// big-endian CRC of the address.
	static unsigned hash_bit(const uint8_t addr[6]);

private:
	void reset();
	void transmit(unsigned slot);
	bool accepts(const uint8_t *p, size_t n, uint16_t *status) const;
	void update_irq();
	uint32_t ring_len() const;
	uint32_t r32(uint32_t off) const;
	void w32(uint32_t off, uint32_t v);

	PciHost &host_;
	uint16_t product_;
	std::array<uint8_t, WINDOW> regs_{};
	uint16_t isr_ = 0;
	uint16_t cbr_ = 0;		// where the next frame goes
};

} // namespace sim::pci
