// The idle LWP's wait for the next interrupt: the machine's wait for its
// next event.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/kthread.h"

void
cpu_idle(void)
{
	hw_idle();
}
