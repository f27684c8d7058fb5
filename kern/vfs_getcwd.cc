// Paths of directories: built backwards from a directory up to a root,
// by the name cache's reverse entries or, where it has none, by looking
// up ".." and searching the parent for the child's file number. getcwd,
// the chroot checks and the process file system rest on it.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/uio.h"
#include "sys/dirent.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/filedesc.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/rwlock.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_getcwd.h"
#include "sys/syscallvar.h"

constexpr int DT_WHITEOUT = 14;
constexpr int GETCWD_READ_RETRIES = 3;

// Finds the name of lvp in its parent by a directory scan. lvp is locked
// and released (put); *uvpp is the parent, locked, on success. With a
// buffer, the name goes before *bpp.
static int
getcwd_scandir(struct vnode **lvpp, struct vnode **uvpp, char **bpp, char *bufp,
    struct lwp *l)
{
	struct vnode *lvp = *lvpp, *uvp = nullptr;
	kauth_cred_t cred = l->l_cred;
	struct vattr va;
	struct componentname cn;
	int error;

	*lvpp = nullptr;
	*uvpp = nullptr;
	if (lvp->v_type != VDIR) {
		vput(lvp);
		return ENOTDIR;
	}
	if (bufp != nullptr) {
		error = VOP_GETATTR(lvp, &va, cred);
		if (error) {
			vput(lvp);
			return error;
		}
	}

	memset(&cn, 0, sizeof(cn));
	cn.cn_nameiop = LOOKUP;
	cn.cn_flags = ISLASTCN | ISDOTDOT | RDONLY;
	cn.cn_cred = cred;
	cn.cn_nameptr = "..";
	cn.cn_namelen = 2;
	cn.cn_hash = 0;
	error = VOP_LOOKUP(lvp, uvpp, &cn);
	vput(lvp);
	if (error)
		return error;
	uvp = *uvpp;
	if (bufp == nullptr)
		return 0;

	// The parent is the locked, referenced result of the lookup.
	ino_t fileno = va.va_fileid;
	size_t dirbuflen = MAX((size_t)512, (size_t)va.va_blocksize);
	char *dirbuf = (char *)kmem_alloc(dirbuflen, KM_SLEEP);
	off_t off = 0;
	int tries = 0;
	bool eof = false;

	error = 0;
	while (!eof) {
		struct iovec iov = {dirbuf, dirbuflen};
		struct uio uio;
		memset(&uio, 0, sizeof(uio));
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = off;
		uio.uio_resid = (int)dirbuflen;
		uio.uio_rw = UIO_READ;
		uio_setup_sysspace(&uio);
		int eofflag = 0;
		error = VOP_READDIR(uvp, &uio, cred, &eofflag, nullptr, nullptr);
		off = uio.uio_offset;
		if (error == EINVAL && tries < GETCWD_READ_RETRIES) {
			// The directory changed under us: start again.
			tries++;
			off = 0;
			error = 0;
			continue;
		}
		if (error)
			break;
		tries = 0;
		char *cpos = dirbuf;
		size_t len = dirbuflen - (size_t)uio.uio_resid;
		if (len == 0)
			break;
		for (; len > 0;) {
			struct dirent *dp = (struct dirent *)cpos;
			size_t reclen = dp->d_reclen;
			if (reclen < 16) {
				error = EINVAL;
				goto out;
			}
			if (dp->d_type != DT_WHITEOUT && dp->d_fileno == fileno) {
				char *bp = *bpp - dp->d_namlen;
				if (bp <= bufp) {
					error = ERANGE;
					goto out;
				}
				memcpy(bp, dp->d_name, dp->d_namlen);
				*bpp = bp;
				goto out;
			}
			if (reclen > len)
				break;
			len -= reclen;
			cpos += reclen;
		}
		eof = eofflag != 0;
	}
	if (error == 0)
		error = ENOENT;
out:
	kmem_free(dirbuf, dirbuflen);
	if (error) {
		vput(uvp);
		*uvpp = nullptr;
	}
	return error;
}

int
getcwd_common(struct vnode *lvp, struct vnode *rvp, char **bpp, char *bufp,
    int limit, int flags, struct lwp *l)
{
	struct cwdinfo *cwdi = proc_cwdi(l->l_proc);
	kauth_cred_t cred = l->l_cred;
	struct vnode *uvp = nullptr;
	char *bp = bpp != nullptr ? *bpp : nullptr;
	int error = 0;

	if (rvp == nullptr) {
		rvp = cwdi != nullptr ? cwdi->cwdi_rdir : nullptr;
		if (rvp == nullptr)
			rvp = rootvnode;
	}
	vref(rvp);
	vref(lvp);

	// lvp is held locked from here on, until it is put.
	vn_lock(lvp, LK_EXCLUSIVE | LK_RETRY);
	if (lvp == rvp) {
		if (bp != nullptr)
			*(--bp) = '/';
		goto out;
	}

	for (bool first = true;; first = false) {
		if (flags & GETCWD_CHECK_ACCESS) {
			error = VOP_ACCESS(lvp, first ? VEXEC : VEXEC | VREAD, cred);
			if (error)
				goto out;
		}
		// Cross from a mounted root to the vnode it covers.
		while ((lvp->v_vflag & VV_ROOT) != 0) {
			if (lvp == rvp)
				goto out;
			struct vnode *tvp = lvp->v_mount->mnt_vnodecovered;
			if (tvp == nullptr) {
				error = ENOENT;
				goto out;
			}
			vref(tvp);
			vput(lvp);
			lvp = tvp;
			vn_lock(lvp, LK_EXCLUSIVE | LK_RETRY);
		}

		error = cache_revlookup(lvp, &uvp, &bp, bufp);
		if (error == 0) {
			VOP_UNLOCK(lvp);
			vn_lock(uvp, LK_EXCLUSIVE | LK_RETRY);
			vrele(lvp);
		} else if (error == -1) {
			error = getcwd_scandir(&lvp, &uvp, &bp, bufp, l);
			if (error)
				goto out;
		} else {
			goto out;
		}
		lvp = uvp;
		uvp = nullptr;
		if (bp != nullptr) {
			if (bp <= bufp) {
				error = ERANGE;
				goto out;
			}
			*(--bp) = '/';
		}
		limit--;
		if (lvp == rvp || limit <= 0)
			break;
	}
out:
	if (bpp != nullptr)
		*bpp = bp;
	if (lvp != nullptr)
		vput(lvp);
	vrele(rvp);
	return error;
}

bool
vn_isunder(struct vnode *lvp, struct vnode *rvp, struct lwp *l)
{
	return getcwd_common(lvp, rvp, nullptr, nullptr, MAXPATHLEN / 2, 0, l) == 0;
}

bool
proc_isunder(struct proc *p1, struct lwp *l2)
{
	struct cwdinfo *cwdi1 = proc_cwdi(p1);
	struct cwdinfo *cwdi2 = proc_cwdi(l2->l_proc);

	rw_enter(&cwdi1->cwdi_lock, RW_READER);
	struct vnode *r1 = cwdi1->cwdi_rdir;
	rw_exit(&cwdi1->cwdi_lock);
	// cwdi2 is our own: its root cannot change under us.
	struct vnode *r2 = cwdi2->cwdi_rdir;

	if (r1 == nullptr)
		return r2 == nullptr;
	if (r2 == nullptr)
		return true;
	return vn_isunder(r1, r2, l2);
}

int
sys___getcwd(struct lwp *l, const struct sys___getcwd_args *uap, register_t *retval)
{
	size_t len = uap->length;
	if (len > MAXPATHLEN * 4)
		len = MAXPATHLEN * 4;
	else if (len < 2)
		return ERANGE;

	char *path = (char *)kmem_alloc(len, KM_SLEEP);
	char *bend = path + len;
	char *bp = bend;
	*(--bp) = '\0';

	struct cwdinfo *cwdi = proc_cwdi(l->l_proc);
	rw_enter(&cwdi->cwdi_lock, RW_READER);
	int error = getcwd_common(cwdi->cwdi_cdir, nullptr, &bp, path,
	    (int)(len / 2), GETCWD_CHECK_ACCESS, l);
	rw_exit(&cwdi->cwdi_lock);
	if (error == 0) {
		size_t lenused = (size_t)(bend - bp);
		*retval = (register_t)lenused;
		error = copyout(bp, syscallarg_uptr(uap->bufp), lenused);
	}
	kmem_free(path, len);
	return error;
}

int
vnode_to_path(char *path, size_t len, struct vnode *vp, struct lwp *curl,
    struct proc *p)
{
	char *bp = path + len;
	*(--bp) = '\0';

	struct vnode *dvp = nullptr;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	int error = cache_revlookup(vp, &dvp, &bp, path);
	VOP_UNLOCK(vp);
	if (error)
		return error == -1 ? ENOENT : error;
	*(--bp) = '/';
	// A failure leaves the path as far as it got.
	(void)getcwd_common(dvp, nullptr, &bp, path, (int)(len / 2),
	    GETCWD_CHECK_ACCESS, curl);
	vrele(dvp);
	size_t used = (size_t)(path + len - bp);
	memmove(path, bp, used);
	return 0;
}

// Its system calls' records.
SYSCALL_RECORD(SYS___getcwd, sys___getcwd, const struct sys___getcwd_args *);
