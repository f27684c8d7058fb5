// kernfs vnode operations: lookup and listing of the entry tables, the
// rendered attributes, and reads and writes through the text routines or
// a run-time type's own operations.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/dirent.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/mount.h"
#include "sys/msgbuf.h"
#include "sys/namei.h"
#include "sys/time.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/pseudofs.h"
#include "miscfs/kernfs/kernfs.h"


namespace {

// Answers vnode operations for a tree of small entries whose contents are text made on demand. An
// operation arrives through the table near the end, and the node's type decides its path: types up
// to KT_LASTSTATIC use the code here, while later types go to operations found with
// kernfs_fileop_lookup. Lookup and listing both walk a fixed table followed by a queue of run-time
// entries, and turn an entry into a vnode with kernfs_allocvp. Reads, writes and sizes all go
// through kernfs_xread and kernfs_xwrite, in pieces of at most KSTRING bytes.
constexpr size_t KSTRING = 256;
// Fixed size of every listed record, so kernfs_readdir can tell by division how many entries fit
// in the caller's buffer.
constexpr int RECLEN = 32;

// The passed error is the result both for a static type and for a run-time type that has no such
// operation. Open and close pass 0, so a missing operation counts as success there, while ioctl
// and getattr pass a real error.
int
kernfs_try_fileop(int type, int code, void *v, int error)
{
	if (type > KT_LASTSTATIC) {
		kfsgenop_t op = kernfs_fileop_lookup(type, code);
		if (op != nullptr)
			return op(v);
	}
	return error;
}

// The lengths are compared first, so name need not end in a NUL. The table is searched before the
// queue, so a static entry hides a run-time entry of the same name.
const struct kern_target *
kernfs_find(const struct kern_target *tbl, int n, struct kernfs_dynq *dynq, const char *name,
    size_t len)
{
	for (int i = 0; i < n; i++)
		if (tbl[i].kt_namlen == len && memcmp(tbl[i].kt_name, name, len) == 0)
			return &tbl[i];
	struct dyn_kern_target *dkt;
	SIMPLEQ_FOREACH(dkt, dynq, dkt_queue)
		if (dkt->dkt_kt.kt_namlen == len && memcmp(dkt->dkt_kt.kt_name, name, len) == 0)
			return &dkt->dkt_kt;
	return nullptr;
}

// On success the result carries its own reference. The directory is locked on entry and is locked
// again on every return, including the failures.
int
kernfs_lookup(void *v)
{
	struct vop_lookup_args *ap = (struct vop_lookup_args *)v;
	struct componentname *cnp = ap->a_cnp;
	struct vnode *dvp = ap->a_dvp;
	const char *pname = cnp->cn_nameptr;
	*ap->a_vpp = nullptr;
	// Refused before any search, so deleting a name that does not exist also gives EROFS rather
	// than ENOENT.
	if (cnp->cn_nameiop == DELETE || cnp->cn_nameiop == RENAME)
		return EROFS;
	if (cnp->cn_namelen == 1 && *pname == '.') {
		*ap->a_vpp = dvp;
		// The caller releases the result separately from the directory, so the same vnode needs a
		// second reference.
		vref(dvp);
		return 0;
	}
	struct kernfs_node *kfs = VTOKERN(dvp);
	const struct kern_target *kt;
	switch (kfs->kfs_type) {
	case KT_KERNDIR:
		if (cnp->cn_flags & ISDOTDOT)
			return EIO;
		kt = kernfs_find(kern_targets, static_nkern_targets, &dyn_kern_targets, pname,
		    cnp->cn_namelen);
		break;
	case KT_SUBDIR: {
		struct kernfs_dir *kd = (struct kernfs_dir *)kfs->kfs_kt->kt_data;
		if (cnp->cn_flags & ISDOTDOT) {
			kt = kd->dkd_parent;
			break;
		}
		// A table length of 0 skips the static entries, leaving only this directory's own queue to
		// search.
		kt = kernfs_find(subdir_targets, 0, &kd->dkd_head, pname, cnp->cn_namelen);
		break;
	}
	default:
		return ENOTDIR;
	}
	// Only a plain lookup reports a missing name as ENOENT; a create gets EROFS, as nothing can be
	// added through this path.
	if (kt == nullptr)
		return cnp->cn_nameiop == LOOKUP ? ENOENT : EROFS;
	// Locks are taken from parent to child. Holding the child while the parent's vnode is locked
	// could deadlock with a lookup coming down the other way.
	if (cnp->cn_flags & ISDOTDOT)
		VOP_UNLOCK(dvp);
	int error = kernfs_allocvp(dvp->v_mount, ap->a_vpp, kt->kt_tag, kt, 0);
	if (cnp->cn_flags & ISDOTDOT)
		vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	return error;
}

int
kernfs_open(void *v)
{
	struct vop_open_args *ap = (struct vop_open_args *)v;
	return kernfs_try_fileop(VTOKERN(ap->a_vp)->kfs_type, KFILEOP_OPEN, v, 0);
}

int
kernfs_close(void *v)
{
	struct vop_close_args *ap = (struct vop_close_args *)v;
	return kernfs_try_fileop(VTOKERN(ap->a_vp)->kfs_type, KFILEOP_CLOSE, v, 0);
}

int
kernfs_ioctl(void *v)
{
	struct vop_ioctl_args *ap = (struct vop_ioctl_args *)v;
	return kernfs_try_fileop(VTOKERN(ap->a_vp)->kfs_type, KFILEOP_IOCTL, v, EPASSTHROUGH);
}

// Owner and group are always root and the times are made up on each call. Text entries have no
// stored size, so it is found by rendering the whole text.
int
kernfs_getattr(void *v)
{
	struct vop_getattr_args *ap = (struct vop_getattr_args *)v;
	struct kernfs_node *kfs = VTOKERN(ap->a_vp);
	struct vattr *vap = ap->a_vap;
	vattr_null(vap);
	vap->va_type = ap->a_vp->v_type;
	vap->va_uid = 0;
	vap->va_gid = 0;
	vap->va_mode = kfs->kfs_mode;
	vap->va_fileid = (ino_t)kfs->kfs_fileno;
	vap->va_flags = 0;
	vap->va_size = 0;
	vap->va_blocksize = 512;
	// This entry is picked by name, not type, and is stamped with the boot time; the others show
	// the current time at each call.
	if (strcmp(kfs->kfs_kt->kt_name, "boottime") == 0) {
		vap->va_ctime = boottime;
	} else
		getnanotime(&vap->va_ctime);
	vap->va_atime = vap->va_mtime = vap->va_ctime;
	vap->va_gen = 0;
	vap->va_rdev = 0;
	vap->va_bytes = 0;
	switch (kfs->kfs_type) {
	case KT_KERNDIR:
		vap->va_nlink = (nlink_t)nkern_dirs;
		vap->va_bytes = vap->va_size = 512;
		return 0;
	case KT_PARENTDIR:
		vap->va_nlink = 1;
		vap->va_bytes = vap->va_size = 512;
		return 0;
	case KT_SUBDIR:
		vap->va_nlink = (nlink_t)((struct kernfs_dir *)kfs->kfs_kt->kt_data)->dkd_ndirs;
		vap->va_bytes = vap->va_size = 512;
		return 0;
	case KT_NULL:
	case KT_TIME:
	case KT_INT:
	case KT_STRING:
	case KT_HOSTNAME:
	case KT_LOADAVG:
	case KT_MSGBUF:
	case KT_DEVICE: {
		vap->va_nlink = 1;
		char *strbuf = (char *)kmem_alloc(KSTRING, KM_SLEEP);
		uint64_t total = 0;
		int error = 0;
		// Renders piece by piece until one comes back empty. With full pieces, a text of 600 bytes
		// gives 256, 256, 88 and then 0. The pointer is reset each pass because kernfs_xread may
		// change it, and strbuf keeps the address to free.
		for (;;) {
			char *bf = strbuf;
			size_t n = 0;
			error = kernfs_xread(kfs, (off_t)total, &bf, KSTRING, &n);
			if (error || n == 0)
				break;
			total += n;
		}
		kmem_free(strbuf, KSTRING);
		if (error)
			return error;
		vap->va_bytes = vap->va_size = total;
		return 0;
	}
	default:
		return kernfs_try_fileop(kfs->kfs_type, KFILEOP_GETATTR, v, EINVAL);
	}
}

// Accepts and ignores every change, so an open that truncates the file before writing does not
// fail.
int
kernfs_setattr(void *)
{
	return 0;
}

// Checks against the mode from kernfs_getattr with owner and group 0, matching what that reports.
// For a text entry this renders the text, and a rendering error is returned in place of an access
// decision.
int
kernfs_access(void *v)
{
	struct vop_access_args *ap = (struct vop_access_args *)v;
	struct vattr va;
	struct vop_getattr_args ga = {&vop_getattr_desc, ap->a_vp, &va, ap->a_cred};
	int error = kernfs_getattr(&ga);
	if (error)
		return error;
	return genfs_can_access(va.va_type, va.va_mode, 0, 0, (mode_t)ap->a_mode, ap->a_cred);
}

// Returns at most KSTRING bytes a call, so a longer text takes several reads. An empty piece
// leaves the uio untouched, which the reader sees as end of file.
int
kernfs_default_xread(struct vop_read_args *ap)
{
	struct uio *uio = ap->a_uio;
	struct kernfs_node *kfs = VTOKERN(ap->a_vp);
	if (ap->a_vp->v_type == VDIR)
		return EISDIR;
	if (uio->uio_offset < 0)
		return EINVAL;
	char *strbuf = (char *)kmem_alloc(KSTRING, KM_SLEEP);
	char *bf = strbuf;
	size_t len = 0;
	int error = kernfs_xread(kfs, uio->uio_offset, &bf, KSTRING, &len);
	// Copies from bf rather than strbuf, since kernfs_xread may have moved it. If 40 bytes are
	// rendered and 10 were asked for, 10 are copied and the next read renders again from offset
	// 10.
	if (error == 0 && len > 0)
		error = uiomove(bf, len < (size_t)uio->uio_resid ? len : (size_t)uio->uio_resid, uio);
	kmem_free(strbuf, KSTRING);
	return error;
}

int
kernfs_read(void *v)
{
	struct vop_read_args *ap = (struct vop_read_args *)v;
	struct kernfs_node *kfs = VTOKERN(ap->a_vp);
	if (kfs->kfs_type > KT_LASTSTATIC) {
		kfsgenop_t op = kernfs_fileop_lookup(kfs->kfs_type, KFILEOP_READ);
		return op != nullptr ? op(v) : EOPNOTSUPP;
	}
	return kernfs_default_xread(ap);
}

// A value must arrive whole in a single write at offset 0; nothing is gathered across calls.
int
kernfs_default_xwrite(struct vop_write_args *ap)
{
	struct uio *uio = ap->a_uio;
	struct kernfs_node *kfs = VTOKERN(ap->a_vp);
	if (uio->uio_offset != 0)
		return EINVAL;
	char strbuf[KSTRING];
	// One byte is kept back for the closing NUL. A write of 300 bytes copies 255, leaves 45 in the
	// uio and so fails with EIO below, before the entry is changed.
	size_t xlen = uio->uio_resid < (ssize_t)(KSTRING - 1) ? (size_t)uio->uio_resid : KSTRING - 1;
	int error = uiomove(strbuf, xlen, uio);
	if (error)
		return error;
	if (uio->uio_resid != 0)
		return EIO;
	strbuf[xlen] = '\0';
	// The length is measured again, so a NUL inside the written data ends the value there.
	return kernfs_xwrite(kfs, strbuf, strlen(strbuf));
}

int
kernfs_write(void *v)
{
	struct vop_write_args *ap = (struct vop_write_args *)v;
	struct kernfs_node *kfs = VTOKERN(ap->a_vp);
	if (kfs->kfs_type > KT_LASTSTATIC) {
		kfsgenop_t op = kernfs_fileop_lookup(kfs->kfs_type, KFILEOP_WRITE);
		return op != nullptr ? op(v) : EOPNOTSUPP;
	}
	return kernfs_default_xwrite(ap);
}

// Whether an entry is listed now.
bool
kernfs_listed(const struct kern_target *kt)
{
	// A device entry shows only while its number is set and a vnode for that device is found.
	if (kt->kt_tag == KT_DEVICE) {
		const dev_t dev = *(const dev_t *)kt->kt_data;
		struct vnode *vp;
		return dev != NODEV && vfinddev(dev, (enum vtype)kt->kt_vtype, &vp);
	}
	// The magic number is read last, since the buffer pointer must be known to be set first.
	if (kt->kt_tag == KT_MSGBUF)
		return msgbufenabled && msgbufp != nullptr && msgbufp->msg_magic == MSG_MAGIC;
	return true;
}

// The file number an entry lists with, through its vnode.
int
kernfs_setdirentfileno_kt(struct vnode *dvp, const struct kern_target *kt, uint64_t *filenop)
{
	struct vnode *vp;
	int error = kernfs_allocvp(dvp->v_mount, &vp, kt->kt_tag, kt, 0);
	if (error)
		return error;
	// A device lists with the number its own vnode reports. If that fails the entry still lists,
	// with number 0.
	if (kt->kt_tag == KT_DEVICE) {
		struct vattr va;
		error = VOP_GETATTR(vp, &va, kauth_cred_get());
		*filenop = error == 0 ? va.va_fileid : 0;
	} else
		*filenop = (uint64_t)VTOKERN(vp)->kfs_fileno;
	// kernfs_allocvp hands the vnode back locked and referenced; this drops both.
	vput(vp);
	return 0;
}

// The offset counts entries, not bytes: static entries come first, then the queue in order. Hidden
// entries keep their index, so an offset still means the same place when a device appears or goes.
int
kernfs_readdir(void *v)
{
	struct vop_readdir_args *ap = (struct vop_readdir_args *)v;
	struct uio *uio = ap->a_uio;
	struct vnode *vp = ap->a_vp;
	struct kernfs_node *kfs = VTOKERN(vp);
	if (uio->uio_resid < RECLEN || uio->uio_offset < 0)
		return EINVAL;
	off_t i = uio->uio_offset;
	int total;
	const struct kern_target *stbl;
	int nstatic;
	struct kernfs_dynq *dynq;
	uint64_t dotno = (uint64_t)kfs->kfs_fileno, dotdotno = dotno;
	switch (kfs->kfs_type) {
	case KT_KERNDIR:
		total = nkern_targets;
		stbl = kern_targets;
		nstatic = static_nkern_targets;
		dynq = &dyn_kern_targets;
		break;
	case KT_SUBDIR: {
		struct kernfs_dir *kd = (struct kernfs_dir *)kfs->kfs_kt->kt_data;
		total = kd->dkd_nentries;
		stbl = subdir_targets;
		nstatic = 2;
		dynq = &kd->dkd_head;
		dotdotno = 2;
		break;
	}
	// Both entries are static, so the loop never reaches the null queue.
	case KT_PARENTDIR:
		total = 2;
		stbl = kern_targets;
		nstatic = 2;
		dynq = nullptr;
		dotno = 2;
		dotdotno = 3;
		break;
	default:
		return ENOTDIR;
	}
	off_t *cookies = nullptr;
	int ncookies = 0, nc = 0;
	if (ap->a_ncookies != nullptr) {
		// One cookie for each entry that can still be returned. With 20 entries, offset 5 and 320
		// bytes of room, 15 are left but 10 fit, so 10 are allowed for. An offset past the end
		// gives a negative count, which becomes 0; the extra slot keeps the allocation from being
		// empty.
		const long left = total - (long)i, room = (long)(uio->uio_resid / RECLEN);
		ncookies = (int)(left < room ? left : room);
		if (ncookies < 0)
			ncookies = 0;
		cookies = (off_t *)kmem_alloc(sizeof(off_t) * (size_t)(ncookies + 1), KM_SLEEP);
	}
	int error = 0;
	for (; i < total && uio->uio_resid >= RECLEN; i++) {
		const struct kern_target *kt;
		if (i < nstatic)
			kt = &stbl[i];
		else {
			// Walks from the head for each entry. With 10 static entries and i at 12, two steps
			// lead to the third entry in the queue. A queue shorter than total ends the listing.
			off_t j = nstatic;
			struct dyn_kern_target *dkt = SIMPLEQ_FIRST(dynq);
			while (dkt != nullptr && j < i) {
				dkt = SIMPLEQ_NEXT(dkt, dkt_queue);
				j++;
			}
			if (dkt == nullptr)
				break;
			kt = &dkt->dkt_kt;
		}
		if (!kernfs_listed(kt))
			continue;
		uint64_t fileno;
		if (i == 0)
			fileno = dotno;
		else if (i == 1)
			fileno = dotdotno;
		else {
			error = kernfs_setdirentfileno_kt(vp, kt, &fileno);
			// An entry whose vnode cannot be found is left out, and the listing goes on.
			if (error == ENOENT) {
				error = 0;
				continue;
			}
			if (error)
				break;
		}
		error = pseudofs_dirent(uio, RECLEN, fileno, kt->kt_type, kt->kt_name);
		if (error)
			break;
		// A cookie is the offset at which to resume, that is, the index after this entry.
		if (cookies != nullptr && nc < ncookies)
			cookies[nc++] = i + 1;
	}
	// Puts back an entry index in place of the offset left by copying records. After an error i
	// still names the failed entry, so a later call starts with it.
	uio->uio_offset = i;
	if (cookies != nullptr) {
		// Cookies pass to the caller only on success; otherwise they are freed here and the caller
		// sees none.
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

// Keeps the vnode for reuse instead of asking for it to be recycled. This operation must also drop
// the lock it was called with.
int
kernfs_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	*ap->a_recycle = false;
	VOP_UNLOCK(ap->a_vp);
	return 0;
}

int
kernfs_reclaim(void *v)
{
	struct vop_reclaim_args *ap = (struct vop_reclaim_args *)v;
	kernfs_freevp(ap->a_vp);
	return 0;
}

// Values are fixed and do not depend on the vnode. An unlisted name fails and leaves the result
// unset.
int
kernfs_pathconf(void *v)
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
kernfs_print(void *)
{
	printf("tag VT_KERNFS, kernfs vnode\n");
	return 0;
}

// The directory comes in referenced, so even a refusal has to drop the pathname state and release
// it.
int
kernfs_link(void *v)
{
	struct vop_link_args *ap = (struct vop_link_args *)v;
	VOP_ABORTOP(ap->a_dvp, ap->a_cnp);
	vput(ap->a_dvp);
	return EROFS;
}

int
kernfs_symlink(void *v)
{
	struct vop_symlink_args *ap = (struct vop_symlink_args *)v;
	VOP_ABORTOP(ap->a_dvp, ap->a_cnp);
	vput(ap->a_dvp);
	return EROFS;
}

// Operations not named here fall to the default entry, and the null pair ends the table.
const struct vnodeopv_entry_desc kernfs_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, kernfs_lookup},
	{&vop_create_desc, genfs_eopnotsupp},
	{&vop_mknod_desc, genfs_eopnotsupp},
	{&vop_open_desc, kernfs_open},
	{&vop_close_desc, kernfs_close},
	{&vop_access_desc, kernfs_access},
	{&vop_getattr_desc, kernfs_getattr},
	{&vop_setattr_desc, kernfs_setattr},
	{&vop_read_desc, kernfs_read},
	{&vop_write_desc, kernfs_write},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_ioctl_desc, kernfs_ioctl},
	{&vop_poll_desc, genfs_poll},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_fsync_desc, genfs_nullop},
	{&vop_seek_desc, genfs_nullop},
	{&vop_remove_desc, genfs_eopnotsupp},
	{&vop_link_desc, kernfs_link},
	{&vop_rename_desc, genfs_eopnotsupp},
	{&vop_mkdir_desc, genfs_eopnotsupp},
	{&vop_rmdir_desc, genfs_eopnotsupp},
	{&vop_symlink_desc, kernfs_symlink},
	{&vop_readdir_desc, kernfs_readdir},
	{&vop_readlink_desc, genfs_eopnotsupp},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, kernfs_inactive},
	{&vop_reclaim_desc, kernfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, genfs_badop},
	{&vop_strategy_desc, genfs_badop},
	{&vop_print_desc, kernfs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, kernfs_pathconf},
	{&vop_advlock_desc, genfs_einval},
	{&vop_bwrite_desc, genfs_eopnotsupp},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};

} // namespace

// Gives the default read the generic signature and external linkage, so a run-time type can use it
// as its own read operation.
int
kernfs_default_xread_op(void *v)
{
	return kernfs_default_xread((struct vop_read_args *)v);
}

int
kernfs_default_xwrite_op(void *v)
{
	return kernfs_default_xwrite((struct vop_write_args *)v);
}

// Filled in when the description below is processed as the file system is attached; the table
// itself is constant.
vop_t *kernfs_vnodeop_p;
const struct vnodeopv_desc kernfs_vnodeop_opv_desc = {&kernfs_vnodeop_p, kernfs_vnodeop_entries};
