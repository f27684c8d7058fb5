// The pseudo-terminal clone device: finds a free pair, opens its master
// and hands the caller a descriptor for it; on request also grants and
// opens the slave. Device nodes are reached through the back-end.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/conf.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/stat.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/poll.h"
#include "sys/event.h"

#include "sys/tty.h"
#include "sys/pty.h"
#include "lib/libkern/libkern.h"

// Serves clone requests in two stages. pty_alloc_master reserves a descriptor, then picks, opens
// and attaches a master, trying again when another opener wins the same pair. pty_grant_slave then
// resets the slave node's ownership and revokes earlier opens, so it has to run before the slave
// is opened for the caller. ptmopen hands back the master alone through l_dupfd, while ptmioctl
// also opens the slave and fills in the caller's record. Vnodes pass between these steps locked
// and referenced.
extern kmutex_t pt_softc_mutex;

namespace {

constexpr gid_t TTY_GID = 4;
constexpr int REVOKEALL = 1;	// every alias of the device

// fd_close consumes the reference that fd_getfile takes, so the lookup must come first.
void
pty_fd_close(int fd)
{
	if (fd_getfile((unsigned)fd) != nullptr)
		(void)fd_close((unsigned)fd);
}

// The lowest free index, or npty when every pair is taken.
int
pty_first_free(void)
{
	// One hold of the mutex covers the whole scan, which is why pty_isfree is told not to lock.
	// The result is only a hint once the mutex is released.
	mutex_enter(&pt_softc_mutex);
	int i;
	for (i = 0; i < npty; i++)
		if (pty_isfree(i, 0))
			break;
	mutex_exit(&pt_softc_mutex);
	return i;
}

// The file takes over the caller's vnode reference, so from here on closing the file is what
// releases the vnode.
void
pty_vnode_file(struct file *fp, struct vnode *vp)
{
	fp->f_flag = FREAD | FWRITE;
	fp->f_type = DTYPE_VNODE;
	fp->f_ops = &vnops;
	fp->f_data = vp;
}

} // namespace

// Turns the device number into a path and looks it up. On success *vpp is locked and referenced,
// and the caller must release both; on failure it is left unset.
int
pty_allocvp(struct ptm_pty *p, struct lwp *l, struct vnode **vpp, dev_t dev, char ms)
{
	char name[11];
	int error = (*p->makename)(p, l, name, sizeof(name), dev, ms);
	if (error)
		return error;
	struct pathbuf *pb = pathbuf_create(name);
	if (pb == nullptr)
		return ENOMEM;
	struct nameidata nd;
	NDINIT(&nd, LOOKUP, NOFOLLOW | LOCKLEAF, pb);
	error = namei(&nd);
	pathbuf_destroy(pb);
	if (error)
		return error;
	*vpp = nd.ni_vp;
	return 0;
}

void
pty_getvattr(struct ptm_pty *, struct lwp *l, struct vattr *vattr)
{
	vattr_null(vattr);
	// The real user: a set-user-id helper opening the pair grants it to
	// whoever ran it.
	vattr->va_uid = kauth_cred_getuid(l->l_cred);
	vattr->va_gid = TTY_GID;
	// Owner reads and writes, the group may only write, others get nothing.
	vattr->va_mode = 0620;
}

// Expects a locked vnode. Success leaves it locked for the caller to unlock; failure has already
// unlocked and released it, so callers must not do so again.
int
pty_vn_open(struct vnode *vp, struct lwp *)
{
	if (vp->v_type != VCHR) {
		vput(vp);
		return EINVAL;
	}
	int error = VOP_OPEN(vp, FREAD | FWRITE, NOCRED);
	if (error) {
		vput(vp);
		return error;
	}
	// The node was opened for writing, so it is counted as a writer, as an ordinary open would do.
	mutex_enter(vp->v_interlock);
	vp->v_writecount++;
	mutex_exit(vp->v_interlock);
	return 0;
}

int
pty_alloc_master(struct lwp *l, int *fd, dev_t *dev)
{
	struct file *fp;
	int error = fd_allocfile(&fp, fd);
	if (error)
		return error;
	for (;;) {
		int n = pty_first_free();
		*dev = pty_makedev('t', n);
		// When every pair is taken n equals npty, and this call grows the table or fails with
		// ENXIO, which ends the loop. It also creates the record the master open needs.
		if ((error = pty_check(n)) != 0)
			break;
		if (ptm == nullptr || ptm->allocvp == nullptr) {
			error = EOPNOTSUPP;
			break;
		}
		struct vnode *vp;
		if ((error = (*ptm->allocvp)(ptm, l, &vp, *dev, 'p')) != 0)
			break;
		if ((error = pty_vn_open(vp, l)) == 0) {
			pty_vnode_file(fp, vp);
			VOP_UNLOCK(vp);
			fd_affix(curproc, fp, (unsigned)*fd);
			return 0;
		}
		// Another opener took the master between the search and the open.
		if (error == EIO && !pty_isfree(n, 1))
			continue;
		break;
	}
	// Every failure after the reservation ends here, giving back both the file and the descriptor
	// slot.
	fd_abort(curproc, fp, (unsigned)*fd);
	return error;
}

int
pty_grant_slave(struct lwp *l, dev_t dev)
{
	if (ptm == nullptr || ptm->allocvp == nullptr)
		return EOPNOTSUPP;
	struct vnode *vp;
	int error = (*ptm->allocvp)(ptm, l, &vp, dev, 't');
	if (error)
		return error;
	// A read-only mount cannot store new attributes, so the change is skipped there and only the
	// revoke is done.
	if (vp->v_mount == nullptr || (vp->v_mount->mnt_flag & MNT_RDONLY) == 0) {
		struct vattr vattr;
		(*ptm->getvattr)(ptm, l, &vattr);
		error = VOP_SETATTR(vp, &vattr, NOCRED);
		if (error) {
			vput(vp);
			return error;
		}
	}
	// The attributes are already changed when the revoke cuts off existing opens, so a former user
	// is checked against the new mode when trying to reopen.
	VOP_UNLOCK(vp);
	VOP_REVOKE(vp, REVOKEALL);
	vrele(vp);
	return 0;
}

int
ptmopen(dev_t dev, int, int, struct lwp *l)
{
	int fd;
	dev_t ttydev;
	int error;
	switch (minor(dev)) {
	// Minors 0 and 2 yield a master at open, 2 also granting the slave; minor 1 opens plainly and
	// is then used through ptmioctl.
	case 0:
	case 2:
		if ((error = pty_alloc_master(l, &fd, &ttydev)) != 0)
			return error;
		if (minor(dev) == 2 && (error = pty_grant_slave(l, ttydev)) != 0) {
			pty_fd_close(fd);
			return error;
		}
		// EMOVEFD is not a failure here: it tells the open path to move the descriptor in l_dupfd
		// into the place of the one being opened.
		curlwp->l_dupfd = fd;
		return EMOVEFD;
	case 1:
		return 0;
	default:
		return ENODEV;
	}
}

int
ptmclose(dev_t, int, int, struct lwp *)
{
	return 0;
}

int
ptmioctl(dev_t, u_long cmd, void *data, int, struct lwp *l)
{
	if (cmd != TIOCPTMGET)
		return EINVAL;
	int cfd, sfd = -1;
	dev_t ttydev;
	// Non-null only while the slave's descriptor is reserved but not yet attached; the cleanup at
	// bad uses it to decide whether to abort the reservation.
	struct file *fp = nullptr;
	int error = pty_alloc_master(l, &cfd, &ttydev);
	if (error)
		return error;
	if ((error = pty_grant_slave(l, ttydev)) != 0)
		goto bad;
	if ((error = fd_allocfile(&fp, &sfd)) != 0) {
		fp = nullptr;
		goto bad;
	}
	struct vnode *vp;
	if ((error = (*ptm->allocvp)(ptm, l, &vp, ttydev, 't')) != 0)
		goto bad;
	if ((error = pty_vn_open(vp, l)) != 0)
		goto bad;
	pty_vnode_file(fp, vp);
	VOP_UNLOCK(vp);
	fd_affix(curproc, fp, (unsigned)sfd);
	// The descriptor is now live, so a later failure must close it rather than abort it.
	fp = nullptr;
	if ((error = pty_fill_ptmget(l, ttydev, cfd, sfd, data)) != 0) {
		pty_fd_close(sfd);
		goto bad;
	}
	return 0;
bad:
	if (fp != nullptr)
		fd_abort(curproc, fp, (unsigned)sfd);
	pty_fd_close(cfd);
	return error;
}

namespace {

// The clone device itself carries no data: reads, writes and mappings are
// refused, polls and notes are always ready.
int ptm_rw(dev_t, struct uio *, int) { return ENODEV; }
void ptm_stop(struct tty *, int) {}
int ptm_poll(dev_t, int events, struct lwp *)
	{ return events & (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM); }
paddr_t ptm_mmap(dev_t, off_t, int) { return (paddr_t)-1; }
int
ptm_kqfilter(dev_t dev, struct knote *kn)
{
	return seltrue_kqfilter(dev, kn);
}

} // namespace

const struct cdevsw ptm_cdevsw = {
	ptmopen, ptmclose, ptm_rw, ptm_rw, ptmioctl, ptm_stop, nullptr, ptm_poll,
	ptm_mmap, ptm_kqfilter, D_TTY,
};
DEVSW_RECORD(ptm, nullptr, &ptm_cdevsw);
