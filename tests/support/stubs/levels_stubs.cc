// The priority levels for a test that links start-up without the interrupt
// framework: the level is only recorded, and nothing is ever pending.
// Strong, and linked only by the tests that say they lack the framework.

#include "sys/types.h"
#include "sys/cpu.h"
#include "sys/intr.h"

volatile uint32_t pic_pending_ipls;

void
splx_call(int savedipl)
{
	curcpu()->ci_cpl = savedipl;
}
