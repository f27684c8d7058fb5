// The XScale performance-monitoring unit's overflow interrupt: counting
// stops while the flags are read, and resumes with them cleared.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/intr.h"
#include "arch/arm/xscale/i80321_intr.h"
#include "arch/arm/xscale/xscale_pmc.h"

namespace {

inline uint32_t
pmnc_read(void)
{
	uint32_t v = 0;
	(void)hw_cp_read(14, 0, 0, 0, 0, &v);
	return v;
}

inline void
pmnc_write(uint32_t v)
{
	(void)hw_cp_write(14, 0, 0, 0, 0, v);
}

} // namespace

int
xscale_pmc_dispatch(void *)
{
	const int s = i80321_splraise(IPL_HIGH);
	// The reset bits are never written back; writing 0 to the flags
	// leaves them standing while counting is stopped.
	const uint32_t pmnc = pmnc_read() & ~(PMNC_P | PMNC_C);
	pmnc_write(pmnc & ~(PMNC_E | PMNC_P | PMNC_C | PMNC_PMN0_IF | PMNC_PMN1_IF | PMNC_CC_IF));
	pmnc_write(pmnc);
	i80321_splx(s);
	return 1;
}
