// A failed assertion during a panic returns to its caller.

#include "sys/systm.h"
#include "tests/runner/ktest.h"

KTEST(libkern_assert, returns_while_a_panic_is_under_way)
{
	panicstr = "earlier panic";
	int x = 1;
	KASSERT(x == 2);
	KDASSERT(x == 3);
	kern_assert("kernel %sassertion \"%s\" failed: file \"%s\", line %d ",
	    "", "x == 2", __FILE__, __LINE__);
	KT_EXPECT_STREQ(panicstr, "earlier panic");
}
