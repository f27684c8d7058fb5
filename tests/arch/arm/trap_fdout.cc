// For ARM programs run over the real descriptor layer: descriptors 0-2
// write into the run's log (the run itself is tests/support/tsup_prog's).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/uio.h"
#include "lib/libkern/libkern.h"
#include "tests/arch/arm/trap_run.h"

namespace {

int
out_write(struct file *, off_t *, struct uio *uio, kauth_cred_t, int)
{
	size_t n = (size_t)uio->uio_resid;
	// A write that does not fit whole is refused and nothing of it is logged. The file offset
	// plays no part: output is appended in call order.
	if (n > sizeof(trap_run.out) - trap_run.outlen)
		return EFBIG;
	int error = uiomove(trap_run.out + trap_run.outlen, n, uio);
	// Counts what uiomove really moved, so after a failed copy the log length covers just the
	// bytes that arrived.
	trap_run.outlen += n - (size_t)uio->uio_resid;
	return error;
}

int out_close(struct file *) { return 0; }

const struct fileops out_ops = {
	fbadop_read, out_write, fbadop_ioctl, fnullop_fcntl, fnullop_poll, fbadop_stat,
	out_close, fnullop_kqfilter, fnullop_restart, nullptr, nullptr,
};

} // namespace

bool
trap_fdout_install(struct proc *p)
{
	for (int i = 0; i < 3; i++) {
		struct file *fp;
		int fd;
		// The process must have 0 to 2 free, since any other number fails the install.
		if (fd_allocfile(&fp, &fd) != 0 || fd != i)
			return false;
		fp->f_flag = FWRITE;
		fp->f_type = DTYPE_MISC;
		fp->f_ops = &out_ops;
		// Done last, because it makes the descriptor usable and the file needs its flags and
		// operations by then.
		fd_affix(p, fp, (unsigned)fd);
	}
	return true;
}
