// Mounting ISO 9660 volumes: the descriptor search from the session
// offset, the choice of Rock Ridge, Joliet or plain names, statistics,
// file handles and the module glue with its sysctl switch.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/malloc.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/syscallargs.h"
#include "sys/sysctl.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "fs/cd9660/cd9660.h"
#include "sys/module.h"
#include "kern/kern_subr.h"


namespace {

// The CD ioctl that reads the start of the last session.
constexpr u_long CDIOREADMSADDR = 0xc0046306;
// Bytes in a file handle: two 16-bit fields and two 32-bit ones, 2 + 2 + 4 + 4 = 12. The
// static_assert below ties the number to the struct, so a new field must change both.
constexpr int ISO_FHLEN = 12;

// The handle that cd9660_vptofh writes and cd9660_fhtovp reads. It goes in and out by memcpy, so
// the caller's buffer needs no particular alignment.
struct ifid {
	uint16_t ifid_len;
	uint16_t ifid_pad;
	uint32_t ifid_ino;
	uint32_t ifid_start;
};
static_assert(sizeof(struct ifid) == ISO_FHLEN);

// Collects the nodes cd9660_modcmd creates, so that one sysctl_teardown call can remove them
// again.
struct sysctllog *cd9660_sysctl_log;

} // namespace

MALLOC_JUSTDEFINE(M_ISOFSMNT, "ISOFS mount", "ISOFS mount structures");

// Fills the geometry and root fields from one volume descriptor, returning -1 on a bad block size
// before anything is stored. A Joliet mount runs it twice, first on the primary and then on the
// supplementary descriptor, so each field set here is overwritten by the second call.
int
iso_makemp(struct cd9660_mnt *isomp, const uint8_t *vd, int *ea_len)
{
	const uint32_t logical_block_size = isonum_721(vd + ISO_VD_BLKSIZE);
	// Block numbers and offsets are computed by shift and mask everywhere, which needs a power of
	// two, and device blocks are 512 bytes. 2048 & 2047 is 0 and passes; 3000 & 2999 is not 0 and
	// is refused.
	if (logical_block_size < 512 || (logical_block_size & (logical_block_size - 1)) != 0)
		return -1;
	const uint8_t *rootp = vd + ISO_VD_ROOT;
	isomp->im_blksize = logical_block_size;
	isomp->im_volblocks = isonum_731(vd + ISO_VD_VOLSPACE);
	// The record is copied because the descriptor's buffer is released during the mount, while
	// cd9660_root needs the record as long as the volume is mounted.
	memcpy(isomp->im_rootrec, rootp, sizeof(isomp->im_rootrec));
	isomp->im_rootextent = isonum_731(rootp + ISO_DR_EXTENT);
	isomp->im_rootsize = isonum_731(rootp + ISO_DR_SIZE);
	uint32_t s = 0;
	// Finds the base-2 logarithm: 2048 gives 11. The power-of-two check above makes the result
	// exact.
	while ((1u << s) < logical_block_size)
		s++;
	isomp->im_blkshift = s;
	// Cleared on each call, so a caller that wants Joliet must set the level after this returns.
	isomp->im_joliet = 0;
	// Added, not assigned: the caller starts the sum at zero. The root directory's data begins
	// this many blocks after its extent.
	if (ea_len != nullptr)
		*ea_len += rootp[ISO_DR_EXTATTR];
	return 0;
}

// Reads the descriptors, builds the cd9660_mnt and picks the naming scheme. The caller has devvp
// open and keeps its reference on failure; whatever was allocated or read here is given back at
// the out label.
int
iso_mountfs(struct vnode *devvp, struct mount *mp, uint32_t flags)
{
	struct lwp *l = curlwp;
	struct buf *bp = nullptr, *pribp = nullptr, *supbp = nullptr;
	struct cd9660_mnt *isomp = nullptr;
	int error;
	if (!(mp->mnt_flag & MNT_RDONLY))
		return EROFS;
	// Drops buffers cached for the device earlier, so that the descriptors are read from the
	// medium now in the drive.
	error = vinvalbuf(devvp, 1, l != nullptr ? l->l_cred : FSCRED, l, false, 0);
	if (error)
		return error;

	// The session's start: the label's partition entry, else the drive.
	uint32_t sess = 0;
	struct disklabel label;
	const dev_t dev = v_rdev(devvp);
	if (VOP_IOCTL(devvp, DIOCGDINFO, &label, FREAD, FSCRED) == 0) {
		sess = label.d_partitions[minor(dev) & 7].p_fsize;
	} else {
		// Stays zero when neither ioctl works, so a device without sessions is searched from its
		// beginning.
		int msaddr = 0;
		if (VOP_IOCTL(devvp, CDIOREADMSADDR, &msaddr, FREAD, FSCRED) == 0)
			sess = (uint32_t)msaddr;
	}

	const uint8_t *pri = nullptr, *sup = nullptr;
	// The search covers at most 84 sectors, from 16 to 99 counted from the session's start.
	// Sectors are 2048 bytes and bread counts in 512, so sector 16 is device block 64.
	for (uint32_t iso_blknum = 16 + sess; iso_blknum < 100 + sess; iso_blknum++) {
		error = bread(devvp, (daddr_t)iso_blknum * (ISO_SECTOR / DEV_BSIZE), ISO_SECTOR,
		    nullptr, 0, &bp);
		if (error)
			goto out;
		const uint8_t *vdp = (const uint8_t *)bp->b_data;
		// A sector without the identifier ends the mount, even if a primary descriptor was already
		// found.
		if (memcmp(vdp + ISO_VD_ID, "CD001", 5) != 0) {
			error = EINVAL;
			goto out;
		}
		// Copied out of the buffer because the end test below runs after the buffer may have been
		// released.
		const int type = vdp[ISO_VD_TYPE];
		// The first descriptor of each kind is kept by moving bp to its own pointer. Clearing bp
		// hands over ownership, so the release below and the one at out do not free the buffer a
		// second time. Later ones of the same kind are ignored.
		if (type == ISO_VD_PRIMARY && pribp == nullptr) {
			pribp = bp;
			bp = nullptr;
		} else if (type == ISO_VD_SUPPLEMENTARY && supbp == nullptr) {
			supbp = bp;
			bp = nullptr;
		}
		if (bp != nullptr) {
			brelse(bp, 0);
			bp = nullptr;
		}
		if (type == ISO_VD_END)
			break;
	}
	// Also reached when the search ran out without an end descriptor; that alone is no error as
	// long as a primary was seen.
	if (pribp == nullptr) {
		error = EINVAL;
		goto out;
	}
	pri = (const uint8_t *)pribp->b_data;
	if (supbp != nullptr)
		sup = (const uint8_t *)supbp->b_data;

	isomp = (struct cd9660_mnt *)malloc(sizeof(*isomp), M_ISOFSMNT, M_WAITOK | M_ZERO);
	int ext_attr_length;
	ext_attr_length = 0;
	if (iso_makemp(isomp, pri, &ext_attr_length) == -1) {
		error = EINVAL;
		goto out;
	}
	// The volume's size is counted from its own session, while block numbers run from the start of
	// the disc, so the offset is added to make the total cover both.
	isomp->im_volblocks += sess;
	brelse(pribp, 0);
	pribp = nullptr;

	// Set before the volume is known to be good; the out label resets it to null when a later step
	// fails.
	mp->mnt_data = isomp;
	mp->mnt_stat.f_fsidx.__fsid_val[0] = (int32_t)dev;
	mp->mnt_stat.f_fsidx.__fsid_val[1] = makefstype("cd9660");
	mp->mnt_stat.f_fsid = (u_long)mp->mnt_stat.f_fsidx.__fsid_val[0];
	mp->mnt_stat.f_namemax = 255;
	mp->mnt_flag |= MNT_LOCAL;
	mp->mnt_iflag |= IMNT_MPSAFE;
	// Block numbers pass in 512-byte units, as cd9660_bmap returns them.
	mp->mnt_dev_bshift = DEV_BSHIFT;
	mp->mnt_fs_bshift = (int)isomp->im_blkshift;
	// These three must be set before the Rock Ridge probe: it reads through im_devvnode and passes
	// isomp on to cd9660_rrip_offset.
	isomp->im_mp = mp;
	isomp->im_devno = dev;
	isomp->im_devvnode = devvp;

	// Rock Ridge: the root's "." record says so.
	if (!(flags & CD9660MNT_NORR)) {
		// Extents count logical blocks and bread wants 512-byte units. With 2048-byte blocks the
		// shift is 11 - 9 = 2, so extent 20 becomes device block 80.
		error = bread(isomp->im_devvnode,
		    (daddr_t)((isomp->im_rootextent + (uint32_t)ext_attr_length)
		    << (isomp->im_blkshift - DEV_BSHIFT)),
		    (int)isomp->im_blksize, nullptr, 0, &bp);
		if (error)
			goto out;
		const uint8_t *rootp = (const uint8_t *)bp->b_data;
		// A first record shorter than the minimum is not parsed and counts as having no Rock
		// Ridge.
		const int off = rootp[ISO_DR_LENGTH] >= ISO_DR_MIN ?
		    cd9660_rrip_offset(rootp, isomp) : -1;
		// From here on CD9660MNT_NORR means that Rock Ridge is not in use, whether the user asked
		// for that or the volume lacks it. The choices of name type and of Joliet below both rely
		// on this.
		if (off < 0)
			flags |= CD9660MNT_NORR;
		else {
			isomp->im_suspskip = off;
			// Rock Ridge names replace the ISO ones, so a request for version numbers is dropped;
			// otherwise the test below would choose raw names.
			flags &= ~CD9660MNT_VERSIONS;
		}
		brelse(bp, 0);
		bp = nullptr;
	}
	isomp->im_opts = flags & 0x2f;
	if (flags & CD9660MNT_VERSIONS)
		isomp->im_nametype = ISONAME_RAW;
	else if (flags & CD9660MNT_NORR) {
		isomp->im_nametype = ISONAME_DEFAULT;
		isomp->im_opts |= flags & CD9660MNT_NOCASE;
	} else
		isomp->im_nametype = ISONAME_RR;

	// Joliet only when Rock Ridge is not in use: Rock Ridge wins.
	if ((flags & CD9660MNT_NORR) && !(flags & CD9660MNT_NOJOLIET) && sup != nullptr &&
	    !(sup[ISO_VD_FLAGS] & 0x01)) {
		uint32_t joliet_level = 0;
		// The escape sequence names the Joliet level: %/@ is 1, %/C is 2 and %/E is 3. Anything
		// else leaves level 0, and the primary descriptor stays in use.
		if (sup[ISO_VD_ESCAPE] == '%' && sup[ISO_VD_ESCAPE + 1] == '/') {
			switch (sup[ISO_VD_ESCAPE + 2]) {
			case '@':
				joliet_level = 1;
				break;
			case 'C':
				joliet_level = 2;
				break;
			case 'E':
				joliet_level = 3;
				break;
			default:
				break;
			}
		}
		if (joliet_level != 0) {
			// The second iso_makemp call overwrites im_volblocks with the supplementary
			// descriptor's own count, so the total that includes the session offset is put aside
			// first.
			const uint32_t volblocks = isomp->im_volblocks;
			if (iso_makemp(isomp, sup, nullptr) == -1) {
				error = EINVAL;
				goto out;
			}
			// The session offset counts once.
			isomp->im_volblocks = volblocks;
			// Must follow iso_makemp, which clears the level.
			isomp->im_joliet = joliet_level;
		}
	}
	if (supbp != nullptr) {
		brelse(supbp, 0);
		supbp = nullptr;
	}
	// Marks the device as mounted only after the last step that can fail, so the error path has no
	// mark to undo.
	v_specmountpoint(devvp) = mp;
	return 0;
// A non-null pointer here means that this function still owns the object.
out:
	if (bp != nullptr)
		brelse(bp, 0);
	if (pribp != nullptr)
		brelse(pribp, 0);
	if (supbp != nullptr)
		brelse(supbp, 0);
	if (isomp != nullptr) {
		free(isomp, M_ISOFSMNT);
		mp->mnt_data = nullptr;
	}
	return error;
}

// Handles three requests: reporting the options of a mount, checking an update, and a new mount. A
// successful new mount keeps the device open and its vnode referenced until cd9660_unmount.
int
cd9660_mount(struct mount *mp, const char *path, void *data, size_t *data_len)
{
	struct cd9660_mount_args *args = (struct cd9660_mount_args *)data;
	struct lwp *l = curlwp;
	if (args == nullptr || *data_len < sizeof(*args))
		return EINVAL;
	struct cd9660_mnt *imp = VFSTOISOFS(mp);
	// Answered before the read-only and device checks, since it touches no device. EIO says that
	// nothing is mounted here.
	if (mp->mnt_flag & MNT_GETARGS) {
		if (imp == nullptr)
			return EIO;
		args->ca_fspec = 0;
		args->ca_flags = imp->im_opts;
		*data_len = sizeof(*args);
		return 0;
	}
	if (!(mp->mnt_flag & MNT_RDONLY))
		return EROFS;
	if ((mp->mnt_flag & MNT_UPDATE) && args->ca_fspec == 0)
		return EINVAL;
	if (args->ca_fspec == 0)
		return EINVAL;

	char *kpath = (char *)kmem_alloc(MAXPATHLEN, KM_SLEEP);
	size_t done;
	int error = copyinstr(path, kpath, MAXPATHLEN, &done);
	// An overlong mount point is only cut short, because kpath serves just as the name shown in
	// the statistics. The terminator is then written by hand.
	if (error == ENAMETOOLONG)
		error = 0;
	kpath[MAXPATHLEN - 1] = 0;
	struct vnode *devvp = nullptr;
	if (error == 0)
		error = namei_simple_user((const char *)syscallarg_uptr(args->ca_fspec),
		    NSM_FOLLOW_NOEMULROOT, &devvp);
	if (error) {
		kmem_free(kpath, MAXPATHLEN);
		return error;
	}
	if (devvp->v_type != VBLK)
		error = ENOTBLK;
	else if (bdevsw_lookup(v_rdev(devvp)) == nullptr)
		error = ENXIO;
	if (error == 0) {
		vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
		error = genfs_can_mount(devvp, VREAD, l->l_cred);
		VOP_UNLOCK(devvp);
	}
	// An update changes no option. It only verifies that the name given leads to the mounted
	// device, as the same vnode or by the same device number, and drops the reference namei took;
	// the mount has its own.
	if (error == 0 && (mp->mnt_flag & MNT_UPDATE)) {
		if (devvp != imp->im_devvnode && v_rdev(devvp) != imp->im_devno)
			error = EINVAL;
		vrele(devvp);
		kmem_free(kpath, MAXPATHLEN);
		return error;
	}
	if (error == 0) {
		vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
		error = VOP_OPEN(devvp, FREAD, FSCRED);
		VOP_UNLOCK(devvp);
		if (error == 0) {
			error = iso_mountfs(devvp, mp, args->ca_flags);
			// Undoes the VOP_OPEN above; the reference from namei is dropped in the common error
			// branch below.
			if (error) {
				vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
				(void)VOP_CLOSE(devvp, FREAD, NOCRED);
				VOP_UNLOCK(devvp);
			}
		}
	}
	if (error) {
		vrele(devvp);
		kmem_free(kpath, MAXPATHLEN);
		return error;
	}
	strlcpy(mp->mnt_stat.f_fstypename, "cd9660", sizeof(mp->mnt_stat.f_fstypename));
	strlcpy(mp->mnt_stat.f_mntonname, kpath, sizeof(mp->mnt_stat.f_mntonname));
	(void)copyinstr(syscallarg_uptr(args->ca_fspec), mp->mnt_stat.f_mntfromname,
	    sizeof(mp->mnt_stat.f_mntfromname), &done);
	mp->mnt_stat.f_mntfromname[sizeof(mp->mnt_stat.f_mntfromname) - 1] = 0;
	kmem_free(kpath, MAXPATHLEN);
	return 0;
}

// Mounts the boot device with no flags, so Rock Ridge and Joliet are both tried.
int
cd9660_mountroot(void)
{
	if (root_device == nullptr ||
	    device_class(root_device) != DV_DISK || rootvp == nullptr)
		return ENODEV;
	struct mount *mp;
	int error = vfs_rootmountalloc("cd9660", "root_device", &mp);
	// The root vnode stays with the caller on failure: the next type
	// tries it.
	if (error != 0)
		return error;
	error = iso_mountfs(rootvp, mp, 0);
	if (error != 0) {
		// The mount comes back busy from vfs_rootmountalloc and must be released before it is
		// destroyed.
		vfs_unbusy(mp, false, nullptr);
		vfs_destroy(mp);
		return error;
	}
	// Listed only once it is complete, so others walking the list do not meet a half-built mount.
	mutex_enter(&mountlist_lock);
	TAILQ_INSERT_TAIL(&mountlist, mp, mnt_list);
	mutex_exit(&mountlist_lock);
	strlcpy(mp->mnt_stat.f_mntonname, "/", sizeof(mp->mnt_stat.f_mntonname));
	(void)cd9660_statvfs(mp, &mp->mnt_stat);
	vfs_unbusy(mp, false, nullptr);
	return 0;
}

int
cd9660_unmount(struct mount *mp, int mntflags)
{
	// Comes first because it can fail with files still in use; the mount is then left as it was.
	// MNT_FORCE closes those files instead.
	int error = vflush(mp, nullptr, (mntflags & MNT_FORCE) ? FORCECLOSE : 0);
	if (error)
		return error;
	struct cd9660_mnt *isomp = VFSTOISOFS(mp);
	struct vnode *devvp = isomp->im_devvnode;
	if (devvp->v_type != VBAD)
		v_specmountpoint(devvp) = nullptr;
	// The next volume in the drive must not meet these blocks.
	(void)vinvalbuf(devvp, 1, FSCRED, curlwp, false, 0);
	vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
	error = VOP_CLOSE(devvp, FREAD, NOCRED);
	// Unlocks the device vnode and drops the reference held since the mount. An error from the
	// close is returned, but the teardown is finished all the same.
	vput(devvp);
	free(isomp, M_ISOFSMNT);
	mp->mnt_data = nullptr;
	mp->mnt_flag &= ~MNT_LOCAL;
	return error;
}

// Works from the root record saved at mount time, so the descriptor need not be read again. After
// a Joliet mount that record is the supplementary one's.
int
cd9660_root(struct mount *mp, struct vnode **vpp)
{
	struct cd9660_mnt *imp = VFSTOISOFS(mp);
	const uint8_t *dp = imp->im_rootrec;
	return cd9660_vget_internal(mp, isodirino(dp, imp), vpp,
	    imp->im_nametype == ISONAME_RR, dp);
}

// Sizes are in logical blocks. The free counts are zero because nothing can be allocated on a
// read-only volume, and the file counts are zero too.
int
cd9660_statvfs(struct mount *mp, struct statvfs *sbp)
{
	struct cd9660_mnt *isomp = VFSTOISOFS(mp);
	sbp->f_bsize = isomp->im_blksize;
	sbp->f_frsize = isomp->im_blksize;
	sbp->f_iosize = isomp->im_blksize;
	sbp->f_blocks = isomp->im_volblocks;
	sbp->f_bfree = 0;
	sbp->f_bavail = 0;
	sbp->f_bresvd = 0;
	sbp->f_files = 0;
	sbp->f_ffree = 0;
	sbp->f_favail = 0;
	sbp->f_fresvd = 0;
	copy_statvfs_info(sbp, mp);
	return 0;
}

// A read-only file system has nothing to write back.
int
cd9660_sync(struct mount *, int, kauth_cred_t)
{
	return 0;
}

int
cd9660_start(struct mount *, int)
{
	return 0;
}

// When the caller's buffer is too small, the needed size is stored and E2BIG returned, so the
// caller can try again with enough room.
int
cd9660_vptofh(struct vnode *vp, void *fhp, size_t *fh_size)
{
	struct cd9660_node *ip = VTOI_ISO(vp);
	if (*fh_size < ISO_FHLEN) {
		*fh_size = ISO_FHLEN;
		return E2BIG;
	}
	*fh_size = ISO_FHLEN;
	struct ifid ifh;
	// Clears the pad as well, so no stack bytes reach the handle and the same file gives the same
	// bytes each time.
	memset(&ifh, 0, sizeof(ifh));
	ifh.ifid_len = ISO_FHLEN;
	ifh.ifid_ino = (uint32_t)ip->i_number;
	ifh.ifid_start = ip->i_start;
	memcpy(fhp, &ifh, sizeof(ifh));
	return 0;
}

int
cd9660_fhtovp(struct mount *mp, void *fhp, struct vnode **vpp)
{
	struct ifid ifh;
	memcpy(&ifh, fhp, sizeof(ifh));
	if (ifh.ifid_len != ISO_FHLEN)
		return EINVAL;
	struct vnode *nvp;
	int error = mp->mnt_op->vfs_vget(mp, (ino_t)(int64_t)(int32_t)ifh.ifid_ino, &nvp);
	if (error) {
		*vpp = nullptr;
		return error;
	}
	// A node without a mode is no longer a file, so the handle is stale. vput drops both the lock
	// and the reference that vfs_vget gave.
	if (VTOI_ISO(nvp)->i_mode == 0) {
		vput(nvp);
		*vpp = nullptr;
		return ESTALE;
	}
	*vpp = nvp;
	return 0;
}

// Command 0 attaches the file system and command 1 detaches it.
int
cd9660_modcmd(int cmd, void *)
{
	int error;
	switch (cmd) {
	case 0:
		// Attached first, so that a failure leaves no sysctl nodes behind.
		error = vfs_attach(&cd9660_vfsops);
		if (error)
			return error;
		sysctl_createv(&cd9660_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "vfs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
		sysctl_createv(&cd9660_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "cd9660", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, 14, CTL_EOL);
		// Parents are created before children: vfs, vfs.cd9660, then this switch. It points
		// straight at the variable isochar reads for each character, so a change takes effect on
		// mounted volumes at once.
		sysctl_createv(&cd9660_sysctl_log, 0, nullptr, nullptr,
		    CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_INT, "utf8_joliet", nullptr,
		    nullptr, 0, &cd9660_utf8_joliet, 0, CTL_VFS, 14, 1, CTL_EOL);
		return 0;
	case 1:
		// Can be refused, for instance while a volume is mounted; the nodes then stay.
		error = vfs_detach(&cd9660_vfsops);
		if (error)
			return error;
		sysctl_teardown(&cd9660_sysctl_log);
		return 0;
	default:
		return ENOTTY;
	}
}

namespace {

// Attaching walks this list up to the null pointer and builds one operation vector per entry:
// ordinary files, devices and fifos.
const struct vnodeopv_desc *const cd9660_vnodeopv_descs[] = {
	&cd9660_vnodeop_opv_desc,
	&cd9660_specop_opv_desc,
	&cd9660_fifoop_opv_desc,
	nullptr,
};

} // namespace

// The null members are operations this file system does not offer.
struct vfsops cd9660_vfsops = {
	.vfs_name = "cd9660",
	.vfs_min_mount_data = sizeof(struct cd9660_mount_args),
	.vfs_mount = cd9660_mount,
	.vfs_start = cd9660_start,
	.vfs_unmount = cd9660_unmount,
	.vfs_root = cd9660_root,
	.vfs_quotactl = nullptr,
	.vfs_statvfs = cd9660_statvfs,
	.vfs_sync = cd9660_sync,
	.vfs_vget = cd9660_vget,
	.vfs_fhtovp = cd9660_fhtovp,
	.vfs_vptofh = cd9660_vptofh,
	.vfs_init = cd9660_init,
	.vfs_reinit = cd9660_reinit,
	.vfs_done = cd9660_done,
	.vfs_mountroot = cd9660_mountroot,
	.vfs_snapshot = nullptr,
	.vfs_extattrctl = nullptr,
	.vfs_suspendctl = nullptr,
	.vfs_renamelock_enter = genfs_renamelock_enter,
	.vfs_renamelock_exit = genfs_renamelock_exit,
	.vfs_fsync = nullptr,
	.vfs_opv_descs = cd9660_vnodeopv_descs,
	.vfs_refcount = 0,
	.vfs_list = {},
};

// Its record among the built-in modules.
BUILTIN_VFS_CMD(cd9660, "cd9660", cd9660_vfsops, nullptr, cd9660_modcmd);
