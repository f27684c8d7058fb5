// reboot: a permitted request goes to the machine's reboot routine.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/reboot.h"
#include "sys/syscallargs.h"
#include "sys/syscallvar.h"

// Reboots the machine for a caller that kauth permits, handing cpu_reboot the options and, if
// asked, a boot string from user space.
enum : int { RB_STRING = 0x400 };

int
sys_reboot(struct lwp *l, const struct sys_reboot_args *uap, register_t *retval)
{
	char bootstr[128];
	char *bs = nullptr;
	int error;

	if ((error = kauth_authorize_system(l->l_cred, KAUTH_SYSTEM_REBOOT, 0, nullptr, nullptr,
	                                    nullptr)) != 0)
		return error;
	if ((uap->opt & RB_STRING) != 0 && uap->bootstr != 0) {
		size_t done;
		// A string that cannot be copied, or exceeds 128 bytes with its NUL, leaves bs null; the
		// reboot goes ahead without it.
		if (copyinstr(syscallarg_uptr(uap->bootstr), bootstr, sizeof(bootstr), &done) == 0)
			bs = bootstr;
	}
	cpu_reboot(uap->opt, bs);
}

// Its system calls' records.
SYSCALL_RECORD(SYS_reboot, sys_reboot, const struct sys_reboot_args *);
