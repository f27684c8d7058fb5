#include "sim/dev/mask_intc.h"

namespace sim {

bool
MaskIntc::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case CAUSE:
		*val = cause;
		return true;
	case MASK:
		*val = mask;
		return true;
	}
	return false;
}

bool
MaskIntc::write(uint32_t off, uint32_t width, uint32_t val)
{
	// The cause register follows the inputs: only the mask is written.
	if (width != 4 || off != MASK)
		return false;
	mask = val;
	update();
	return true;
}

void
MaskIntc::set_line(unsigned n, bool level)
{
	if (n >= 32)
		return;
	if (level)
		cause |= 1u << n;
	else
		cause &= ~(1u << n);
	update();
}

} // namespace sim
