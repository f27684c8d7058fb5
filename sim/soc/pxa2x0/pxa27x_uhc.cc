/*
 * Answers two SoC registers itself, as whole words only, and hands offsets below 0x60 to the
 * OpenHCI model; anything from there up is refused.
 */
#include "sim/soc/pxa2x0/pxa27x_uhc.h"

namespace sim::pxa2x0 {

bool
PxaUhc::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (off == UHCHR || off == UHCHIE) {
		if (width != 4)
			return false;
		*val = off == UHCHR ? uhchr : uhchie;
		return true;
	}
	return off < 0x60 && OhciMmio::read(off, width, val);
}

bool
PxaUhc::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (off == UHCHR || off == UHCHIE) {
		if (width != 4)
			return false;
		// The bit is never stored, so a driver polling for its end sees it clear.
		if (off == UHCHR)
			uhchr = val & ~(uint32_t)UHCHR_FSBIR;
		else
			uhchie = val;
		return true;
	}
	return off < 0x60 && OhciMmio::write(off, width, val);
}

} // namespace sim::pxa2x0
