// The PXA27x's USB device controller (0x40600000) as far as a kernel
// switches it on: the control register, interrupt control 1 and the
// port-2 output control, whose writes are kept in order.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/machine/machine.h"

namespace sim::pxa2x0 {

inline constexpr uint32_t UDC_BASE = 0x40600000u, UDC_SIZE = 0x460;

struct PxaUdc : Device {
	enum : uint32_t { UDCCR = 0x00, UDCICR1 = 0x08, UP2OCR = 0x20 };
	const char *name() const override { return "pxa27x-udc"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	uint32_t udccr = 0x1, udcicr1 = 0, up2ocr = 0;
	std::vector<uint32_t> up2ocr_writes;
};

} // namespace sim::pxa2x0
