#include "sys/types.h"
#include "sys/systm.h"
#include "tests/arch/arm/panic_catch.h"

namespace {
void *panic_jb[5];
}

void
cpu_reboot(int, char *)
{
	__builtin_longjmp(panic_jb, 1);
}

const char *
panic_catch(void (*fn)(void *), void *arg)
{
	if (__builtin_setjmp(panic_jb) == 0) {
		fn(arg);
		return nullptr;
	}
	// Read it afresh: the compiler may keep a value from before the jump.
	return *(const char *volatile *)&panicstr;
}
