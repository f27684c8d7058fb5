// A PrimeCell PL010 UART: the PL011 model's line, FIFO and console behind
// the older register map: a 12-bit divisor in two byte registers (baud =
// clock / (16 * (divisor + 1))), the line control at 0x08, the control
// register holding the enable and the interrupt enables, and the
// interrupt identification at 0x1c. The transmitter is always empty, so
// its interrupt stands while enabled.
#pragma once

#include "sim/dev/pl011.h"

namespace sim {

class Pl010 : public Pl011 {
public:
	enum : uint32_t {
		DR = 0x00, RSR = 0x04, LCR_H = 0x08, LCR_M = 0x0c, LCR_L = 0x10, CR = 0x14,
		FR = 0x18, IIR = 0x1c, ILPR = 0x20,
		CR_UARTEN = 0x01, CR_MSIE = 0x08, CR_RIE = 0x10, CR_TIE = 0x20, CR_RTIE = 0x40,
		IIR_MS = 0x1, IIR_RX = 0x2, IIR_TX = 0x4, IIR_RT = 0x8,
	};

	Pl010(Machine &m, const char *name, uint64_t clock_hz, Backend backend);
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	uint32_t lcr_m = 0, lcr_l = 0, cr010 = 0;
	// The divisor as the registers hold it.
	uint32_t divisor() const { return (lcr_m & 0x0f) << 8 | (lcr_l & 0xff); }
};

} // namespace sim
