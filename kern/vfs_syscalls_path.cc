// The file system calls of the name space: opening, creating, linking,
// renaming and removing; the current and root directory; queries and
// attribute changes; flushing; the creation mask.

#include "sys/param.h"
#include "sys/time.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/uio.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/stat.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/kauth.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/rwlock.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_getcwd.h"
#include "kern/vfs_syscalls.h"
#include "sys/verified_exec.h"
#include "sys/fileassoc.h"
#include "sys/syscallvar.h"

#pragma weak veriexec_removechk
#pragma weak veriexec_renamechk
#pragma weak fileassoc_file_delete

// Mode and flag bits the calls use.
constexpr mode_t M_IFMT = 0xf000, M_IFCHR = 0x2000, M_IFBLK = 0x6000, M_IFREG = 0x8000,
    M_IFWHT = 0xe000, M_IFBAD = 0xf000;
constexpr mode_t M_ISUID = 0x800, M_ISGID = 0x400;
constexpr int CN_DOWHITEOUT = 0x40000, CN_INRENAME = 0x400000;
constexpr int AT_FDCWD = -100, AT_SYMLINK_NOFOLLOW = 0x200, AT_SYMLINK_FOLLOW = 0x400;
// Both are above 999999999 (0x3fffffff is 1073741823), so neither can be mistaken for a real
// nanosecond count when it arrives in a tv_nsec field.
constexpr long UTIME_NOW = 0x3fffffff, UTIME_OMIT = 0x3ffffffe;
constexpr u_int VA_UTIMES_NULL_FLAG = 0x01;
constexpr int FDATASYNC = 0x10, FFILESYNC = 0x20, FDISKSYNC = 0x40;
constexpr int FSYNC_WAIT = 0x1, FSYNC_DATAONLY = 0x2, FSYNC_CACHE = 0x100;
constexpr int WHITEOUT_CREATE = 1, WHITEOUT_DELETE = 2;
constexpr int O_SHLOCK = 0x10, O_EXLOCK = 0x20;
constexpr int FMASK = 0x010f00cf;	// what an open file keeps of its flags

static mode_t
cmask(struct lwp *l)
{
	// Read without the lock: a concurrent umask may or may not apply.
	return proc_cwdi(l->l_proc)->cwdi_cmask;
}

// Undoes a lookup (made with LOCKPARENT) that found something the call
// refuses, releasing each vnode in the lock state its flags gave it. A
// name such as "." finds the directory itself: one vnode, locked once as
// the parent, with a reference for each role.
static void
abort_lookup(struct nameidata *nd)
{
	// Relies on ni_cnd.cn_flags still holding the LOCKLEAF choice the lookup was made with, so it
	// must run before anything reuses nd. The path buffer is not touched: callers destroy it
	// themselves afterwards.
	struct vnode *dvp = nd->ni_dvp, *vp = nd->ni_vp;
	VOP_ABORTOP(dvp, &nd->ni_cnd);
	if (vp == dvp) {
		// Drop the leaf's reference first and let vput release the lock with the last of the two;
		// a second vput would unlock a vnode that is no longer locked.
		vrele(vp);
		vput(dvp);
		return;
	}
	vput(dvp);
	// A CREATE lookup that found a free name, or a lookup that met a whiteout, has no leaf to
	// release.
	if (vp == nullptr)
		return;
	if (nd->ni_cnd.cn_flags & LOCKLEAF)
		vput(vp);
	else
		vrele(vp);
}

// Wraps a path in a path buffer, taking it directly from kernel memory or copying it in from the
// process. On 0 the caller must call pathbuf_destroy; on an error there is nothing to destroy.
static int
pathbuf_get(const char *path, enum uio_seg seg, struct pathbuf **pbp)
{
	if (seg == UIO_SYSSPACE) {
		*pbp = pathbuf_create(path);
		return *pbp == nullptr ? ENOMEM : 0;
	}
	return pathbuf_copyin(path, pbp);
}

// Prepares a lookup that runs with the credentials of l. The credential has to be set after
// NDINIT, which initialises the structure. sys_access does these two steps by hand because it
// needs a different credential.
static void
nd_setup(struct nameidata *nd, enum nameiop op, int flags, struct pathbuf *pb, struct lwp *l)
{
	NDINIT(nd, op, flags, pb);
	nd->ni_cnd.cn_cred = l->l_cred;
}

// Looks a path up; on success the caller owns the path buffer.
static int
lookup_path(const char *path, enum uio_seg seg, enum nameiop op, int flags,
    struct nameidata *nd, struct pathbuf **pbp, struct lwp *l)
{
	int error = pathbuf_get(path, seg, pbp);
	if (error)
		return error;
	nd_setup(nd, op, flags, *pbp, l);
	// A failed lookup leaves no vnodes with the caller, so the buffer is all there is to give back
	// here. Callers can therefore simply return the error.
	error = namei(nd);
	if (error)
		pathbuf_destroy(*pbp);
	return error;
}

// Opening.

int
open_setfp(struct lwp *l, struct file *fp, struct vnode *vp, int indx, int flags)
{
	// Entered with vp locked and referenced by vn_open. On success vp is still locked and the file
	// holds its reference; on failure both vnode and descriptor slot are already given up, so the
	// caller must touch neither.
	fp->f_flag = flags & FMASK;
	fp->f_type = DTYPE_VNODE;
	fp->f_ops = &vnops;
	fp->f_data = vp;

	if (flags & (O_EXLOCK | O_SHLOCK)) {
		struct flock lf;
		memset(&lf, 0, sizeof(lf));
		// With the structure zeroed, start and length are 0, which for an advisory lock means the
		// whole file.
		lf.l_whence = SEEK_SET;
		lf.l_type = (flags & O_EXLOCK) ? F_WRLCK : F_RDLCK;
		// A non-blocking open must not sleep for the lock, so without F_WAIT a conflicting lock
		// makes the request fail at once.
		int type = F_FLOCK | ((flags & FNONBLOCK) ? 0 : F_WAIT);
		// The request may sleep until another holder lets go. Keeping the vnode locked meanwhile
		// would stall everyone else who uses the file, possibly including that holder.
		VOP_UNLOCK(vp);
		int error = VOP_ADVLOCK(vp, fp, F_SETLK, &lf, type);
		if (error) {
			(void)vn_close(vp, fp->f_flag, fp->f_cred);
			// vn_close used up the vnode's reference, so only the reserved slot and the file
			// structure remain to be undone.
			fd_abort(l->l_proc, fp, (unsigned)indx);
			return error;
		}
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		// Set only once the lock is really held; the flag records that closing the file has a lock
		// to drop.
		atomic_or_uint((volatile u_int *)&fp->f_flag, FHASLOCK);
	}
	if (flags & O_CLOEXEC)
		fd_set_exclose(l, indx, true);
	return 0;
}

// Opens the path in pb and installs the file in a new descriptor, returned through fd. The slot is
// reserved first and stays unusable until fd_affix, so other threads cannot see a half-built file.
// Each failure before that point must pass through fd_abort, here or in open_setfp. The caller
// keeps pb.
int
do_open(struct lwp *l, struct pathbuf *pb, int open_flags, int open_mode, int *fd)
{
	struct file *fp;
	int indx, error;

	// FFLAGS adds one to turn the open modes 0, 1 and 2 into the FREAD and FWRITE bits 1, 2 and 3.
	// The invalid mode 3 becomes 4, which has neither bit and is refused below.
	int flags = FFLAGS(open_flags);
	if ((flags & (FREAD | FWRITE)) == 0)
		return EINVAL;
	error = fd_allocfile(&fp, &indx);
	if (error)
		return error;

	// The creation mask and the sticky bit (0x200) are taken out. For example mode 0x3ff with mask
	// 0x12 gives 0x3ed, and without 0x200 gives 0x1ed, that is rwxr-xr-x.
	int cmode = ((open_mode & ~cmask(l)) & ALLPERMS) & ~0x200;
	struct nameidata nd;
	nd_setup(&nd, LOOKUP, FOLLOW | TRYEMULROOT, pb, l);
	// Always negative, for example -4 for slot 3. A device whose open means "duplicate a
	// descriptor" stores a number of 0 or more here, which is how the error path tells the two
	// apart.
	l->l_dupfd = -indx - 1;
	error = vn_open(&nd, flags, cmode);
	if (error) {
		// The slot goes back before fd_dupopen runs, because that call produces the descriptor for
		// the caller itself.
		fd_abort(l->l_proc, fp, (unsigned)indx);
		if ((error == EDUPFD || error == EMOVEFD) && l->l_dupfd >= 0)
			return fd_dupopen(l->l_dupfd, fd, flags, error);
		// An interrupted open is reported to the process as EINTR instead of being restarted.
		if (error == ERESTART)
			error = EINTR;
		return error;
	}
	l->l_dupfd = 0;
	struct vnode *vp = nd.ni_vp;
	error = open_setfp(l, fp, vp, indx, flags);
	if (error)
		return error;
	// The descriptor goes live last, with the file filled in and the vnode unlocked: from fd_affix
	// on, other threads may use or close it.
	VOP_UNLOCK(vp);
	*fd = indx;
	fd_affix(l->l_proc, fp, (unsigned)indx);
	return 0;
}

// Kernel-side open by a path in kernel memory, on behalf of the current thread. The mode check is
// repeated from do_open so that a bad mode costs no path buffer.
int
fd_open(const char *path, int open_flags, int open_mode, int *fd)
{
	if ((FFLAGS(open_flags) & (FREAD | FWRITE)) == 0)
		return EINVAL;
	struct pathbuf *pb = pathbuf_create(path);
	if (pb == nullptr)
		return ENOMEM;
	int error = do_open(curlwp, pb, open_flags, open_mode, fd);
	pathbuf_destroy(pb);
	return error;
}

// Creating.

int
do_sys_mknod(struct lwp *l, const char *pathname, mode_t mode, dev_t dev,
    register_t *retval, enum uio_seg seg)
{
	struct pathbuf *pb;
	struct nameidata nd;
	struct vattr vattr;
	// Three operations share this function. A whiteout goes to VOP_WHITEOUT, a regular file to
	// VOP_CREATE and the remaining types to VOP_MKNOD; these two flags carry the choice from the
	// switch to the calls below.
	bool optype_whiteout = false, regular = false;
	int error;

	// Privilege is checked before the path is even copied, so an unprivileged caller learns
	// nothing about whether the name exists.
	error = kauth_authorize_system(l->l_cred, KAUTH_SYSTEM_MKNOD, 0, nullptr, nullptr, nullptr);
	if (error)
		return error;
	error = pathbuf_get(pathname, seg, &pb);
	if (error)
		return error;
	nd_setup(&nd, CREATE, LOCKPARENT | TRYEMULROOT, pb, l);
	error = namei(&nd);
	if (error)
		goto out;
	// The CREATE lookup succeeds both for a free name and for one in use; a leaf vnode means it is
	// taken.
	if (nd.ni_vp != nullptr) {
		error = EEXIST;
		goto abort;
	}
	vattr_null(&vattr);
	vattr.va_mode = (mode & ALLPERMS) & ~cmask(l);
	vattr.va_rdev = dev;
	switch (mode & M_IFMT) {
	case M_IFBAD:
		vattr.va_type = VBAD;
		break;
	case M_IFCHR:
		vattr.va_type = VCHR;
		break;
	case M_IFBLK:
		vattr.va_type = VBLK;
		break;
	case M_IFWHT:
		optype_whiteout = true;
		break;
	case M_IFREG:
		vattr.va_type = VREG;
		// A regular file has no device number, so whatever the caller passed is replaced by "not
		// set".
		vattr.va_rdev = (dev_t)VNOVAL;
		regular = true;
		break;
	default:
		error = EINVAL;
		goto abort;
	}
	// VNOVAL is the mark for an unset attribute, so it cannot serve as the device number of a node
	// that needs one.
	if (!optype_whiteout && !regular && dev == (dev_t)VNOVAL) {
		error = EINVAL;
		goto abort;
	}
	if (optype_whiteout) {
		error = VOP_WHITEOUT(nd.ni_dvp, &nd.ni_cnd, WHITEOUT_CREATE);
		// Unlike the create operations below, VOP_WHITEOUT leaves the parent with us, so it is
		// released here on success and failure alike, and the pending name is cancelled only on
		// failure.
		if (error)
			VOP_ABORTOP(nd.ni_dvp, &nd.ni_cnd);
		vput(nd.ni_dvp);
		goto out;
	}
	// Both operations take over the locked parent, whether or not they succeed; that is why
	// nothing releases ni_dvp after them.
	if (regular)
		error = VOP_CREATE(nd.ni_dvp, &nd.ni_vp, &nd.ni_cnd, &vattr);
	else
		error = VOP_MKNOD(nd.ni_dvp, &nd.ni_vp, &nd.ni_cnd, &vattr);
	// The new node comes back locked and referenced, but only on success; nobody here needs it.
	if (error == 0)
		vput(nd.ni_vp);
	goto out;
abort:
	abort_lookup(&nd);
out:
	pathbuf_destroy(pb);
	return error;
}

int
sys___mknod50(struct lwp *l, const struct sys___mknod50_args *uap, register_t *retval)
{
	return do_sys_mknod(l, (const char *)syscallarg_uptr(uap->path), uap->mode,
	    (dev_t)uap->dev, retval, UIO_USERSPACE);
}

// mkfifo, mkdir and symlink: make one node of a type in a new name.
static int
create_node(struct lwp *l, const char *path, enum uio_seg seg, enum vtype type,
    mode_t mode, char *target)
{
	// The lookup returns the parent locked and, for a free name, no leaf. The operation chosen by
	// type then consumes the parent, so the paths after the switch only release the new node and
	// the path buffer. target is used for VLNK alone and may be null otherwise.
	struct pathbuf *pb;
	struct nameidata nd;
	struct vattr vattr;

	// CREATEDIR tells the lookup that a directory is being made, which lets a path with a trailing
	// slash such as "new/" name something that does not exist yet.
	int error = lookup_path(path, seg, CREATE, LOCKPARENT | TRYEMULROOT | (type == VDIR ? CREATEDIR : 0), &nd, &pb, l);
	if (error)
		return error;
	if (nd.ni_vp != nullptr) {
		abort_lookup(&nd);
		pathbuf_destroy(pb);
		return EEXIST;
	}
	vattr_null(&vattr);
	vattr.va_type = type;
	// The creation mask is applied here for all types, so callers only cut the mode to the bits
	// they allow. With mask 0x12 a directory asked for as 0x1ff is made as 0x1ed.
	vattr.va_mode = mode & ~cmask(l);
	switch (type) {
	case VDIR:
		error = VOP_MKDIR(nd.ni_dvp, &nd.ni_vp, &nd.ni_cnd, &vattr);
		break;
	case VLNK:
		error = VOP_SYMLINK(nd.ni_dvp, &nd.ni_vp, &nd.ni_cnd, &vattr, target);
		break;
	default:
		error = VOP_MKNOD(nd.ni_dvp, &nd.ni_vp, &nd.ni_cnd, &vattr);
		break;
	}
	if (error == 0)
		vput(nd.ni_vp);
	pathbuf_destroy(pb);
	return error;
}

// Passes ALLPERMS, so set-id and sticky bits may reach the new fifo, whereas do_sys_mkdir keeps
// only the nine access bits.
int
sys_mkfifo(struct lwp *l, const struct sys_mkfifo_args *uap, register_t *retval)
{
	return create_node(l, (const char *)syscallarg_uptr(uap->path), UIO_USERSPACE,
	    VFIFO, uap->mode & ALLPERMS, nullptr);
}

int
do_sys_mkdir(const char *path, mode_t mode, enum uio_seg seg)
{
	return create_node(curlwp, path, seg, VDIR, mode & ACCESSPERMS, nullptr);
}

int
sys_mkdir(struct lwp *l, const struct sys_mkdir_args *uap, register_t *retval)
{
	return do_sys_mkdir((const char *)syscallarg_uptr(uap->path), uap->mode, UIO_USERSPACE);
}

// patharg is the text the link will hold, link is the name to create. The text is only copied,
// never looked up, so a link to something that does not exist is fine.
int
do_sys_symlink(const char *patharg, const char *link, enum uio_seg seg)
{
	// KM_SLEEP waits for memory instead of failing, so there is no null check. The buffer must
	// live until create_node returns, since VOP_SYMLINK reads the target from it.
	char *path = (char *)kmem_alloc(MAXPATHLEN, KM_SLEEP);
	size_t len;
	// A target that does not fit in MAXPATHLEN with its terminator makes the copy fail, and no
	// link is created.
	int error = seg == UIO_SYSSPACE ? copystr(patharg, path, MAXPATHLEN, &len) :
	    copyinstr(patharg, path, MAXPATHLEN, &len);
	if (error == 0)
		error = create_node(curlwp, link, seg, VLNK, ACCESSPERMS, path);
	kmem_free(path, MAXPATHLEN);
	return error;
}

int
sys_symlink(struct lwp *l, const struct sys_symlink_args *uap, register_t *retval)
{
	return do_sys_symlink((const char *)syscallarg_uptr(uap->from),
	    (const char *)syscallarg_uptr(uap->to), UIO_USERSPACE);
}

// Links.

int
do_sys_link(struct lwp *l, const char *path, const char *link, int follow, register_t *retval)
{
	// vp is the existing file, held by reference but unlocked throughout. It is not locked
	// together with the new name's parent, as the parent could be the same vnode.
	struct vnode *vp;
	struct pathbuf *pb;
	struct nameidata nd;

	// With follow set, a symbolic link given as the old name is resolved and its target gets the
	// new name; without it the link itself is linked.
	int error = namei_simple_user(path, follow ? NSM_FOLLOW_TRYEMULROOT :
	    NSM_NOFOLLOW_TRYEMULROOT, &vp);
	if (error)
		return error;
	error = pathbuf_copyin(link, &pb);
	if (error) {
		vrele(vp);
		return error;
	}
	nd_setup(&nd, CREATE, LOCKPARENT | TRYEMULROOT, pb, l);
	error = namei(&nd);
	if (error)
		goto out;
	// The order decides which error is seen: a name in use gives EEXIST even if the source is a
	// directory. Directories are refused because a second name would make the tree a graph, and
	// links across mounts because a directory entry can only refer to its own file system.
	if (nd.ni_vp != nullptr)
		error = EEXIST;
	else if (vp->v_type == VDIR)
		error = EPERM;
	else if (nd.ni_dvp->v_mount != vp->v_mount)
		error = EXDEV;
	if (error) {
		abort_lookup(&nd);
		goto out;
	}
	// Consumes the locked parent but not vp, whose reference is dropped below on success and
	// failure alike.
	error = VOP_LINK(nd.ni_dvp, vp, &nd.ni_cnd);
out:
	pathbuf_destroy(pb);
	vrele(vp);
	return error;
}

int
sys_link(struct lwp *l, const struct sys_link_args *uap, register_t *retval)
{
	return do_sys_link(l, (const char *)syscallarg_uptr(uap->from),
	    (const char *)syscallarg_uptr(uap->to), 1, retval);
}

// Only the form where both names are relative to the current directory is served. Unlike sys_link,
// it does not follow a link in the old name unless AT_SYMLINK_FOLLOW is given.
int
sys_linkat(struct lwp *l, const struct sys_linkat_args *uap, register_t *retval)
{
	if (uap->fd1 != AT_FDCWD || uap->fd2 != AT_FDCWD)
		return ENOSYS;
	return do_sys_link(l, (const char *)syscallarg_uptr(uap->name1),
	    (const char *)syscallarg_uptr(uap->name2),
	    (uap->flags & AT_SYMLINK_FOLLOW) != 0, retval);
}

// Removing.

int
do_sys_unlink(const char *arg, enum uio_seg seg)
{
	struct lwp *l = curlwp;
	struct pathbuf *pb;
	struct nameidata nd;

	// LOCKLEAF is needed because VOP_REMOVE expects both the parent and the file locked.
	int error = lookup_path(arg, seg, DELETE, LOCKPARENT | LOCKLEAF | TRYEMULROOT, &nd, &pb, l);
	if (error)
		return error;
	// The root of a mounted file system has no name of its own to remove inside that file system.
	if (nd.ni_vp->v_vflag & VV_ROOT) {
		abort_lookup(&nd);
		pathbuf_destroy(pb);
		return EBUSY;
	}
	// The function is a weak symbol, so its address is null in a kernel built without it. It may
	// veto the removal and must be asked while the lookup can still be aborted.
	if (veriexec_removechk != nullptr &&
	    (error = veriexec_removechk(l, nd.ni_vp, nd.ni_pnbuf)) != 0) {
		abort_lookup(&nd);
		pathbuf_destroy(pb);
		return error;
	}
	// Has to come before VOP_REMOVE, which takes over the vnode; afterwards there is no reference
	// left through which to name it.
	if (fileassoc_file_delete != nullptr)
		(void)fileassoc_file_delete(nd.ni_vp);
	// Consumes the locks and references of both vnodes even when it fails, so only the path buffer
	// is left to free.
	error = VOP_REMOVE(nd.ni_dvp, nd.ni_vp, &nd.ni_cnd);
	pathbuf_destroy(pb);
	return error;
}

int
sys_unlink(struct lwp *l, const struct sys_unlink_args *uap, register_t *retval)
{
	return do_sys_unlink((const char *)syscallarg_uptr(uap->path), UIO_USERSPACE);
}

// Takes back the deletion of a name in a union-style directory by removing the whiteout that hides
// the lower entry.
int
sys_undelete(struct lwp *l, const struct sys_undelete_args *uap, register_t *retval)
{
	struct pathbuf *pb;
	struct nameidata nd;

	int error = lookup_path((const char *)syscallarg_uptr(uap->path), UIO_USERSPACE, DELETE, LOCKPARENT | CN_DOWHITEOUT | TRYEMULROOT, &nd, &pb, l);
	if (error)
		return error;
	// Success needs both conditions: no file under the name, and a whiteout recorded by the
	// lookup. A plain missing name is therefore refused as well, with the same EEXIST.
	if (nd.ni_vp != nullptr || (nd.ni_cnd.cn_flags & ISWHITEOUT) == 0) {
		abort_lookup(&nd);
		pathbuf_destroy(pb);
		return EEXIST;
	}
	error = VOP_WHITEOUT(nd.ni_dvp, &nd.ni_cnd, WHITEOUT_DELETE);
	if (error)
		VOP_ABORTOP(nd.ni_dvp, &nd.ni_cnd);
	// VOP_WHITEOUT does not take the parent, so its lock and reference are released here in either
	// case.
	vput(nd.ni_dvp);
	pathbuf_destroy(pb);
	return error;
}

// Looks up parent and leaf locked, picks the first reason to refuse, and otherwise hands both
// vnodes to VOP_RMDIR, which releases them whatever its result.
int
sys_rmdir(struct lwp *l, const struct sys_rmdir_args *uap, register_t *retval)
{
	struct pathbuf *pb;
	struct nameidata nd;

	int error = lookup_path((const char *)syscallarg_uptr(uap->path), UIO_USERSPACE, DELETE, LOCKPARENT | LOCKLEAF | TRYEMULROOT, &nd, &pb, l);
	if (error)
		return error;
	struct vnode *vp = nd.ni_vp;
	// True for the root of a file system mounted over some directory. The very first root covers
	// nothing, so it is left to the later VV_ROOT test.
	bool mounted_root = (vp->v_vflag & VV_ROOT) && vp->v_mount->mnt_vnodecovered != nullptr;
	// The order of the tests fixes the error reported. A file gives ENOTDIR first; a mount point
	// or the root of a mount gives EBUSY even when named as "."; an ordinary "." gives EINVAL.
	if (vp->v_type != VDIR)
		error = ENOTDIR;
	else if (mounted_root || vp->v_mountedhere != nullptr)
		error = EBUSY;
	else if (nd.ni_dvp == vp)
		error = EINVAL;		// "."
	else if (vp->v_vflag & VV_ROOT)
		error = EBUSY;
	if (error) {
		abort_lookup(&nd);
		pathbuf_destroy(pb);
		return error;
	}
	error = VOP_RMDIR(nd.ni_dvp, vp, &nd.ni_cnd);
	pathbuf_destroy(pb);
	return error;
}

// Renaming.

int
do_sys_rename(const char *from, const char *to, enum uio_seg seg, int retain)
{
	// The work goes in four steps: look up the source and learn its mount, take that mount's
	// rename lock, look the source up again under it, then look up the target and check the pair.
	// The rename lock keeps other renames on the file system from moving directories around in
	// between. From the second source lookup on, fdvp and fvp are held by reference, unlocked.
	struct lwp *l = curlwp;
	struct pathbuf *fpb, *tpb;
	struct nameidata fromnd, tond;
	struct vnode *fdvp, *fvp, *tdvp, *tvp;
	struct mount *fs;
	int error;

	// Both paths are copied in before any lookup, so a bad pointer in either one fails while
	// nothing is locked.
	error = pathbuf_get(from, seg, &fpb);
	if (error)
		return error;
	error = pathbuf_get(to, seg, &tpb);
	if (error) {
		pathbuf_destroy(fpb);
		return error;
	}

	nd_setup(&fromnd, DELETE, LOCKPARENT | TRYEMULROOT | CN_INRENAME, fpb, l);
	error = namei(&fromnd);
	if (error)
		goto out;
	// The directory is locked; a source "." is that same vnode, locked
	// once, so this leaves the source unlocked too.
	VOP_UNLOCK(fromnd.ni_dvp);
	fvp = fromnd.ni_vp;
	fs = fvp->v_mount;
	// Taken with no vnode locked: another rename may hold this lock while waiting for a vnode. The
	// source reference is still held here since it is what led to fs.
	fs->mnt_op->vfs_renamelock_enter(fs);
	// This first answer only served to find the mount; the vnode to be renamed comes from the
	// second lookup.
	vrele(fvp);

	// "." and ".." are entries every directory must keep, so they cannot be a source. The last
	// component is compared by length and characters because cn_nameptr points into the path and
	// need not end there.
	if ((fromnd.ni_cnd.cn_namelen == 1 && fromnd.ni_cnd.cn_nameptr[0] == '.') ||
	    (fromnd.ni_cnd.cn_namelen == 2 && fromnd.ni_cnd.cn_nameptr[0] == '.' &&
	    fromnd.ni_cnd.cn_nameptr[1] == '.')) {
		error = EINVAL;
		fs->mnt_op->vfs_renamelock_exit(fs);
		VOP_ABORTOP(fromnd.ni_dvp, &fromnd.ni_cnd);
		vrele(fromnd.ni_dvp);
		goto out;
	}

	// The source may have changed before the lock: look it up again.
	vn_lock(fromnd.ni_dvp, LK_EXCLUSIVE | LK_RETRY);
	fromnd.ni_cnd.cn_flags &= ~ISWHITEOUT;
	// Searches only the last component again, in the parent already held. If the name vanished
	// meanwhile, this is where the rename fails.
	error = relookup(fromnd.ni_dvp, &fromnd.ni_vp, &fromnd.ni_cnd, 0);
	if (error) {
		VOP_UNLOCK(fromnd.ni_dvp);
		fs->mnt_op->vfs_renamelock_exit(fs);
		VOP_ABORTOP(fromnd.ni_dvp, &fromnd.ni_cnd);
		vrele(fromnd.ni_dvp);
		goto out;
	}
	fvp = fromnd.ni_vp;
	fdvp = fromnd.ni_dvp;
	// Both came back locked. They are unlocked before the target lookup, which may walk through
	// these same directories and would otherwise wait for a lock this thread holds.
	VOP_UNLOCK(fvp);
	VOP_UNLOCK(fdvp);

	// CREATEDIR is given when the source is a directory, so that "dir" can be renamed to
	// "newdir/". The source type must therefore be known before this lookup.
	nd_setup(&tond, RENAME, LOCKPARENT | LOCKLEAF | NOCACHE | TRYEMULROOT | CN_INRENAME |
	    (fvp->v_type == VDIR ? CREATEDIR : 0), tpb, l);
	error = namei(&tond);
	if (error) {
		// The target lookup left nothing behind, so only the source side is undone. fdvp and fvp
		// are unlocked, hence vrele and not vput.
		fs->mnt_op->vfs_renamelock_exit(fs);
		VOP_ABORTOP(fdvp, &fromnd.ni_cnd);
		vrele(fdvp);
		vrele(fvp);
		goto out;
	}
	tdvp = tond.ni_dvp;
	tvp = tond.ni_vp;

	// An existing target will be replaced, but only by its own kind: a directory replaces a
	// directory, a non-directory a non-directory.
	if (tvp != nullptr) {
		if (fvp->v_type == VDIR && tvp->v_type != VDIR)
			error = ENOTDIR;
		else if (fvp->v_type != VDIR && tvp->v_type == VDIR)
			error = EISDIR;
	}
	// Say "a" and "b" are links to one file. With retain set, renaming a to b does nothing and
	// both names stay; without it the call goes on to VOP_RENAME, and only a rename of a name onto
	// itself stops here. The value -1 means "stop, but report success" and is turned into 0 during
	// cleanup.
	if (error == 0 && fvp == tvp) {
		// Nothing to do: one file under two names (POSIX), or one name.
		if (retain || (fdvp == tdvp && fromnd.ni_cnd.cn_namelen == tond.ni_cnd.cn_namelen &&
		    memcmp(fromnd.ni_cnd.cn_nameptr, tond.ni_cnd.cn_nameptr,
		    fromnd.ni_cnd.cn_namelen) == 0))
			error = -1;
	}
	// The target's parent is the source itself, as in renaming "a" to "a/b"; that would cut the
	// directory loose from the tree.
	if (error == 0 && fvp == tdvp)
		error = EINVAL;
	if (error == 0 && (fdvp->v_mount != tdvp->v_mount ||
	    (tvp != nullptr && fvp->v_mount != tvp->v_mount)))
		error = EXDEV;
	// Asked last, when nothing else speaks against the rename. tvp may be null, when the new name
	// is free.
	if (error == 0 && veriexec_renamechk != nullptr)
		error = veriexec_renamechk(l, fvp, fromnd.ni_pnbuf, tvp, tond.ni_pnbuf);

	if (error == 0) {
		// Takes over all four vnodes, on failure too. The rename lock must outlast the call, so it
		// is released only afterwards.
		error = VOP_RENAME(fdvp, fvp, &fromnd.ni_cnd, tdvp, tvp, &tond.ni_cnd);
		fs->mnt_op->vfs_renamelock_exit(fs);
	} else {
		VOP_ABORTOP(tdvp, &tond.ni_cnd);
		// If the target is "." one vnode is locked once but referenced twice: drop one reference
		// here, and let the vput below release the lock with the other.
		if (tdvp == tvp)
			vrele(tdvp);
		else
			vput(tdvp);
		if (tvp != nullptr)
			vput(tvp);
		// The target's vnode locks are gone by now; what remains are plain references on the
		// source side.
		fs->mnt_op->vfs_renamelock_exit(fs);
		VOP_ABORTOP(fdvp, &fromnd.ni_cnd);
		vrele(fdvp);
		vrele(fvp);
		if (error == -1)
			error = 0;
	}
out:
	pathbuf_destroy(tpb);
	pathbuf_destroy(fpb);
	return error;
}

// Passes retain 0: renaming between two links of one file goes through to the file system instead
// of being skipped.
int
sys_rename(struct lwp *l, const struct sys_rename_args *uap, register_t *retval)
{
	return do_sys_rename((const char *)syscallarg_uptr(uap->from),
	    (const char *)syscallarg_uptr(uap->to), UIO_USERSPACE, 0);
}

// Passes retain 1, the POSIX rule that two names of the same file are both left in place.
int
sys___posix_rename(struct lwp *l, const struct sys___posix_rename_args *uap, register_t *retval)
{
	return do_sys_rename((const char *)syscallarg_uptr(uap->from),
	    (const char *)syscallarg_uptr(uap->to), UIO_USERSPACE, 1);
}

// Directories.

int
chdir_lookup(const char *path, enum uio_seg seg, struct vnode **vpp, struct lwp *l)
{
	// Finds a directory that the caller may search. On success *vpp is referenced and unlocked,
	// ready to be stored as a current or root directory. On failure after the lookup *vpp has been
	// released, so it must not be used.
	struct pathbuf *pb;
	struct nameidata nd;

	int error = lookup_path(path, seg, LOOKUP, FOLLOW | LOCKLEAF | TRYEMULROOT, &nd, &pb, l);
	if (error)
		return error;
	pathbuf_destroy(pb);
	*vpp = nd.ni_vp;
	if ((*vpp)->v_type != VDIR)
		error = ENOTDIR;
	else
		error = VOP_ACCESS(*vpp, VEXEC, l->l_cred);
	if (error)
		vput(*vpp);
	else
		VOP_UNLOCK(*vpp);
	return error;
}

// The reference obtained by chdir_lookup moves into cwdi_cdir, so vp is not released here; the old
// directory's reference is dropped instead.
int
sys_chdir(struct lwp *l, const struct sys_chdir_args *uap, register_t *retval)
{
	struct vnode *vp;
	int error = chdir_lookup((const char *)syscallarg_uptr(uap->path), UIO_USERSPACE, &vp, l);
	if (error)
		return error;
	struct cwdinfo *cwdi = proc_cwdi(l->l_proc);
	rw_enter(&cwdi->cwdi_lock, RW_WRITER);
	struct vnode *old = cwdi->cwdi_cdir;
	cwdi->cwdi_cdir = vp;
	rw_exit(&cwdi->cwdi_lock);
	// Done after the lock is released, since dropping a last reference can lead to file system
	// work that may sleep.
	if (old != nullptr)
		vrele(old);
	return 0;
}

// Works like sys_chdir, but starts from an open descriptor. It therefore has to do two things that
// a path lookup does by itself: step onto file systems mounted on the directory and respect a
// changed root. The descriptor stays held until the end, and each exit after fd_getvnode passes
// through out.
int
sys_fchdir(struct lwp *l, const struct sys_fchdir_args *uap, register_t *retval)
{
	struct file *fp;
	int fd = uap->fd;
	int error = fd_getvnode((unsigned)fd, &fp);
	if (error)
		return error;
	struct vnode *vp = (struct vnode *)fp->f_data;
	// The file keeps its own reference; this extra one is what ends up in cwdi_cdir.
	vref(vp);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	if (vp->v_type != VDIR)
		error = ENOTDIR;
	else
		error = VOP_ACCESS(vp, VEXEC, l->l_cred);
	if (error) {
		vput(vp);
		goto out;
	}
	struct mount *mp;
	// The directory may have been mounted over since it was opened. Loop rather than test once,
	// because the root found may itself be covered by a further mount.
	while ((mp = vp->v_mountedhere) != nullptr) {
		struct vnode *tdp;
		// Keeps the mount from being unmounted while its root is fetched. It is taken before vp is
		// released, as the covered vnode is what ties us to mp.
		error = vfs_busy(mp, nullptr);
		vput(vp);
		if (error)
			goto out;
		error = VFS_ROOT(mp, &tdp);
		vfs_unbusy(mp, false, nullptr);
		if (error)
			goto out;
		// VFS_ROOT returned this vnode locked and referenced, the same state vp had, so the loop
		// and the unlock after it hold for both cases.
		vp = tdp;
	}
	VOP_UNLOCK(vp);
	{
		struct cwdinfo *cwdi = proc_cwdi(l->l_proc);
		rw_enter(&cwdi->cwdi_lock, RW_WRITER);
		// A descriptor opened before a change of root can refer to a directory outside it. This is
		// tested under the lock, so that the root cannot change between the test and the store.
		if (cwdi->cwdi_rdir != nullptr && !vn_isunder(vp, nullptr, l)) {
			rw_exit(&cwdi->cwdi_lock);
			vrele(vp);
			error = EPERM;
			goto out;
		}
		struct vnode *old = cwdi->cwdi_cdir;
		cwdi->cwdi_cdir = vp;
		rw_exit(&cwdi->cwdi_lock);
		if (old != nullptr)
			vrele(old);
	}
out:
	fd_putfile((unsigned)fd);
	return error;
}

// Makes vp the root directory and takes over the caller's reference to it. vp must be unlocked and
// already checked to be a searchable directory, as the two callers do.
void
change_root(struct cwdinfo *cwdi, struct vnode *vp, struct lwp *l)
{
	struct vnode *oldroot, *oldcwd = nullptr;

	rw_enter(&cwdi->cwdi_lock, RW_WRITER);
	oldroot = cwdi->cwdi_rdir;
	cwdi->cwdi_rdir = vp;
	// The process may not stay outside its new root.
	if (cwdi->cwdi_cdir == nullptr || !vn_isunder(cwdi->cwdi_cdir, vp, l)) {
		// vp now fills two roles, root and current directory, and each of them releases a
		// reference of its own later.
		vref(vp);
		oldcwd = cwdi->cwdi_cdir;
		cwdi->cwdi_cdir = vp;
	}
	rw_exit(&cwdi->cwdi_lock);
	// Both old vnodes are released outside the lock; oldcwd stays null if the current directory
	// was kept.
	if (oldroot != nullptr)
		vrele(oldroot);
	if (oldcwd != nullptr)
		vrele(oldcwd);
}

// Checks privilege before touching the path, then reuses chdir_lookup, whose referenced and
// unlocked result is exactly what change_root takes over.
int
sys_chroot(struct lwp *l, const struct sys_chroot_args *uap, register_t *retval)
{
	struct vnode *vp;
	int error = kauth_authorize_system(l->l_cred, KAUTH_SYSTEM_CHROOT,
	    KAUTH_REQ_SYSTEM_CHROOT_CHROOT, nullptr, nullptr, nullptr);
	if (error)
		return error;
	error = chdir_lookup((const char *)syscallarg_uptr(uap->path), UIO_USERSPACE, &vp, l);
	if (error)
		return error;
	change_root(proc_cwdi(l->l_proc), vp, l);
	return 0;
}

// The same as sys_chroot for a directory that is already open. Here the vnode is borrowed from the
// file, so the checks run without an extra reference and one is added only when the change goes
// ahead.
int
sys_fchroot(struct lwp *l, const struct sys_fchroot_args *uap, register_t *retval)
{
	struct file *fp;
	int fd = uap->fd;
	int error = kauth_authorize_system(l->l_cred, KAUTH_SYSTEM_CHROOT,
	    KAUTH_REQ_SYSTEM_CHROOT_FCHROOT, nullptr, nullptr, nullptr);
	if (error)
		return error;
	error = fd_getvnode((unsigned)fd, &fp);
	if (error)
		return error;
	struct vnode *vp = (struct vnode *)fp->f_data;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	if (vp->v_type != VDIR)
		error = ENOTDIR;
	else
		error = VOP_ACCESS(vp, VEXEC, l->l_cred);
	VOP_UNLOCK(vp);
	if (error == 0) {
		// Must precede fd_putfile: once the file is let go, another thread closing it could drop
		// the last reference.
		vref(vp);
		change_root(proc_cwdi(l->l_proc), vp, l);
	}
	fd_putfile((unsigned)fd);
	return error;
}

// Queries.

int
sys_access(struct lwp *l, const struct sys_access_args *uap, register_t *retval)
{
	struct pathbuf *pb;
	struct nameidata nd;
	int mode = (int)uap->mode;

	// Bits beyond read, write and execute are refused; 0 is allowed and asks only whether the file
	// exists.
	if (mode & ~(VREAD | VWRITE | VEXEC))
		return EINVAL;
	// Judged by the real ids: a set-id program answers for its invoker.
	kauth_cred_t cred = kauth_cred_dup(l->l_cred);
	// The changes go into a private copy. The thread's own credential may be shared and must keep
	// its effective ids.
	kauth_cred_seteuid(cred, kauth_cred_getuid(l->l_cred));
	kauth_cred_setegid(cred, kauth_cred_getgid(l->l_cred));

	int error = pathbuf_copyin((const char *)syscallarg_uptr(uap->path), &pb);
	if (error) {
		kauth_cred_free(cred);
		return error;
	}
	// Set up by hand instead of with nd_setup, so that the directories on the way are also
	// searched with the real ids.
	NDINIT(&nd, LOOKUP, FOLLOW | LOCKLEAF | TRYEMULROOT, pb);
	nd.ni_cnd.cn_cred = cred;
	error = namei(&nd);
	pathbuf_destroy(pb);
	if (error == 0) {
		struct vnode *vp = nd.ni_vp;
		// With mode 0 reaching this point is the answer: the lookup has shown that the file
		// exists.
		if (mode != 0) {
			error = VOP_ACCESS(vp, mode, cred);
			// Permission bits alone do not settle a write: vn_writechk adds reasons that lie in
			// the file's state, such as a read-only file system.
			if (error == 0 && (mode & VWRITE))
				error = vn_writechk(vp);
		}
		vput(vp);
	}
	kauth_cred_free(cred);
	return error;
}

// Shared by stat and lstat; nd_flag is FOLLOW or NOFOLLOW and decides whether a final symbolic
// link is resolved. sb is a kernel buffer, which the callers copy out, and only on success.
int
do_sys_stat(const char *userpath, unsigned int nd_flag, struct stat *sb)
{
	struct lwp *l = curlwp;
	struct pathbuf *pb;
	struct nameidata nd;

	int error = lookup_path(userpath, UIO_USERSPACE, LOOKUP, (int)nd_flag | LOCKLEAF | TRYEMULROOT, &nd, &pb, l);
	if (error)
		return error;
	pathbuf_destroy(pb);
	error = vn_stat(nd.ni_vp, sb);
	vput(nd.ni_vp);
	return error;
}

int
sys___stat50(struct lwp *l, const struct sys___stat50_args *uap, register_t *retval)
{
	struct stat sb;
	int error = do_sys_stat((const char *)syscallarg_uptr(uap->path), FOLLOW, &sb);
	if (error)
		return error;
	return copyout(&sb, syscallarg_uptr(uap->ub), sizeof(sb));
}

int
sys___lstat50(struct lwp *l, const struct sys___lstat50_args *uap, register_t *retval)
{
	struct stat sb;
	int error = do_sys_stat((const char *)syscallarg_uptr(uap->path), NOFOLLOW, &sb);
	if (error)
		return error;
	return copyout(&sb, syscallarg_uptr(uap->ub), sizeof(sb));
}

int
sys_pathconf(struct lwp *l, const struct sys_pathconf_args *uap, register_t *retval)
{
	struct pathbuf *pb;
	struct nameidata nd;

	int error = lookup_path((const char *)syscallarg_uptr(uap->path), UIO_USERSPACE, LOOKUP, FOLLOW | LOCKLEAF | TRYEMULROOT, &nd, &pb, l);
	if (error)
		return error;
	pathbuf_destroy(pb);
	error = VOP_PATHCONF(nd.ni_vp, uap->name, retval);
	vput(nd.ni_vp);
	return error;
}

// Reads the text of a symbolic link into the user's buffer and returns its length. The text
// carries no terminator, and a short buffer simply receives the first part.
int
sys_readlink(struct lwp *l, const struct sys_readlink_args *uap, register_t *retval)
{
	struct pathbuf *pb;
	struct nameidata nd;

	// NOFOLLOW is essential, as the lookup would otherwise return the link's target and the type
	// test below would fail.
	int error = lookup_path((const char *)syscallarg_uptr(uap->path), UIO_USERSPACE, LOOKUP, NOFOLLOW | LOCKLEAF | TRYEMULROOT, &nd, &pb, l);
	if (error)
		return error;
	pathbuf_destroy(pb);
	struct vnode *vp = nd.ni_vp;
	// A link's own permission bits count only on a mount with MNT_SYMPERM; elsewhere anyone who
	// can reach the link may read it.
	if (vp->v_type != VLNK)
		error = EINVAL;
	else if ((vp->v_mount->mnt_flag & MNT_SYMPERM) != 0)
		error = VOP_ACCESS(vp, VREAD, l->l_cred);
	if (error == 0) {
		struct iovec iov = {syscallarg_uptr(uap->buf), uap->count};
		struct uio uio;
		memset(&uio, 0, sizeof(uio));
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = 0;
		uio.uio_rw = UIO_READ;
		uio.uio_resid = (int)uap->count;
		uio.uio_vmspace = l->l_proc->p_vmspace;
		// Copies straight into the process's address space and lowers uio_resid by what it moved.
		// With a count of 100 and a 12-byte target, 88 remain and the call returns 12.
		error = VOP_READLINK(vp, &uio, l->l_cred);
		*retval = (register_t)(uap->count - (uint32_t)uio.uio_resid);
	}
	vput(vp);
	return error;
}

// The descriptor must be open for reading, and it is let go on every path after fd_getvnode. done
// starts at 0, so the returned byte count is defined even if vn_readdir fails at once.
int
sys___getdents30(struct lwp *l, const struct sys___getdents30_args *uap, register_t *retval)
{
	struct file *fp;
	int fd = uap->fd;
	int done = 0;

	int error = fd_getvnode((unsigned)fd, &fp);
	if (error)
		return error;
	if ((fp->f_flag & FREAD) == 0) {
		fd_putfile((unsigned)fd);
		return EBADF;
	}
	error = vn_readdir(fp, (char *)syscallarg_uptr(uap->buf), UIO_USERSPACE, uap->count,
	    &done, l, nullptr, nullptr);
	*retval = done;
	fd_putfile((unsigned)fd);
	return error;
}

// Attributes.

int
change_flags(struct vnode *vp, u_long flags, struct lwp *l)
{
	// Locks vp and returns with it still locked on every path, errors included. The callers count
	// on that: chflags_path ends with vput, sys_fchflags with VOP_UNLOCK. change_mode and
	// change_owner differ and unlock the vnode themselves.
	struct vattr vattr;
	int error;

	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	// Someone other than the superuser may not change flags on a device node, even as its owner;
	// for the superuser the attributes need not be read.
	if (kauth_authorize_generic(l->l_cred, KAUTH_GENERIC_ISSUSER, nullptr) != 0) {
		error = VOP_GETATTR(vp, &vattr, l->l_cred);
		if (error)
			return error;
		if (vattr.va_type == VCHR || vattr.va_type == VBLK)
			return EINVAL;
	}
	// Marks every attribute as "not set", so that VOP_SETATTR changes the flags and nothing else.
	// This also wipes what VOP_GETATTR may have stored above.
	vattr_null(&vattr);
	vattr.va_flags = flags;
	return VOP_SETATTR(vp, &vattr, l->l_cred);
}

// Resolves a user path to a referenced but unlocked vnode; the caller locks it if needed and must
// drop the reference.
static int
path_vnode(const char *path, bool follow, struct vnode **vpp)
{
	return namei_simple_user(path, follow ? NSM_FOLLOW_TRYEMULROOT :
	    NSM_NOFOLLOW_TRYEMULROOT, vpp);
}

// vput rather than vrele, because change_flags leaves the vnode locked even when it fails.
static int
chflags_path(struct lwp *l, uint32_t path, u_long flags, bool follow)
{
	struct vnode *vp;
	int error = path_vnode((const char *)syscallarg_uptr(path), follow, &vp);
	if (error)
		return error;
	error = change_flags(vp, flags, l);
	vput(vp);
	return error;
}

int
sys_chflags(struct lwp *l, const struct sys_chflags_args *uap, register_t *retval)
{
	return chflags_path(l, uap->path, uap->flags, true);
}

int
sys_lchflags(struct lwp *l, const struct sys_lchflags_args *uap, register_t *retval)
{
	return chflags_path(l, uap->path, uap->flags, false);
}

// Only the lock is released here; the reference belongs to the open file, which fd_putfile lets go
// of.
int
sys_fchflags(struct lwp *l, const struct sys_fchflags_args *uap, register_t *retval)
{
	struct file *fp;
	int error = fd_getvnode((unsigned)uap->fd, &fp);
	if (error)
		return error;
	struct vnode *vp = (struct vnode *)fp->f_data;
	error = change_flags(vp, uap->flags, l);
	VOP_UNLOCK(vp);
	fd_putfile((unsigned)uap->fd);
	return error;
}

// Takes an unlocked, referenced vnode and returns it in that same state. Who may change the mode
// is left to VOP_SETATTR, which gets the caller's credential.
int
change_mode(struct vnode *vp, int mode, struct lwp *l)
{
	struct vattr vattr;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	vattr_null(&vattr);
	vattr.va_mode = (mode_t)mode & ALLPERMS;
	int error = VOP_SETATTR(vp, &vattr, l->l_cred);
	VOP_UNLOCK(vp);
	return error;
}

// The l form passes follow as false and so changes the link itself. change_mode has already
// unlocked the vnode, hence vrele.
static int
chmod_path(struct lwp *l, uint32_t path, int mode, bool follow)
{
	struct vnode *vp;
	int error = path_vnode((const char *)syscallarg_uptr(path), follow, &vp);
	if (error)
		return error;
	error = change_mode(vp, mode, l);
	vrele(vp);
	return error;
}

int
sys_chmod(struct lwp *l, const struct sys_chmod_args *uap, register_t *retval)
{
	return chmod_path(l, uap->path, (int)uap->mode, true);
}

int
sys_lchmod(struct lwp *l, const struct sys_lchmod_args *uap, register_t *retval)
{
	return chmod_path(l, uap->path, (int)uap->mode, false);
}

int
sys_fchmod(struct lwp *l, const struct sys_fchmod_args *uap, register_t *retval)
{
	struct file *fp;
	int error = fd_getvnode((unsigned)uap->fd, &fp);
	if (error)
		return error;
	error = change_mode((struct vnode *)fp->f_data, (int)uap->flags, l);
	fd_putfile((unsigned)uap->fd);
	return error;
}

// Sets owner and group in one VOP_SETATTR, together with a mode stripped of set-id bits where
// needed, so the file is at no time seen with a new owner and an old set-id bit. An id of -1 means
// "leave as it is". The vnode arrives and leaves unlocked.
int
change_owner(struct vnode *vp, uid_t uid, gid_t gid, struct lwp *l, int posix_semantics)
{
	struct vattr vattr;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	int error = VOP_GETATTR(vp, &vattr, l->l_cred);
	if (error) {
		VOP_UNLOCK(vp);
		return error;
	}
	mode_t newmode = vattr.va_mode;
	if (posix_semantics) {
		// Under the POSIX rule the caller decides: anyone but the superuser loses both bits,
		// whichever id changes.
		if (kauth_authorize_generic(l->l_cred, KAUTH_GENERIC_ISSUSER, nullptr) != 0)
			newmode &= ~(M_ISUID | M_ISGID);
	} else {
		// Otherwise the changed id decides, even for the superuser. With mode 0xded and only a new
		// uid, 0x800 is cleared and 0x5ed remains, the set-group-id bit included.
		if (uid != (uid_t)-1)
			newmode &= ~M_ISUID;
		if (gid != (gid_t)-1)
			newmode &= ~M_ISGID;
	}
	// Saved because vattr is cleared next and reused for the request.
	mode_t oldmode = vattr.va_mode;
	vattr_null(&vattr);
	// No test for -1 is needed: it equals the "not set" value that vattr_null stores, so the id
	// stays unchanged.
	vattr.va_uid = uid;
	vattr.va_gid = gid;
	// The mode is included only if it changes; setting it regardless would be a separate change
	// that the file system might judge by its own rule.
	if (newmode != oldmode)
		vattr.va_mode = newmode;
	error = VOP_SETATTR(vp, &vattr, l->l_cred);
	VOP_UNLOCK(vp);
	return error;
}

static int
chown_path(struct lwp *l, uint32_t path, uid_t uid, gid_t gid, bool follow, int posix)
{
	struct vnode *vp;
	int error = path_vnode((const char *)syscallarg_uptr(path), follow, &vp);
	if (error)
		return error;
	error = change_owner(vp, uid, gid, l, posix);
	vrele(vp);
	return error;
}

// The six chown calls differ only in two arguments: whether a final link is followed, and whether
// set-id bits are cleared by the POSIX rule (1) or by the id that changes (0).
int sys_chown(struct lwp *l, const struct sys_chown_args *uap, register_t *)
	{ return chown_path(l, uap->path, uap->uid, uap->gid, true, 0); }
int sys___posix_chown(struct lwp *l, const struct sys___posix_chown_args *uap, register_t *)
	{ return chown_path(l, uap->path, uap->uid, uap->gid, true, 1); }
int sys_lchown(struct lwp *l, const struct sys_lchown_args *uap, register_t *)
	{ return chown_path(l, uap->path, uap->uid, uap->gid, false, 0); }
int sys___posix_lchown(struct lwp *l, const struct sys___posix_lchown_args *uap, register_t *)
	{ return chown_path(l, uap->path, uap->uid, uap->gid, false, 1); }

// Descriptor form of chown_path. The vnode is borrowed from the file, so fd_putfile is the only
// release.
static int
fchown_common(struct lwp *l, int fd, uid_t uid, gid_t gid, int posix)
{
	struct file *fp;
	int error = fd_getvnode((unsigned)fd, &fp);
	if (error)
		return error;
	error = change_owner((struct vnode *)fp->f_data, uid, gid, l, posix);
	fd_putfile((unsigned)fd);
	return error;
}

int sys_fchown(struct lwp *l, const struct sys_fchown_args *uap, register_t *)
	{ return fchown_common(l, uap->fd, uap->uid, uap->gid, 0); }
int sys___posix_fchown(struct lwp *l, const struct sys___posix_fchown_args *uap, register_t *)
	{ return fchown_common(l, uap->fd, uap->uid, uap->gid, 1); }

// Times. A user timespec is 12 bytes.
#pragma pack(push, 4)
struct timespec32 {
	int64_t tv_sec;
	int32_t tv_nsec;
};
#pragma pack(pop)
// Without the packing, the 8-byte alignment of tv_sec would pad the structure to 16 bytes, and the
// second element of a user's pair would be read from the wrong place.
static_assert(sizeof(struct timespec32) == 12);

int
do_sys_utimens(struct lwp *l, struct vnode *vp, const char *path, int flag,
    const struct timespec *tptr, enum uio_seg seg)
{
	// ts[0] is the access time, ts[1] the modification time. The file is either vp, which stays
	// the caller's, or found through path when vp is null. All user memory is read before the
	// vnode is locked.
	struct timespec ts[2];
	struct vattr vattr;
	bool vanull = false, setbirthtime;
	int error;

	// No times given means "now" for both. One clock reading is used for the pair, so the two
	// times come out equal.
	if (tptr == nullptr) {
		nanotime(&ts[0]);
		ts[1] = ts[0];
		vanull = true;
	} else {
		if (seg != UIO_SYSSPACE) {
			struct timespec32 uts[2];
			error = copyin(tptr, uts, sizeof(uts));
			if (error)
				return error;
			for (int i = 0; i < 2; i++) {
				ts[i].tv_sec = uts[i].tv_sec;
				ts[i].tv_nsec = uts[i].tv_nsec;
			}
		} else {
			ts[0] = tptr[0];
			ts[1] = tptr[1];
		}
		// Each entry can ask for the current time on its own. Only when both do is the call the
		// same as passing no times, and only then is vanull set.
		if (ts[0].tv_nsec == UTIME_NOW) {
			nanotime(&ts[0]);
			if (ts[1].tv_nsec == UTIME_NOW) {
				vanull = true;
				ts[1] = ts[0];
			}
		} else if (ts[1].tv_nsec == UTIME_NOW)
			nanotime(&ts[1]);
	}

	// Records whether the reference came from our own lookup; a vnode handed in by the caller must
	// not be released.
	bool looked_up = false;
	if (vp == nullptr) {
		error = path_vnode(path, flag == FOLLOW, &vp);
		if (error)
			return error;
		looked_up = true;
	}
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	// A file cannot be born after it was last modified, so an older modification time pulls the
	// birth time back: born at 2000 and set to 1500, it becomes 1500; set to 2500, it stays. The
	// UTIME_OMIT test is needed as the seconds then mean nothing. If the attributes cannot be
	// read, the birth time is left alone.
	setbirthtime = VOP_GETATTR(vp, &vattr, l->l_cred) == 0 &&
	    ts[1].tv_nsec != UTIME_OMIT &&
	    (ts[1].tv_sec < vattr.va_birthtime.tv_sec ||
	    (ts[1].tv_sec == vattr.va_birthtime.tv_sec &&
	    ts[1].tv_nsec < vattr.va_birthtime.tv_nsec));
	vattr_null(&vattr);
	// An omitted time keeps the "not set" mark from vattr_null, so the file system leaves it
	// unchanged.
	if (ts[0].tv_nsec != UTIME_OMIT)
		vattr.va_atime = ts[0];
	if (ts[1].tv_nsec != UTIME_OMIT) {
		vattr.va_mtime = ts[1];
		if (setbirthtime)
			vattr.va_birthtime = ts[1];
	}
	// Tells the file system that the times are simply "now", which write permission is enough for;
	// setting chosen times is reserved to the owner or superuser.
	if (vanull)
		vattr.va_vaflags |= VA_UTIMES_NULL_FLAG;
	error = VOP_SETATTR(vp, &vattr, l->l_cred);
	VOP_UNLOCK(vp);
	if (looked_up)
		vrele(vp);
	return error;
}

// Served only relative to the current directory. The flag is translated to FOLLOW or NOFOLLOW, the
// values that do_sys_utimens compares against.
int
sys_utimensat(struct lwp *l, const struct sys_utimensat_args *uap, register_t *retval)
{
	if (uap->fd != AT_FDCWD)
		return ENOSYS;
	int follow = (uap->flag & AT_SYMLINK_NOFOLLOW) ? NOFOLLOW : FOLLOW;
	return do_sys_utimens(l, nullptr, (const char *)syscallarg_uptr(uap->path), follow,
	    (const struct timespec *)syscallarg_uptr(uap->tptr), UIO_USERSPACE);
}

int
sys_futimens(struct lwp *l, const struct sys_futimens_args *uap, register_t *retval)
{
	struct file *fp;
	int error = fd_getvnode((unsigned)uap->fd, &fp);
	if (error)
		return error;
	// The flag is irrelevant here, because with a vnode given no path is looked up.
	error = do_sys_utimens(l, (struct vnode *)fp->f_data, nullptr, 0,
	    (const struct timespec *)syscallarg_uptr(uap->tptr), UIO_USERSPACE);
	fd_putfile((unsigned)uap->fd);
	return error;
}

// A user timeval is 12 bytes too: 64-bit seconds, 32-bit microseconds.
int
do_sys_utimes(struct lwp *l, struct vnode *vp, const char *path, int flag,
    const void *tptr, enum uio_seg seg)
{
	// No times to convert; the null pointer itself carries the meaning "now".
	if (tptr == nullptr)
		return do_sys_utimens(l, vp, path, flag, nullptr, UIO_SYSSPACE);
	// Reuses the 12-byte layout, with tv_nsec holding microseconds until the conversion below.
	// Kernel callers must pass this layout too, since their data is copied as raw bytes.
	struct timespec32 tv[2];
	if (seg != UIO_SYSSPACE) {
		int error = copyin(tptr, tv, sizeof(tv));
		if (error)
			return error;
	} else
		memcpy(tv, tptr, sizeof(tv));
	struct timespec ts[2];
	for (int i = 0; i < 2; i++) {
		// The two special values are passed on unscaled; multiplied by 1000 they would no longer
		// be recognised. An ordinary entry is scaled, so 250000 microseconds become 250000000
		// nanoseconds.
		if (tv[i].tv_nsec == UTIME_NOW || tv[i].tv_nsec == UTIME_OMIT) {
			ts[i].tv_sec = 0;
			ts[i].tv_nsec = tv[i].tv_nsec;
		} else {
			ts[i].tv_sec = tv[i].tv_sec;
			ts[i].tv_nsec = (long)tv[i].tv_nsec * 1000;
		}
	}
	// ts is in kernel memory now, hence UIO_SYSSPACE whatever seg was.
	return do_sys_utimens(l, vp, path, flag, ts, UIO_SYSSPACE);
}

// A user pointer of 0 is tested before conversion, so that "no times given" reaches do_sys_utimes
// as a null pointer.
int
sys___utimes50(struct lwp *l, const struct sys___utimes50_args *uap, register_t *retval)
{
	return do_sys_utimes(l, nullptr, (const char *)syscallarg_uptr(uap->path), FOLLOW,
	    uap->ub == 0 ? nullptr : syscallarg_uptr(uap->ub), UIO_USERSPACE);
}

int
sys___lutimes50(struct lwp *l, const struct sys___lutimes50_args *uap, register_t *retval)
{
	return do_sys_utimes(l, nullptr, (const char *)syscallarg_uptr(uap->path), NOFOLLOW,
	    uap->ub == 0 ? nullptr : syscallarg_uptr(uap->ub), UIO_USERSPACE);
}

int
sys___futimes50(struct lwp *l, const struct sys___futimes50_args *uap, register_t *retval)
{
	struct file *fp;
	int error = fd_getvnode((unsigned)uap->fd, &fp);
	if (error)
		return error;
	error = do_sys_utimes(l, (struct vnode *)fp->f_data, nullptr, 0,
	    uap->tptr == 0 ? nullptr : syscallarg_uptr(uap->tptr), UIO_USERSPACE);
	fd_putfile((unsigned)uap->fd);
	return error;
}

// Size and flushing.

int
sys_truncate(struct lwp *l, const struct sys_truncate_args *uap, register_t *retval)
{
	struct vnode *vp;
	struct vattr vattr;
	int error = path_vnode((const char *)syscallarg_uptr(uap->path), true, &vp);
	if (error)
		return error;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	// A directory is refused first, then a file whose state forbids writing, then a caller without
	// write permission. Only after these is the size set.
	if (vp->v_type == VDIR)
		error = EISDIR;
	else if ((error = vn_writechk(vp)) == 0 &&
	    (error = VOP_ACCESS(vp, VWRITE, l->l_cred)) == 0) {
		vattr_null(&vattr);
		vattr.va_size = (uint64_t)uap->length;
		error = VOP_SETATTR(vp, &vattr, l->l_cred);
	}
	// Releases the lock taken here and the reference from path_vnode together.
	vput(vp);
	return error;
}

// Permission was settled when the file was opened, so FWRITE on the descriptor takes the place of
// the VOP_ACCESS check in sys_truncate. A later change of mode does not stop the holder.
int
sys_ftruncate(struct lwp *l, const struct sys_ftruncate_args *uap, register_t *retval)
{
	struct file *fp;
	struct vattr vattr;
	int error = fd_getvnode((unsigned)uap->fd, &fp);
	if (error)
		return error;
	if ((fp->f_flag & FWRITE) == 0) {
		fd_putfile((unsigned)uap->fd);
		return EINVAL;
	}
	struct vnode *vp = (struct vnode *)fp->f_data;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	if (vp->v_type == VDIR)
		error = EISDIR;
	else if ((error = vn_writechk(vp)) == 0) {
		vattr_null(&vattr);
		vattr.va_size = (uint64_t)uap->length;
		// Uses the credential stored at open, not the one of the calling thread, in keeping with
		// that rule.
		error = VOP_SETATTR(vp, &vattr, fp->f_cred);
	}
	VOP_UNLOCK(vp);
	fd_putfile((unsigned)uap->fd);
	return error;
}

// Flushes the byte range from start to end of an open file; 0 and 0 stand for the whole file.
// need_write makes a descriptor not open for writing fail with EBADF.
static int
fsync_common(int fd, bool need_write, int flags, off_t start, off_t end)
{
	struct file *fp;
	int error = fd_getvnode((unsigned)fd, &fp);
	if (error)
		return error;
	if (need_write && (fp->f_flag & FWRITE) == 0) {
		fd_putfile((unsigned)fd);
		return EBADF;
	}
	struct vnode *vp = (struct vnode *)fp->f_data;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	error = VOP_FSYNC(vp, fp->f_cred, flags, start, end);
	VOP_UNLOCK(vp);
	fd_putfile((unsigned)fd);
	return error;
}

// A read-only descriptor is accepted here, whereas sys_fdatasync asks for one open for writing.
int
sys_fsync(struct lwp *l, const struct sys_fsync_args *uap, register_t *retval)
{
	return fsync_common(uap->fd, false, FSYNC_WAIT, 0, 0);
}

int
sys_fdatasync(struct lwp *l, const struct sys_fdatasync_args *uap, register_t *retval)
{
	return fsync_common(uap->fd, true, FSYNC_WAIT | FSYNC_DATAONLY, 0, 0);
}

int
sys_fsync_range(struct lwp *l, const struct sys_fsync_range_args *uap, register_t *retval)
{
	int flags = uap->flags;
	struct file *fp;

	// EBADF before the flags, as for an unwritable descriptor.
	int error = fd_getvnode((unsigned)uap->fd, &fp);
	if (error)
		return error;
	bool writable = (fp->f_flag & FWRITE) != 0;
	// Held only for the test. fsync_common fetches the descriptor afresh and repeats the write
	// check, because another thread may have closed or replaced it by then.
	fd_putfile((unsigned)uap->fd);
	if (!writable)
		return EBADF;
	// Exactly one of FDATASYNC and FFILESYNC must be given. Both, neither, or FDISKSYNC alone is
	// an error.
	if (((flags & FDATASYNC) != 0) == ((flags & FFILESYNC) != 0))
		return EINVAL;
	off_t s = 0, e = 0;
	// A length of 0 asks for the whole file: start is ignored and both ends stay 0.
	if (uap->length != 0) {
		s = uap->start;
		// Start 4096 with length 8192 gives the range 4096 to 12288. A sum that overflows is
		// refused, and so is a negative length, which would put the end before the start.
		if (__builtin_add_overflow(uap->start, uap->length, &e) || e < s)
			return EINVAL;
	}
	int nflags = FSYNC_WAIT;
	if (flags & FDATASYNC)
		nflags |= FSYNC_DATAONLY;
	// FDISKSYNC adds to either kind of flush: the disk's own write cache is to be flushed as well.
	if (flags & FDISKSYNC)
		nflags |= FSYNC_CACHE;
	return fsync_common(uap->fd, true, nflags, s, e);
}

// Reading the old mask and storing the new one happen under a single writer lock, so two threads
// calling at once cannot both be given the same old value.
int
sys_umask(struct lwp *l, const struct sys_umask_args *uap, register_t *retval)
{
	struct cwdinfo *cwdi = proc_cwdi(l->l_proc);
	rw_enter(&cwdi->cwdi_lock, RW_WRITER);
	*retval = cwdi->cwdi_cmask;
	cwdi->cwdi_cmask = uap->newmask & ALLPERMS;
	rw_exit(&cwdi->cwdi_lock);
	return 0;
}

// Cuts off all existing uses of a file, typically a terminal. Allowed to the file's owner, judged
// by effective uid, and to the superuser. vp must be referenced and comes back referenced and
// unlocked.
int
dorevoke(struct vnode *vp, kauth_cred_t cred)
{
	struct vattr vattr;
	vn_lock(vp, LK_SHARED | LK_RETRY);
	int error = VOP_GETATTR(vp, &vattr, cred);
	// The lock is needed only to read the owner, and VOP_REVOKE is called with the vnode unlocked.
	VOP_UNLOCK(vp);
	if (error)
		return error;
	if (kauth_cred_geteuid(cred) != vattr.va_uid) {
		error = kauth_authorize_generic(cred, KAUTH_GENERIC_ISSUSER, nullptr);
		if (error)
			return error;
	}
	return VOP_REVOKE(vp, 1);
}

int
sys_revoke(struct lwp *l, const struct sys_revoke_args *uap, register_t *retval)
{
	struct vnode *vp;
	int error = path_vnode((const char *)syscallarg_uptr(uap->path), true, &vp);
	if (error)
		return error;
	error = dorevoke(vp, l->l_cred);
	vrele(vp);
	return error;
}

// Directory-relative forms not offered.
int sys_openat(struct lwp *, const struct sys_openat_args *, register_t *) { return ENOSYS; }
// These stubs look at none of their arguments, so even a call relative to the current directory
// gets ENOSYS, unlike sys_linkat and sys_utimensat.
int sys_mknodat(struct lwp *, const struct sys_mknodat_args *, register_t *) { return ENOSYS; }
int sys_mkfifoat(struct lwp *, const struct sys_mkfifoat_args *, register_t *) { return ENOSYS; }
int sys_symlinkat(struct lwp *, const struct sys_symlinkat_args *, register_t *) { return ENOSYS; }
int sys_unlinkat(struct lwp *, const struct sys_unlinkat_args *, register_t *) { return ENOSYS; }
int sys_renameat(struct lwp *, const struct sys_renameat_args *, register_t *) { return ENOSYS; }
int sys_mkdirat(struct lwp *, const struct sys_mkdirat_args *, register_t *) { return ENOSYS; }
int sys_faccessat(struct lwp *, const struct sys_faccessat_args *, register_t *) { return ENOSYS; }
int sys_fstatat(struct lwp *, const struct sys_fstatat_args *, register_t *) { return ENOSYS; }
int sys_readlinkat(struct lwp *, const struct sys_readlinkat_args *, register_t *) { return ENOSYS; }
int sys_fchmodat(struct lwp *, const struct sys_fchmodat_args *, register_t *) { return ENOSYS; }
int sys_fchownat(struct lwp *, const struct sys_fchownat_args *, register_t *) { return ENOSYS; }

// Its system calls' records.
SYSCALL_RECORD(SYS_link, sys_link, const struct sys_link_args *);
// Each record ties a call number to its handler and argument type. The three must name the same
// call, as the handler reads its arguments through that type.
SYSCALL_RECORD(SYS_unlink, sys_unlink, const struct sys_unlink_args *);
SYSCALL_RECORD(SYS_chdir, sys_chdir, const struct sys_chdir_args *);
SYSCALL_RECORD(SYS_fchdir, sys_fchdir, const struct sys_fchdir_args *);
SYSCALL_RECORD(SYS_chmod, sys_chmod, const struct sys_chmod_args *);
SYSCALL_RECORD(SYS_access, sys_access, const struct sys_access_args *);
SYSCALL_RECORD(SYS_chflags, sys_chflags, const struct sys_chflags_args *);
SYSCALL_RECORD(SYS_fchflags, sys_fchflags, const struct sys_fchflags_args *);
SYSCALL_RECORD(SYS_revoke, sys_revoke, const struct sys_revoke_args *);
SYSCALL_RECORD(SYS_symlink, sys_symlink, const struct sys_symlink_args *);
SYSCALL_RECORD(SYS_readlink, sys_readlink, const struct sys_readlink_args *);
SYSCALL_RECORD(SYS_umask, sys_umask, const struct sys_umask_args *);
SYSCALL_RECORD(SYS_chroot, sys_chroot, const struct sys_chroot_args *);
SYSCALL_RECORD(SYS_fsync, sys_fsync, const struct sys_fsync_args *);
SYSCALL_RECORD(SYS_fchmod, sys_fchmod, const struct sys_fchmod_args *);
SYSCALL_RECORD(SYS_rename, sys_rename, const struct sys_rename_args *);
SYSCALL_RECORD(SYS_mkfifo, sys_mkfifo, const struct sys_mkfifo_args *);
SYSCALL_RECORD(SYS_mkdir, sys_mkdir, const struct sys_mkdir_args *);
SYSCALL_RECORD(SYS_rmdir, sys_rmdir, const struct sys_rmdir_args *);
SYSCALL_RECORD(SYS_pathconf, sys_pathconf, const struct sys_pathconf_args *);
SYSCALL_RECORD(SYS_truncate, sys_truncate, const struct sys_truncate_args *);
SYSCALL_RECORD(SYS_ftruncate, sys_ftruncate, const struct sys_ftruncate_args *);
SYSCALL_RECORD(SYS_undelete, sys_undelete, const struct sys_undelete_args *);
SYSCALL_RECORD(SYS_fdatasync, sys_fdatasync, const struct sys_fdatasync_args *);
SYSCALL_RECORD(SYS___posix_rename, sys___posix_rename, const struct sys___posix_rename_args *);
SYSCALL_RECORD(SYS_lchmod, sys_lchmod, const struct sys_lchmod_args *);
SYSCALL_RECORD(SYS_fchroot, sys_fchroot, const struct sys_fchroot_args *);
SYSCALL_RECORD(SYS_lchflags, sys_lchflags, const struct sys_lchflags_args *);
SYSCALL_RECORD(SYS_fsync_range, sys_fsync_range, const struct sys_fsync_range_args *);
SYSCALL_RECORD(SYS___getdents30, sys___getdents30, const struct sys___getdents30_args *);
SYSCALL_RECORD(SYS___utimes50, sys___utimes50, const struct sys___utimes50_args *);
SYSCALL_RECORD(SYS___futimes50, sys___futimes50, const struct sys___futimes50_args *);
SYSCALL_RECORD(SYS___lutimes50, sys___lutimes50, const struct sys___lutimes50_args *);
SYSCALL_RECORD(SYS___stat50, sys___stat50, const struct sys___stat50_args *);
SYSCALL_RECORD(SYS___lstat50, sys___lstat50, const struct sys___lstat50_args *);
SYSCALL_RECORD(SYS___mknod50, sys___mknod50, const struct sys___mknod50_args *);
SYSCALL_RECORD(SYS_linkat, sys_linkat, const struct sys_linkat_args *);
SYSCALL_RECORD(SYS_utimensat, sys_utimensat, const struct sys_utimensat_args *);
SYSCALL_RECORD(SYS_futimens, sys_futimens, const struct sys_futimens_args *);
SYSCALL_RECORD(SYS_chown, sys_chown, const struct sys_chown_args *);
SYSCALL_RECORD(SYS_fchown, sys_fchown, const struct sys_fchown_args *);
SYSCALL_RECORD(SYS_lchown, sys_lchown, const struct sys_lchown_args *);
SYSCALL_RECORD(SYS___posix_chown, sys___posix_chown, const struct sys___posix_chown_args *);
SYSCALL_RECORD(SYS___posix_fchown, sys___posix_fchown, const struct sys___posix_fchown_args *);
SYSCALL_RECORD(SYS___posix_lchown, sys___posix_lchown, const struct sys___posix_lchown_args *);
SYSCALL_RECORD(SYS_renameat, sys_renameat, const struct sys_renameat_args *);
SYSCALL_RECORD(SYS_mkfifoat, sys_mkfifoat, const struct sys_mkfifoat_args *);
SYSCALL_RECORD(SYS_mknodat, sys_mknodat, const struct sys_mknodat_args *);
SYSCALL_RECORD(SYS_mkdirat, sys_mkdirat, const struct sys_mkdirat_args *);
SYSCALL_RECORD(SYS_faccessat, sys_faccessat, const struct sys_faccessat_args *);
SYSCALL_RECORD(SYS_fchmodat, sys_fchmodat, const struct sys_fchmodat_args *);
SYSCALL_RECORD(SYS_fchownat, sys_fchownat, const struct sys_fchownat_args *);
SYSCALL_RECORD(SYS_fstatat, sys_fstatat, const struct sys_fstatat_args *);
SYSCALL_RECORD(SYS_openat, sys_openat, const struct sys_openat_args *);
SYSCALL_RECORD(SYS_readlinkat, sys_readlinkat, const struct sys_readlinkat_args *);
SYSCALL_RECORD(SYS_symlinkat, sys_symlinkat, const struct sys_symlinkat_args *);
SYSCALL_RECORD(SYS_unlinkat, sys_unlinkat, const struct sys_unlinkat_args *);
