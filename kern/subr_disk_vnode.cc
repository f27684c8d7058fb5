// What a file system asks of the disk below its device vnode: the size of
// the partition or wedge, and its wedge description.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/conf.h"
#include "sys/kauth.h"
#include "sys/disk.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "sys/vnode.h"
#include "miscfs/specfs/specdev.h"
#include "sys/namei.h"
#include "sys/lwp.h"
#include "lib/libkern/libkern.h"

int
getdisksize(struct vnode *vp, uint64_t *numsecp, unsigned int *secsizep)
{
	struct partinfo pi;
	if (VOP_IOCTL(vp, DIOCGPARTREF, &pi, FREAD, NOCRED) == 0) {
		*numsecp = pi.part->p_size;
		*secsizep = pi.disklab->d_secsize;
		return 0;
	}
	struct dkwedge_desc dkw;
	int error = VOP_IOCTL(vp, DIOCGWEDGEINFO, &dkw, FREAD, NOCRED);
	if (error != 0)
		return error;
	struct disk *pdk = disk_find(dkw.dkw_parent);
	if (pdk == nullptr)
		return ENODEV;
	*numsecp = dkw.dkw_size;
	*secsizep = DEV_BSIZE << pdk->dk_blkshift;
	return 0;
}

int
getdiskinfo(struct vnode *vp, struct dkwedge_desc *dkw)
{
	if (VOP_IOCTL(vp, DIOCGWEDGEINFO, dkw, FREAD, NOCRED) == 0)
		return 0;
	struct partinfo pi;
	int error = VOP_IOCTL(vp, DIOCGPARTREF, &pi, FREAD, NOCRED);
	if (error != 0)
		return error;
	const dev_t dev = v_rdev(vp);
	const char *bname = devsw_blk2name((int)major(dev));
	memset(dkw, 0, sizeof(*dkw));
	snprintf(dkw->dkw_devname, sizeof(dkw->dkw_devname), "%s%u%c",
	    bname != nullptr ? bname : "", minor(dev) / MAXPARTITIONS, 'a' + (int)(minor(dev) % MAXPARTITIONS));
	strlcpy((char *)dkw->dkw_wname, dkw->dkw_devname, sizeof(dkw->dkw_wname));
	snprintf(dkw->dkw_parent, sizeof(dkw->dkw_parent), "%s%u",
	    bname != nullptr ? bname : "", minor(dev) / MAXPARTITIONS);
	dkw->dkw_offset = pi.part->p_offset;
	dkw->dkw_size = pi.part->p_size;
	strlcpy(dkw->dkw_ptype, getfstypename(pi.part->p_fstype), sizeof(dkw->dkw_ptype));
	return 0;
}

// Opens a component disk by path for a disk that stands on it: read-write,
// block devices only; the vnode comes back unlocked and open.
int
dk_lookup(struct pathbuf *pb, struct lwp *l, struct vnode **vpp)
{
	if (l == nullptr)
		return ESRCH;
	struct nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW, pb);
	int error = vn_open(&nd, FREAD | FWRITE, 0);
	if (error != 0)
		return error;
	struct vnode *vp = nd.ni_vp;
	struct vattr va;
	error = VOP_GETATTR(vp, &va, l->l_cred);
	if (error == 0 && va.va_type != VBLK)
		error = ENOTBLK;
	if (error != 0) {
		VOP_UNLOCK(vp);
		(void)vn_close(vp, FREAD | FWRITE, l->l_cred);
		return error;
	}
	VOP_UNLOCK(vp);
	*vpp = vp;
	return 0;
}
