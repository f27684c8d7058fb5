// The PXA27x's USB host controller (0x4C000000, source 3): the OpenHCI
// model behind the SoC's reset register (0x64: a forced bus-interface
// reset ends at once, a forced host-controller reset holds while set)
// and interrupt-enable register (0x68).
#pragma once

#include <cstdint>

#include "sim/dev/usb/ohci.h"

namespace sim::pxa2x0 {

inline constexpr uint32_t UHC_BASE = 0x4C000000u, UHC_SIZE = 0x70;
inline constexpr unsigned IRQ_USBH = 3;

class PxaUhc : public OhciMmio {
public:
	enum : uint32_t { UHCHR = 0x64, UHCHIE = 0x68, UHCHR_FSBIR = 0x1 };
	PxaUhc(Machine &m, int nports) : OhciMmio(m, nports) {}
	const char *name() const override { return "pxa27x-uhc"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	uint32_t uhchr = 0, uhchie = 0;
};

} // namespace sim::pxa2x0
