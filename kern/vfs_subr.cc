// Small VFS services: attribute records, the printed names of vnode types
// and tags, and the vnode lock of file systems without a lock of their own.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"

// Tables and small helpers: printable names for vnode types and tags, a reset for attribute
// records, and three routines that map the LK_ flags onto the reader/writer lock v_lock. Both
// tables are indexed by enum value, so their order must follow the enums.
const char *const vnode_types[] = {
	"VNON", "VREG", "VDIR", "VBLK", "VCHR", "VLNK", "VSOCK", "VFIFO", "VBAD",
};

const char *const vnode_tags[] = {
	"VT_NON", "VT_UFS", "VT_NFS", "VT_MFS", "VT_MSDOSFS", "VT_LFS", "VT_LOFS", "VT_FDESC",
	"VT_PORTAL", "VT_NULL", "VT_UMAP", "VT_KERNFS", "VT_PROCFS", "VT_AFS", "VT_ISOFS",
	"VT_UNION", "VT_ADOSFS", "VT_EXT2FS", "VT_CODA", "VT_FILECORE", "VT_NTFS", "VT_VFS",
	"VT_OVERLAY", "VT_SMBFS", "VT_PTYFS", "VT_TMPFS", "VT_UDF", "VT_SYSVBFS", "VT_PUFFS",
	"VT_HFS", "VT_EFS", "VT_ZFS", "VT_RUMP", "VT_NILFS", "VT_V7FS", "VT_CHFS",
};

const char *
vnode_tag_name(int tag)
{
	// VT_CHFS is the table's last entry, so a tag added after it needs both a name and a new
	// bound.
	if (tag < 0 || tag > VT_CHFS)
		return "UNKNOWN";
	return vnode_tags[tag];
}

void
vattr_null(struct vattr *vap)
{
	// All-ones bytes make a signed integer field read as -1, the usual mark for an attribute that
	// is not set.
	memset(vap, 0xff, sizeof(*vap));
	vap->va_type = VNON;
	vap->va_vaflags = 0;
}

int
vlock_generic(struct vnode *vp, int flags)
{
	const krw_t op = (flags & LK_EXCLUSIVE) != 0 ? RW_WRITER : RW_READER;
	if ((flags & LK_NOWAIT) != 0)
		return rw_tryenter(&vp->v_lock, op) ? 0 : EBUSY;
	rw_enter(&vp->v_lock, op);
	return 0;
}

int
vunlock_generic(struct vnode *vp)
{
	rw_exit(&vp->v_lock);
	return 0;
}

int
vislocked_generic(struct vnode *vp)
{
	// The write test comes first because rw_lock_held is also true for a write hold.
	if (rw_write_held(&vp->v_lock))
		return LK_EXCLUSIVE;
	return rw_lock_held(&vp->v_lock) ? LK_SHARED : 0;
}
