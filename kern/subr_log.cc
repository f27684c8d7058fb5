// The log device: one reader of the message buffer at a time.

#include <sys/types.h>
#include <sys/systm.h>
#include <sys/msgbuf.h>
#include <sys/hw.h>
#include <kern/subr_log.h>

int log_open;

namespace {

// Until the spin mutexes exist the log lock is the interrupt mask, which
// on this uniprocessor excludes every other writer.
int log_depth;
uint32_t log_saved_psr;

} // namespace

void
log_lock_enter(void)
{
	if (cold)
		return;
	uint32_t old = hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	if (log_depth++ == 0)
		log_saved_psr = old;
}

void
log_lock_exit(void)
{
	if (cold)
		return;
	if (--log_depth == 0)
		hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, log_saved_psr & (HW_PSR_I | HW_PSR_F));
}

void
loginit(void)
{
}

void
logwakeup(void)
{
	if (cold || !log_open)
		return;
	// Readers, pollers and SIGIO are woken here once the device exists.
}
