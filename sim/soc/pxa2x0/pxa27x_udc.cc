/*
 * Plain storage for three 32-bit registers: a read gives back the last value written, or the
 * initial one, and other widths and offsets are refused by returning false.
 */
#include "sim/soc/pxa2x0/pxa27x_udc.h"

namespace sim::pxa2x0 {

bool
PxaUdc::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case UDCCR: *val = udccr; return true;
	case UDCICR1: *val = udcicr1; return true;
	case UP2OCR: *val = up2ocr; return true;
	default: return false;
	}
}

bool
PxaUdc::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case UDCCR: udccr = val; return true;
	case UDCICR1: udcicr1 = val; return true;
	case UP2OCR:
		up2ocr = val;
		up2ocr_writes.push_back(val);
		return true;
	default: return false;
	}
}

} // namespace sim::pxa2x0
