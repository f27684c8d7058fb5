// Buffers and cached pages of SMB files: the strategy routine's transfers,
// invalidation of stale pages, page-in for mappings, advisory locks carried
// to the server, and the mount's sync walk.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/buf.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/lockf.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/timevar.h"
#include "sys/mount.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/genfs/genfs_node.h"
#include "netsmb/smb.h"
#include "netsmb/smb_conn.h"
#include "netsmb/smb_smb.h"
#include "fs/smbfs/smbfs.h"

int
smbfs_doio(struct buf *bp, kauth_cred_t cred, struct lwp *l)
{
	struct vnode *vp = bp->b_vp;
	struct smbnode *np = VTOSMB(vp);
	struct smb_share *ssp = np->n_mount->sm_share;
	struct smb_cred scred = {l, cred};
	struct iovec iov = {bp->b_data, (size_t)bp->b_bcount};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = (off_t)bp->b_blkno * DEV_BSIZE;
	uio.uio_resid = bp->b_bcount;
	uio_setup_sysspace(&uio);
	int error = 0;
	if (bp->b_flags & B_READ) {
		uio.uio_rw = UIO_READ;
		if (vp->v_type != VREG) {
			printf("smbfs_doio:  type %x unexpected\n", vp->v_type);
		} else if ((np->n_flag & NOPEN) == 0) {
			error = EIO;
		} else {
			error = smb_read(ssp, np->n_fid, &uio, &scred);
			if (error == 0 && uio.uio_resid > 0) {
				// Past the server's end of file: zeros.
				const int done = bp->b_bcount - (int)uio.uio_resid;
				memset((char *)bp->b_data + done, 0, (size_t)uio.uio_resid);
				uio.uio_resid = 0;
			}
		}
	} else {
		uio.uio_rw = UIO_WRITE;
		error = (np->n_flag & NOPEN) == 0 ? EIO : smb_write(ssp, np->n_fid, &uio, &scred);
	}
	bp->b_error = error;
	bp->b_resid = (int)uio.uio_resid;
	biodone(bp);
	return error;
}

int
smbfs_vinvalbuf(struct vnode *vp, int flags, kauth_cred_t cred, struct lwp *l, bool intrflg)
{
	struct smbnode *np = VTOSMB(vp);
	const int slpflag = intrflg ? PCATCH : 0;
	int error = 0;
	while (np->n_flag & NFLUSHINPROG) {
		np->n_flag |= NFLUSHWANT;
		error = tsleep(&np->n_flag, slpflag, "smfsvinv", hz);
		if (error && error != EWOULDBLOCK)
			return error;
	}
	np->n_flag |= NFLUSHINPROG;
	// The same error twice means it will not go away: give it up then.
	int last = 0;
	for (;;) {
		error = vinvalbuf(vp, flags, cred, l, intrflg, 0);
		if (error == 0)
			break;
		if (intrflg && (error == EINTR || error == ERESTART))
			break;
		if (error == last)
			break;
		last = error;
	}
	np->n_flag &= ~NFLUSHINPROG;
	if (error == 0)
		np->n_flag &= ~NMODIFIED;
	if (np->n_flag & NFLUSHWANT) {
		np->n_flag &= ~NFLUSHWANT;
		wakeup(&np->n_flag);
	}
	return error;
}

int
smbfs_strategy(void *v)
{
	struct vop_strategy_args *ap = (struct vop_strategy_args *)v;
	struct buf *bp = ap->a_bp;
	if ((bp->b_flags & (B_PHYS | B_ASYNC)) == (B_PHYS | B_ASYNC))
		panic("smbfs physio/async");
	if (bp->b_vp == nullptr)
		bp->b_vp = ap->a_vp;
	// Asynchronous buffers are carried out here too: nothing is left
	// pending behind the caller.
	(void)smbfs_doio(bp, curlwp->l_cred, curlwp);
	return 0;
}

int
smbfs_getpages(void *v)
{
	struct vop_getpages_args *ap = (struct vop_getpages_args *)v;
	struct smbnode *np = VTOSMB(ap->a_vp);
	// Pages come in through the read routine, which must not throw the
	// cached pages away under the pager's feet.
	atomic_inc_uint(&np->n_pagein);
	const int error = genfs_compat_getpages(v);
	atomic_dec_uint(&np->n_pagein);
	return error;
}

int
smbfs_advlock(void *v)
{
	struct vop_advlock_args *ap = (struct vop_advlock_args *)v;
	struct vnode *vp = ap->a_vp;
	struct smbnode *np = VTOSMB(vp);
	struct flock *fl = ap->a_fl;
	if (vp->v_type == VDIR)
		return EOPNOTSUPP;
	off_t start;
	switch (fl->l_whence) {
	case SEEK_SET:
	case SEEK_CUR:
		start = fl->l_start;
		break;
	case SEEK_END:
		start = fl->l_start + (off_t)np->n_size;
		break;
	default:
		return EINVAL;
	}
	if (start < 0)
		return EINVAL;
	off_t end;
	if (fl->l_len < 0) {
		if (start == 0)
			return EINVAL;
		end = start - 1;
		start += fl->l_len;
		if (start < 0)
			return EINVAL;
	} else if (fl->l_len == 0) {
		end = -1;
	} else {
		end = start + fl->l_len - 1;
	}
	struct smb_cred scred = {curlwp, curlwp->l_cred};
	int error;
	switch (ap->a_op) {
	case F_SETLK: {
		int lkop;
		switch (fl->l_type) {
		case F_WRLCK:
			lkop = SMB_LOCK_EXCL;
			break;
		case F_RDLCK:
			lkop = SMB_LOCK_SHARED;
			break;
		case F_UNLCK:
			lkop = SMB_LOCK_RELEASE;
			break;
		default:
			return EINVAL;
		}
		error = lf_advlock(ap, &np->n_lockf, (off_t)np->n_size);
		if (error)
			return error;
		error = smbfs_smb_lock(np, lkop, 1, start, end, &scred);
		if (error && lkop != SMB_LOCK_RELEASE) {
			// The server refused: the local lock goes too.
			struct flock undo = *fl;
			undo.l_type = F_UNLCK;
			struct vop_advlock_args uap = *ap;
			uap.a_op = F_UNLCK;
			uap.a_fl = &undo;
			(void)lf_advlock(&uap, &np->n_lockf, (off_t)np->n_size);
		}
		return error;
	}
	case F_UNLCK:
		error = lf_advlock(ap, &np->n_lockf, (off_t)np->n_size);
		if (error)
			return error;
		if ((np->n_flag & NOPEN) == 0)
			return 0;
		// The server answers a range it never locked with success.
		return smbfs_smb_lock(np, SMB_LOCK_RELEASE, 1, start, end, &scred);
	case F_GETLK:
		return lf_advlock(ap, &np->n_lockf, (off_t)np->n_size);
	default:
		return EINVAL;
	}
}

// A node with changes the server has not seen.
static bool
smbfs_sync_dirty(struct vnode *vp, int)
{
	struct smbnode *np = VTOSMB(vp);
	return np != nullptr &&
	    ((vp->v_type != VNON && (np->n_flag & NMODIFIED) != 0) ||
	    !LIST_EMPTY(&vp->v_dirtyblkhd) || vp->v_uobj.uo_npages != 0);
}

int
smbfs_sync(struct mount *mp, int waitfor, kauth_cred_t cred)
{
	return vfs_sync_dirty(mp, waitfor, cred, smbfs_sync_dirty);
}
