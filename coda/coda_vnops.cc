// Coda vnode operations: names, attributes and permissions are the cache
// manager's answers; file data live in container files on a local "ffs"
// mount, and reads, writes and directory reads go straight to them.

#include "coda/coda_vnops.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "miscfs/genfs/genfs.h"
#include "uvm/uvm_vnode.h"
#include "lib/libkern/libkern.h"
#include "sys/buf.h"
#include "uvm/uvm_object.h"

// Filled in when the file system is attached; make_coda_node gives it to every vnode it creates,
// so none can be made before that.
vop_t *coda_vnodeop_p;
// The attribute switch stops new entries from being stored, while coda_getattr still honours one
// already marked valid. The symlink switch governs both storing and use.
int coda_attr_cache = 1, coda_symlink_cache = 1, coda_access_cache = 1;

namespace {

enum {
	CODA_OPEN_STATS, CODA_CLOSE_STATS, CODA_RDWR_STATS, CODA_IOCTL_STATS, CODA_NOTUSED_STATS,
	CODA_GETATTR_STATS, CODA_SETATTR_STATS, CODA_ACCESS_STATS, CODA_READLINK_STATS,
	CODA_FSYNC_STATS, CODA_INACTIVE_STATS, CODA_LOOKUP_STATS, CODA_CREATE_STATS,
	CODA_REMOVE_STATS, CODA_LINK_STATS, CODA_RENAME_STATS, CODA_MKDIR_STATS,
	CODA_RMDIR_STATS, CODA_SYMLINK_STATS, CODA_READDIR_STATS,
};

// Used in pairs: entered() at the start of an operation and count() with its final error. Early
// returns, such as most of those for the control object, skip count(), so satisfied plus failed
// can be lower than entered.
void entered(int i) { coda_vnodeopstats[i].entered++; }
void count(int i, int error)
{
	if (error == 0)
		coda_vnodeopstats[i].satisfied++;
	else
		coda_vnodeopstats[i].unsat_failed++;
}

// Longest name accepted, tested with a greater-than: 254 characters pass and 255 are refused.
constexpr int CODA_MAXNAME = 254;
// Accounting flag of a process that is dumping core; coda_rdwr treats such a process differently.
constexpr int ACORE = 0x8;

// The manager named a node that already exists, or a second container
// for an open file: its reply cannot be taken.
constexpr int CODA_BADREPLY = EPROTO;

// Forgets cached attributes, so the next coda_getattr asks the manager. The v_data test covers a
// vnode that coda_reclaim has already stripped.
void
drop_attrs(vnode *vp)
{
	if (vp != nullptr && vp->v_data != nullptr)
		VTOC(vp)->c_flags &= ~CN_ATTRVALID;
}

// Opens a Coda vnode for an operation that came without an open of its
// own (paging, a transfer after the last close, a directory read).
int
internal_open(vnode *vp, int flag, kauth_cred_t cred)
{
	// The call goes through VOP_OPEN, so coda_open counts it as an ordinary entry too and sets
	// c_ovp and the open counts.
	coda_vnodeopstats[CODA_OPEN_STATS].gen_intrn++;
	return VOP_OPEN(vp, flag, cred);
}

// Must follow a successful internal_open and get the same flag, because coda_close lowers c_owrite
// only when FWRITE is set.
int
internal_close(vnode *vp, int flag, kauth_cred_t cred)
{
	coda_vnodeopstats[CODA_CLOSE_STATS].gen_intrn++;
	return VOP_CLOSE(vp, flag, cred);
}

// Serves any operation: an argument record starts with a pointer to its descriptor, so the name
// can be read without knowing the record's type.
int
coda_vop_error(void *v)
{
	auto *desc = *(const vnodeop_desc **)v;
	if (codadebug)
		printf("coda_vop_error: Vnode operation %s called (error).\n", desc->vdesc_name);
	return EIO;
}

// Unlike coda_vop_error this reports success, so callers of advisory locking carry on although no
// lock is taken.
int
coda_vop_nop(void *v)
{
	auto *desc = *(const vnodeop_desc **)v;
	if (codadebug)
		printf("Vnode operation %s called, but unsupported\n", desc->vdesc_name);
	return 0;
}

// Asks the manager to open the file, fetches the container vnode it names and opens that too.
// While c_ocount is above zero, c_ovp points at the container and each open holds one reference on
// it, which coda_close gives back.
int
coda_open(void *v)
{
	auto *ap = (vop_open_args *)v;
	vnode *vp = ap->a_vp;
	cnode *cp = VTOC(vp);
	const int flag = ap->a_mode & ~O_EXCL;
	entered(CODA_OPEN_STATS);
	// The control object has no container and is unknown to the manager; it can be opened for
	// reading only.
	if (IS_CTL_VP(vp)) {
		if (ap->a_mode & (FWRITE | O_TRUNC | O_CREAT))
			return EACCES;
		return 0;
	}
	uint64_t dev = 0, inode = 0;
	int error = venus_open(vftomi(vp->v_mount), &cp->c_fid, flag, ap->a_cred, curlwp, &dev,
	    &inode);
	if (codadebug & (1 << 4))
		printf("open: dev 0x%llx inode %llu result %d\n", (unsigned long long)dev,
		    (unsigned long long)inode, error);
	if (error) {
		count(CODA_OPEN_STATS, error);
		return error;
	}
	vnode *cvp;
	// The container arrives locked and referenced, so the refusals below must use vput to give up
	// both.
	error = coda_grab_vnode((dev_t)dev, (ino_t)inode, &cvp);
	if (error) {
		count(CODA_OPEN_STATS, error);
		return error;
	}
	// A file's container is a regular file, a directory's a directory:
	// the container's own file system refuses nothing else safely.
	if (cvp->v_type != (vp->v_type == VDIR ? VDIR : VREG)) {
		vput(cvp);
		count(CODA_OPEN_STATS, CODA_BADREPLY);
		return CODA_BADREPLY;
	}
	if (cp->c_ovp == nullptr) {
		cp->c_ovp = cvp;
	} else if (cp->c_ovp != cvp) {
		vput(cvp);
		count(CODA_OPEN_STATS, CODA_BADREPLY);
		return CODA_BADREPLY;
	}
	// Two opens raise this to 2 on the same container; the first close brings it to 1 and keeps
	// c_ovp, the second reaches 0 and clears it.
	cp->c_ocount++;
	// While c_owrite is above zero, coda_getattr does not cache attributes, since size and times
	// move with each write to the container.
	if (flag & FWRITE) {
		cp->c_owrite++;
		cp->c_flags &= ~CN_ATTRVALID;
	}
	// These outlive the last close, so that coda_rdwr can find the container again for a late
	// transfer.
	cp->c_device = dev;
	cp->c_inode = inode;
	error = VOP_OPEN(cvp, flag, ap->a_cred);
	// Only the lock is dropped here; the reference stays with the open.
	VOP_UNLOCK(cvp);
	count(CODA_OPEN_STATS, error);
	return error;
}

// Undoes coda_open in reverse: the container is closed and released first, then the manager is
// told. Results of the container's close are ignored and the manager's answer is returned.
int
coda_close(void *v)
{
	auto *ap = (vop_close_args *)v;
	vnode *vp = ap->a_vp;
	cnode *cp = VTOC(vp);
	entered(CODA_CLOSE_STATS);
	if (IS_CTL_VP(vp))
		return 0;
	// During a forced unmount the manager is not contacted: the container is closed locally and
	// ENODEV returned.
	if (cp->c_flags & CN_UNMOUNTING) {
		if (cp->c_ovp != nullptr) {
			vnode *cvp = cp->c_ovp;
			vn_lock(cvp, LK_EXCLUSIVE | LK_RETRY);
			(void)VOP_CLOSE(cvp, ap->a_fflag, ap->a_cred);
			if (--cp->c_ocount == 0)
				cp->c_ovp = nullptr;
			vput(cvp);
		}
		return ENODEV;
	}
	vnode *cvp = cp->c_ovp;
	if (cvp != nullptr) {
		vn_lock(cvp, LK_EXCLUSIVE | LK_RETRY);
		(void)VOP_CLOSE(cvp, ap->a_fflag, ap->a_cred);
		if ((ap->a_fflag & FWRITE) && cp->c_owrite > 0)
			cp->c_owrite--;
		// c_ovp is cleared with the last open but cvp keeps the pointer, because vput still has to
		// drop the lock and this open's reference.
		if (cp->c_ocount > 0 && --cp->c_ocount == 0)
			cp->c_ovp = nullptr;
		vput(cvp);
	}
	int error = venus_close(vftomi(vp->v_mount), &cp->c_fid, ap->a_fflag, ap->a_cred, curlwp);
	if (codadebug & (1 << 5))
		printf("close: result %d\n", error);
	count(CODA_CLOSE_STATS, error);
	return error;
}

// Passes a transfer to the container file. An open file supplies its container from c_ovp;
// otherwise it is fetched again by the saved device and inode, or the file is opened for this one
// transfer. What was obtained here is given back before returning.
int
coda_rdwr(vnode *vp, uio *uio, uio_rw rw, int ioflag, kauth_cred_t cred)
{
	cnode *cp = VTOC(vp);
	entered(CODA_RDWR_STATS);
	if (codadebug & (1u << 31))
		printf("coda_rdwr(%d, %p, %lu, %lld)\n", rw, uio->uio_iov->iov_base,
		    (unsigned long)uio->uio_resid, (long long)uio->uio_offset);
	if (IS_CTL_VP(vp))
		return EINVAL;
	vnode *cvp = cp->c_ovp;
	bool opened_here = false, grabbed = false;
	int error = 0;
	const int flag = rw == UIO_READ ? FREAD : FWRITE;
	if (cvp == nullptr) {
		proc *p = curproc;
		// A nonzero c_inode means the file was open before, so its container can be fetched
		// without the manager. A process dumping core takes the full open instead, and the
		// matching close then tells the manager about the new data.
		if (cp->c_inode != 0 && !(p != nullptr && (p->p_acflag & ACORE))) {
			printf("coda_rdwr: grabbing container vnode, losing reference\n");
			error = coda_grab_vnode((dev_t)cp->c_device, (ino_t)cp->c_inode, &cvp);
			if (error)
				return error;
			if (cvp->v_type != VREG) {
				vput(cvp);
				return CODA_BADREPLY;
			}
			// Unlocked so that all three ways of getting the container meet at the same vn_lock
			// below; locking it a second time would deadlock. The reference is kept for the
			// transfer.
			VOP_UNLOCK(cvp);
			grabbed = true;
		} else {
			printf("coda_rdwr: internal VOP_OPEN\n");
			error = internal_open(vp, flag, cred);
			if (error)
				return error;
			opened_here = true;
			cvp = cp->c_ovp;
		}
	}
	if (codadebug & (1u << 31)) {
		char fs[48];
		printf("indirect rdwr: fid = %s, refcnt = %d\n",
		    coda_f2s(&cp->c_fid, fs, sizeof(fs)), (int)vp->v_usecount);
	}
	// The container's own file system expects its vnode locked, and takes
	// writes only to regular files.
	vn_lock(cvp, LK_EXCLUSIVE | LK_RETRY);
	if (rw == UIO_WRITE && cvp->v_type != VREG)
		error = EISDIR;
	else if (rw == UIO_READ)
		error = VOP_READ(cvp, uio, ioflag, cred);
	else
		error = VOP_WRITE(cvp, uio, ioflag, cred);
	// Must come before internal_close, since coda_close locks the same container.
	VOP_UNLOCK(cvp);
	count(CODA_RDWR_STATS, error);
	// A container fetched for this transfer alone is given back.
	if (grabbed)
		vrele(cvp);
	if (opened_here)
		internal_close(vp, flag, cred);
	// Done after a failed write as well, because part of the data may have reached the container.
	if (rw == UIO_WRITE)
		cp->c_flags &= ~CN_ATTRVALID;
	return error;
}

int
coda_read(void *v)
{
	auto *ap = (vop_read_args *)v;
	return coda_rdwr(ap->a_vp, ap->a_uio, UIO_READ, ap->a_ioflag, ap->a_cred);
}

int
coda_write(void *v)
{
	auto *ap = (vop_write_args *)v;
	return coda_rdwr(ap->a_vp, ap->a_uio, UIO_WRITE, ap->a_ioflag, ap->a_cred);
}

// Works only on the control object. The real target is the path inside the argument record, and
// the command is sent to the manager for that path's fid.
int
coda_ioctl(void *v)
{
	auto *ap = (vop_ioctl_args *)v;
	vnode *vp = ap->a_vp;
	entered(CODA_IOCTL_STATS);
	auto *iap = (const coda_pioctl_args *)ap->a_data;
	if (codadebug & (1 << 6)) {
		char path[MAXPATHLEN];
		if (copyinstr((const char *)(uintptr_t)iap->path, path, sizeof(path), nullptr) != 0)
			strlcpy(path, "?", sizeof(path));
		printf("in coda_ioctl on %s\n", path);
	}
	if (!IS_CTL_VP(vp)) {
		if (codadebug & (1 << 6))
			printf("coda_ioctl error: vp != ctlvp");
		count(CODA_IOCTL_STATS, EOPNOTSUPP);
		return EOPNOTSUPP;
	}
	vnode *tvp;
	// Gives a referenced, unlocked vnode, so the exits from here on use vrele rather than vput.
	int error = namei_simple_user((const char *)(uintptr_t)iap->path,
	    iap->follow ? NSM_FOLLOW_TRYEMULROOT : NSM_NOFOLLOW_TRYEMULROOT, &tvp);
	if (error) {
		if (codadebug & (1 << 6))
			printf("coda_ioctl error: lookup returns %d\n", error);
		count(CODA_IOCTL_STATS, error);
		return error;
	}
	// VTOC takes v_data to be a cnode, which holds only for vnodes with the Coda tag. This test
	// must therefore precede any use of VTOC(tvp).
	if (tvp->v_tag != VT_CODA) {
		if (codadebug & (1 << 6)) {
			char path[MAXPATHLEN];
			if (copyinstr((const char *)(uintptr_t)iap->path, path, sizeof(path),
			    nullptr) != 0)
				strlcpy(path, "?", sizeof(path));
			printf("coda_ioctl error: %s not a coda object\n", path);
		}
		vrele(tvp);
		count(CODA_IOCTL_STATS, EINVAL);
		return EINVAL;
	}
	// A 16-bit size can say up to 65535, so both are checked before a message is built; 8192
	// passes and 8193 does not.
	if (iap->in_size > VC_MAXDATASIZE || iap->out_size > VC_MAXDATASIZE) {
		vrele(tvp);
		count(CODA_IOCTL_STATS, EINVAL);
		return EINVAL;
	}
	error = venus_ioctl(vftomi(tvp->v_mount), &VTOC(tvp)->c_fid, ap->a_command, ap->a_fflag,
	    iap, ap->a_cred, curlwp);
	if (error == 0 && (codadebug & (1 << 6)))
		printf("Ioctl returns %d \n", error);
	vrele(tvp);
	count(CODA_IOCTL_STATS, error);
	return error;
}

// Answers from the attributes kept in the cnode if they are marked valid, else asks the manager
// and may keep the reply. The hit path copies the whole record, including the va_fsid set on the
// earlier miss.
int
coda_getattr(void *v)
{
	auto *ap = (vop_getattr_args *)v;
	vnode *vp = ap->a_vp;
	cnode *cp = VTOC(vp);
	char fs[48];
	entered(CODA_GETATTR_STATS);
	if (IS_CTL_VP(vp))
		return ENOENT;
	if (cp->c_flags & CN_ATTRVALID) {
		if (codadebug & (1 << 7))
			printf("attr cache hit: %s\n", coda_f2s(&cp->c_fid, fs, sizeof(fs)));
		*ap->a_vap = cp->c_vattr;
		count(CODA_GETATTR_STATS, 0);
		return 0;
	}
	int error = venus_getattr(vftomi(vp->v_mount), &cp->c_fid, ap->a_cred, curlwp, ap->a_vap);
	if (codadebug & (1 << 7))
		printf("getattr miss %s: result %d\n", coda_f2s(&cp->c_fid, fs, sizeof(fs)), error);
	if (error == 0) {
		// The file system's own id, so that stat shows one device.
		ap->a_vap->va_fsid = (dev_t)(uint32_t)vp->v_mount->mnt_stat.f_fsidx.__fsid_val[0];
		// The memory system keeps its own file size for paging, so it has to follow the size the
		// manager reports.
		if (vp->v_type == VREG)
			uvm_vnp_setsize(vp, (off_t)ap->a_vap->va_size);
		// A file open for writing is left uncached, or later calls would be given an old size.
		if (cp->c_owrite == 0 && coda_attr_cache) {
			cp->c_vattr = *ap->a_vap;
			cp->c_flags |= CN_ATTRVALID;
		}
	}
	count(CODA_GETATTR_STATS, error);
	return error;
}

// The table follows the order of enum vtype: 2 gives VDIR. A value outside 0 to 8 gives question
// marks instead of reading past the table.
const char *
vtype_name(int t)
{
	static const char *const names[] = {"VNON", "VREG", "VDIR", "VBLK", "VCHR", "VLNK",
	    "VSCK", "VFFO", "VBAD"};
	return t >= 0 && t < 9 ? names[t] : "????";
}

int
coda_setattr(void *v)
{
	auto *ap = (vop_setattr_args *)v;
	vnode *vp = ap->a_vp;
	cnode *cp = VTOC(vp);
	const vattr *va = ap->a_vap;
	entered(CODA_SETATTR_STATS);
	if (IS_CTL_VP(vp))
		return ENOENT;
	if (codadebug & (1 << 8)) {
		printf("attr: type %s mode %d uid %d gid %d fsid %d rdev %d\n",
		    vtype_name(va->va_type), (int)va->va_mode, (int)va->va_uid, (int)va->va_gid,
		    (int)va->va_fsid, (int)va->va_rdev);
		printf("      fileid %d nlink %d size %d blocksize %d bytes %d\n",
		    (int)va->va_fileid, (int)va->va_nlink, (int)va->va_size,
		    (int)va->va_blocksize, (int)va->va_bytes);
		printf("      gen %ld flags %ld vaflags %d\n", (long)va->va_gen,
		    (long)va->va_flags, (int)va->va_vaflags);
		printf("      atime sec %d nsec %d\n", (int)va->va_atime.tv_sec,
		    (int)va->va_atime.tv_nsec);
		printf("      mtime sec %d nsec %d\n", (int)va->va_mtime.tv_sec,
		    (int)va->va_mtime.tv_nsec);
		printf("      ctime sec %d nsec %d\n", (int)va->va_ctime.tv_sec,
		    (int)va->va_ctime.tv_nsec);
	}
	int error = venus_setattr(vftomi(vp->v_mount), &cp->c_fid, va, ap->a_cred, curlwp);
	if (error == 0) {
		// The cached copy is dropped rather than patched, because the manager may have changed
		// other fields too, such as the times.
		cp->c_flags &= ~CN_ATTRVALID;
		// VNOVAL marks a field the caller did not set. A plain mode change leaves va_size at
		// VNOVAL, and the paging size must then stay as it is.
		if (va->va_size != (uint64_t)VNOVAL && vp->v_type == VREG)
			uvm_vnp_setsize(vp, (off_t)va->va_size);
	}
	if (codadebug & (1 << 8))
		printf("setattr %d\n", error);
	count(CODA_SETATTR_STATS, error);
	return error;
}

int
coda_access(void *v)
{
	auto *ap = (vop_access_args *)v;
	vnode *vp = ap->a_vp;
	cnode *cp = VTOC(vp);
	entered(CODA_ACCESS_STATS);
	// Exactly read permission is granted on the control object: mode 4 passes, while 6, which adds
	// write, gives EACCES.
	if (IS_CTL_VP(vp))
		return (ap->a_mode & 7) == 4 ? 0 : EACCES;
	if (coda_access_cache && vp->v_type == VDIR && (ap->a_mode & 1) &&
	    coda_nc_lookup(cp, ".", 1, ap->a_cred) != nullptr) {
		count(CODA_ACCESS_STATS, 0);
		return 0;
	}
	int error = venus_access(vftomi(vp->v_mount), &cp->c_fid, ap->a_mode, ap->a_cred, curlwp);
	count(CODA_ACCESS_STATS, error);
	return error;
}

// Copies out a link target, from the cnode if it is cached there. Otherwise the manager's string
// is used once and then either handed to the cnode or freed, so it has one owner at a time.
int
coda_readlink(void *v)
{
	auto *ap = (vop_readlink_args *)v;
	vnode *vp = ap->a_vp;
	cnode *cp = VTOC(vp);
	entered(CODA_READLINK_STATS);
	if (IS_CTL_VP(vp))
		return ENOENT;
	if (coda_symlink_cache && (cp->c_flags & CN_SYMLINKVALID)) {
		int error = uiomove(cp->c_symlink, cp->c_symlen, ap->a_uio);
		count(CODA_READLINK_STATS, error);
		return error;
	}
	char *str = nullptr;
	int len = 0;
	int error = venus_readlink(vftomi(vp->v_mount), &cp->c_fid, ap->a_cred, curlwp, &str, &len);
	if (error == 0) {
		error = uiomove(str, (size_t)len, ap->a_uio);
		if (coda_symlink_cache) {
			// The old string goes first, while c_symlen still holds its length: kmem_free must be
			// given the size that was allocated.
			if (cp->c_symlink != nullptr)
				kmem_free(cp->c_symlink, cp->c_symlen);
			// Kept even if uiomove failed, since a bad user buffer does not make the target string
			// wrong.
			cp->c_symlink = str;
			cp->c_symlen = (uint16_t)len;
			cp->c_flags |= CN_SYMLINKVALID;
		} else {
			kmem_free(str, (size_t)len);
		}
	}
	if (codadebug & (1 << 19))
		printf("in readlink result %d\n", error);
	count(CODA_READLINK_STATS, error);
	return error;
}

// Flushes the container to its local disk before asking the manager to sync. An unmounting node
// gets ENODEV, and a node being purged stops after the local flush.
int
coda_fsync(void *v)
{
	auto *ap = (vop_fsync_args *)v;
	vnode *vp = ap->a_vp;
	cnode *cp = VTOC(vp);
	entered(CODA_FSYNC_STATS);
	if (cp->c_flags & CN_UNMOUNTING)
		return ENODEV;
	if (IS_CTL_VP(vp))
		return 0;
	if (cp->c_ovp != nullptr) {
		vn_lock(cp->c_ovp, LK_EXCLUSIVE | LK_RETRY);
		(void)VOP_FSYNC(cp->c_ovp, ap->a_cred, FSYNC_WAIT, 0, 0);
		VOP_UNLOCK(cp->c_ovp);
	}
	if (cp->c_flags & CN_PURGING)
		return 0;
	int error = venus_fsync(vftomi(vp->v_mount), &cp->c_fid, ap->a_cred, curlwp);
	if (codadebug & (1 << 20))
		printf("in fsync result %d\n", error);
	count(CODA_FSYNC_STATS, error);
	return error;
}

// Runs when the last user lets go of the node. The vnode arrives locked and is unlocked on each
// path that returns. The cached link target is freed and the node leaves the table, so coda_find
// can no longer return it.
int
coda_inactive(void *v)
{
	auto *ap = (vop_inactive_args *)v;
	vnode *vp = ap->a_vp;
	cnode *cp = VTOC(vp);
	char fs[48];
	if (IS_CTL_VP(vp)) {
		VOP_UNLOCK(vp);
		return 0;
	}
	entered(CODA_INACTIVE_STATS);
	// Only a node already marked as unmounting may outlive its mount's data; any other here means
	// the bookkeeping is broken, hence the panic.
	if (vp->v_mount == nullptr || vp->v_mount->mnt_data == nullptr) {
		if (!(cp->c_flags & CN_UNMOUNTING)) {
			printf("Help! vfsp->vfs_data was NULL, but vnode %p wasn't dying\n", vp);
			panic("badness in coda_inactive");
		}
	}
	if (codadebug & (1 << 21))
		printf("in inactive, %s, vfsp %p\n", coda_f2s(&cp->c_fid, fs, sizeof(fs)),
		    vp->v_mount);
	if (cp->c_symlink != nullptr) {
		kmem_free(cp->c_symlink, cp->c_symlen);
		cp->c_symlink = nullptr;
	}
	cp->c_flags &= ~CN_SYMLINKVALID;
	cp->c_symlen = 0;
	coda_unsave(cp);
	if (cp->c_flags & CN_UNMOUNTING) {
		if (vp->v_usecount > 1)
			printf("coda_inactive: IS_UNMOUNTING %p usecount %d\n", vp,
			    (int)vp->v_usecount);
		if (cp->c_ovp != nullptr)
			printf("coda_inactive: %p ovp != NULL\n", vp);
		VOP_UNLOCK(vp);
	} else {
		if (vp->v_usecount > 1)
			printf("coda_inactive: %p usecount %d\n", vp, (int)vp->v_usecount);
		if (cp->c_ovp != nullptr)
			printf("coda_inactive: %p ovp != NULL\n", vp);
		// Asking for recycling sends the vnode on to reclaim. It has left the table, so a later
		// request for the same fid builds a new node.
		VOP_UNLOCK(vp);
		*ap->a_recycle = true;
	}
	count(CODA_INACTIVE_STATS, 0);
	return 0;
}

// Takes the cnode apart from its vnode and frees it. The pointer is cleared afterwards, which is
// what the null tests in drop_attrs and coda_putpages rely on.
int
coda_reclaim(void *v)
{
	auto *ap = (vop_reclaim_args *)v;
	vnode *vp = ap->a_vp;
	cnode *cp = VTOC(vp);
	// Otherwise coda_lookup would go on handing out a control vnode that no longer exists.
	if (vp == coda_ctlvp)
		coda_ctlvp = nullptr;
	if (cp != nullptr) {
		// A node reclaimed without going inactive (a forced flush) is
		// still in the table.
		coda_unsave(cp);
		if (cp->c_symlink != nullptr)
			kmem_free(cp->c_symlink, cp->c_symlen);
		cp->c_symlink = nullptr;
		coda_free(cp);
	}
	vp->v_data = nullptr;
	return 0;
}

// Resolves one name, trying in order the control name, the name cache, "." and finally the
// manager. The result is referenced and locked, and the directory is still locked on return,
// whatever the outcome.
int
coda_lookup(void *v)
{
	auto *ap = (vop_lookup_args *)v;
	vnode *dvp = ap->a_dvp;
	componentname *cnp = ap->a_cnp;
	cnode *dcp = VTOC(dvp);
	const char *nm = cnp->cn_nameptr;
	const int len = (int)cnp->cn_namelen;
	char fs[48];
	entered(CODA_LOOKUP_STATS);
	*ap->a_vpp = nullptr;
	if (codadebug & (1 << 10))
		printf("lookup: %.*s in %s\n", len, nm, coda_f2s(&dcp->c_fid, fs, sizeof(fs)));
	if (IS_CTL_NAME(dvp, nm, (size_t)len) && coda_ctlvp != nullptr) {
		vref(coda_ctlvp);
		*ap->a_vpp = coda_ctlvp;
		if (coda_ctlvp != dvp)
			vn_lock(coda_ctlvp, LK_EXCLUSIVE | LK_RETRY);
		count(CODA_LOOKUP_STATS, 0);
		return 0;
	}
	if (len > CODA_MAXNAME) {
		if (codadebug & (1 << 10))
			printf("name too long: lookup, %s (%.*s)\n",
			    coda_f2s(&dcp->c_fid, fs, sizeof(fs)), len, nm);
		count(CODA_LOOKUP_STATS, EINVAL);
		return EINVAL;
	}
	int error = 0;
	vnode *vp = nullptr;
	cnode *cp = coda_nc_lookup(dcp, nm, len, cnp->cn_cred);
	if (cp != nullptr) {
		vp = CTOV(cp);
		// The cached node is given a reference here. The manager branch adds none, because
		// make_coda_node already returns its node with one.
		vref(vp);
		if (codadebug & (1 << 10))
			printf("lookup result %d vpp %p\n", error, (void *)vp);
	} else if (len == 1 && nm[0] == '.') {
		// Never asked: "." is the directory itself.
		vp = dvp;
		vref(vp);
	} else {
		coda_fid fid;
		uint32_t vtype = 0;
		error = venus_lookup(vftomi(dvp->v_mount), &dcp->c_fid, nm, len, cnp->cn_cred, curlwp,
		    &fid, &vtype);
		if (error) {
			if (codadebug & (1 << 10))
				printf("lookup error on %s (%.*s)%d\n",
				    coda_f2s(&dcp->c_fid, fs, sizeof(fs)), len, nm, error);
		} else {
			// The low 16 bits are the vnode type and the top bit is a flag: 0x80000002 makes a
			// directory, type 2, whose name is not cached.
			cp = make_coda_node(&fid, dvp->v_mount, (int)(int16_t)(vtype & 0xffff));
			if (cp == nullptr) {
				error = ENOENT;
			} else {
				vp = CTOV(cp);
				if (codadebug & (1 << 10))
					printf("lookup: %s type %o result %d\n",
					    coda_f2s(&cp->c_fid, fs, sizeof(fs)), vtype, error);
				if (!(vtype & CODA_TYPE_NOCACHE))
					coda_nc_enter(dcp, nm, len, cnp->cn_cred, cp);
			}
		}
	}
	// A missing last component is what a create or rename hopes for. EJUSTRETURN tells the caller
	// to go on, and it is counted as a success below.
	if (error == ENOENT && (cnp->cn_nameiop == CREATE || cnp->cn_nameiop == RENAME) &&
	    (cnp->cn_flags & ISLASTCN))
		error = EJUSTRETURN;
	if (error == 0 && vp != dvp) {
		// Vnodes are locked parent first. For ".." the result is the parent of the locked
		// directory, so the directory is unlocked, the parent taken and the directory locked
		// again; holding it throughout could deadlock with a lookup going down.
		if (cnp->cn_flags & ISDOTDOT) {
			VOP_UNLOCK(dvp);
			vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
			vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
		} else {
			vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		}
	}
	if (error == 0)
		*ap->a_vpp = vp;
	count(CODA_LOOKUP_STATS, error == EJUSTRETURN ? 0 : error);
	return error;
}

// Creates a file through the manager and builds its node from the fid and attributes in the reply.
// The directory is released on every path, and on success the new vnode is returned locked.
int
coda_create(void *v)
{
	auto *ap = (vop_create_args *)v;
	vnode *dvp = ap->a_dvp;
	componentname *cnp = ap->a_cnp;
	cnode *dcp = VTOC(dvp);
	entered(CODA_CREATE_STATS);
	*ap->a_vpp = nullptr;
	if (IS_CTL_NAME(dvp, cnp->cn_nameptr, cnp->cn_namelen)) {
		vput(dvp);
		count(CODA_CREATE_STATS, EACCES);
		return EACCES;
	}
	coda_fid fid;
	vattr attr;
	vattr_null(&attr);
	int error = venus_create(vftomi(dvp->v_mount), &dcp->c_fid, cnp->cn_nameptr,
	    (int)cnp->cn_namelen, 1, (int)ap->a_vap->va_mode, ap->a_vap, cnp->cn_cred, curlwp,
	    &fid, &attr);
	vnode *vp = nullptr;
	if (error == 0) {
		// A new file cannot have a node yet. Without this test make_coda_node would return the
		// existing node, with its old type, as if it were the new file.
		if (coda_find(&fid) != nullptr) {
			error = CODA_BADREPLY;
		} else {
			cnode *cp = make_coda_node(&fid, dvp->v_mount, attr.va_type);
			if (cp == nullptr) {
				error = ENOENT;
			} else {
				vp = CTOV(cp);
				*ap->a_vap = attr;
				// The reply already carries the attributes, which saves a request at the first
				// getattr.
				if (coda_attr_cache) {
					cp->c_vattr = attr;
					cp->c_flags |= CN_ATTRVALID;
				}
				// The new entry changed the directory itself, so its cached times and size are
				// stale.
				dcp->c_flags &= ~CN_ATTRVALID;
				coda_nc_enter(dcp, cnp->cn_nameptr, (int)cnp->cn_namelen, cnp->cn_cred,
				    cp);
			}
		}
	} else if (codadebug & (1 << 11)) {
		printf("create error %d\n", error);
	}
	if (codadebug & (1 << 11))
		printf("create: %.*s, result %d\n", (int)cnp->cn_namelen, cnp->cn_nameptr, error);
	vput(dvp);
	if (error == 0) {
		if (!(cnp->cn_flags & LOCKLEAF))
			printf("coda_create: LOCKLEAF not set!\n");
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		*ap->a_vpp = vp;
	}
	count(CODA_CREATE_STATS, error);
	return error;
}

// Releases both vnodes of a remove or rmdir. If they are the same vnode there are two references
// but one lock, so the first release must leave the lock for the second.
void
put_pair(vnode *dvp, vnode *vp)
{
	if (vp == dvp)
		vrele(vp);
	else
		vput(vp);
	vput(dvp);
}

int
coda_remove(void *v)
{
	auto *ap = (vop_remove_args *)v;
	vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	componentname *cnp = ap->a_cnp;
	cnode *dcp = VTOC(dvp);
	const char *nm = cnp->cn_nameptr;
	const int len = (int)cnp->cn_namelen;
	char fs[48];
	entered(CODA_REMOVE_STATS);
	if (codadebug & (1 << 12))
		printf("remove: %.*s in %s\n", len, nm, coda_f2s(&dcp->c_fid, fs, sizeof(fs)));
	cnode *tp = coda_nc_lookup(dcp, nm, len, cnp->cn_cred);
	if (tp != nullptr) {
		if ((tp->c_flags & CN_ATTRVALID) && tp->c_vattr.va_nlink > 1)
			tp->c_vattr.va_nlink--;
		// The name leaves the cache before the manager is asked. If the removal then fails, the
		// only cost is one more lookup.
		coda_nc_zapfile(dcp, nm, len);
	}
	dcp->c_flags &= ~CN_ATTRVALID;
	int error;
	if (IS_CTL_NAME(dvp, nm, (size_t)len)) {
		error = ENOENT;
	} else {
		error = venus_remove(vftomi(dvp->v_mount), &dcp->c_fid, nm, len, cnp->cn_cred, curlwp);
		if (codadebug & (1 << 12))
			printf("in remove result %d\n", error);
	}
	if (error == 0)
		cache_purge(vp);
	put_pair(dvp, vp);
	count(CODA_REMOVE_STATS, error);
	return error;
}

// Here the directory arrives locked and the file unlocked, so the file is locked around the
// request, and only the directory is released at the end.
int
coda_link(void *v)
{
	auto *ap = (vop_link_args *)v;
	vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	componentname *cnp = ap->a_cnp;
	entered(CODA_LINK_STATS);
	if (codadebug & (1 << 13)) {
		char fs[48];
		printf("nb_link:   vp fid: %s\n", coda_f2s(&VTOC(vp)->c_fid, fs, sizeof(fs)));
		printf("nb_link: dvp fid: %s)\n", coda_f2s(&VTOC(dvp)->c_fid, fs, sizeof(fs)));
	}
	int error;
	if (IS_CTL_NAME(dvp, cnp->cn_nameptr, cnp->cn_namelen) || IS_CTL_VP(vp)) {
		error = EACCES;
	} else if (vp == dvp) {
		printf("coda_link vp==dvp\n");
		error = EISDIR;
	} else if (vn_lock(vp, LK_EXCLUSIVE) != 0) {
		printf("coda_link: couldn't lock vnode %p\n", vp);
		error = EFAULT;
	} else {
		if (codadebug & (1 << 13)) {
			char fs[48];
			printf("link:   vp fid: %s\n", coda_f2s(&VTOC(vp)->c_fid, fs, sizeof(fs)));
			printf("link: dvp fid: %s\n", coda_f2s(&VTOC(dvp)->c_fid, fs, sizeof(fs)));
		}
		error = venus_link(vftomi(vp->v_mount), &VTOC(vp)->c_fid, &VTOC(dvp)->c_fid,
		    cnp->cn_nameptr, (int)cnp->cn_namelen, cnp->cn_cred, curlwp);
		VOP_UNLOCK(vp);
		// The file's link count and the directory's contents have both changed.
		drop_attrs(vp);
		drop_attrs(dvp);
		if (codadebug & (1 << 13))
			printf("in link result %d\n", error);
	}
	vput(dvp);
	count(CODA_LINK_STATS, error);
	return error;
}

// Drops whatever the name cache knows of both names, then asks the manager to move the entry. All
// vnodes passed in are released at the end, even when the request was refused.
int
coda_rename(void *v)
{
	auto *ap = (vop_rename_args *)v;
	vnode *odvp = ap->a_fdvp, *ovp = ap->a_fvp, *ndvp = ap->a_tdvp, *nvp = ap->a_tvp;
	componentname *fcnp = ap->a_fcnp, *tcnp = ap->a_tcnp;
	cnode *odcp = VTOC(odvp), *ndcp = VTOC(ndvp);
	const char *fnm = fcnp->cn_nameptr, *tnm = tcnp->cn_nameptr;
	const int flen = (int)fcnp->cn_namelen, tlen = (int)tcnp->cn_namelen;
	entered(CODA_RENAME_STATS);
	int error;
	if (IS_CTL_NAME(odvp, fnm, (size_t)flen) || IS_CTL_NAME(ndvp, tnm, (size_t)tlen)) {
		error = EACCES;
	} else {
		// A directory moved to another parent still has its old parent cached under "..", so that
		// entry must go. Within one directory the parent stays the same.
		if (odvp != ndvp) {
			cnode *ovcp = coda_nc_lookup(odcp, fnm, flen, fcnp->cn_cred);
			if (ovcp != nullptr && CTOV(ovcp)->v_type == VDIR)
				coda_nc_zapfile(ovcp, "..", 2);
		}
		coda_nc_zapfile(odcp, fnm, flen);
		coda_nc_zapfile(ndcp, tnm, tlen);
		odcp->c_flags &= ~CN_ATTRVALID;
		ndcp->c_flags &= ~CN_ATTRVALID;
		if (flen > CODA_MAXNAME || tlen > CODA_MAXNAME)
			error = EINVAL;
		else
			error = venus_rename(vftomi(odvp->v_mount), &odcp->c_fid, &ndcp->c_fid, fnm,
			    flen, tnm, tlen, fcnp->cn_cred, curlwp);
		if (codadebug & (1 << 14))
			printf("in rename result %d\n", error);
		cache_purge(ovp);
		if (nvp != nullptr)
			cache_purge(nvp);
	}
	// The source vnodes come in unlocked and need only vrele; the target ones are locked. The
	// target vnode is null if the new name did not exist, and shares one lock with its directory
	// if they are the same.
	vrele(ovp);
	vrele(odvp);
	if (nvp != nullptr) {
		if (nvp == ndvp)
			vrele(nvp);
		else
			vput(nvp);
	}
	vput(ndvp);
	count(CODA_RENAME_STATS, error);
	return error;
}

// Works as coda_create does, but also fills the name cache of the new directory, and takes the
// node type from the request instead of the reply.
int
coda_mkdir(void *v)
{
	auto *ap = (vop_mkdir_args *)v;
	vnode *dvp = ap->a_dvp;
	componentname *cnp = ap->a_cnp;
	cnode *dcp = VTOC(dvp);
	const char *nm = cnp->cn_nameptr;
	const int len = (int)cnp->cn_namelen;
	entered(CODA_MKDIR_STATS);
	*ap->a_vpp = nullptr;
	int error;
	vnode *vp = nullptr;
	if (IS_CTL_NAME(dvp, nm, (size_t)len) || len > CODA_MAXNAME) {
		error = EACCES;
	} else {
		coda_fid fid;
		vattr attr;
		vattr_null(&attr);
		error = venus_mkdir(vftomi(dvp->v_mount), &dcp->c_fid, nm, len, ap->a_vap,
		    cnp->cn_cred, curlwp, &fid, &attr);
		if (error == 0) {
			if (coda_find(&fid) != nullptr) {
				error = CODA_BADREPLY;
			} else {
				cnode *cp = make_coda_node(&fid, dvp->v_mount, ap->a_vap->va_type);
				if (cp == nullptr) {
					error = ENOENT;
				} else {
					vp = CTOV(cp);
					coda_nc_enter(dcp, nm, len, cnp->cn_cred, cp);
					// The new directory's own "." and ".." are known already, so entering them
					// spares later requests to the manager.
					coda_nc_enter(cp, ".", 1, cnp->cn_cred, cp);
					coda_nc_enter(cp, "..", 2, cnp->cn_cred, dcp);
					if (coda_attr_cache) {
						cp->c_vattr = attr;
						cp->c_flags |= CN_ATTRVALID;
					}
					dcp->c_flags &= ~CN_ATTRVALID;
				}
			}
		} else if (codadebug & (1 << 15)) {
			printf("mkdir error %d\n", error);
		}
		if (codadebug & (1 << 15))
			printf("mkdir: %.*s result %d\n", len, nm, error);
	}
	vput(dvp);
	if (error == 0) {
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		*ap->a_vpp = vp;
	}
	count(CODA_MKDIR_STATS, error);
	return error;
}

// Removes a directory through the manager after clearing the name cache. A request where the
// directory and its target are the same vnode gets EINVAL before anything is changed.
int
coda_rmdir(void *v)
{
	auto *ap = (vop_rmdir_args *)v;
	vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	componentname *cnp = ap->a_cnp;
	cnode *dcp = VTOC(dvp);
	const char *nm = cnp->cn_nameptr;
	const int len = (int)cnp->cn_namelen;
	entered(CODA_RMDIR_STATS);
	int error;
	if (IS_CTL_NAME(dvp, nm, (size_t)len)) {
		error = ENOENT;
	} else if (dvp == vp) {
		printf("coda_rmdir: dvp == vp\n");
		error = EINVAL;
	} else {
		// Looked up before the name is dropped two steps below; afterwards the cache could no
		// longer supply the fid.
		cnode *cp = coda_nc_lookup(dcp, nm, len, cnp->cn_cred);
		if (cp != nullptr)
			coda_nc_zapParentfid(&cp->c_fid, NC_BY_KERNEL);
		coda_nc_zapfile(dcp, nm, len);
		dcp->c_flags &= ~CN_ATTRVALID;
		error = venus_rmdir(vftomi(dvp->v_mount), &dcp->c_fid, nm, len, cnp->cn_cred, curlwp);
		if (codadebug & (1 << 16))
			printf("in rmdir result %d\n", error);
		if (error == 0)
			cache_purge(vp);
	}
	put_pair(dvp, vp);
	count(CODA_RMDIR_STATS, error);
	return error;
}

// Has the manager make the link, then finds the new object by an ordinary lookup, because the
// reply names no fid.
int
coda_symlink(void *v)
{
	auto *ap = (vop_symlink_args *)v;
	vnode *dvp = ap->a_dvp;
	componentname *cnp = ap->a_cnp;
	cnode *dcp = VTOC(dvp);
	const char *nm = cnp->cn_nameptr;
	const int len = (int)cnp->cn_namelen;
	const int tlen = (int)strlen(ap->a_target);
	entered(CODA_SYMLINK_STATS);
	*ap->a_vpp = nullptr;
	int error;
	if (IS_CTL_NAME(dvp, nm, (size_t)len)) {
		error = EACCES;
	} else if (tlen >= CODA_MAXPATHLEN || len > CODA_MAXNAME) {
		error = EINVAL;
	} else {
		error = venus_symlink(vftomi(dvp->v_mount), &dcp->c_fid, ap->a_target, tlen, nm, len,
		    ap->a_vap, cnp->cn_cred, curlwp);
		dcp->c_flags &= ~CN_ATTRVALID;
		if (error == 0) {
			// The caller's name record is borrowed for the lookup and must be put back. With the
			// operation set to LOOKUP, a name not found stays ENOENT instead of becoming
			// EJUSTRETURN.
			const int saved = cnp->cn_flags;
			cnp->cn_flags &= (int)0xfeffff00;
			const nameiop op = cnp->cn_nameiop;
			cnp->cn_nameiop = LOOKUP;
			vop_lookup_args la{&vop_lookup_desc, dvp, ap->a_vpp, cnp};
			error = coda_lookup(&la);
			cnp->cn_flags = saved;
			cnp->cn_nameiop = op;
		}
	}
	if (codadebug & (1 << 18))
		printf("in symlink result %d\n", error);
	// Released only now, because coda_lookup needs the directory locked.
	vput(dvp);
	count(CODA_SYMLINK_STATS, error);
	return error;
}

// Reads the entries straight from the container directory, opening it for this call if nobody has
// it open. Offsets, cookies and the end flag are those of the container's file system.
int
coda_readdir(void *v)
{
	auto *ap = (vop_readdir_args *)v;
	vnode *vp = ap->a_vp;
	cnode *cp = VTOC(vp);
	char fs[48];
	entered(CODA_READDIR_STATS);
	if (codadebug & (1 << 17))
		printf("coda_readdir(%p, %lu, %lld)\n", ap->a_uio->uio_iov->iov_base,
		    (unsigned long)ap->a_uio->uio_resid, (long long)ap->a_uio->uio_offset);
	if (IS_CTL_VP(vp))
		return ENOENT;
	bool opened_here = false;
	int error;
	if (cp->c_ovp == nullptr) {
		error = internal_open(vp, FREAD, ap->a_cred);
		if (error) {
			count(CODA_READDIR_STATS, error);
			return error;
		}
		opened_here = true;
	}
	if (codadebug & (1 << 17))
		printf("indirect readdir: fid = %s, refcnt = %d\n",
		    coda_f2s(&cp->c_fid, fs, sizeof(fs)), (int)vp->v_usecount);
	vnode *cvp = cp->c_ovp;
	// A shared lock is enough for reading. It is dropped before internal_close, which takes the
	// same lock exclusively.
	vn_lock(cvp, LK_SHARED | LK_RETRY);
	error = VOP_READDIR(cvp, ap->a_uio, ap->a_cred, ap->a_eofflag, ap->a_cookies,
	    ap->a_ncookies);
	VOP_UNLOCK(cvp);
	if (opened_here)
		internal_close(vp, FREAD, ap->a_cred);
	count(CODA_READDIR_STATS, error);
	return error;
}

// There are no disk blocks to map: file pages come from the container through coda_getpages.
// Reaching this or coda_strategy is reported on the console and refused.
int
coda_bmap(void *v)
{
	auto *ap = (vop_bmap_args *)v;
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = nullptr;
	printf("coda_bmap called!\n");
	return EINVAL;
}

int
coda_strategy(void *)
{
	printf("coda_strategy called!  ");
	return EINVAL;
}

// Nothing to undo, as coda_lookup leaves no state behind for an operation that is then given up.
int
coda_abortop(void *)
{
	return 0;
}

// Fills a page fault from the container's pages. The caller holds this vnode's interlock, and a
// file with no open container is opened and closed around the request.
int
coda_getpages(void *v)
{
	auto *ap = (vop_getpages_args *)v;
	vnode *vp = ap->a_vp;
	cnode *cp = VTOC(vp);
	// With PGO_LOCKED the caller cannot sleep, which an open would need. EBUSY makes it try again
	// without the flag, and the interlock is left held, as it expects.
	if (ap->a_flags & PGO_LOCKED)
		return EBUSY;
	mutex_exit(vp->v_interlock);
	if (IS_CTL_VP(vp)) {
		printf("coda_getpages: control object %p\n", vp);
		return EINVAL;
	}
	bool opened_here = false, locked_here = false;
	if (cp->c_ovp == nullptr) {
		// The open and close around the container run as the system
		// calls run them: with the vnode locked.
		if (VOP_ISLOCKED(vp) == 0) {
			const int error = vn_lock(vp, LK_EXCLUSIVE);
			if (error) {
				printf("coda_getpages: can't lock vnode %p\n", vp);
				return error;
			}
			locked_here = true;
		}
		const int error = internal_open(vp, FREAD, curlwp->l_cred);
		if (error) {
			printf("coda_getpages: cannot open vnode %p => %d\n", vp, error);
			if (locked_here)
				VOP_UNLOCK(vp);
			return error;
		}
		KASSERT(cp->c_ovp != nullptr);
		opened_here = true;
	}
	vnode *cvp = cp->c_ovp;
	// The container's VOP_GETPAGES expects its own interlock held and releases it, so there is no
	// unlock here.
	mutex_enter(cvp->v_interlock);
	int error = VOP_GETPAGES(cvp, ap->a_offset, ap->a_m, ap->a_count, ap->a_centeridx,
	    ap->a_access_type, ap->a_advice, ap->a_flags);
	if (opened_here) {
		// A failed close is only printed; the result of fetching the pages is what the fault
		// needs.
		const int cerror = internal_close(vp, FREAD, curlwp->l_cred);
		if (cerror != 0)
			printf("coda_getpages: closed vnode %p -> %d\n", vp, cerror);
	}
	if (locked_here)
		VOP_UNLOCK(vp);
	return error;
}

// Passes a flush on to the container. Without an open container there is nothing to write through,
// so it reports success. The caller's interlock is released on every path.
int
coda_putpages(void *v)
{
	auto *ap = (vop_putpages_args *)v;
	vnode *vp = ap->a_vp;
	cnode *cp = VTOC(vp);
	mutex_exit(vp->v_interlock);
	if (IS_CTL_VP(vp)) {
		printf("coda_putpages: control object %p\n", vp);
		return EINVAL;
	}
	if (cp == nullptr || cp->c_ovp == nullptr)
		return 0;
	vnode *cvp = cp->c_ovp;
	mutex_enter(cvp->v_interlock);
	return VOP_PUTPAGES(cvp, ap->a_offlo, ap->a_offhi, ap->a_flags);
}

// Operations missing from this list fall to the default entry and fail with EIO. The pair of nulls
// ends the table.
const vnodeopv_entry_desc coda_vnodeop_entries[] = {
	{&vop_default_desc, coda_vop_error},
	{&vop_lookup_desc, coda_lookup},
	{&vop_create_desc, coda_create},
	{&vop_mknod_desc, coda_vop_error},
	{&vop_open_desc, coda_open},
	{&vop_close_desc, coda_close},
	{&vop_access_desc, coda_access},
	{&vop_getattr_desc, coda_getattr},
	{&vop_setattr_desc, coda_setattr},
	{&vop_read_desc, coda_read},
	{&vop_write_desc, coda_write},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_ioctl_desc, coda_ioctl},
	{&vop_mmap_desc, genfs_mmap},
	{&vop_fsync_desc, coda_fsync},
	{&vop_remove_desc, coda_remove},
	{&vop_link_desc, coda_link},
	{&vop_rename_desc, coda_rename},
	{&vop_mkdir_desc, coda_mkdir},
	{&vop_rmdir_desc, coda_rmdir},
	{&vop_symlink_desc, coda_symlink},
	{&vop_readdir_desc, coda_readdir},
	{&vop_readlink_desc, coda_readlink},
	{&vop_abortop_desc, coda_abortop},
	{&vop_inactive_desc, coda_inactive},
	{&vop_reclaim_desc, coda_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, coda_bmap},
	{&vop_strategy_desc, coda_strategy},
	{&vop_print_desc, coda_vop_error},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, coda_vop_error},
	{&vop_advlock_desc, coda_vop_nop},
	{&vop_bwrite_desc, coda_vop_error},
	{&vop_seek_desc, genfs_seek},
	{&vop_poll_desc, genfs_poll},
	{&vop_getpages_desc, coda_getpages},
	{&vop_putpages_desc, coda_putpages},
	{nullptr, nullptr},
};

const vnodeopv_desc coda_vnodeop_opv_desc = {&coda_vnodeop_p, coda_vnodeop_entries};

} // namespace

const vnodeopv_desc *const coda_vnodeopv_descs[] = {&coda_vnodeop_opv_desc, nullptr};

// True only for the name ".CONTROL" in the root of a Coda mount. The length is compared first, so
// memcmp does not read past a shorter name, and names are not null-terminated at cn_namelen.
bool
IS_CTL_NAME(vnode *dvp, const char *name, size_t len)
{
	coda_mount_info *mi = vftomi(dvp->v_mount);
	return len == 8 && mi != nullptr && mi->mi_rootvp == dvp && memcmp(name, ".CONTROL", 8) == 0;
}

// Returns the node for a fid, creating it if the table has none; either way the caller owns one
// reference. The type is used only for a new node, so a caller that needs a fresh one must try
// coda_find first.
cnode *
make_coda_node(const coda_fid *fid, mount *mp, int type)
{
	cnode *cp = coda_find(fid);
	if (cp != nullptr) {
		vref(CTOV(cp));
		return cp;
	}
	vnode *vp;
	// Obtained before the cnode, so a failure here leaves nothing to free.
	if (getnewvnode(VT_CODA, mp, coda_vnodeop_p, nullptr, &vp) != 0)
		return nullptr;
	cp = coda_alloc();
	cp->c_fid = *fid;
	cp->c_vnode = vp;
	vp->v_data = cp;
	vp->v_type = (enum vtype)(int16_t)type;
	uvm_vnp_setsize(vp, 0);
	// Entered last, when the cnode and the vnode already point at each other, so a search cannot
	// find a half-built node.
	coda_save(cp);
	return cp;
}
