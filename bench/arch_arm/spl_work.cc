// Kernel side of the priority-level benchmark, on the DE2120's SoC as its
// image has it: the pic framework's levels over the SoC's main interrupt
// controller, and the port's IRQ entry. A raise and its splx with nothing
// pending; an interrupt above the level, taken through the entry and the
// framework at once; one that comes in blocked and runs at the lowering.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/pic/picvar.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "tests/arch/arm/marvell/orion_test.h"

void	arm_irq_init(void);

namespace {

// The SoC's UART line: level-triggered, dropped by its handler.
constexpr unsigned SOURCE = 3;

long nruns;

void
line(bool level)
{
	hw_test_hook("orion.line", (int64_t)(SOURCE << 1 | (level ? 1 : 0)));
}

int
handler(void *)
{
	nruns++;
	line(false);
	return 1;
}

} // namespace

void
spl_bench_boot(void)
{
	orion_test_boot();
	orion_intr_init();
	arm_irq_init();
	hw_cpsr_set_if(HW_PSR_I, 0);
	if (intr_establish(SOURCE, IPL_VM, IST_LEVEL, handler, nullptr) == nullptr)
		panic("spl bench: no handler");
}

// n raises to IPL_VM and their splx; returns the handlers run (none).
long
spl_bench_raise(long n)
{
	const long before = nruns;
	for (long i = 0; i < n; i++) {
		int s = splvm();
		splx(s);
	}
	return nruns - before;
}

// n interrupts at IPL_NONE: each runs as it comes.
long
spl_bench_dispatch(long n)
{
	const long before = nruns;
	for (long i = 0; i < n; i++) {
		line(true);
		hw_intr_point();
	}
	return nruns - before;
}

// n interrupts at IPL_VM: each is masked and held, and runs at the splx.
long
spl_bench_deferred(long n)
{
	const long before = nruns;
	for (long i = 0; i < n; i++) {
		int s = splvm();
		line(true);
		hw_intr_point();
		splx(s);
	}
	return nruns - before;
}
