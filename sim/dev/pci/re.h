// A Realtek RTL8169-family Ethernet function on the PCI host model (an
// 8169 by default, or an 8139C+ in its C+ mode): the station address and
// multicast hash registers, the 93C46 behind the EEPROM command register,
// the transmit configuration's revision bits, the descriptor rings (OWN,
// end of ring, first and last segment) walked by bus mastering on a poll,
// the checksum and VLAN fields of the descriptors, the PHY access
// register (8169) or the mapped PHY registers (8139C+), the timer whose
// expiry interrupts, and loopback. Frames leave through tx and come in
// through arrive (the board puts a TAP behind both).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/dev/eeprom93cx6.h"
#include "sim/dev/pci/pci.h"

namespace sim::pci {

class Re : public PciFunction {
public:
	enum : uint32_t {
		IDR0 = 0x00, MAR0 = 0x08, TXRING = 0x20, CR = 0x37, TPPOLL = 0x38, IMR = 0x3c,
		ISR = 0x3e, TCR = 0x40, RCR = 0x44, TIMERCNT = 0x48, MPC = 0x4c, EECR = 0x50,
		TIMERINT_CPLUS = 0x54, TIMERINT = 0x58, PHYAR = 0x60, BMCR = 0x62, BMSR = 0x64,
		ANAR = 0x66, ANLPAR = 0x68, ANER = 0x6a, GMEDIA = 0x6c, TPPOLL_CPLUS = 0xd9,
		RXMAXLEN = 0xda, CPCR = 0xe0, RXRING = 0xe4, MAXTX = 0xec, WINDOW = 0x100,
	};
	enum : uint8_t { CR_TE = 0x04, CR_RE = 0x08, CR_RST = 0x10 };
	enum : uint16_t {
		IS_ROK = 0x0001, IS_RER = 0x0002, IS_TOK = 0x0004, IS_TER = 0x0008,
		IS_RDU = 0x0010, IS_TDU = 0x0080, IS_TIMER = 0x4000,
	};
	enum : uint32_t {
		D_OWN = 0x80000000u, D_EOR = 0x40000000u, D_FS = 0x20000000u, D_LS = 0x10000000u,
		TX_IPCS = 0x40000, TX_TCPCS = 0x10000, TX_UDPCS = 0x20000,
		TX2_IPCS = 0x20000000u, TX2_TCPCS = 0x40000000u, TX2_UDPCS = 0x80000000u,
		TX_VLAN = 0x20000, TX_ERR = 0x800000, RX_VLAN = 0x10000, RX2_IPV4 = 0x40000000u,
	};
	enum : uint16_t { CPCR_VLAN_DETAG = 0x40 };

	// product 0x8169 (with the transmit configuration's revision bits
	// rev) or 0x8139 (an 8139C+, revision 0x20 in configuration space).
	Re(PciHost &host, const uint8_t mac[6], uint16_t product = 0x8169,
	    uint32_t rev = 0x04000000);

	bool mem_read(uint32_t reg, uint64_t off, uint32_t width, uint32_t *val) override;
	bool mem_write(uint32_t reg, uint64_t off, uint32_t width, uint32_t val) override;

	// A frame from the wire (without its CRC; the chip appends one).
	void arrive(const uint8_t *p, size_t n);
	std::function<void(const uint8_t *, size_t)> tx;

	Eeprom93cx6 eeprom{6};
	// The next n frames sent end in a transmit error (nothing leaves).
	unsigned tx_errors_next = 0;
	// When nonzero, the next frame's descriptors report this length
	// whatever was written.
	size_t rx_len_next = 0;
	uint64_t sent = 0, received = 0, filtered = 0, missed = 0;
	// The largest frame the wire takes (MTU 9000 on both sides: 9018).
	size_t max_frame = 9018;
	bool cplus() const { return product_ == 0x8139; }
	// Descriptor format 2 (checksum requests and the IPv4 bit in word 1).
	bool format2() const;
	uint16_t isr() const { return isr_; }

private:
	void reset();
	void transmit();
	bool accepts(const uint8_t *p, size_t n) const;
	void update_irq();
	void rx_status(const uint8_t *p, size_t n, uint32_t *w0, uint32_t *w1) const;
	uint32_t r32(uint32_t off) const;
	void w32(uint32_t off, uint32_t v);
	uint16_t r16(uint32_t off) const;
	void w16(uint32_t off, uint16_t v);
	uint16_t phy_read(unsigned reg) const;
	void phy_write(unsigned reg, uint16_t v);

	PciHost &host_;
	uint16_t product_;
	uint32_t rev_;
	std::array<uint8_t, WINDOW> regs_{};
	std::array<uint16_t, 32> phy_{};
	uint16_t isr_ = 0;
	unsigned tx_next_ = 0, rx_next_ = 0;
};

} // namespace sim::pci
