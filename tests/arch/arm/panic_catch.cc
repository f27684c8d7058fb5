#include "sys/types.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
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
	// A panic caught earlier must not stand for this one, and once this
	// one is caught the kernel is no longer panicking: left set, panicstr
	// would silence every later assertion (kern_assert returns while it
	// is set) and the next panic would keep the old message.
	static char msg[256];
	panicstr = nullptr;
	doing_shutdown = 0;
	if (__builtin_setjmp(panic_jb) == 0) {
		fn(arg);
		return nullptr;
	}
	// Read it afresh: the compiler may keep a value from before the jump.
	const char *said = *(const char *volatile *)&panicstr;
	if (said != nullptr)
		strlcpy(msg, said, sizeof(msg));
	panicstr = nullptr;
	doing_shutdown = 0;
	return said != nullptr ? msg : nullptr;
}
