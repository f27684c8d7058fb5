// An EHCI function on the PCI host model: class 0x0C/0x03/0x20, one
// 4 KiB memory window holding the controller's registers, the USB release
// number at 0x60, and a legacy-support capability at 0x68 whose firmware
// side is chosen by the board: it never owned the controller, hands it
// over when asked, keeps it, or chains the capability to itself.
#pragma once

#include <memory>

#include "sim/dev/pci/pci.h"
#include "sim/dev/ehci.h"
#include "sim/dev/usb/function.h"

namespace sim::pci {

class EhciFunction : public PciFunction {
public:
	enum class Bios { None, Gives, Keeps, Loops };
	static constexpr uint32_t kLegsup = 0x68;

	EhciFunction(Machine &m, PciHost &host, int nports, int companions, Bios bios,
	    uint16_t vendor = 0x1033, uint16_t product = 0x00e0);
	bool mem_read(uint32_t reg, uint64_t off, uint32_t width, uint32_t *val) override;
	bool mem_write(uint32_t reg, uint64_t off, uint32_t width, uint32_t val) override;
	void conf_written(uint32_t reg) override;
	// The board's USB devices of `unit` ("UNIT.PORT=SPEC") on the root
	// ports, at high speed.
	void plug_board_devices(int unit);

	Ehci hc;
	std::unique_ptr<usb::Function> root_fn[Ehci::kMaxPorts + 1];

private:
	Machine &m_;
	PciHost &host_;
	Bios bios_;
	bool line_ = false;
};

} // namespace sim::pci
