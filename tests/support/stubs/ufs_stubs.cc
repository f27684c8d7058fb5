// The kernel's generator for FFS's inode generations, in a test without the
// entropy pool: libkern's plain generator.

#include "sys/types.h"
#include "sys/arc4random.h"
#include "lib/libkern/libkern.h"

__attribute__((weak)) uint32_t
_arc4random(void)
{
	return (uint32_t)random();
}
