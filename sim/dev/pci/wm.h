// A model of an Intel gigabit Ethernet controller function on the PCI host
// model: its register window (BAR 0x10), the NVM behind EECD (Microwire or
// SPI, clocked by the driver) and EERD, the flash window of the ICH/PCH
// parts (BAR 0x14), and the semaphores the driver shares with firmware,
// whose firmware side a test sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "sim/dev/mdio_wire.h"
#include "sim/dev/pci/pci.h"

namespace sim::pci {

enum class WmNvm { Microwire, Spi, Eerd, Flash };

struct WmConfig {
	uint16_t product = 0x1076;	// i82541GI
	uint8_t revision = 0;
	WmNvm nvm = WmNvm::Spi;
	int addrbits = 8;		// Microwire 6/8, SPI 8/16
	std::vector<uint16_t> words;	// the NVM, padded to the part's size
	uint32_t status = 0;		// STATUS bits beyond link (function, bus)
};

class Wm : public PciFunction {
public:
	explicit Wm(const WmConfig &c);

	bool mem_read(uint32_t reg, uint64_t off, uint32_t width, uint32_t *val) override;
	bool mem_write(uint32_t reg, uint64_t off, uint32_t width, uint32_t val) override;

	// Firmware's side of the semaphores and management registers.
	bool fw_holds_swsm = false;	// SWESMBI never sticks
	bool fw_holds_extcnf = false;	// the EXTCNF_CTRL flag never sticks
	bool never_grant = false;	// EECD GNT never follows REQ
	bool nvm_present = true;	// EECD PRES
	uint32_t sw_fw_sync = 0;	// firmware bits live in the upper half
	uint32_t fwsm = 0, manc = 0, manc2h = 0, factps = 0, swsm = 0, ctrl_ext = 0;
	int spi_busy_polls = 0;		// status reads that still say busy

	// The management line on pins 2 (MDIO) and 3 (MDC) of CTRL. MDIC and
	// I2CCMD reach the same PHYs through its present/read/write.
	MdioWire mdio;
	bool pin1_level = false;	// pin 1 as an input (the fiber signal detect)
	bool mdic_error = false;	// MDIC answers with its error bit
	uint32_t i2ccmd_written = 0;	// the last word written to I2CCMD
	uint16_t kumeran[32] = {};	// the Kumeran registers

	// The descriptor rings. dma reaches the buffers and rings at a bus
	// address (the board's host bridge, or a test's own view); frames leave
	// through tx, and arrive takes one from the wire (without its CRC).
	// irq follows the enabled causes.
	std::function<uint8_t *(uint64_t addr, uint32_t len)> dma;
	std::function<void(const uint8_t *, size_t)> tx;
	std::function<void(bool)> irq;
	void arrive(const uint8_t *p, size_t n);
	uint64_t sent = 0, received = 0, missed = 0, filtered = 0;

	// Flash (ICH/PCH): the whole part and GFPREG.
	std::vector<uint8_t> flash;
	uint32_t gfpreg = 0;
	uint32_t eecd_extra = 0;	// EECD bits the part shows (ABITS, SEC1VAL, ...)

	// What reached the NVM, one entry per command: the serial opcode and
	// the address bits as sent, 0xee and the word for EERD, 0xf0 + bytes
	// and the flash address for a flash cycle.
	struct NvmCmd {
		uint32_t op, addr;
	};
	std::vector<NvmCmd> nvm_log;
	std::vector<std::string> bad;	// registers the driver must not touch
	uint64_t eecd_writes = 0;
	uint32_t extcnf() const { return extcnf_; }
	// Every register write, in order: (offset, value).
	std::vector<std::pair<uint32_t, uint32_t>> writes_log;
	// Statistics registers (0x4000-0x40ff): a read returns and clears.
	std::map<uint32_t, uint32_t> stats;
	// Registers kept as written (the reset's), for tests to preset.
	std::map<uint32_t, uint32_t> &plain() { return plain_; }
	uint32_t &status() { return c_.status; }
	void set_word(unsigned i, uint16_t v) { c_.words.at(i) = v; }
	uint16_t word(unsigned i) const { return c_.words.at(i); }

private:
	uint32_t reg_read(uint32_t off);
	void reg_write(uint32_t off, uint32_t val);
	void eecd_write(uint32_t val);
	void ctrl_write(uint32_t val);
	void clock_rise(bool di);
	void deselect();
	uint32_t flash_read(uint32_t off, uint32_t width);
	void flash_write(uint32_t off, uint32_t width, uint32_t val);
	uint8_t nvm_byte(uint32_t i) const;
	void tx_run();
	void tx_frame(std::vector<uint8_t> &f);
	void tx_offload(std::vector<uint8_t> &f);
	void tx_segments();
	void update_irq();
	void cause(uint32_t bits);
	// Where the rings' base, length, head and tail live: the 82542's old
	// registers, or the later chips' at 0x2800 and 0x3800.
	struct RingRegs {
		uint32_t bal, len, head, tail;
	};
	RingRegs rxr_, txr_;
	// The last context descriptor: checksum fields and segmentation.
	struct TxContext {
		uint8_t ipcss = 0, ipcso = 0, tucss = 0, tucso = 0, hdrlen = 0;
		uint16_t ipcse = 0, tucse = 0, mss = 0;
		uint32_t cmd = 0;
	} ctx_;
	std::vector<uint8_t> txbuf_;	// the frame being gathered
	uint8_t txopts_ = 0;
	int txvlan_ = -1;	// the tag of the frame gathered, or -1
	bool txfirst_ = true, txtse_ = false;
	uint32_t ims_ = 0;

	WmConfig c_;
	std::map<uint32_t, uint32_t> plain_;
	uint32_t ctrl_ = 0, eecd_ = 0, eerd_ = 0, extcnf_ = 0, mdic_ = 0, i2ccmd_ = 0, kum_ = 0;
	// The serial NVM's state: bits shifted in since it was selected, the
	// command, and the bits it shifts out.
	bool selected_ = false, do_ = false;
	int nbits_ = 0;
	uint32_t in_ = 0;
	int phase_ = 0;			// 0 command, 1 address, 2 data out, 3 status out
	uint32_t opcode_ = 0, addr_ = 0;
	int out_bit_ = 0;
	uint16_t hsfsts_ = 0x4000, hsfctl_ = 0;
	uint32_t faddr_ = 0, fdata0_ = 0;
};

} // namespace sim::pci
