// The system-call trace hooks for the emulations' call paths in a test
// without them: nothing is traced.

#include "sys/types.h"
#include "kern/kern_subr.h"

__attribute__((weak)) bool
trace_is_enabled(struct proc *)
{
	return false;
}

__attribute__((weak)) int
trace_enter(register_t, const register_t *, int)
{
	return 0;
}

__attribute__((weak)) void
trace_exit(register_t, register_t[], int)
{
}
