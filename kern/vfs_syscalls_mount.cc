// The file system calls on whole file systems and on files named by
// handle: mount, unmount, sync, the statistics calls and the file-handle
// calls, with the handle routines the file server shares.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/debug_check.h"
#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/uio.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/stat.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "miscfs/syncfs/syncfs.h"
#include "sys/namei.h"
#include "sys/kauth.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/rwlock.h"
#include "sys/atomic.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_getcwd.h"
#include "kern/vfs_syscalls.h"
#include "sys/syscallvar.h"

// Turns requests on mounts and handles into calls on a file system's operations, keeping the mount
// or vnode held while they run. do_sys_mount copies the mount data in and passes it to
// mount_getargs, mount_update or mount_domount; the first two change mnt_flag under mnt_updating.
// The statistics calls meet in dostatvfs, which adapts mount names to the caller's root, and reach
// programs through statvfs_copyout. The handle calls copy a handle in and have vfs_fhtovp find its
// vnode.
constexpr size_t MOUNT_DATA_MAX = 8192;
// The floor for an update that passes data without a length: a type whose own minimum is 40 still
// has 112 bytes copied in.
constexpr size_t MOUNT_UPDATE_DATA_MIN = 112;
constexpr int MNT_BASIC_FLAGS = (int)0xe702807f;
constexpr int MNT_VISFLAGMASK = (int)0xff10ffff;

// The position is the old type number, so the order must not change: 1 is ffs, 5 is cd9660. Slots
// 0 and 8 name nothing and are refused with ENODEV.
static const char *const mountcompatnames[] = {
	nullptr, "ffs", "nfs", "mfs", "msdos", "cd9660", "fdesc", "kernfs", nullptr, "afs",
};
constexpr int nmountcompatnames = sizeof(mountcompatnames) / sizeof(mountcompatnames[0]);

// Counts a use of a type already in hand, so that do_sys_mount can drop it with vfs_delref just as
// it does one found by name.
static struct vfsops *
mount_type_ref(struct vfsops *vfsops)
{
	mutex_enter(&vfs_list_lock);
	vfsops->vfs_refcount++;
	mutex_exit(&vfs_list_lock);
	return vfsops;
}

static int
mount_get_vfsops(const char *fstype, struct vfsops **vfsops)
{
	char fstypename[32];
	size_t len;

	// An old caller passes a small number where the pointer should be. Reading a string at address
	// 1 fails, and the address itself then serves as the index, giving "ffs". A bad pointer or an
	// overlong name also lands here, but its address is far beyond the table and ends in ENODEV.
	int error = copyinstr(fstype, fstypename, sizeof(fstypename), &len);
	if (error) {
		// An old numeric type.
		uintptr_t fsindex = (uintptr_t)fstype;
		if (fsindex >= (uintptr_t)nmountcompatnames ||
		    mountcompatnames[fsindex] == nullptr)
			return ENODEV;
		strlcpy(fstypename, mountcompatnames[fsindex], sizeof(fstypename));
	}
	// Comes after both ways of getting the name, so the alias is resolved before the lookup.
	if (strcmp(fstypename, "ufs") == 0)
		strlcpy(fstypename, "ffs", sizeof(fstypename));
	*vfsops = vfs_getopsbyname(fstypename);
	return *vfsops == nullptr ? ENODEV : 0;
}

// Reads a mount's arguments back through VFS_MOUNT itself, with MNT_GETARGS set in mnt_flag to
// tell the file system that nothing is to be mounted. data_len goes in as the buffer's size and
// comes back as set by the file system.
static int
mount_getargs(struct lwp *l, struct vnode *vp, const char *path, int flags,
    void *data_buf, size_t *data_len)
{
	struct mount *mp = vp->v_mount;

	// A read-back cannot be combined with another flag, and it needs a buffer to fill.
	if (*data_len == 0 || (flags & ~MNT_GETARGS) != 0)
		return EINVAL;
	int error = kauth_authorize_system(l->l_cred, KAUTH_SYSTEM_MOUNT,
	    KAUTH_REQ_SYSTEM_MOUNT_GET, mp, data_buf, nullptr);
	if (error)
		return error;
	// The path must name the root of the mounted file system, not just some file inside it.
	if ((vp->v_vflag & VV_ROOT) == 0)
		return EINVAL;
	// Holds the mount against being unmounted until vfs_unbusy.
	if (vfs_busy(mp, nullptr))
		return EPERM;
	mutex_enter(&mp->mnt_updating);
	// The operation flags describe a request, not the mount. They are cleared before and after the
	// call, so none is left over once mnt_updating is released.
	mp->mnt_flag &= ~MNT_OP_FLAGS;
	mp->mnt_flag |= MNT_GETARGS;
	error = VFS_MOUNT(mp, path, data_buf, data_len);
	mp->mnt_flag &= ~MNT_OP_FLAGS;
	mutex_exit(&mp->mnt_updating);
	vfs_unbusy(mp, false, nullptr);
	return error;
}

// Changes the flags of a live mount, lets the file system accept or refuse them, and puts the old
// flags back if it refuses. Finally it brings the syncer vnode into line with the flags that
// remain.
static int
mount_update(struct lwp *l, struct vnode *vp, const char *path, int flags,
    void *data_buf, size_t *data_len)
{
	struct mount *mp = vp->v_mount;

	if ((vp->v_vflag & VV_ROOT) == 0)
		return EINVAL;
	// Applies to a mount that is now writable: reloading it or making it read-only needs
	// IMNT_CAN_RWTORO. One that is already read-only passes.
	if ((flags & (MNT_RELOAD | MNT_RDONLY)) != 0 && (mp->mnt_flag & MNT_RDONLY) == 0 &&
	    (mp->mnt_iflag & IMNT_CAN_RWTORO) == 0)
		return EOPNOTSUPP;
	int error = kauth_authorize_system(l->l_cred, KAUTH_SYSTEM_MOUNT,
	    KAUTH_REQ_SYSTEM_MOUNT_UPDATE, mp, (void *)(intptr_t)flags, data_buf);
	if (error)
		return error;
	if (vfs_busy(mp, nullptr))
		return EPERM;
	mutex_enter(&mp->mnt_updating);
	// Taken under mnt_updating and before the first change, so that a refused update can be undone
	// in one assignment.
	int saved = mp->mnt_flag;
	mp->mnt_flag &= ~MNT_OP_FLAGS;
	mp->mnt_flag |= flags & MNT_OP_FLAGS;
	// A read-only mount updated without MNT_RDONLY is being opened for writing. IMNT_WANTRDWR
	// marks that for the length of this call and is cleared below whatever the outcome.
	if (flags & MNT_RDONLY)
		mp->mnt_flag |= MNT_RDONLY;
	else if (mp->mnt_flag & MNT_RDONLY)
		mp->mnt_iflag |= IMNT_WANTRDWR;
	mp->mnt_flag &= ~MNT_BASIC_FLAGS;
	mp->mnt_flag |= flags & MNT_BASIC_FLAGS;
	error = VFS_MOUNT(mp, path, data_buf, data_len);
	if (error == 0 && (mp->mnt_iflag & IMNT_WANTRDWR))
		mp->mnt_flag &= ~MNT_RDONLY;
	if (error)
		mp->mnt_flag = saved;
	// Follows the restore, so operation flags held in the saved value are dropped as well.
	mp->mnt_flag &= ~MNT_OP_FLAGS;
	mp->mnt_iflag &= ~IMNT_WANTRDWR;
	// Looks at the final flags, after any rollback. A writable mount that is not asynchronous
	// needs a syncer vnode; a read-only or asynchronous one must not keep one. An existing syncer
	// is kept, so repeated updates do not allocate a second.
	if ((mp->mnt_flag & (MNT_RDONLY | MNT_ASYNC)) == 0) {
		if (mp->mnt_syncer == nullptr) {
			const int serror = vfs_allocate_syncvnode(mp);
			if (serror != 0)
				error = serror;
		}
	} else if (mp->mnt_syncer != nullptr) {
		vfs_deallocate_syncvnode(mp);
	}
	mutex_exit(&mp->mnt_updating);
	vfs_unbusy(mp, false, nullptr);
	return error;
}

// Finds the vnode first, then the type, then copies the data, and passes control to one of three
// workers. The exits after the lookup go through done, which relies on type_ref, vp and data_buf
// to know what is still held.
int
do_sys_mount(struct lwp *l, struct vfsops *vfsops, const char *type, const char *path,
    int flags, void *data, enum uio_seg data_seg, size_t data_len, register_t *retval)
{
	struct vnode *vp;
	void *data_buf = data;
	bool type_ref = false;
	int error;

	error = namei_simple_user(path, NSM_FOLLOW_TRYEMULROOT, &vp);
	if (error)
		return error;
	// An update or a read-back goes to the mount the vnode belongs to.
	if ((flags & (MNT_GETARGS | MNT_UPDATE)) != 0 && (error = vnode_dead_check(vp)) != 0)
		goto done;

	// An update or read-back uses the type of the existing mount and ignores the name passed in. A
	// vfsops supplied by the caller is not counted here, so type_ref stays false for it.
	if (vfsops == nullptr) {
		if (flags & (MNT_GETARGS | MNT_UPDATE))
			vfsops = mount_type_ref(vp->v_mount->mnt_op);
		else {
			error = mount_get_vfsops(type, &vfsops);
			if (error)
				goto done;
		}
		type_ref = true;
	}

	if (data != nullptr && data_seg == UIO_USERSPACE) {
		// A zero length means the caller did not say, so the type's minimum stands in. If that is
		// zero as well, the check below refuses the request.
		if (data_len == 0) {
			data_len = vfsops->vfs_min_mount_data;
			if ((flags & MNT_UPDATE) && data_len < MOUNT_UPDATE_DATA_MIN)
				data_len = MOUNT_UPDATE_DATA_MIN;
		}
		if (data_len == 0 || data_len > MOUNT_DATA_MAX) {
			error = EINVAL;
			goto done;
		}
		data_buf = kmem_alloc(data_len, KM_SLEEP);
		error = copyin(data, data_buf, data_len);
		if (error)
			goto done;
	}

	// Tested before MNT_UPDATE, so a request with both flags goes to mount_getargs, which refuses
	// the combination.
	if (flags & MNT_GETARGS) {
		error = mount_getargs(l, vp, path, flags, data_buf, &data_len);
		if (error == 0 && data_seg == UIO_USERSPACE)
			error = copyout(data_buf, data, data_len);
		if (error == 0)
			*retval = (register_t)data_len;
	} else if (flags & MNT_UPDATE) {
		error = mount_update(l, vp, path, flags, data_buf, &data_len);
	} else {
		// Takes over the type reference and, on success, the vnode.
		KASSERT(type_ref);
		error = mount_domount(l, &vp, vfsops, path, flags, data_buf, &data_len);
		type_ref = false;
	}
done:
	if (type_ref)
		vfs_delref(vfsops);
	// Null once a new mount has taken the vnode over; in the other cases the reference from the
	// path lookup is dropped here.
	if (vp != nullptr)
		vrele(vp);
	if (data_buf != data)
		kmem_free(data_buf, data_len);
	return error;
}

int
sys___mount50(struct lwp *l, const struct sys___mount50_args *uap, register_t *retval)
{
	// The type and path go on as user pointers, to be read further down. Absent data is turned
	// into a plain null, which do_sys_mount tests for.
	return do_sys_mount(l, nullptr, (const char *)syscallarg_uptr(uap->type),
	    (const char *)syscallarg_uptr(uap->path), uap->flags,
	    uap->data == 0 ? nullptr : syscallarg_uptr(uap->data), UIO_USERSPACE,
	    uap->data_len, retval);
}

// Finds the mount from the path, swaps the hold on the vnode for one on the mount, checks the
// request, then lets dounmount do the work.
int
sys_unmount(struct lwp *l, const struct sys_unmount_args *uap, register_t *retval)
{
	struct pathbuf *pb;
	struct nameidata nd;

	int error = pathbuf_copyin((const char *)syscallarg_uptr(uap->path), &pb);
	if (error)
		return error;
	NDINIT(&nd, LOOKUP, FOLLOW | LOCKLEAF | TRYEMULROOT, pb);
	nd.ni_cnd.cn_cred = l->l_cred;
	error = namei(&nd);
	pathbuf_destroy(pb);
	if (error)
		return error;
	struct vnode *vp = nd.ni_vp;
	error = vnode_dead_check(vp);
	if (error) {
		vput(vp);
		return error;
	}
	struct mount *mp = vp->v_mount;
	// Taken while the vnode is still locked. Afterwards this count, not the vnode, keeps the mount
	// structure in memory, and each way out drops it with vfs_destroy.
	atomic_inc_uint(&mp->mnt_refcnt);
	VOP_UNLOCK(vp);

	error = kauth_authorize_system(l->l_cred, KAUTH_SYSTEM_MOUNT,
	    KAUTH_REQ_SYSTEM_MOUNT_UNMOUNT, mp, nullptr, nullptr);
	if (error == 0 && ((mp->mnt_flag & MNT_ROOTFS) || (vp->v_vflag & VV_ROOT) == 0))
		error = EINVAL;
	// Must precede dounmount: the vnode belongs to the mount being removed, and a reference to it
	// would make that mount look busy.
	vrele(vp);
	if (error) {
		vfs_destroy(mp);
		return error;
	}
	// dounmount drops only the mount list's reference, success or not.
	error = dounmount(mp, uap->flags, l);
	vfs_destroy(mp);
	return error;
}

// Starts a sync of each writable mount in turn. Results of VFS_SYNC are ignored, so one failing
// file system does not stop the rest.
void
do_sys_sync(struct lwp *l)
{
	struct mount *mp, *nmp;

	mutex_enter(&mountlist_lock);
	for (mp = TAILQ_FIRST(&mountlist); mp != nullptr; mp = nmp) {
		// Both this call, when it fails, and vfs_unbusy below set nmp. The next mount is thus
		// chosen with the list locked, though the lock is not held while a file system is syncing.
		if (vfs_busy(mp, &nmp))
			continue;
		mutex_enter(&mp->mnt_updating);
		if ((mp->mnt_flag & MNT_RDONLY) == 0) {
			// MNT_ASYNC is lifted so that the file system does not treat these writes as
			// asynchronous ones, then put back. mnt_updating keeps a mount update from changing
			// the flags in between.
			int asyncflag = mp->mnt_flag & MNT_ASYNC;
			mp->mnt_flag &= ~MNT_ASYNC;
			VFS_SYNC(mp, 2, l->l_cred);
			if (asyncflag)
				mp->mnt_flag |= MNT_ASYNC;
		}
		mutex_exit(&mp->mnt_updating);
		vfs_unbusy(mp, false, &nmp);
	}
	mutex_exit(&mountlist_lock);
	if (&syncprt != nullptr && syncprt)
		vfs_bufstats();
}

int
sys_sync(struct lwp *l, const void *uap, register_t *retval)
{
	do_sys_sync(l);
	return 0;
}

// Statistics.

int
dostatvfs(struct mount *mp, struct statvfs *sp, struct lwp *l, int flags, int root)
{
	struct cwdinfo *cwdi = proc_cwdi(l->l_proc);
	int error = 0;

	// Only 0 and MNT_WAIT ask the file system for fresh numbers; other values are answered from
	// the copy kept in the mount.
	if (flags != 0 && flags != MNT_WAIT) {
		memcpy(sp, &mp->mnt_stat, sizeof(*sp));
	} else {
		memset(sp, 0, sizeof(*sp));
		error = VFS_STATVFS(mp, sp);
		if (error)
			return error;
		// Only a caller without a root directory of its own refreshes the kept copy.
		if (cwdi->cwdi_rdir == nullptr)
			memcpy(&mp->mnt_stat, sp, sizeof(mp->mnt_stat));
	}

	// Works out the path of the caller's root and rewrites the mount name relative to it. The path
	// is built backwards from the end of the buffer, so bp ends up at its first character.
	if (cwdi->cwdi_rdir != nullptr) {
		char *path = (char *)kmem_alloc(MAXPATHLEN, KM_SLEEP);
		char *bp = path + MAXPATHLEN;
		*--bp = '\0';
		rw_enter(&cwdi->cwdi_lock, RW_READER);
		error = getcwd_common(cwdi->cwdi_rdir, rootvnode, &bp, path,
		    MAXPATHLEN / 2, 0, l);
		rw_exit(&cwdi->cwdi_lock);
		if (error == 0 && strcmp(bp, "/") != 0) {
			// With the caller's root at /jail, a mount on /jail/usr is shown as /usr and one on
			// /jail as "/". The character after the prefix is checked too, so /jailed does not
			// match.
			size_t len = strlen(bp);
			if (strncmp(bp, sp->f_mntonname, len) == 0 &&
			    (sp->f_mntonname[len] == '\0' || sp->f_mntonname[len] == '/')) {
				if (sp->f_mntonname[len] == '\0')
					strlcpy(sp->f_mntonname, "/", sizeof(sp->f_mntonname));
				else
					memmove(sp->f_mntonname, sp->f_mntonname + len,
					    strlen(sp->f_mntonname + len) + 1);
			} else if (root)
				strlcpy(sp->f_mntonname, "/", sizeof(sp->f_mntonname));
			else
				error = EPERM;
		}
		kmem_free(path, MAXPATHLEN);
		if (error)
			return error;
	}
	// Set last and from the mount itself, so even a kept copy shows the current flags, limited to
	// the visible ones.
	sp->f_flag = (u_long)(mp->mnt_flag & MNT_VISFLAGMASK);
	return 0;
}

void
statvfs_export32(const struct statvfs *sp, struct statvfs32 *up)
{
	// The record comes from kmem_alloc, which does not clear it. Zeroing it first keeps old kernel
	// memory in f_spare from reaching the program.
	memset(up, 0, sizeof(*up));
	up->f_flag = (uint32_t)sp->f_flag;
	up->f_bsize = (uint32_t)sp->f_bsize;
	up->f_frsize = (uint32_t)sp->f_frsize;
	up->f_iosize = (uint32_t)sp->f_iosize;
	up->f_blocks = sp->f_blocks;
	up->f_bfree = sp->f_bfree;
	up->f_bavail = sp->f_bavail;
	up->f_bresvd = sp->f_bresvd;
	up->f_files = sp->f_files;
	up->f_ffree = sp->f_ffree;
	up->f_favail = sp->f_favail;
	up->f_fresvd = sp->f_fresvd;
	up->f_fsidx[0] = (uint32_t)sp->f_fsidx.__fsid_val[0];
	up->f_fsidx[1] = (uint32_t)sp->f_fsidx.__fsid_val[1];
	up->f_fsid = (uint32_t)sp->f_fsid;
	up->f_namemax = (uint32_t)sp->f_namemax;
	up->f_owner = sp->f_owner;
	memcpy(up->f_fstypename, sp->f_fstypename, sizeof(up->f_fstypename));
	memcpy(up->f_mntonname, sp->f_mntonname, sizeof(up->f_mntonname));
	memcpy(up->f_mntfromname, sp->f_mntfromname, sizeof(up->f_mntfromname));
}

// Builds the packed record on the heap, as it is over two kilobytes and kernel stacks are small.
static int
statvfs_copyout(const struct statvfs *sp, void *uaddr)
{
	struct statvfs32 *up = (struct statvfs32 *)kmem_alloc(sizeof(*up), KM_SLEEP);
	statvfs_export32(sp, up);
	int error = copyout(up, uaddr, sizeof(*up));
	kmem_free(up, sizeof(*up));
	return error;
}

int
do_sys_pstatvfs(struct lwp *l, const char *path, int flags, struct statvfs *sb)
{
	struct vnode *vp;
	int error = namei_simple_user(path, NSM_FOLLOW_TRYEMULROOT, &vp);
	if (error)
		return error;
	error = vnode_dead_check(vp);
	if (error == 0)
		error = dostatvfs(vp->v_mount, sb, l, flags, 1);
	vrele(vp);
	return error;
}

// fd_getvnode holds the descriptor's file, and fd_putfile must end that hold on both outcomes once
// it has succeeded.
int
do_sys_fstatvfs(struct lwp *l, int fd, int flags, struct statvfs *sb)
{
	struct file *fp;
	int error = fd_getvnode((unsigned)fd, &fp);
	if (error)
		return error;
	struct vnode *vp = (struct vnode *)fp->f_data;
	error = vnode_dead_check(vp);
	if (error == 0)
		error = dostatvfs(vp->v_mount, sb, l, flags, 1);
	fd_putfile((unsigned)fd);
	return error;
}

int
sys_statvfs1(struct lwp *l, const struct sys_statvfs1_args *uap, register_t *retval)
{
	struct statvfs *sb = (struct statvfs *)kmem_alloc(sizeof(*sb), KM_SLEEP);
	int error = do_sys_pstatvfs(l, (const char *)syscallarg_uptr(uap->path), uap->flags, sb);
	if (error == 0)
		error = statvfs_copyout(sb, syscallarg_uptr(uap->buf));
	kmem_free(sb, sizeof(*sb));
	return error;
}

int
sys_fstatvfs1(struct lwp *l, const struct sys_fstatvfs1_args *uap, register_t *retval)
{
	struct statvfs *sb = (struct statvfs *)kmem_alloc(sizeof(*sb), KM_SLEEP);
	int error = do_sys_fstatvfs(l, uap->fd, uap->flags, sb);
	if (error == 0)
		error = statvfs_copyout(sb, syscallarg_uptr(uap->buf));
	kmem_free(sb, sizeof(*sb));
	return error;
}

// Walks the mount list, copying a record for each visible mount while there is room. With a null
// buffer nothing is copied and the result is a count, from which a caller can size its buffer.
int
do_sys_getvfsstat(struct lwp *l, void *sfsp, size_t bufsize, int flags,
    int (*copyfn)(const void *, void *, size_t), size_t entry_sz, register_t *retval)
{
	struct cwdinfo *cwdi = proc_cwdi(l->l_proc);
	struct mount *mp, *nmp;
	struct statvfs *sb = (struct statvfs *)kmem_alloc(sizeof(*sb), KM_SLEEP);
	// Rounds down: 5000 bytes hold two records of 2228. With three visible mounts, count reaches 3
	// and the result is cut to 2.
	size_t maxcount = bufsize / entry_sz, count = 0;
	bool root = false;
	char *buf = (char *)sfsp;
	int error = 0;

	// Held only to step along the list. A busy mount is worked on with the lock released, since
	// the statistics and the copy may sleep.
	mutex_enter(&mountlist_lock);
	for (mp = TAILQ_FIRST(&mountlist); mp != nullptr; mp = nmp) {
		if (vfs_busy(mp, &nmp))
			continue;
		// Once the buffer is full, or when there is none, mounts are counted without asking for
		// statistics, so those outside the caller's root are counted too.
		if (buf != nullptr && count < maxcount) {
			if (dostatvfs(mp, sb, l, flags, 0) != 0) {
				// Outside the caller's root, or gone: not counted.
				vfs_unbusy(mp, false, &nmp);
				continue;
			}
			error = copyfn(sb, buf, entry_sz);
			if (error) {
				// A null here means the list lock is not taken again, which is why the jump to out
				// may skip mutex_exit.
				vfs_unbusy(mp, false, nullptr);
				goto out;
			}
			buf += entry_sz;
			// Remembers whether some mount already appeared as "/", so that the root is not listed
			// twice.
			root |= strcmp(sb->f_mntonname, "/") == 0;
		}
		count++;
		vfs_unbusy(mp, false, &nmp);
	}
	mutex_exit(&mountlist_lock);

	// A revoked root has no mount to show.
	if (!root && cwdi->cwdi_rdir != nullptr && vnode_dead_check(cwdi->cwdi_rdir) == 0) {
		// The caller's root is a mount of its own in its view.
		error = dostatvfs(cwdi->cwdi_rdir->v_mount, sb, l, flags, 1);
		if (error)
			goto out;
		if (buf != nullptr && count < maxcount) {
			error = copyfn(sb, buf, entry_sz);
			if (error)
				goto out;
		}
		count++;
	}
	*retval = (register_t)(buf != nullptr && count > maxcount ? maxcount : count);
out:
	kmem_free(sb, sizeof(*sb));
	return error;
}

// Fits statvfs_copyout to the copyfn signature. The size is not needed, as it equals the fixed
// record size that sys_getvfsstat passes as entry_sz.
static int
statvfs32_copy(const void *kp, void *up, size_t size)
{
	return statvfs_copyout((const struct statvfs *)kp, up);
}

int
sys_getvfsstat(struct lwp *l, const struct sys_getvfsstat_args *uap, register_t *retval)
{
	return do_sys_getvfsstat(l, uap->buf == 0 ? nullptr : syscallarg_uptr(uap->buf),
	    uap->bufsize, uap->flags, statvfs32_copy, sizeof(struct statvfs32), retval);
}

// File handles.

static size_t
fh_size(const struct fhandle *fhp)
{
	// An identifier of 12 bytes gives 8 + 20 = 28, the minimum; one of 30 gives 8 + 30 = 38.
	return offsetof(struct fhandle, fh_fid) + MAX((size_t)fhp->fh_fid.fid_len,
	    FHANDLE_SIZE_MIN - offsetof(struct fhandle, fh_fid));
}

// Fills a buffer the caller owns, or reports the size needed.
int
vfs_composefh(struct vnode *vp, struct fhandle *fhp, size_t *fh_size_p)
{
	struct mount *mp = vp->v_mount;
	size_t fidsize, needfhsize;
	int error = vnode_dead_check(vp);

	if (error)
		return error;
	if (mp->mnt_op->vfs_vptofh == nullptr)
		return EOPNOTSUPP;
	// Too small for any handle, so the file system is asked for the length alone, with no buffer.
	if (*fh_size_p < FHANDLE_SIZE_MIN) {
		fidsize = 0;
		error = mp->mnt_op->vfs_vptofh(vp, nullptr, &fidsize);
	} else {
		// Clears the padding behind a short identifier, so that the same file gives the same bytes
		// each time.
		memset(fhp, 0, *fh_size_p);
		fhp->fh_fsid = mp->mnt_stat.f_fsidx;
		fidsize = *fh_size_p - offsetof(struct fhandle, fh_fid);
		error = mp->mnt_op->vfs_vptofh(vp, &fhp->fh_fid, &fidsize);
	}
	// The needed size is stored even on E2BIG, so a caller can allocate that much and try again.
	needfhsize = MAX(offsetof(struct fhandle, fh_fid) + fidsize, FHANDLE_SIZE_MIN);
	if (error == 0 && *fh_size_p < needfhsize)
		error = E2BIG;
	*fh_size_p = needfhsize;
	return error;
}

// Asks the file system twice: first without a buffer for the length, then for the identifier
// itself.
int
vfs_composefh_alloc(struct vnode *vp, struct fhandle **fhpp)
{
	struct mount *mp = vp->v_mount;
	size_t fidsize = 0;

	int error = vnode_dead_check(vp);
	if (error)
		return error;
	if (mp->mnt_op->vfs_vptofh == nullptr)
		return EOPNOTSUPP;
	error = mp->mnt_op->vfs_vptofh(vp, nullptr, &fidsize);
	// E2BIG is the expected answer to a request without a buffer, and it comes with fidsize filled
	// in.
	if (error != E2BIG)
		return error;
	size_t fhsize = MAX(offsetof(struct fhandle, fh_fid) + fidsize, FHANDLE_SIZE_MIN);
	struct fhandle *fhp = (struct fhandle *)kmem_zalloc(fhsize, KM_SLEEP);
	fhp->fh_fsid = mp->mnt_stat.f_fsidx;
	error = mp->mnt_op->vfs_vptofh(vp, &fhp->fh_fid, &fidsize);
	// vfs__fhfree works out the size from fid_len, so a handle whose length was left at zero
	// cannot be handed out.
	if (error == 0 && fhp->fh_fid.fid_len == 0 && fidsize > 0)
		error = EINVAL;
	if (error) {
		kmem_free(fhp, fhsize);
		return error;
	}
	*fhpp = fhp;
	return 0;
}

void
vfs__fhfree(struct fhandle *fhp)
{
	if (fhp == nullptr)
		return;
	kmem_free(fhp, fh_size(fhp));
}

void
vfs_composefh_free(struct fhandle *fhp)
{
	vfs__fhfree(fhp);
}

// Finds the mount by the fsid, then lets its file system resolve the rest. ESTALE tells the holder
// of the handle that no such mount exists now.
int
vfs_fhtovp(struct fhandle *fhp, struct vnode **vpp)
{
	struct mount *mp = vfs_getvfs(&fhp->fh_fsid);
	if (mp == nullptr)
		return ESTALE;
	if (mp->mnt_op->vfs_fhtovp == nullptr)
		return EOPNOTSUPP;
	return mp->mnt_op->vfs_fhtovp(mp, &fhp->fh_fid, vpp);
}

int
vfs_copyinfh_alloc(const void *ufhp, size_t fhsize, struct fhandle **fhpp)
{
	if (fhsize < FHANDLE_SIZE_MIN || fhsize > FHANDLE_SIZE_MAX)
		return EINVAL;
	// Runs at most twice. A 32-byte handle whose own length says 28 is freed and copied in again
	// as 28, so that the allocation matches what vfs__fhfree will compute. User memory may change
	// between the copies, so the length is checked again; a second mismatch fails, because the
	// size is no longer 32.
	for (;;) {
		struct fhandle *fhp = (struct fhandle *)kmem_alloc(fhsize, KM_SLEEP);
		int error = copyin(ufhp, fhp, fhsize);
		if (error) {
			kmem_free(fhp, fhsize);
			return error;
		}
		size_t real = fh_size(fhp);
		if (real == fhsize) {
			*fhpp = fhp;
			return 0;
		}
		kmem_free(fhp, fhsize);
		// Handles padded to 32 bytes are accepted at their own size.
		if (fhsize != 32 || real > fhsize)
			return EINVAL;
		fhsize = real;
	}
}

void
vfs_copyinfh_free(struct fhandle *fhp)
{
	vfs__fhfree(fhp);
}

// Needs the file-handle privilege before the path is even read, since a handle reaches a file
// without walking its directories.
int
sys___getfh30(struct lwp *l, const struct sys___getfh30_args *uap, register_t *retval)
{
	struct pathbuf *pb;
	struct nameidata nd;
	struct fhandle *fh;
	uint32_t usz;

	int error = kauth_authorize_system(l->l_cred, KAUTH_SYSTEM_FILEHANDLE, 0,
	    nullptr, nullptr, nullptr);
	if (error)
		return error;
	error = pathbuf_copyin((const char *)syscallarg_uptr(uap->fname), &pb);
	if (error)
		return error;
	NDINIT(&nd, LOOKUP, FOLLOW | LOCKLEAF | TRYEMULROOT, pb);
	nd.ni_cnd.cn_cred = l->l_cred;
	error = namei(&nd);
	pathbuf_destroy(pb);
	if (error)
		return error;
	error = vfs_composefh_alloc(nd.ni_vp, &fh);
	vput(nd.ni_vp);
	if (error)
		return error;
	size_t sz = fh_size(fh);
	error = copyin(syscallarg_uptr(uap->fh_size), &usz, sizeof(usz));
	// The needed size is written back before the buffer's size is judged. A caller with too little
	// room gets E2BIG together with the size for its next attempt.
	if (error == 0) {
		uint32_t need = (uint32_t)sz;
		error = copyout(&need, syscallarg_uptr(uap->fh_size), sizeof(need));
	}
	if (error == 0) {
		if (usz >= sz)
			error = copyout(fh, syscallarg_uptr(uap->fhp), sz);
		else
			error = E2BIG;
	}
	vfs_composefh_free(fh);
	return error;
}

// Does for a handle what the open call does for a path: reserve a slot, find and check the vnode,
// open it, fill the file and publish the descriptor. Until open_setfp is called, failures go to
// bad, which undoes the slot, the vnode and the handle.
int
dofhopen(struct lwp *l, const void *ufhp, size_t fhsize, int oflags, register_t *retval)
{
	struct file *fp;
	struct fhandle *fh = nullptr;
	struct vnode *vp = nullptr;
	int indx;

	int error = kauth_authorize_system(l->l_cred, KAUTH_SYSTEM_FILEHANDLE, 0,
	    nullptr, nullptr, nullptr);
	if (error)
		return error;
	int flags = FFLAGS(oflags);
	if ((flags & (FREAD | FWRITE)) == 0 || (flags & O_CREAT) != 0)
		return EINVAL;
	error = fd_allocfile(&fp, &indx);
	if (error)
		return error;
	error = vfs_copyinfh_alloc(ufhp, fhsize, &fh);
	if (error)
		goto bad;
	error = vfs_fhtovp(fh, &vp);
	if (error) {
		// The value left behind by a failed lookup is not a vnode to release, and bad tests for
		// null.
		vp = nullptr;
		goto bad;
	}
	if (vp->v_type == VSOCK) {
		error = EOPNOTSUPP;
		goto bad;
	}
	error = vn_openchk(vp, l->l_cred, flags);
	if (error)
		goto bad;
	if (flags & O_TRUNC) {
		struct vattr va;
		VOP_UNLOCK(vp);
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		// Marks the attributes as not set, so that only the size is changed.
		vattr_null(&va);
		va.va_size = 0;
		error = VOP_SETATTR(vp, &va, l->l_cred);
		if (error)
			goto bad;
	}
	error = VOP_OPEN(vp, flags, l->l_cred);
	if (error)
		goto bad;
	// Counted only once VOP_OPEN has succeeded, so the failures above have no count to take back.
	// The interlock guards the counter.
	if (flags & FWRITE) {
		mutex_enter(vp->v_interlock);
		vp->v_writecount++;
		mutex_exit(vp->v_interlock);
	}
	error = open_setfp(l, fp, vp, indx, flags);
	if (error) {
		// open_setfp closed the vnode and gave the slot back.
		vfs_copyinfh_free(fh);
		return error;
	}
	VOP_UNLOCK(vp);
	*retval = indx;
	// Last, because other threads of the process can use the descriptor from here on.
	fd_affix(l->l_proc, fp, (unsigned)indx);
	vfs_copyinfh_free(fh);
	return 0;
bad:
	fd_abort(l->l_proc, fp, (unsigned)indx);
	if (vp != nullptr)
		vput(vp);
	vfs_copyinfh_free(fh);
	return error;
}

int
sys___fhopen40(struct lwp *l, const struct sys___fhopen40_args *uap, register_t *retval)
{
	return dofhopen(l, syscallarg_uptr(uap->fhp), uap->fh_size, uap->flags, retval);
}

// The privilege check and lookup shared by the two handle statistics calls. The handle is needed
// only for the lookup and is freed at once; on success the caller owns a locked vnode and must
// vput it.
static int
fh_vnode(struct lwp *l, const void *ufhp, size_t fhsize, struct vnode **vpp)
{
	struct fhandle *fh;
	int error = kauth_authorize_system(l->l_cred, KAUTH_SYSTEM_FILEHANDLE, 0,
	    nullptr, nullptr, nullptr);
	if (error)
		return error;
	error = vfs_copyinfh_alloc(ufhp, fhsize, &fh);
	if (error)
		return error;
	error = vfs_fhtovp(fh, vpp);
	vfs_copyinfh_free(fh);
	return error;
}

int
do_fhstat(struct lwp *l, const void *ufhp, size_t fhsize, struct stat *sb)
{
	struct vnode *vp;
	int error = fh_vnode(l, ufhp, fhsize, &vp);
	if (error)
		return error;
	error = vn_stat(vp, sb);
	vput(vp);
	return error;
}

int
sys___fhstat50(struct lwp *l, const struct sys___fhstat50_args *uap, register_t *retval)
{
	struct stat sb;
	int error = do_fhstat(l, syscallarg_uptr(uap->fhp), uap->fh_size, &sb);
	if (error)
		return error;
	return copyout(&sb, syscallarg_uptr(uap->sb), sizeof(sb));
}

int
do_fhstatvfs(struct lwp *l, const void *ufhp, size_t fhsize, struct statvfs *sb, int flags)
{
	struct vnode *vp;
	int error = fh_vnode(l, ufhp, fhsize, &vp);
	if (error)
		return error;
	// The vnode stays locked and referenced during the call, which keeps v_mount valid. A mount
	// outside the caller's root is shown as "/".
	error = dostatvfs(vp->v_mount, sb, l, flags, 1);
	vput(vp);
	return error;
}

int
sys___fhstatvfs140(struct lwp *l, const struct sys___fhstatvfs140_args *uap, register_t *retval)
{
	struct statvfs *sb = (struct statvfs *)kmem_alloc(sizeof(*sb), KM_SLEEP);
	int error = do_fhstatvfs(l, syscallarg_uptr(uap->fhp), uap->fh_size, sb, uap->flags);
	if (error == 0)
		error = statvfs_copyout(sb, syscallarg_uptr(uap->buf));
	kmem_free(sb, sizeof(*sb));
	return error;
}

// Its system calls' records.
SYSCALL_RECORD(SYS_unmount, sys_unmount, const struct sys_unmount_args *);
// Has no argument record, hence the untyped pointer.
SYSCALL_RECORD(SYS_sync, sys_sync, const void *);
SYSCALL_RECORD(SYS_getvfsstat, sys_getvfsstat, const struct sys_getvfsstat_args *);
SYSCALL_RECORD(SYS_statvfs1, sys_statvfs1, const struct sys_statvfs1_args *);
SYSCALL_RECORD(SYS_fstatvfs1, sys_fstatvfs1, const struct sys_fstatvfs1_args *);
SYSCALL_RECORD(SYS___getfh30, sys___getfh30, const struct sys___getfh30_args *);
SYSCALL_RECORD(SYS___fhopen40, sys___fhopen40, const struct sys___fhopen40_args *);
SYSCALL_RECORD(SYS___fhstatvfs140, sys___fhstatvfs140, const struct sys___fhstatvfs140_args *);
SYSCALL_RECORD(SYS___mount50, sys___mount50, const struct sys___mount50_args *);
SYSCALL_RECORD(SYS___fhstat50, sys___fhstat50, const struct sys___fhstat50_args *);
