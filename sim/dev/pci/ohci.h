// An OpenHCI function on the PCI host model: class 0x0C/0x03/0x10, one
// 4 KiB memory window holding the controller's registers, bus-master DMA
// through the host's inbound window, and its interrupt on pin A.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/dev/pci/pci.h"
#include "sim/dev/usb/ohci.h"

namespace sim::pci {

class OhciFunction : public PciFunction {
public:
	OhciFunction(Machine &m, PciHost &host, int nports, uint16_t vendor = 0x1033,
	    uint16_t product = 0x0035);
	bool mem_read(uint32_t reg, uint64_t off, uint32_t width, uint32_t *val) override;
	bool mem_write(uint32_t reg, uint64_t off, uint32_t width, uint32_t val) override;

	Ohci hc;
	std::unique_ptr<usb::Function> root_fn[Ohci::kMaxPorts + 1];

private:
	PciHost &host_;
	bool line_ = false;
};

// The function at (dev, 0) of the bus with the board's USB devices of
// unit 0 ("0.PORT=SPEC") on its root ports; test hooks under "ohci0".
OhciFunction *add_ohci(Machine &m, PciHost &host, PciBus &bus, unsigned dev, int nports,
    int units = 1);

} // namespace sim::pci
