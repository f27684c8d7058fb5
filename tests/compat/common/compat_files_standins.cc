// The recording stand-ins of the current calls the old file calls pass
// on to; linked first, they take the place of the libraries' own.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mman.h"
#include "sys/swap.h"
#include "sys/wait.h"
#include "sys/resource.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "tests/compat/common/compat_files_standins.h"

struct standin_call standin;

namespace {
int
answer(int which, register_t *rv)
{
	standin.which = which;
	rv[0] = standin.rv;
	return standin.error;
}
} // namespace

int
sys___msync13(struct lwp *, const struct sys___msync13_args *a, register_t *rv)
{
	standin.w[0] = (int32_t)a->addr;
	standin.w[1] = (int32_t)a->len;
	standin.w[2] = a->flags;
	return answer(1, rv);
}

int
sys_swapctl(struct lwp *, const struct sys_swapctl_args *a, register_t *rv)
{
	standin.w[0] = a->cmd;
	standin.w[1] = (int32_t)a->arg;
	standin.w[2] = a->misc;
	return answer(2, rv);
}

int
sys_reboot(struct lwp *, const struct sys_reboot_args *a, register_t *rv)
{
	standin.w[0] = a->opt;
	standin.w[1] = (int32_t)a->bootstr;
	return answer(3, rv);
}

int
sys_mmap(struct lwp *, const struct sys_mmap_args *a, register_t *rv)
{
	standin.w[0] = (int32_t)a->addr;
	standin.w[1] = (int32_t)a->len;
	standin.w[2] = a->prot;
	standin.w[3] = a->flags;
	standin.w[4] = a->fd;
	standin.w[5] = (int32_t)a->pos_lo;
	standin.w[6] = (int32_t)a->pos_hi;
	return answer(4, rv);
}

int
do_sys_wait(int *pid, int *status, int options, struct rusage *ru)
{
	standin.which = 5;
	standin.w[0] = *pid;
	standin.w[1] = options;
	standin.w[2] = ru != nullptr;
	*pid = 66;
	*status = 0x1234;
	if (ru != nullptr) {
		memset(ru, 0, sizeof(*ru));
		ru->ru_utime.tv_sec = 11;
		ru->ru_utime.tv_usec = 12;
		ru->ru_stime.tv_sec = 13;
		ru->ru_stime.tv_usec = 14;
		ru->ru_maxrss = 0x51;
		ru->ru_ixrss = 0x52;
		ru->ru_nivcsw = 0x53;
	}
	return standin.error;
}
