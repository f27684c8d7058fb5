// Runs without a descriptor layer: every write(2) of the program is the
// run's output (trap_run.out).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "arch/arm/include/uaccess.h"
#include "tests/arch/arm/trap_run.h"
#include "sys/syscallvar.h"

struct sys_write_args;

int
sys_write(struct lwp *, const struct sys_write_args *uap, register_t *rv)
{
	const uint32_t *a = (const uint32_t *)uap;
	if (a[2] > sizeof(trap_run.out) - trap_run.outlen)
		return EFBIG;
	const int error = copyin((const void *)(vaddr_t)a[1], trap_run.out + trap_run.outlen, a[2]);
	if (error == 0) {
		trap_run.outlen += a[2];
		rv[0] = a[2];
	}
	return error;
}

// Its system calls' records.
SYSCALL_RECORD(SYS_write, sys_write, const struct sys_write_args *);
