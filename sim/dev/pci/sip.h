// The SiS 900 and DP83815 10/100 Ethernet functions on the PCI host model:
// the command, configuration, EEPROM/management port, interrupt status
// (read clears), mask and enable registers, the descriptor pointers, the
// transmit and receive configuration, the receive filter's control and
// data registers with the station address and hash words behind them, the
// SiS EEPROM grant handshake of revision 0x91, the DP83815's internal PHY
// at 0x80, and the rings of 16-byte descriptors with the owner, more and
// interrupt bits. The DP83820 (product 0x0022) on the same register file:
// the EEPROM-load register, the ten-bit interface's registers in place of
// a PHY, buffer chains up to jumbo frames, and the extended status word
// with VLAN tags and IPv4/TCP/UDP checksums inserted on transmit and
// checked on receive. Frames leave through tx and come in through arrive
// (the board puts a TAP behind both).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/dev/eeprom93cx6.h"
#include "sim/dev/mdio_wire.h"
#include "sim/dev/mii_phy.h"
#include "sim/dev/pci/pci.h"

namespace sim::pci {

class Sip : public PciFunction {
public:
	enum : uint32_t {
		CR = 0x00, CFG = 0x04, MEAR = 0x08, PTSCR = 0x0c, ISR = 0x10, IMR = 0x14,
		IER = 0x18, TXDP = 0x20, TXCFG = 0x24, RXDP = 0x30, RXCFG = 0x34, FLOWCTL = 0x38,
		RFCR = 0x48, RFDR = 0x4c, PHY = 0x80, VRCR = 0xbc, VTCR = 0xc0, TBICR = 0xe0,
		TBISR = 0xe4, TANAR = 0xe8, TANLPAR = 0xec, WINDOW = 0x100,
	};
	enum : uint32_t {
		CR_TXE = 0x1, CR_TXD = 0x2, CR_RXE = 0x4, CR_RXD = 0x8, CR_RST = 0x100,
		CR_RELOAD = 0x400,
	};
	enum : uint32_t {
		IS_RXOK = 0x2, IS_RXORN = 0x10, IS_TXOK = 0x80, IS_TXIDLE = 0x200, IS_TXURN = 0x400,
	};
	enum : uint32_t {
		D_OWN = 0x80000000, D_MORE = 0x40000000, D_INTR = 0x20000000, D_OK = 0x08000000,
	};
	enum : uint32_t {
		RF_EN = 0x80000000, RF_AAB = 0x40000000, RF_AAM = 0x20000000, RF_AAU = 0x10000000,
		RF_APM = 0x08000000, RF_MHEN = 0x00200000,
	};

	// product 0x0900 (SiS 900, with rev), 0x0020 (DP83815) or 0x0022
	// (DP83820).
	Sip(PciHost &host, const uint8_t mac[6], uint16_t product, uint8_t rev);

	// The memory window decodes at PCI address 0 too: the SMDK2800's
	// bridge hands out memory space from 0.
	uint32_t decode(bool io, uint64_t addr, uint64_t *off) const override;
	bool mem_read(uint32_t reg, uint64_t off, uint32_t width, uint32_t *val) override;
	bool mem_write(uint32_t reg, uint64_t off, uint32_t width, uint32_t val) override;

	// A frame from the wire (without its CRC; the chip appends one).
	void arrive(const uint8_t *p, size_t n);
	std::function<void(const uint8_t *, size_t)> tx;

	Eeprom93cx6 eeprom{6};
	MiiPhy phy{1, 0x0000, 0x0c00, 0x7809, 0};
	MdioWire mdio;
	uint16_t product;
	uint8_t rev;
	// Filter memory as the driver programs it: the SiS's three address and
	// sixteen hash words; the DP83815's words by byte address / 2.
	std::array<uint16_t, 4 + 16> sis_filter{};
	std::array<uint16_t, 0x400> ns_filter{};
	// The next n transmissions end in an underrun (nothing leaves).
	unsigned underruns_next = 0;
	// Bits flipped in the status of the next frame's last descriptor,
	// or its first with rx_status_flip_first (the owner bit stays): a
	// chip reporting what it likes.
	uint32_t rx_status_flip = 0;
	bool rx_status_flip_first = false;
	// Interrupt conditions raised as if the chip had seen them.
	void raise(uint32_t isr);
	uint64_t sent = 0, received = 0, filtered = 0, missed = 0, resets = 0;
	// DP83820: the extended status of the last frame received.
	uint32_t last_rx_extsts = 0;
	uint32_t reg(uint32_t off) const { return r_[off / 4]; }
	// The bit a multicast destination selects with the top n CRC bits.
	static unsigned hash(const uint8_t addr[6], unsigned bits);

private:
	void reset();
	void transmit();
	void gig_tx_offload(std::vector<uint8_t> &f, uint32_t first_ext, uint32_t last_ext) const;
	bool accepts(const uint8_t *p, size_t n) const;
	void update_irq();
	bool is_sis() const { return product != 0x0020 && product != 0x0022; }
	bool is_gig() const { return product == 0x0022; }
	// The descriptor's command/status and buffer words: the gigabit chip
	// has them the other way round, and 16 bits of length.
	uint32_t cmd_off() const { return is_gig() ? 8 : 4; }
	uint32_t buf_off() const { return is_gig() ? 4 : 8; }
	uint32_t len_mask() const { return is_gig() ? 0xffff : 0xfff; }
	size_t max_frame() const;

	PciHost &host_;
	uint8_t mac_[6];
	std::array<uint32_t, WINDOW / 4> r_{};
	uint32_t isr_ = 0;
};

} // namespace sim::pci
