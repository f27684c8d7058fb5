// An Intel i8255x 10/100 Ethernet function on the PCI host model: the
// control/status block (status, acknowledge, command, general pointer,
// PORT, EEPROM and MDI registers) behind a memory and an I/O window; the
// command unit running command lists in host memory (no-op, address
// setup, configure, multicast setup, transmit with TBDs and the
// 82550's IP control block, microcode load) and parking on suspend; the
// receive unit filling the receive frame list; the statistics dump; the
// Microwire EEPROM on its four wires (6 to 8 address bits, reads and
// writes); and an i82555 PHY on the MDI. Frames leave through tx and come
// in through arrive (the board puts a TAP behind both).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/dev/pci/pci.h"

namespace sim::pci {

// The serial EEPROM with writes: READ (110), WRITE (101), erase/write
// enable and disable (100 11..., 100 00...); after a write, data out
// reads 1 (ready) once chip select comes back.
class FxpEeprom {
public:
	explicit FxpEeprom(unsigned addr_bits) : addr_bits(addr_bits), words(1u << addr_bits, 0xffff) {}
	// Another part in the socket: that many address bits, all words 0xFFFF.
	void replace(unsigned bits);
	bool lines(bool cs, bool sk, bool di);
	bool dout() const { return dout_; }
	// The checksum word that makes the words sum to 0xBABA.
	void seal();
	uint16_t sum() const;

	unsigned addr_bits;
	std::vector<uint16_t> words;
	uint64_t writes = 0;

private:
	enum class St { Idle, Cmd, Data, Out } st_ = St::Idle;
	bool cs_ = false, sk_ = false, dout_ = true, wen_ = false;
	uint32_t shift_ = 0;
	unsigned nbits_ = 0, addr_ = 0;
	int outbit_ = 0;
};

class Fxp : public PciFunction {
public:
	enum : uint32_t {
		SCB_STATUS = 0x00, SCB_STATACK = 0x01, SCB_COMMAND = 0x02, SCB_INTRCNTL = 0x03,
		SCB_GENERAL = 0x04, PORT = 0x08, EECONTROL = 0x0E, MDICONTROL = 0x10,
		WINDOW = 0x40,
	};
	// product 0x1229 and revision 8: an 82559.
	Fxp(PciHost &host, const uint8_t mac[6], uint16_t product = 0x1229, uint8_t revision = 8,
	    unsigned eeprom_bits = 6);

	bool mem_read(uint32_t reg, uint64_t off, uint32_t width, uint32_t *val) override;
	bool mem_write(uint32_t reg, uint64_t off, uint32_t width, uint32_t val) override;

	// A frame from the wire (without its CRC).
	void arrive(const uint8_t *p, size_t n);
	// For fuzzing: the next filled RFA gets these status bits (besides
	// complete) and this actual count in place of what the frame gives;
	// an extended RFA also this VLAN tag.
	struct RxForce {
		bool on = false;
		uint16_t status = 0, count = 0, vlan = 0;
	} rx_force;
	// The RFA the receive unit fills next.
	uint32_t next_rfa() const { return rfa_; }
	std::function<void(const uint8_t *, size_t)> tx;

	FxpEeprom eeprom;
	// What the driver told the chip, for tests.
	std::array<uint8_t, 32> config{};
	uint8_t ia[6] = {};
	std::vector<std::array<uint8_t, 6>> mcast;
	std::vector<uint32_t> ucode;
	uint64_t ucode_loads = 0, configures = 0;
	uint64_t sent = 0, received = 0, filtered = 0, missed = 0;
	// The TBDs of the last transmission: (length) in order.
	std::vector<uint32_t> last_tbds;
	uint16_t phy_regs[32] = {};

private:
	void reset(bool selective);
	void command(uint8_t cmd);
	void cu_run(uint32_t addr);
	bool cu_exec(uint32_t addr, uint16_t cmd);
	void transmit(uint32_t addr, uint16_t cmd);
	void dump_stats(bool reset);
	void mdi(uint32_t v);
	bool accepts(const uint8_t *p, size_t n) const;
	void update_irq();
	void raise(uint8_t cause);
	uint8_t *dma(uint32_t addr, uint32_t len) { return host_.dma_ptr(*this, addr, len); }

	PciHost &host_;
	uint8_t statack_ = 0, cus_ = 0, rus_ = 0, intrcntl_ = 0;
	uint32_t general_ = 0, cu_base_ = 0, ru_base_ = 0, dump_addr_ = 0;
	uint32_t cu_at_ = 0;		// the block the unit is suspended on
	uint32_t rfa_ = 0;		// the next receive frame descriptor
	uint16_t eectl_ = 0;
	uint32_t mdictl_ = 0;
	// The statistics the chip keeps until a dump.
	uint32_t st_tx_good_ = 0, st_rx_good_ = 0, st_rx_rnr_ = 0;
};

} // namespace sim::pci
