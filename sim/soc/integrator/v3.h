// The Integrator's PCI host bridge behind the system FPGA: its registers
// at 0x62000000 (identification, the two local-bus window bases and the
// second window's map register), configuration cycles through the window
// at 0x61000000 while the bridge has it open, PCI I/O at 0x60000000, PCI
// memory at 0x40000000-0x60000000 at the same addresses, and masters
// seeing RAM at its address | 0x80000000. Slot pins reach FPGA sources
// 13-16.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/dev/pci/pci.h"
#include "sim/machine/machine.h"
#include "sim/soc/integrator/integrator.h"

namespace sim::integrator {

enum : uint32_t {
	PCI_MEM_BASE = 0x40000000, PCI_MEM_SIZE = 0x20000000,
	PCI_IO_BASE = 0x60000000, PCI_IO_SIZE = 0x01000000,
	PCI_CONF_BASE = 0x61000000, PCI_CONF_SIZE = 0x01000000,
	V3_BASE = 0x62000000, V3_SIZE = 0x10000,
	PCI_DMA_BASE = 0x80000000,
};

class V3Bridge : public Device {
public:
	enum : uint32_t {
		ID = 0x00, CLASS = 0x08, LB_BASE0 = 0x54, LB_BASE1 = 0x58, LB_MAP1 = 0x62,
		// LB_BASE1 while the configuration window is open.
		BASE1_CONF = 0x61000041,
	};
	V3Bridge(Machine &m, Intc &ic);
	const char *name() const override { return "integrator-v3"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	// A cycle through the configuration window at its offset.
	bool conf(bool wr, uint32_t off, uint32_t width, uint32_t *val);

	pci::PciHost host;
	uint32_t id = 0x000211b0, class_rev = 0x06000004;
	uint32_t lb_base0 = 0x40000081, lb_base1 = 0x50000081;
	uint16_t lb_map1 = 0x5006;
	uint64_t conf_cycles = 0;
	std::vector<std::string> errors;

private:
	bool fail(const char *what, uint32_t off, uint32_t width);
	Intc &ic_;
};

// The bridge with its windows on the machine; RAM of ram_size from 0 is
// what its masters reach.
V3Bridge *attach_pci(Machine &m, Intc &ic, uint32_t ram_size);

} // namespace sim::integrator
