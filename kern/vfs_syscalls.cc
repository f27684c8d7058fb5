// The open system call: a path through vn_open to a new descriptor. The
// rest of the file-system calls join here.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/vnode.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/syscallargs.h"
#include "sys/syscallvar.h"

// Opens a path for the calling thread. The path is copied in and a descriptor slot reserved before
// vn_open runs, and fd_affix publishes the descriptor only once the file is filled in. Each early
// return gives back what was taken so far.
int
sys_open(struct lwp *l, const struct sys_open_args *uap, register_t *retval)
{
	struct proc *p = l->l_proc;
	const int flags = uap->flags;
	if ((flags & O_ACCMODE) == O_ACCMODE)
		return EINVAL;
	struct pathbuf *pb;
	int error = pathbuf_copyin((const char *)syscallarg_uptr(uap->path), &pb);
	if (error != 0)
		return error;
	struct file *fp;
	int fd;
	error = fd_allocfile(&fp, &fd);
	if (error != 0) {
		pathbuf_destroy(pb);
		return error;
	}
	const int fflags = FFLAGS(flags);
	struct nameidata nd;
	NDINIT(&nd, LOOKUP, TRYEMULROOT, pb);
	// A value of 0 or more after a failed vn_open then shows that this open set it, not an earlier
	// one.
	l->l_dupfd = -1;
	// Mode 0666 with a mask of 022 gives 0644.
	const mode_t cmode = (uap->mode & ALLPERMS) & ~proc_cwdi(p)->cwdi_cmask;
	error = vn_open(&nd, fflags, (int)cmode);
	pathbuf_destroy(pb);
	if (error != 0) {
		fd_abort(p, fp, (unsigned)fd);
		if ((error == EDUPFD || error == EMOVEFD) && l->l_dupfd >= 0) {
			int nfd;
			error = fd_dupopen(l->l_dupfd, &nfd, fflags, error);
			if (error == 0)
				*retval = nfd;
			return error;
		}
		return error == ERESTART ? EINTR : error;
	}
	struct vnode *vp = nd.ni_vp;
	fp->f_flag = fflags & ~(O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW | O_DIRECTORY |
	    O_CLOEXEC);
	fp->f_type = DTYPE_VNODE;
	fp->f_ops = &vnops;
	fp->f_data = vp;
	VOP_UNLOCK(vp);
	// Set before fd_affix, so the descriptor never becomes visible without its close-on-exec mark.
	if ((flags & O_CLOEXEC) != 0)
		fd_set_exclose(l, fd, true);
	fd_affix(p, fp, (unsigned)fd);
	*retval = fd;
	return 0;
}

// Its system calls' records.
SYSCALL_RECORD(SYS_open, sys_open, const struct sys_open_args *);
