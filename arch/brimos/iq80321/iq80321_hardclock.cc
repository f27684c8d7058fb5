// The clock tick's hook into the display, apart from the display itself so
// that a board with a display of its own keeps the same tick count.

#include "sys/types.h"
#include "arch/brimos/iq80321/iq80321var.h"

unsigned int snakefreq;

// Every 16th tick moves the snake on.
void
iq80321_hardclock_hook(void)
{
	if ((snakefreq++ & 15) == 0)
		iq80321_7seg_snake();
}
