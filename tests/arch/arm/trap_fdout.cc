// For ARM programs run over the real descriptor layer: descriptors 0-2
// write into the run's log, exit ends the run, and the signal code is
// stood in for.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/uio.h"
#include "lib/libkern/libkern.h"
#include "tests/arch/arm/trap_run.h"

struct trap_run_log trap_run;
void *trap_exit_jmp[5];
stack_t trap_sigstk = {0, 0, SS_DISABLE};
sigset_t trap_mask;

namespace {

[[noreturn]] void
end_run(int status)
{
	trap_run.status = status;
	__builtin_longjmp(trap_exit_jmp, 1);
}

int
out_write(struct file *, off_t *, struct uio *uio, kauth_cred_t, int)
{
	size_t n = (size_t)uio->uio_resid;
	if (n > sizeof(trap_run.out) - trap_run.outlen)
		return EFBIG;
	int error = uiomove(trap_run.out + trap_run.outlen, n, uio);
	trap_run.outlen += n - (size_t)uio->uio_resid;
	return error;
}

int out_close(struct file *) { return 0; }

const struct fileops out_ops = {
	fbadop_read, out_write, fbadop_ioctl, fnullop_fcntl, fnullop_poll, fbadop_stat,
	out_close, fnullop_kqfilter, fnullop_restart, nullptr, nullptr,
};

} // namespace

struct sys_exit_args;

int
sys_exit(struct lwp *, const struct sys_exit_args *uap, register_t *)
{
	end_run((int)((const uint32_t *)uap)[0]);
}

void trapsignal(struct lwp *, ksiginfo_t *) { end_run(-1); }
void psignal(struct proc *, int) {}
void sendsig_reset(struct lwp *, int) {}
void sigexit(struct lwp *, int) { end_run(-2); }
void sigdelivery_get(struct lwp *, int, struct sigdelivery *) {}

bool
trap_run_out_has(const char *s)
{
	trap_run.out[MIN(trap_run.outlen, sizeof(trap_run.out) - 1)] = '\0';
	return strstr(trap_run.out, s) != nullptr;
}

bool
trap_fdout_install(struct proc *p)
{
	for (int i = 0; i < 3; i++) {
		struct file *fp;
		int fd;
		if (fd_allocfile(&fp, &fd) != 0 || fd != i)
			return false;
		fp->f_flag = FWRITE;
		fp->f_type = DTYPE_MISC;
		fp->f_ops = &out_ops;
		fd_affix(p, fp, (unsigned)fd);
	}
	return true;
}
