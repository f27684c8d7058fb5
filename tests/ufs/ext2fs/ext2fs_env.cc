/*
 * Drives ext2 through its vnode operations, doing by hand the locking and reference counting that
 * system calls do around them. ext2_env_boot comes first, as mounting and unmounting use the
 * device vnode it opens. The helpers that change names take their directories locked and return
 * them locked: the operation uses up a lock and a reference, so they add a reference before it and
 * lock again after it.
 */
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/dirent.h"
#include "sys/fcntl.h"
#include "sys/hw.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ext2fs/ext2fs.h"
#include "tests/kern/bio/bio_env.h"
#include "tests/ufs/ext2fs/ext2_img.h"
#include "tests/ufs/ext2fs/ext2fs_env.h"
#include "tests/support/tsup_fs.h"

namespace {

// Set by ext2_env_boot and used by each later mount and unmount.
struct vnode *devvp;

int
ext2fs_mountfs_dev(struct vnode *dev, struct mount *mp, void *)
{
	return ext2fs_mountfs(dev, mp);
}

} // namespace

void
ext2_env_set_clock(void)
{
	// A plausible present: e2fsck reads a deletion time below the inode
	// count as a link of the orphan list.
	struct timespec ts = {};
	ts.tv_sec = 1700000000;
	tc_setclock(&ts);
}

void
ext2_env_boot(void)
{
	bio_boot_nodevice(8192);
	ext2_env_set_clock();
	dev_t dev = ext2_env_attach();
	KASSERT(bdevvp(dev, &devvp) == 0);
}

int
ext2_env_mount(bool rw, struct mount **mpp)
{
	const int error = tsup_mount_dev(&ext2fs_vfsops, devvp, rw ? FREAD | FWRITE : FREAD,
	    rw ? 0 : MNT_RDONLY, ext2fs_mountfs_dev, nullptr, mpp);
	if (error == 0)
		ext2fs_set_mntname(*mpp, "/mnt");
	return error;
}

int
ext2_env_unmount(struct mount *mp)
{
	return tsup_unmount_dev(mp, devvp, ext2fs_unmount);
}

// Changes a live mount as an update by the mount call would. Going read-write is only a request at
// first: MNT_RDONLY stays set while ext2fs_mount runs with IMNT_WANTRDWR, and is cleared once that
// succeeds.
int
ext2_env_update(struct mount *mp, bool rw, bool reload)
{
	int saved = mp->mnt_flag;
	mp->mnt_flag |= MNT_UPDATE | (reload ? MNT_RELOAD : 0);
	if (!rw)
		mp->mnt_flag |= MNT_RDONLY;
	else if (mp->mnt_flag & MNT_RDONLY)
		mp->mnt_iflag |= IMNT_WANTRDWR;
	struct ext2fs_args args = {0};
	size_t len = sizeof(args);
	int error = ext2fs_mount(mp, "/mnt", &args, &len);
	if (error == 0 && (mp->mnt_iflag & IMNT_WANTRDWR))
		mp->mnt_flag &= ~MNT_RDONLY;
	// A failed update leaves the mount with the flags it came with.
	if (error)
		mp->mnt_flag = saved;
	// These bits belong to one request, so they go on success and failure alike.
	mp->mnt_flag &= ~(MNT_UPDATE | MNT_RELOAD);
	mp->mnt_iflag &= ~IMNT_WANTRDWR;
	return error;
}

int
ext2_env_lookup(struct vnode *dvp, const char *name, struct vnode **vpp)
{
	return tsup_lookup(dvp, name, vpp);
}

long
ext2_env_readall(struct vnode *vp, char *buf, size_t len)
{
	return tsup_readall(vp, buf, len);
}

int
ext2_env_listing(struct vnode *root, char *out, size_t outlen, int depth)
{
	return tsup_listing(root, depth, "lost+found", tsup_line_brief, out, outlen);
}

namespace {

// The name is a single last component. The lookup keeps the directory locked and returns what it
// finds locked too. The string is not copied, so it has to outlive the operation.
void
env_cn(struct componentname *cn, enum nameiop op, const char *name)
{
	memset(cn, 0, sizeof(*cn));
	cn->cn_nameiop = op;
	cn->cn_flags = ISLASTCN | LOCKPARENT | LOCKLEAF;
	cn->cn_cred = curlwp->l_cred;
	cn->cn_nameptr = name;
	cn->cn_namelen = strlen(name);
}

// The slot for a new name in dvp: 0 when the name is free (cn ready for
// the create), EEXIST when it is taken, or the lookup's error.
int
env_free_slot(struct vnode *dvp, const char *name, struct componentname *cn)
{
	env_cn(cn, CREATE, name);
	struct vnode *vp;
	const int error = VOP_LOOKUP(dvp, &vp, cn);
	if (error == 0) {
		// Looking up "." returns dvp itself with one more reference but no second lock; vput would
		// drop the caller's lock.
		if (vp == dvp)
			vrele(vp);
		else
			vput(vp);
		return EEXIST;
	}
	// A CREATE lookup reports a free name as EJUSTRETURN.
	return error == EJUSTRETURN ? 0 : error;
}

} // namespace

int
ext2_env_create(struct vnode *dvp, const char *name, int mode, struct vnode **vpp, bool dir)
{
	struct componentname cn;
	int error = env_free_slot(dvp, name, &cn);
	if (error)
		return error;
	struct vattr va;
	vattr_null(&va);
	va.va_type = dir ? VDIR : VREG;
	va.va_mode = (mode_t)mode;
	// Keeps dvp alive for the caller, as the operation releases one reference.
	vref(dvp);
	error = dir ? VOP_MKDIR(dvp, vpp, &cn, &va) : VOP_CREATE(dvp, vpp, &cn, &va);
	vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	return error;
}

int
ext2_env_symlink(struct vnode *dvp, const char *name, const char *target)
{
	struct componentname cn;
	int error = env_free_slot(dvp, name, &cn);
	if (error)
		return error;
	struct vattr va;
	vattr_null(&va);
	va.va_type = VLNK;
	va.va_mode = 0777;
	vref(dvp);
	struct vnode *vp;
	error = VOP_SYMLINK(dvp, &vp, &cn, &va, (char *)target);
	vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	// The new link comes back locked and referenced, and no caller wants it.
	if (error == 0)
		vput(vp);
	return error;
}

int
ext2_env_mknod(struct vnode *dvp, const char *name, int mode, dev_t rdev, struct vnode **vpp)
{
	struct componentname cn;
	int error = env_free_slot(dvp, name, &cn);
	if (error)
		return error;
	struct vattr va;
	vattr_null(&va);
	// The file type bits index the table: S_IFBLK is 0060000, which shifted by 12 is 6, the block
	// device.
	va.va_type = iftovt_tab[(mode & S_IFMT) >> 12];
	va.va_mode = (mode_t)(mode & ALLPERMS);
	va.va_rdev = rdev;
	vref(dvp);
	error = VOP_MKNOD(dvp, vpp, &cn, &va);
	vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	return error;
}

int
ext2_env_link(struct vnode *dvp, struct vnode *vp, const char *name)
{
	struct componentname cn;
	int error = env_free_slot(dvp, name, &cn);
	if (error)
		return error;
	vref(dvp);
	error = VOP_LINK(dvp, vp, &cn);
	vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	return error;
}

int
ext2_env_remove(struct vnode *dvp, const char *name, bool dir)
{
	struct componentname cn;
	env_cn(&cn, DELETE, name);
	struct vnode *vp;
	int error = VOP_LOOKUP(dvp, &vp, &cn);
	if (error)
		return error;
	vref(dvp);
	if (dir) {
		if (vp == dvp) {
			// "." as the system call refuses it, without the file system.
			vrele(vp);
			// Undoes the vref above; the lock was never given up, so dvp is as the caller left it.
			vrele(dvp);
			return EINVAL;
		}
		error = VOP_RMDIR(dvp, vp, &cn);
	} else
		error = VOP_REMOVE(dvp, vp, &cn);
	vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	return error;
}

int
ext2_env_rename(struct vnode *fdvp, const char *from, struct vnode *tdvp, const char *to)
{
	struct componentname fcn, tcn;
	struct vnode *fvp, *tvp;
	env_cn(&fcn, DELETE, from);
	int error = VOP_LOOKUP(fdvp, &fvp, &fcn);
	if (error)
		return error;
	struct mount *mp = fdvp->v_mount;
	// Held from before the target lookup until the rename is done, so that no other rename can
	// change the tree between the two.
	mp->mnt_op->vfs_renamelock_enter(mp);
	VOP_UNLOCK(fvp);
	vref(fdvp);
	vref(tdvp);
	// The target lookup needs tdvp locked, so a directory shared by both names keeps its lock.
	if (fdvp != tdvp)
		VOP_UNLOCK(fdvp);
	env_cn(&tcn, RENAME, to);
	error = VOP_LOOKUP(tdvp, &tvp, &tcn);
	if (error == EJUSTRETURN) {
		// With no vnode to replace, VOP_RENAME takes a null target.
		tvp = nullptr;
		error = 0;
	}
	// Refused before the file system sees it: a directory moved into itself, or two names of the
	// same file.
	if (error == 0 && (fvp == tdvp || fvp == tvp))
		error = EINVAL;
	if (error) {
		if (tvp != nullptr)
			vput(tvp);
		vrele(tdvp);
		vrele(fdvp);
		vrele(fvp);
	} else {
		// The target side locked, the source side only referenced.
		error = VOP_RENAME(fdvp, fvp, &fcn, tdvp, tvp, &tcn);
	}
	mp->mnt_op->vfs_renamelock_exit(mp);
	// The error path leaves tdvp locked while VOP_RENAME does not, so each lock is checked before
	// it is taken.
	if (VOP_ISLOCKED(fdvp) != LK_EXCLUSIVE)
		vn_lock(fdvp, LK_EXCLUSIVE | LK_RETRY);
	if (fdvp != tdvp && VOP_ISLOCKED(tdvp) != LK_EXCLUSIVE)
		vn_lock(tdvp, LK_EXCLUSIVE | LK_RETRY);
	return error;
}

// Moves len bytes between a kernel buffer and the file at off; a null cred means the current
// thread's. Only the error is returned, so a short read shows in the buffer alone.
int
ext2_env_rdwr(struct vnode *vp, bool write, void *buf, size_t len, off_t off, int ioflag,
    struct kauth_cred *cred)
{
	struct iovec iov = {buf, len};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = off;
	uio.uio_resid = (int)len;
	uio.uio_rw = write ? UIO_WRITE : UIO_READ;
	uio_setup_sysspace(&uio);
	if (cred == nullptr)
		cred = curlwp->l_cred;
	return write ? VOP_WRITE(vp, &uio, ioflag, cred) : VOP_READ(vp, &uio, ioflag, cred);
}
