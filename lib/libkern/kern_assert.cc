// Failed kernel assertions end in a panic, unless one is already under way.

#include "sys/systm.h"

void
kern_assert(const char *fmt, ...)
{
	if (panicstr != nullptr)
		return;
	va_list ap;
	va_start(ap, fmt);
	vpanic(fmt, ap);
}
