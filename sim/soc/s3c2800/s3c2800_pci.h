// The S3C2800's PCI host bridge: its control registers (the bridge's own
// header, the inbound window, the interrupt enable and status), the
// type-0 configuration window of bus 0 (device d at d * 0x800, function f
// at f * 0x100), the outbound I/O and memory windows, and every PCI
// interrupt pin on status bit 10, which drives the SoC's source 8.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/dev/pci/pci.h"
#include "sim/machine/machine.h"

namespace sim::s3c2800 {

inline constexpr uint32_t PCI_CTL_BASE = 0x10080000u, PCI_CTL_SIZE = 0x148;
inline constexpr uint32_t PCI_CONF_BASE = 0x28000000u, PCI_CONF_SIZE = 0xb000;
inline constexpr uint32_t PCI_IO_BASE = 0x2e000000u, PCI_IO_SIZE = 0x100000;
inline constexpr uint32_t PCI_MEM_BASE = 0x20000000u, PCI_MEM_SIZE = 0x8000000;
// Where PCI masters see SDRAM.
inline constexpr uint32_t PCI_SDRAM_BUS = 0x80000000u;
inline constexpr unsigned IRQ_PCI = 8;

struct PciConf;

class PciBridge : public Device {
public:
	enum : uint32_t {
		PCIINTEN = 0x108, PCIINTST = 0x10c, INT_LINE = 1u << 10,
		INBOUND_ADDR = 0x140, INBOUND_MASK = 0x144,
	};
	PciBridge(Machine &m, uint32_t ram_base, uint32_t ram_size);
	const char *name() const override { return "s3c2800-pci"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	// Test hook: abnormal conditions latched into the status.
	void raise_status(uint32_t bits);
	pci::PciHost host;
	std::function<void(bool)> irq;
	uint32_t r[PCI_CTL_SIZE / 4] = {};
	uint64_t conf_cycles = 0;	// accesses through the configuration window

private:
	friend struct PciConf;
	void update();
	uint32_t status() const { return r[PCIINTST / 4] | (pins_ != 0 ? (uint32_t)INT_LINE : 0u); }
	uint32_t pins_ = 0;	// bit 4 * dev + pin - 1: asserted
};

} // namespace sim::s3c2800
