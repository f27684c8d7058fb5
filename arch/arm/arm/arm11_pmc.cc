// The ARM11 cycle counter (coprocessor 15, c15 c12 1) and the delay loop
// on it: cycles are summed between reads, an overflow between two reads
// counting once (the difference modulo 2^32), and whole microseconds are
// taken from the sum as they accrue.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/include/arm11_pmc.h"

namespace {

enum : uint32_t {
	PMC_ENABLE = 0x001,
	PMC_RESET_EVENTS = 0x002,
	PMC_RESET_CCNT = 0x004,
	PMC_FLAG_CR0 = 0x100,
	PMC_FLAG_CR1 = 0x200,
	PMC_FLAG_CCNT = 0x400,
};

inline uint32_t
pmc_ctrl(void)
{
	return hw_cp15_read(15, 0, 12, 0);
}

inline uint32_t
pmc_ccnt(void)
{
	return hw_cp15_read(15, 0, 12, 1);
}

} // namespace

void
arm11_pmc_ccnt_init(void)
{
	hw_cp15_write(15, 0, 12, 0, PMC_ENABLE | PMC_RESET_EVENTS | PMC_RESET_CCNT);
}

void
arm11_pmc_delay(u_int n)
{
	if (n > ARM11_PMC_DELAY_MAX)
		panic("delay: arg %u overflow, limit is %d usec\n", n, (int)ARM11_PMC_DELAY_MAX);
	uint32_t prev = pmc_ccnt();
	if (n == 0)
		return;
	uint32_t acc = 0;
	u_int done = 0;
	while (done < n) {
		const uint32_t cur = pmc_ccnt();
		const uint32_t ctrl = pmc_ctrl();
		// The event counters' flags are left for whoever counts them.
		if (ctrl & PMC_FLAG_CCNT)
			hw_cp15_write(15, 0, 12, 0, ctrl & ~(PMC_FLAG_CR0 | PMC_FLAG_CR1));
		acc += cur - prev;
		if (acc >= ARM11_PMC_CYCLES_PER_US) {
			done += acc / ARM11_PMC_CYCLES_PER_US;
			acc %= ARM11_PMC_CYCLES_PER_US;
		}
		prev = cur;
	}
}
