// fdesc nodes and vnode operations: every descriptor node stands for
// that number in whichever process uses it, looked up again in the
// calling thread's table each time.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/dirent.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/hash.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/stat.h"
#include "sys/time.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/pseudofs.h"
#include "miscfs/fdesc/fdesc.h"

// Serves a small fixed tree: a root with fd, stdin, stdout, stderr and tty, and an fd directory
// with a numbered node for each open descriptor. fdesc_lookup turns a name into a node number and
// gets the vnode from fdesc_allocvp, which keeps nodes in a hash table guarded by fdcache_lock;
// most other operations then branch on fd_type. Reads and writes of tty are passed to the device
// devctty. fdesc_init must run before a node is made, and a node stays in the table after
// fdesc_inactive until fdesc_reclaim frees it.
dev_t devctty = NODEV;

namespace {

constexpr int RECLEN = 24;

LIST_HEAD(fdhashhead, fdesc_node);
struct fdhashhead *fdhashtbl;
u_long fdhash;
kmutex_t fdcache_lock;

struct fdesc_target {
	uint64_t ft_fileno;
	uint8_t	ft_type;
	uint8_t	ft_namlen;
	const char *ft_name;
};
// The order matters: fdesc_readdir uses the directory offset as index, and both it and
// fdesc_lookup take entries 1 to 3 as the standard streams, entry i being descriptor i - 1.
// fdesc_readdir also takes entry 4 as the terminal.
const struct fdesc_target fdesc_targets[] = {
	{FD_DEVFD, DT_DIR, 2, "fd"},
	{FD_STDIN, DT_LNK, 5, "stdin"},
	{FD_STDIN + 1, DT_LNK, 6, "stdout"},
	{FD_STDIN + 2, DT_LNK, 6, "stderr"},
	{FD_CTTY, DT_UNKNOWN, 3, "tty"},
};
const char *const fdesc_links[] = {"fd/0", "fd/1", "fd/2"};

// The calling process's controlling terminal, if it has one.
struct vnode *
fdesc_cttyvp(struct proc *p)
{
	if (!(p->p_lflag & PL_CONTROLT) || p->p_pgrp == nullptr)
		return nullptr;
	return p->p_pgrp->pg_session->s_ttyvp;
}

u_int
fdesc_nfiles(void)
{
	return lwp_fd(curlwp)->fd_dt->dt_nfiles;
}

// The bound is tested first because dt_ff has only dt_nfiles slots, and a slot may exist with no
// file in it. No reference is taken, so code that goes on to use the file calls fd_getfile
// instead.
bool
fdesc_isopen(u_int fd)
{
	struct fdtab *dt = lwp_fd(curlwp)->fd_dt;
	return fd < dt->dt_nfiles && dt->dt_ff[fd] != nullptr && dt->dt_ff[fd]->ff_file != nullptr;
}

// On success *vpp carries a new reference and is locked; on failure it stays null. dvp is locked
// on return either way. The type is set on each lookup of a fixed node because fdesc_inactive
// clears it.
int
fdesc_lookup(void *v)
{
	struct vop_lookup_args *ap = (struct vop_lookup_args *)v;
	struct componentname *cnp = ap->a_cnp;
	struct vnode *dvp = ap->a_dvp;
	struct vnode **vpp = ap->a_vpp;
	const char *pname = cnp->cn_nameptr;
	const size_t len = cnp->cn_namelen;
	struct vnode *fvp;
	int error;
	*vpp = nullptr;
	if (len == 1 && *pname == '.') {
		*vpp = dvp;
		vref(dvp);
		return 0;
	}
	switch (VTOFDESC(dvp)->fd_type) {
	case FDN_ROOT:
		if (len == 2 && memcmp(pname, "fd", 2) == 0) {
			error = fdesc_allocvp(FDN_FDDIR, FD_DEVFD, dvp->v_mount, &fvp);
			if (error)
				return error;
			fvp->v_type = VDIR;
			*vpp = fvp;
			return 0;
		}
		if (len == 3 && memcmp(pname, "tty", 3) == 0) {
			if (fdesc_cttyvp(curproc) == nullptr)
				return ENXIO;
			error = fdesc_allocvp(FDN_CTTY, FD_CTTY, dvp->v_mount, &fvp);
			if (error)
				return error;
			fvp->v_type = VCHR;
			*vpp = fvp;
			return 0;
		}
		for (int i = 1; i <= 3; i++) {
			const struct fdesc_target *ft = &fdesc_targets[i];
			if (ft->ft_namlen == len && memcmp(ft->ft_name, pname, len) == 0) {
				error = fdesc_allocvp(FDN_LINK, FD_STDIN + i - 1, dvp->v_mount, &fvp);
				if (error)
					return error;
				fvp->v_type = VLNK;
				VTOFDESC(fvp)->fd_link = fdesc_links[i - 1];
				*vpp = fvp;
				return 0;
			}
		}
		return ENOENT;
	case FDN_FDDIR: {
		if (cnp->cn_flags & ISDOTDOT) {
			// Locks are taken parent before child, so dvp is let go first; holding it while
			// waiting for the root could deadlock with a lookup coming down.
			VOP_UNLOCK(dvp);
			error = fdesc_root(dvp->v_mount, vpp);
			vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
			return error;
		}
		const u_int nfiles = fdesc_nfiles();
		u_int fd = 0;
		size_t i = 0;
		// Digits stop counting once the number reaches the table size.
		while (i < len && pname[i] >= '0' && pname[i] <= '9') {
			fd = 10 * fd + (u_int)(pname[i++] - '0');
			// Stopping here keeps fd from overflowing. With 64 slots, "99" ends on its last digit
			// and gives EBADF below, while "640" stops with a digit left over and gives ENOENT.
			if (fd >= nfiles)
				break;
		}
		if (i != len)
			return ENOENT;
		if (!fdesc_isopen(fd))
			return EBADF;
		// Numbers from FD_DESC up belong to descriptors: descriptor 5 is node 13.
		error = fdesc_allocvp(FDN_DESC, FD_DESC + (int)fd, dvp->v_mount, &fvp);
		if (error)
			return error;
		VTOFDESC(fvp)->fd_fd = (int)fd;
		*vpp = fvp;
		return 0;
	}
	default:
		return ENOTDIR;
	}
}

int
fdesc_open(void *v)
{
	struct vop_open_args *ap = (struct vop_open_args *)v;
	struct vnode *vp = ap->a_vp;
	switch (VTOFDESC(vp)->fd_type) {
	case FDN_DESC:
		// EDUPFD is a request rather than a failure: the open code sees it and duplicates the
		// descriptor left in l_dupfd, so this vnode does not become an open file itself.
		curlwp->l_dupfd = VTOFDESC(vp)->fd_fd;
		return EDUPFD;
	case FDN_CTTY:
		return cdev_open(devctty, ap->a_mode, S_IFCHR, curlwp);
	default:
		return 0;
	}
}

enum vtype
fdesc_stattype(u_int ftype)
{
	switch (ftype) {
	case DTYPE_SOCKET:
		return VSOCK;
	case DTYPE_PIPE:
		return VFIFO;
	default:
		return VBAD;
	}
}

int
fdesc_getattr(void *v)
{
	struct vop_getattr_args *ap = (struct vop_getattr_args *)v;
	struct vnode *vp = ap->a_vp;
	struct vattr *vap = ap->a_vap;
	struct fdesc_node *fd = VTOFDESC(vp);
	int error = 0;
	switch (fd->fd_type) {
	case FDN_ROOT:
	case FDN_FDDIR:
	case FDN_LINK:
	case FDN_CTTY:
		vattr_null(vap);
		vap->va_fileid = (ino_t)fd->fd_ix;
		vap->va_uid = 0;
		vap->va_gid = 0;
		vap->va_fsid = (dev_t)vp->v_mount->mnt_stat.f_fsidx.__fsid_val[0];
		vap->va_blocksize = 512;
		// The fixed nodes have no times of their own and show the boot time for all three.
		vap->va_atime.tv_sec = boottime.tv_sec;
		vap->va_atime.tv_nsec = 0;
		vap->va_mtime = vap->va_ctime = vap->va_atime;
		vap->va_gen = 0;
		vap->va_flags = 0;
		vap->va_bytes = 0;
		switch (fd->fd_type) {
		case FDN_LINK:
			vap->va_mode = 0555;
			vap->va_type = VLNK;
			vap->va_rdev = 0;
			vap->va_nlink = 1;
			vap->va_size = strlen(fd->fd_link);
			break;
		case FDN_CTTY:
			vap->va_mode = 0666;
			vap->va_type = VCHR;
			vap->va_rdev = devctty;
			vap->va_nlink = 1;
			vap->va_size = 0;
			break;
		default:
			vap->va_mode = 0555;
			vap->va_type = VDIR;
			vap->va_rdev = 0;
			vap->va_nlink = 2;
			vap->va_size = 512;
			break;
		}
		break;
	case FDN_DESC: {
		// The reference keeps the file alive if another thread closes the descriptor meanwhile;
		// once fp is non-null, each path must reach fd_putfile below.
		struct file *fp = fd_getfile((unsigned)fd->fd_fd);
		if (fp == nullptr)
			return EBADF;
		if (fp->f_type == DTYPE_VNODE) {
			struct vnode *fvp = (struct vnode *)fp->f_data;
			vn_lock(fvp, LK_SHARED | LK_RETRY);
			error = VOP_GETATTR(fvp, vap, ap->a_cred);
			VOP_UNLOCK(fvp);
			// Search bits are hidden, 0755 showing as 0644; fdesc_lookup answers ENOTDIR below a
			// descriptor node anyway.
			if (error == 0 && vap->va_type == VDIR)
				vap->va_mode &= ~(mode_t)0111;
		} else {
			struct stat stb;
			memset(&stb, 0, sizeof(stb));
			error = fp->f_ops->fo_stat(fp, &stb);
			if (error == 0) {
				vattr_null(vap);
				vap->va_type = fdesc_stattype(fp->f_type);
				vap->va_mode = stb.st_mode;
				vap->va_nlink = stb.st_nlink;
				vap->va_uid = stb.st_uid;
				vap->va_gid = stb.st_gid;
				vap->va_fsid = stb.st_dev;
				vap->va_fileid = stb.st_ino;
				vap->va_size = (uint64_t)stb.st_size;
				vap->va_blocksize = stb.st_blksize;
				vap->va_atime.tv_sec = stb.st_atimespec.tv_sec;
				vap->va_atime.tv_nsec = stb.st_atimespec.tv_nsec;
				vap->va_mtime.tv_sec = stb.st_mtimespec.tv_sec;
				vap->va_mtime.tv_nsec = stb.st_mtimespec.tv_nsec;
				vap->va_ctime.tv_sec = stb.st_ctimespec.tv_sec;
				vap->va_ctime.tv_nsec = stb.st_ctimespec.tv_nsec;
				vap->va_gen = stb.st_gen;
				vap->va_flags = stb.st_flags;
				vap->va_rdev = stb.st_rdev;
				vap->va_bytes = (uint64_t)stb.st_blocks * stb.st_blksize;
			}
		}
		fd_putfile((unsigned)fd->fd_fd);
		break;
	}
	default:
		panic("fdesc_getattr");
	}
	// A descriptor node is made without a type, and its number may by now mean another kind of
	// file, so the vnode takes the type just found.
	if (error == 0)
		vp->v_type = vap->va_type;
	return error;
}

// Changes nothing: for an open descriptor or the terminal the request succeeds without effect, and
// for the fixed nodes it is refused.
int
fdesc_setattr(void *v)
{
	struct vop_setattr_args *ap = (struct vop_setattr_args *)v;
	switch (VTOFDESC(ap->a_vp)->fd_type) {
	case FDN_DESC:
		return fdesc_isopen((u_int)VTOFDESC(ap->a_vp)->fd_fd) ? 0 : EBADF;
	case FDN_CTTY:
		return 0;
	default:
		return EACCES;
	}
}

// The offset counts entries, not bytes. In fd, offsets 0 and 1 are "." and "..", and offset i
// stands for descriptor i - 2. Closed slots are passed over but still use up an offset, so a later
// call resumes at the right place even if descriptors open or close in between.
int
fdesc_readdir(void *v)
{
	struct vop_readdir_args *ap = (struct vop_readdir_args *)v;
	struct uio *uio = ap->a_uio;
	struct fdesc_node *fdn = VTOFDESC(ap->a_vp);
	switch (fdn->fd_type) {
	case FDN_CTTY:
		return 0;
	case FDN_DESC:
		return ENOTDIR;
	default:
		break;
	}
	if (uio->uio_resid < RECLEN || uio->uio_offset < 0)
		return EINVAL;
	off_t i = uio->uio_offset;
	const bool root = fdn->fd_type == FDN_ROOT;
	const off_t total = root ? 5 : (off_t)fdesc_nfiles() + 2;
	off_t *cookies = nullptr;
	int ncookies = 0, nc = 0;
	if (ap->a_ncookies != nullptr) {
		// One cookie per record that fits is enough: 100 bytes hold 4 records of 24. An offset
		// past the end makes left negative, hence the clamp to zero; the extra element keeps the
		// allocation from being empty.
		const off_t left = total - i, room = uio->uio_resid / RECLEN;
		ncookies = (int)(left < room ? left : room);
		if (ncookies < 0)
			ncookies = 0;
		cookies = (off_t *)kmem_alloc(sizeof(off_t) * (size_t)(ncookies + 1), KM_SLEEP);
	}
	int error = 0;
	if (!root)
		membar_sync();
	for (; i < total && uio->uio_resid >= RECLEN; i++) {
		if (root) {
			const struct fdesc_target *ft = &fdesc_targets[i];
			// A standard stream is listed only while its descriptor is open, though fdesc_lookup
			// finds the link regardless.
			if (i >= 1 && i <= 3 && !fdesc_isopen((u_int)(i - 1)))
				continue;
			if (i == 4 && fdesc_cttyvp(curproc) == nullptr)
				continue;
			error = pseudofs_dirent(uio, RECLEN, ft->ft_fileno, ft->ft_type, ft->ft_name);
		} else if (i < 2)
			error = pseudofs_dirent(uio, RECLEN, FD_ROOT, DT_DIR, i == 0 ? "." : "..");
		else {
			if (!fdesc_isopen((u_int)(i - 2)))
				continue;
			char name[12];
			snprintf(name, sizeof(name), "%d", (int)(i - 2));
			error = pseudofs_dirent(uio, RECLEN, (uint64_t)(i - 2 + FD_STDIN), DT_UNKNOWN, name);
		}
		if (error)
			break;
		// The cookie is the offset of the following entry, where a reader resumes after this one.
		if (cookies != nullptr && nc < ncookies)
			cookies[nc++] = i + 1;
	}
	// After an error i still names the entry that was not delivered, so the next call tries it
	// again.
	uio->uio_offset = i;
	if (cookies != nullptr) {
		// On failure the array is freed here; otherwise it passes to the caller, and nc may be
		// below ncookies where slots were skipped.
		if (error) {
			kmem_free(cookies, sizeof(off_t) * (size_t)(ncookies + 1));
			*ap->a_cookies = nullptr;
			*ap->a_ncookies = 0;
		} else {
			*ap->a_cookies = cookies;
			*ap->a_ncookies = nc;
		}
	}
	return error;
}

int
fdesc_readlink(void *v)
{
	struct vop_readlink_args *ap = (struct vop_readlink_args *)v;
	struct vnode *vp = ap->a_vp;
	if (vp->v_type != VLNK)
		return EPERM;
	// fdesc_getattr can give a descriptor node the type VLNK, so the vnode type alone does not
	// prove that fd_link is set.
	if (VTOFDESC(vp)->fd_type != FDN_LINK)
		return EOPNOTSUPP;
	const char *ln = VTOFDESC(vp)->fd_link;
	return uiomove((void *)ln, strlen(ln), ap->a_uio);
}

int
fdesc_read(void *v)
{
	struct vop_read_args *ap = (struct vop_read_args *)v;
	if (VTOFDESC(ap->a_vp)->fd_type != FDN_CTTY)
		return EOPNOTSUPP;
	// A terminal read can sleep for long, and processes using tty in this mount share the node, so
	// the lock is not held across it. The caller expects the vnode locked again on return.
	VOP_UNLOCK(ap->a_vp);
	int error = cdev_read(devctty, ap->a_uio, ap->a_ioflag);
	vn_lock(ap->a_vp, LK_EXCLUSIVE | LK_RETRY);
	return error;
}

int
fdesc_write(void *v)
{
	struct vop_write_args *ap = (struct vop_write_args *)v;
	if (VTOFDESC(ap->a_vp)->fd_type != FDN_CTTY)
		return EOPNOTSUPP;
	VOP_UNLOCK(ap->a_vp);
	// Output can block as well, so the lock is dropped here for the same reason as in fdesc_read.
	int error = cdev_write(devctty, ap->a_uio, ap->a_ioflag);
	vn_lock(ap->a_vp, LK_EXCLUSIVE | LK_RETRY);
	return error;
}

int
fdesc_ioctl(void *v)
{
	struct vop_ioctl_args *ap = (struct vop_ioctl_args *)v;
	if (VTOFDESC(ap->a_vp)->fd_type != FDN_CTTY)
		return EOPNOTSUPP;
	return cdev_ioctl(devctty, ap->a_command, ap->a_data, ap->a_fflag, curlwp);
}

int
fdesc_poll(void *v)
{
	struct vop_poll_args *ap = (struct vop_poll_args *)v;
	if (VTOFDESC(ap->a_vp)->fd_type != FDN_CTTY)
		return genfs_poll(v);
	return cdev_poll(devctty, ap->a_events, curlwp);
}

int
fdesc_kqfilter(void *v)
{
	struct vop_kqfilter_args *ap = (struct vop_kqfilter_args *)v;
	struct fdesc_node *fdn = VTOFDESC(ap->a_vp);
	switch (fdn->fd_type) {
	case FDN_CTTY:
		return cdev_kqfilter(devctty, ap->a_kn);
	case FDN_DESC: {
		// The number is looked up in the calling process; the reference is needed only while the
		// file attaches its filter.
		struct file *fp = fd_getfile((unsigned)fdn->fd_fd);
		if (fp == nullptr)
			return EPERM;
		int error = fp->f_ops->fo_kqfilter(fp, ap->a_kn);
		fd_putfile((unsigned)fdn->fd_fd);
		return error;
	}
	default:
		return genfs_kqfilter(v);
	}
}

int
fdesc_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	VOP_UNLOCK(ap->a_vp);
	// The node stays in the hash table and can be picked up again through vget; fdesc_lookup or
	// fdesc_getattr then sets the type anew. The root keeps its type because the mount holds a
	// reference to it.
	ap->a_vp->v_type = VNON;
	return 0;
}

int
fdesc_reclaim(void *v)
{
	struct vop_reclaim_args *ap = (struct vop_reclaim_args *)v;
	struct vnode *vp = ap->a_vp;
	struct fdesc_node *fd = VTOFDESC(vp);
	// The node leaves the list before it is freed, because fdesc_allocvp follows fd_vnode of the
	// nodes it walks and must not meet freed memory.
	mutex_enter(&fdcache_lock);
	LIST_REMOVE(fd, fd_hash);
	mutex_exit(&fdcache_lock);
	kmem_free(fd, sizeof(*fd));
	vp->v_data = nullptr;
	return 0;
}

int
fdesc_pathconf(void *v)
{
	struct vop_pathconf_args *ap = (struct vop_pathconf_args *)v;
	switch (ap->a_name) {
	case 1:
		*ap->a_retval = 32767;
		return 0;
	case 2:
	case 3:
	case 9:
		*ap->a_retval = 255;
		return 0;
	case 6:
		*ap->a_retval = 512;
		return 0;
	case 7:
	case 10:
		*ap->a_retval = 1;
		return 0;
	default:
		return EINVAL;
	}
}

int
fdesc_print(void *)
{
	printf("tag VT_NON, fdesc vnode\n");
	return 0;
}

// The caller hands over the name and a locked, referenced dvp, so both are released here although
// the operation is refused. fdesc_symlink does the same.
int
fdesc_link(void *v)
{
	struct vop_link_args *ap = (struct vop_link_args *)v;
	VOP_ABORTOP(ap->a_dvp, ap->a_cnp);
	vput(ap->a_dvp);
	return EROFS;
}

int
fdesc_symlink(void *v)
{
	struct vop_symlink_args *ap = (struct vop_symlink_args *)v;
	VOP_ABORTOP(ap->a_dvp, ap->a_cnp);
	vput(ap->a_dvp);
	return EROFS;
}

// Operations not listed go to vn_default_error through the first entry; the null pair ends the
// table.
const struct vnodeopv_entry_desc fdesc_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, fdesc_lookup},
	{&vop_create_desc, genfs_eopnotsupp},
	{&vop_mknod_desc, genfs_eopnotsupp},
	{&vop_open_desc, fdesc_open},
	{&vop_close_desc, genfs_nullop},
	{&vop_access_desc, genfs_nullop},
	{&vop_getattr_desc, fdesc_getattr},
	{&vop_setattr_desc, fdesc_setattr},
	{&vop_read_desc, fdesc_read},
	{&vop_write_desc, fdesc_write},
	{&vop_ioctl_desc, fdesc_ioctl},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, fdesc_poll},
	{&vop_kqfilter_desc, fdesc_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_eopnotsupp},
	{&vop_fsync_desc, genfs_nullop},
	{&vop_seek_desc, genfs_seek},
	{&vop_remove_desc, genfs_eopnotsupp},
	{&vop_link_desc, fdesc_link},
	{&vop_rename_desc, genfs_eopnotsupp},
	{&vop_mkdir_desc, genfs_eopnotsupp},
	{&vop_rmdir_desc, genfs_eopnotsupp},
	{&vop_symlink_desc, fdesc_symlink},
	{&vop_readdir_desc, fdesc_readdir},
	{&vop_readlink_desc, fdesc_readlink},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, fdesc_inactive},
	{&vop_reclaim_desc, fdesc_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, genfs_badop},
	{&vop_strategy_desc, genfs_badop},
	{&vop_print_desc, fdesc_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, fdesc_pathconf},
	{&vop_advlock_desc, genfs_einval},
	{&vop_bwrite_desc, genfs_eopnotsupp},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};

} // namespace

vop_t *fdesc_vnodeop_p;
const struct vnodeopv_desc fdesc_vnodeop_opv_desc = {&fdesc_vnodeop_p, fdesc_vnodeop_entries};

// Returns node ix of mount mp, found or newly made, with a reference and an exclusive lock. The
// search compares the mount as well as the number, so two mounts do not share nodes.
int
fdesc_allocvp(int ftype, int ix, struct mount *mp, struct vnode **vpp)
{
	struct fdhashhead *fc = &fdhashtbl[ix & fdhash];
	struct fdesc_node *fd;
	struct vnode *vp;
	int error;
loop:
	mutex_enter(&fdcache_lock);
	LIST_FOREACH(fd, fc, fd_hash) {
		if (fd->fd_ix == ix && fd->fd_vnode->v_mount == mp) {
			vp = fd->fd_vnode;
			// Taking the interlock before dropping the table lock keeps the vnode from being freed
			// in between. If vget fails, the vnode is being cleaned and the search starts over.
			mutex_enter(vp->v_interlock);
			mutex_exit(&fdcache_lock);
			if (vget(vp, LK_EXCLUSIVE))
				goto loop;
			*vpp = vp;
			return 0;
		}
	}
	mutex_exit(&fdcache_lock);
	// This can sleep, so the table lock is not held. Another thread may add the same node
	// meanwhile, which is why the list is searched again; the unused vnode is then given back.
	error = getnewvnode(VT_FDESC, mp, fdesc_vnodeop_p, nullptr, vpp);
	if (error)
		return error;
	mutex_enter(&fdcache_lock);
	LIST_FOREACH(fd, fc, fd_hash) {
		if (fd->fd_ix == ix && fd->fd_vnode->v_mount == mp) {
			mutex_exit(&fdcache_lock);
			ungetnewvnode(*vpp);
			goto loop;
		}
	}
	vp = *vpp;
	fd = (struct fdesc_node *)kmem_zalloc(sizeof(*fd), KM_SLEEP);
	vp->v_data = fd;
	fd->fd_vnode = vp;
	fd->fd_type = ftype;
	fd->fd_fd = -1;
	fd->fd_link = nullptr;
	fd->fd_ix = ix;
	vp->v_size = 0;
	// Locked before it goes on the list, so a thread that finds it waits until the caller has set
	// it up.
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	LIST_INSERT_HEAD(fc, fd, fd_hash);
	mutex_exit(&fdcache_lock);
	return 0;
}

void
fdesc_find_ctty(void)
{
	char buf[16];
	const int cmaj = devsw_name2chr("ctty", buf, sizeof(buf));
	// A negative major means the device was not found; NODEV makes the next mount look again.
	devctty = cmaj >= 0 ? makedev((uint32_t)cmaj, 0) : NODEV;
}

void
fdesc_init(void)
{
	fdesc_find_ctty();
	mutex_init(&fdcache_lock, MUTEX_DEFAULT, IPL_NONE);
	// Four buckets make the mask fdhash 3, so node 13 falls in bucket 1.
	fdhashtbl = (struct fdhashhead *)hashinit(4, HASH_LIST, true, &fdhash);
}

void
fdesc_done(void)
{
	// The nodes must have been reclaimed by now, since fdesc_reclaim needs both the table and the
	// lock.
	hashdone(fdhashtbl, HASH_LIST, fdhash);
	mutex_destroy(&fdcache_lock);
}
