// The Intel 80312 companion chip: its peripheral registers at physical
// 0x1000 (the PCI-to-PCI bridge, the address translation unit whose
// secondary side is a pci::PciHost, the memory controller and the GPIO
// port) and the secondary bus's outbound I/O and memory windows.
#pragma once

#include <cstdint>

#include "sim/dev/pci/pci.h"
#include "sim/soc/i80321/i80321.h"
#include "sim/machine/machine.h"

namespace sim::i80312 {

inline constexpr uint32_t PMMR_BASE = 0x00001000u, PMMR_SIZE = 0x1000;
inline constexpr uint32_t PPB_OFF = 0x000, ATU_OFF = 0x200, MEM_OFF = 0x500, GPIO_OFF = 0x700;
inline constexpr uint32_t IIC_OFF = 0x680, IIC_SIZE = 0x80;
inline constexpr uint32_t PIOW_BASE = 0x90000000u, SIOW_BASE = 0x90010000u, IOW_SIZE = 0x10000;
inline constexpr uint32_t SMW_BASE = 0x88000000u, SMW_SIZE = 0x04000000u;

class Chip : public Device {
public:
	Chip(Machine &m, uint32_t sdram_base, uint32_t sdram_size);
	const char *name() const override { return "i80312"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	// Claims the registers and the windows.
	void attach();

	pci::PciHost host;	// the secondary bus (bus 1 once numbered)
	i80321::I2cUnit iic;	// the I/O processors' one design
	uint32_t iic_clock_count = 0;
	uint8_t ppb[256] = {};
	uint32_t atu[64] = {};
	uint8_t gpio[0x30] = {};
	uint32_t sdram_base, sdram_size;
	uint64_t conf_faults = 0;	// configuration reads nobody answered
	uint64_t secondary_resets = 0;

private:
	bool conf_data(bool write, uint32_t *val);
	Machine &m_;
};

} // namespace sim::i80312
