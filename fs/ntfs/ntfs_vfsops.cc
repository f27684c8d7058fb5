// Mounting NTFS volumes: the boot sector, the system vnodes, free-cluster
// count and attribute-definition table, statistics, vnode fetches with
// their options, file handles and the module glue.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/syscallargs.h"
#include "sys/sysctl.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "fs/ntfs/ntfs.h"

#include "uvm/uvm_vnode.h"
#include "sys/module.h"
#include "kern/kern_subr.h"

// Connects NTFS volumes to the kernel's file system layer. A mount opens the block device, checks
// the boot sector, builds one volume record that hangs off mnt_data, and pins a few system vnodes
// that later calls reach through that record. Vnode fetches, whether by inode number, for the root
// or from a file handle, end in ntfs_vgetex, which pairs an ntnode and its fnode with a vnode.
// Unmounting undoes this in order: ordinary vnodes, pinned vnodes, the device, the shared upcase
// table and finally the volume record. The module command attaches or detaches the operation
// table.
MALLOC_DEFINE(M_NTFSMNT, "NTFS mount", "NTFS mount structure");

namespace {

// Collects the sysctl nodes made when the module attaches, so that a single teardown call removes
// them on detach.
struct sysctllog *ntfs_sysctl_log;

void
ntfs_setvsize(struct vnode *vp, off_t size)
{
	uvm_vnp_setsize(vp, size);
}

// The attribute table is a separate allocation, and is still null when a mount fails before
// reading it. Vnodes reach the volume through mnt_data, so this runs only after they have been
// flushed.
void
ntfs_freevol(struct ntfs_volume *ntmp)
{
	if (ntmp->nv_attrdefs != nullptr)
		free(ntmp->nv_attrdefs, M_NTFSMNT);
	free(ntmp, M_NTFSMNT);
}

// Subtracting one flips the lowest set bit and the zeros below it: 8 & 7 is 0, but 12 & 11 is 8.
// Zero is rejected separately because it would pass the mask test.
bool
ntfs_pow2(uint32_t v)
{
	return v != 0 && (v & (v - 1)) == 0;
}

} // namespace

// Once the device buffers are flushed, failures unwind through two labels: out1 once vnodes may
// exist, out before that. The caller keeps its reference to devvp and its open of the device on
// failure, and must release both itself.
int
ntfs_mountfs(struct vnode *devvp, struct mount *mp, struct ntfs_mount_args *argsp)
{
	struct buf *bp = nullptr;
	struct ntfs_volume *ntmp = nullptr;
	struct vnode *advp = nullptr;
	bool upcase = false;
	const dev_t dev = v_rdev(devvp);
	int error;

	// Buffers cached from earlier use of the device are thrown out first, so the boot sector and
	// metadata are read from the disk. vinvalbuf needs the vnode locked.
	vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
	error = vinvalbuf(devvp, 1, FSCRED, curlwp, false, 0);
	VOP_UNLOCK(devvp);
	if (error)
		return error;

	error = bread(devvp, 0, 1024, nullptr, 0, &bp);
	if (error)
		goto out;
	ntmp = (struct ntfs_volume *)malloc(sizeof(*ntmp), M_NTFSMNT, M_WAITOK | M_ZERO);
	memcpy(ntmp->nv_boot, bp->b_data, NTFS_BS_KEEP);
	brelse(bp, 0);
	// Cleared so that the out label does not release the buffer a second time.
	bp = nullptr;
	if (memcmp(ntmp->nv_boot + NTFS_BS_ID, "NTFS    ", 8) != 0) {
		error = EINVAL;
		goto out;
	}
	{
		const uint8_t *bs = ntmp->nv_boot;
		ntmp->nv_bps = ntfs_le16(bs + NTFS_BS_BPS);
		ntmp->nv_spc = bs[NTFS_BS_SPC];
		ntmp->nv_nsect = ntfs_le64(bs + NTFS_BS_NSECT);
		ntmp->nv_mftcn = ntfs_le64(bs + NTFS_BS_MFTCN);
		// Sectors of 512 to 4096 bytes: block numbers are converted to
		// the buffer cache's 512-byte blocks.
		if (!ntfs_pow2(ntmp->nv_bps) || ntmp->nv_bps < DEV_BSIZE || ntmp->nv_bps > 4096 ||
		    !ntfs_pow2(ntmp->nv_spc) || ntmp->nv_bps * ntmp->nv_spc > 65536) {
			error = EINVAL;
			goto out;
		}
		ntmp->nv_cpsize = ntmp->nv_bps * ntmp->nv_spc;
		// The record size is a signed byte. A positive value counts clusters: 1 with 8 sectors per
		// cluster gives 8 sectors. A negative value is a power of two in bytes: -10 means 1024
		// bytes, or 2 sectors of 512.
		const int8_t rs = (int8_t)bs[NTFS_BS_MFTRECSZ];
		if (rs > 0)
			ntmp->nv_secs_per_rec = ntmp->nv_spc * (uint32_t)rs;
		else if (rs > -31)
			ntmp->nv_secs_per_rec = (1u << -rs) / ntmp->nv_bps;
		// Zero catches several cases at once: a size byte of 0, an exponent too large to shift,
		// which leaves the zero from M_ZERO, and a record smaller than one sector, which divides
		// down to 0.
		if (ntmp->nv_secs_per_rec == 0 || ntmp->nv_secs_per_rec * ntmp->nv_bps > 65536) {
			error = EINVAL;
			goto out;
		}
	}
	ntmp->nv_mount = mp;
	ntmp->nv_dev = dev;
	ntmp->nv_devvp = devvp;
	ntmp->nv_uid = argsp->ma_uid;
	ntmp->nv_gid = argsp->ma_gid;
	ntmp->nv_mode = argsp->ma_mode;
	ntmp->nv_flags = argsp->ma_flags;
	// Must be set before the first vfs_vget below, because ntfs_vgetex takes the volume from
	// mnt_data.
	mp->mnt_data = ntmp;
	ntmp->nv_wget = ntfs_utf8_wget;
	ntmp->nv_wput = ntfs_utf8_wput;
	ntmp->nv_wcmp = ntfs_utf8_wcmp;

	{
		const uint64_t pi[3] = {NTFS_MFTINO, NTFS_ROOTINO, NTFS_BITMAPINO};
		for (uint64_t ino : pi) {
			struct vnode *vp;
			error = mp->mnt_op->vfs_vget(mp, (ino_t)ino, &vp);
			if (error)
				goto out1;
			// The system flag lets the first vflush in ntfs_unmount skip these vnodes.
			vp->v_vflag |= VV_SYSTEM;
			// vfs_vget returns the vnode locked with one reference. The extra vref survives the
			// vput, leaving the vnode unlocked but pinned by one reference for as long as the
			// volume is mounted.
			vref(vp);
			vput(vp);
			ntmp->nv_sysvn[ino] = vp;
		}
	}
	error = ntfs_toupper_use(mp, ntmp);
	if (error)
		goto out1;
	// Records that a use of the shared upcase table is held, so the error path gives it back only
	// if it was obtained.
	upcase = true;

	{
		// Free clusters: the zero bits of the cluster bitmap.
		struct vnode *bvp = ntmp->nv_sysvn[NTFS_BITMAPINO];
		// One bit per cluster: a longer bitmap is damage.
		const uint64_t clusters = ntmp->nv_nsect / ntmp->nv_spc;
		// The cap allows 4096 bytes of slack past the exact size: 1,000,000 clusters need 125,000
		// bytes, so at most 129,096 are read whatever size the file claims.
		const uint64_t bmsize = MIN(VTOF(bvp)->fnd_size, clusters / 8 + 4096);
		uint8_t *tmp = (uint8_t *)malloc(4096, M_TEMP, M_WAITOK);
		ntmp->nv_freeclusters = 0;
		for (uint64_t off = 0; off < bmsize && error == 0;) {
			const size_t n = (size_t)MIN((uint64_t)4096, bmsize - off);
			error = ntfs_readattr(ntmp, VTONT(bvp), NTFS_A_DATA, nullptr, (off_t)off, n, tmp,
			    nullptr);
			// A set bit is a cluster in use, so a byte of 0xF0 adds 8 - 4 = 4 free clusters.
			// Nothing is added for a block whose read failed.
			for (size_t i = 0; error == 0 && i < n; i++)
				ntmp->nv_freeclusters += 8 - (uint64_t)__builtin_popcount(tmp[i]);
			off += n;
		}
		free(tmp, M_TEMP);
		if (error)
			goto out1;
	}

	{
		// The attribute-definition table, counted, then read.
		error = mp->mnt_op->vfs_vget(mp, (ino_t)NTFS_ATTRDEFINO, &advp);
		if (error)
			goto out1;
		// One on-disk entry: 64 two-byte name units in bytes 0 to 127, then the type at byte 128.
		uint8_t ad[160];
		const uint64_t adsize = VTOF(advp)->fnd_size;
		uint32_t num = 0;
		// The table has a few dozen entries; 1024 bounds a damaged one.
		for (uint64_t off = 0; off + sizeof(ad) <= adsize && num < 1024;
		    off += sizeof(ad), num++) {
			error = ntfs_readattr(ntmp, VTONT(advp), NTFS_A_DATA, nullptr, (off_t)off,
			    sizeof(ad), ad, nullptr);
			if (error)
				goto out1;
			// An entry whose name starts with a zero unit ends the table and is not counted.
			if (ad[0] == 0 && ad[1] == 0)
				break;
		}
		// At least one entry is allocated, so an empty table still gives a valid pointer, with
		// nv_nattrdefs at 0.
		ntmp->nv_attrdefs = (struct ntfs_attrdef_entry *)malloc(
		    MAX(num, 1u) * sizeof(struct ntfs_attrdef_entry), M_NTFSMNT, M_WAITOK | M_ZERO);
		ntmp->nv_nattrdefs = num;
		for (uint32_t i = 0; i < num; i++) {
			error = ntfs_readattr(ntmp, VTONT(advp), NTFS_A_DATA, nullptr,
			    (off_t)i * (off_t)sizeof(ad), sizeof(ad), ad, nullptr);
			if (error)
				goto out1;
			struct ntfs_attrdef_entry *de = &ntmp->nv_attrdefs[i];
			// A name without a zero unit is cut at the field's width.
			int j;
			for (j = 0; j < 63; j++) {
				const uint16_t u = ntfs_le16(ad + 2 * j);
				if (u == 0)
					break;
				// Only the low byte of each unit is kept, which is exact for ASCII names.
				de->de_name[j] = (char)u;
			}
			de->de_name[j] = 0;
			de->de_namelen = j;
			de->de_type = ntfs_le32(ad + 128);
		}
		vput(advp);
		advp = nullptr;
	}

	mp->mnt_stat.f_fsidx.__fsid_val[0] = (int32_t)dev;
	mp->mnt_stat.f_fsidx.__fsid_val[1] = makefstype("ntfs");
	mp->mnt_stat.f_fsid = (u_long)mp->mnt_stat.f_fsidx.__fsid_val[0];
	mp->mnt_stat.f_namemax = 255;
	mp->mnt_flag |= MNT_LOCAL;
	mp->mnt_dev_bshift = DEV_BSHIFT;
	// The cluster size is a product of two powers of two, so counting trailing zeros gives its
	// exact logarithm: 4096 yields 12.
	mp->mnt_fs_bshift = __builtin_ctz(ntmp->nv_cpsize);
	// Marks the device as mounted, after the last step that can fail.
	v_specmountpoint(devvp) = mp;
	return 0;

out1:
	if (advp != nullptr)
		vput(advp);
	if (upcase)
		ntfs_toupper_unuse();
	// The pinning references go before vflush, which would otherwise find these vnodes busy. The
	// volume record is freed only afterwards, since reclaiming vnodes may still need it.
	for (uint64_t i = 0; i < NTFS_SYSNODESNUM; i++)
		if (ntmp->nv_sysvn[i] != nullptr) {
			vrele(ntmp->nv_sysvn[i]);
			ntmp->nv_sysvn[i] = nullptr;
		}
	(void)vflush(mp, nullptr, 0);
out:
	v_specmountpoint(devvp) = nullptr;
	if (bp != nullptr)
		brelse(bp, 0);
	if (ntmp != nullptr)
		ntfs_freevol(ntmp);
	mp->mnt_data = nullptr;
	return error;
}

// Blocks are reported in sectors, so free clusters are scaled up: 1000 free clusters of 8 sectors
// give 8000 blocks. Free files are an estimate of how many file records would fit there, 4000 at 2
// sectors per record. Total files add the records already allocated to the MFT.
int
ntfs_statvfs(struct mount *mp, struct statvfs *sbp)
{
	struct ntfs_volume *ntmp = VFSTONTFS(mp);
	sbp->f_bsize = ntmp->nv_bps;
	sbp->f_frsize = ntmp->nv_bps;
	sbp->f_iosize = ntmp->nv_cpsize;
	sbp->f_blocks = ntmp->nv_nsect;
	sbp->f_bfree = sbp->f_bavail = ntmp->nv_freeclusters * ntmp->nv_spc;
	sbp->f_ffree = sbp->f_favail = sbp->f_bfree / ntmp->nv_secs_per_rec;
	const uint64_t mftalloc = ntmp->nv_sysvn[NTFS_MFTINO] != nullptr ?
	    VTOF(ntmp->nv_sysvn[NTFS_MFTINO])->fnd_allocated : 0;
	sbp->f_files = mftalloc / ((uint64_t)ntmp->nv_secs_per_rec * ntmp->nv_bps) + sbp->f_ffree;
	sbp->f_bresvd = 0;
	sbp->f_fresvd = 0;
	sbp->f_flag = mp->mnt_flag;
	copy_statvfs_info(sbp, mp);
	return 0;
}

int
ntfs_mount(struct mount *mp, const char *path, void *data, size_t *data_len)
{
	struct ntfs_mount_args *args = (struct ntfs_mount_args *)data;
	struct lwp *l = curlwp;
	if (args == nullptr || *data_len < sizeof(*args))
		return EINVAL;
	struct ntfs_volume *ntmp = VFSTONTFS(mp);
	// A query only: the options are copied from the mounted volume and nothing is changed. EIO
	// means that no volume is attached.
	if (mp->mnt_flag & MNT_GETARGS) {
		if (ntmp == nullptr)
			return EIO;
		args->ma_fspec = 0;
		args->ma_uid = ntmp->nv_uid;
		args->ma_gid = ntmp->nv_gid;
		args->ma_mode = ntmp->nv_mode;
		args->ma_flags = ntmp->nv_flags;
		*data_len = sizeof(*args);
		return 0;
	}
	if (mp->mnt_flag & MNT_UPDATE) {
		printf("ntfs_mount(): MNT_UPDATE not supported\n");
		return EINVAL;
	}
	if (args->ma_fspec == 0)
		return EINVAL;
	struct vnode *devvp = nullptr;
	int error = namei_simple_user((const char *)syscallarg_uptr(args->ma_fspec),
	    NSM_FOLLOW_NOEMULROOT, &devvp);
	if (error)
		return error;
	if (devvp->v_type != VBLK)
		error = ENOTBLK;
	else if (bdevsw_lookup(v_rdev(devvp)) == nullptr)
		error = ENXIO;
	if (error) {
		vrele(devvp);
		return error;
	}
	size_t done;
	// The buffer is zeroed and the copy stops one byte short, so a path that is too long is cut
	// but still terminated. That is why ENAMETOOLONG is accepted here and for the device name
	// below.
	memset(mp->mnt_stat.f_mntonname, 0, sizeof(mp->mnt_stat.f_mntonname));
	error = copyinstr(path, mp->mnt_stat.f_mntonname, sizeof(mp->mnt_stat.f_mntonname) - 1,
	    &done);
	if (error == ENAMETOOLONG)
		error = 0;
	if (error == 0) {
		memset(mp->mnt_stat.f_mntfromname, 0, sizeof(mp->mnt_stat.f_mntfromname));
		error = copyinstr(syscallarg_uptr(args->ma_fspec), mp->mnt_stat.f_mntfromname,
		    sizeof(mp->mnt_stat.f_mntfromname) - 1, &done);
		if (error == ENAMETOOLONG)
			error = 0;
	}
	if (error) {
		vrele(devvp);
		return error;
	}
	strlcpy(mp->mnt_stat.f_fstypename, "ntfs", sizeof(mp->mnt_stat.f_fstypename));
	(void)l;
	// The same mode must be passed to VOP_CLOSE later, so it is kept in nv_devmode once
	// ntfs_mountfs has created the volume record.
	const int mode = (mp->mnt_flag & MNT_RDONLY) ? FREAD : FREAD | FWRITE;
	vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
	error = VOP_OPEN(devvp, mode, FSCRED);
	VOP_UNLOCK(devvp);
	if (error) {
		vrele(devvp);
		return error;
	}
	error = ntfs_mountfs(devvp, mp, args);
	if (error) {
		vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
		(void)VOP_CLOSE(devvp, mode, NOCRED);
		VOP_UNLOCK(devvp);
		vrele(devvp);
		return error;
	}
	VFSTONTFS(mp)->nv_devmode = mode;
	(void)ntfs_statvfs(mp, &mp->mnt_stat);
	return 0;
}

// Mounts from rootvp with default options: owner and group 0, mode 0777. vfs_rootmountalloc hands
// back a busy mount, so both outcomes unbusy it, and a failed one is then destroyed. The mount
// joins mountlist only after it has succeeded.
int
ntfs_mountroot(void)
{
	if (root_device == nullptr || device_class(root_device) != DV_DISK || rootvp == nullptr)
		return ENODEV;
	struct mount *mp;
	int error = vfs_rootmountalloc("ntfs", "root_device", &mp);
	if (error != 0)
		return error;
	struct ntfs_mount_args args;
	memset(&args, 0, sizeof(args));
	args.ma_mode = 0777;
	error = ntfs_mountfs(rootvp, mp, &args);
	if (error != 0) {
		vfs_unbusy(mp, false, nullptr);
		vfs_destroy(mp);
		return error;
	}
	VFSTONTFS(mp)->nv_devmode = FREAD;
	mutex_enter(&mountlist_lock);
	TAILQ_INSERT_TAIL(&mountlist, mp, mnt_list);
	mutex_exit(&mountlist_lock);
	(void)ntfs_statvfs(mp, &mp->mnt_stat);
	vfs_unbusy(mp, false, nullptr);
	return 0;
}

int
ntfs_unmount(struct mount *mp, int mntflags)
{
	struct ntfs_volume *ntmp = VFSTONTFS(mp);
	const int flags = (mntflags & MNT_FORCE) ? FORCECLOSE : 0;
	int error = vflush(mp, nullptr, flags | SKIPSYSTEM);
	if (error)
		return error;
	// Each system vnode should hold just the mount's own reference. A higher count means another
	// user, and the check comes before any reference is dropped, so that an EBUSY return leaves
	// the pinned vnodes in place.
	for (uint64_t i = 0; i < NTFS_SYSNODESNUM; i++)
		if (ntmp->nv_sysvn[i] != nullptr &&
		    (ntmp->nv_sysvn[i]->v_usecount & VC_MASK) > 1)
			return EBUSY;
	for (uint64_t i = 0; i < NTFS_SYSNODESNUM; i++)
		if (ntmp->nv_sysvn[i] != nullptr) {
			vrele(ntmp->nv_sysvn[i]);
			ntmp->nv_sysvn[i] = nullptr;
		}
	// Without SKIPSYSTEM this also takes the system vnodes. Their references are already gone, so
	// there is no way back to a working mount, and failure panics.
	error = vflush(mp, nullptr, flags);
	if (error)
		panic("ntfs_unmount: vflush failed(sysnodes): %d\n", error);
	struct vnode *devvp = ntmp->nv_devvp;
	if (devvp->v_type != VBAD)
		v_specmountpoint(devvp) = nullptr;
	(void)vinvalbuf(devvp, 1, FSCRED, curlwp, false, 0);
	vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
	(void)VOP_CLOSE(devvp, ntmp->nv_devmode, NOCRED);
	// Drops the lock together with the device reference that the mount had kept.
	vput(devvp);
	ntfs_toupper_unuse();
	mp->mnt_data = nullptr;
	mp->mnt_flag &= ~MNT_LOCAL;
	ntfs_freevol(ntmp);
	return 0;
}

int
ntfs_root(struct mount *mp, struct vnode **vpp)
{
	int error = mp->mnt_op->vfs_vget(mp, (ino_t)NTFS_ROOTINO, vpp);
	if (error)
		printf("ntfs_root: VFS_VGET failed: %d\n", error);
	return error;
}

// Nothing is written back here, so a sync reports success at once.
int
ntfs_sync(struct mount *, int, kauth_cred_t)
{
	return 0;
}

int
ntfs_start(struct mount *, int)
{
	return 0;
}

// A buffer that is too small gets the needed size back with E2BIG, so the caller can retry. The
// handle is built in a zeroed local, which keeps padding bytes constant, and then copied bytewise
// because fhp may be unaligned.
int
ntfs_vptofh(struct vnode *vp, void *fhp, size_t *fh_size)
{
	if (*fh_size < sizeof(struct ntfs_fid)) {
		*fh_size = sizeof(struct ntfs_fid);
		return E2BIG;
	}
	*fh_size = sizeof(struct ntfs_fid);
	struct fnode *fp = VTOF(vp);
	struct ntfs_fid f;
	memset(&f, 0, sizeof(f));
	f.ntfid_len = sizeof(f);
	f.ntfid_ino_lo = (uint32_t)fp->fnd_nt->nt_ino;
	f.ntfid_ino_hi = (uint32_t)(fp->fnd_nt->nt_ino >> 32);
	f.ntfid_attr = (uint8_t)fp->fnd_attrtype;
	memcpy(fhp, &f, sizeof(f));
	return 0;
}

int
ntfs_fhtovp(struct mount *mp, void *fhp, struct vnode **vpp)
{
	struct ntfs_fid f;
	memcpy(&f, fhp, sizeof(f));
	if (f.ntfid_len != sizeof(f)) {
		*vpp = nullptr;
		return EINVAL;
	}
	// Joins the two halves that ntfs_vptofh split: low 5 and high 1 give 0x100000005.
	const uint64_t ino = (uint64_t)f.ntfid_ino_lo | (uint64_t)f.ntfid_ino_hi << 32;
	int error = ntfs_vgetex(mp, ino, f.ntfid_attr, nullptr, LK_EXCLUSIVE, 0, vpp);
	if (error)
		*vpp = nullptr;
	return error;
}

// Finds or creates the vnode for one attribute of an inode, and starts again from the lookup when
// another thread changes things during a sleep. On success the vnode is referenced, and locked as
// lkflags asks. VG_DONTLOADIN and VG_DONTVALIDFN skip loading the inode and sizing the attribute,
// while VG_EXT gives an untyped vnode of size 0.
int
ntfs_vgetex(struct mount *mp, uint64_t ino, uint32_t attrtype, char *attrname, u_long lkflags,
    u_long flags, struct vnode **vpp)
{
	struct ntfs_volume *ntmp = VFSTONTFS(mp);
	struct ntnode *ip;
	struct fnode *fp;
	struct vnode *vp;
	// Declared outside the loop on purpose: once FN_VALID is set, a retry skips the block that
	// picks the type, so the choice from the first pass has to survive. VBAD means that no type
	// was chosen.
	enum vtype f_type = VBAD;
	int error;
	*vpp = nullptr;
loop:
	error = ntfs_ntlookup(ntmp, ino, &ip);
	if (error)
		return error;
	if (!(flags & VG_DONTLOADIN) && !(ip->nt_flags & NTFS_NT_LOADED)) {
		error = ntfs_loadntnode(ntmp, ip);
		if (error) {
			printf("ntfs_vget: CAN'T LOAD ATTRIBUTES FOR INO: %llu\n",
			    (unsigned long long)ip->nt_ino);
			ntfs_ntput(ip);
			return error;
		}
	}
	ntfs_fget(ntmp, ip, attrtype, attrname, &fp);
	if (!(flags & VG_DONTVALIDFN) && !(fp->fnd_flags & FN_VALID)) {
		if (attrtype == NTFS_A_DATA && attrname == nullptr &&
		    (ip->nt_recflags & NTFS_FRFLAG_DIR)) {
			f_type = VDIR;
		} else if (flags & VG_EXT) {
			f_type = VNON;
			fp->fnd_size = fp->fnd_allocated = 0;
		} else {
			f_type = VREG;
			error = ntfs_filesize(ntmp, fp, &fp->fnd_size, &fp->fnd_allocated);
			if (error) {
				// An fnode with a vnode attached belongs to that vnode, so only an unattached one
				// is released here.
				if (fp->fnd_vp == nullptr)
					ntfs_frele(fp);
				ntfs_ntput(ip);
				return error;
			}
		}
		fp->fnd_flags |= FN_VALID;
	}
	if (fp->fnd_vp != nullptr) {
		vp = fp->fnd_vp;
		// The interlock is taken while the ntnode is still held, so the vnode cannot vanish
		// between the two. vget takes over the interlock, and its failure means the vnode is going
		// away, hence the new lookup.
		mutex_enter(vp->v_interlock);
		ntfs_ntput(ip);
		if (vget(vp, (int)lkflags) != 0)
			goto loop;
		*vpp = vp;
		return 0;
	}
	// The ntnode is let go because getnewvnode can sleep and may need to reclaim other vnodes.
	// State seen before this point must therefore be checked again afterwards.
	ntfs_ntput(ip);
	error = getnewvnode(VT_NTFS, mp, ntfs_vnodeop_p, nullptr, &vp);
	if (error) {
		ntfs_ntget(ip);
		if (fp->fnd_vp == nullptr)
			ntfs_frele(fp);
		ntfs_ntput(ip);
		return error;
	}
	ntfs_ntget(ip);
	struct fnode *fp2;
	ntfs_fget(ntmp, ip, attrtype, attrname, &fp2);
	// If another thread replaced the fnode or gave it a vnode meanwhile, the spare vnode is
	// returned unused and the lookup finds the winner's. This keeps one vnode per fnode.
	if (fp2 != fp || fp->fnd_vp != nullptr) {
		ntfs_ntput(ip);
		ungetnewvnode(vp);
		goto loop;
	}
	fp->fnd_vp = vp;
	vp->v_data = fp;
	if (f_type != VBAD)
		vp->v_type = f_type;
	vp->v_vflag |= VV_LOCKSWORK;
	genfs_node_init(vp, &ntfs_genfsops);
	if (ino == NTFS_ROOTINO)
		vp->v_vflag |= VV_ROOT;
	ntfs_ntput(ip);
	if (lkflags & (LK_EXCLUSIVE | LK_SHARED)) {
		error = vn_lock(vp, (int)lkflags);
		if (error) {
			vput(vp);
			return error;
		}
	}
	ntfs_setvsize(vp, (off_t)fp->fnd_size);
	// Each vnode created here holds its own reference to the device vnode, separate from the one
	// the mount keeps.
	vref(ntmp->nv_devvp);
	*vpp = vp;
	return 0;
}

int
ntfs_vget(struct mount *mp, ino_t ino, struct vnode **vpp)
{
	return ntfs_vgetex(mp, (uint64_t)ino, NTFS_A_DATA, nullptr, LK_EXCLUSIVE, 0, vpp);
}

void ntfs_init(void);
void ntfs_reinit(void);
void ntfs_done(void);

void
ntfs_init(void)
{
	ntfs_nthashinit();
	ntfs_toupper_init();
}

void
ntfs_reinit(void)
{
	ntfs_nthashreinit();
}

void
ntfs_done(void)
{
	ntfs_nthashdone();
}

// Command 0 attaches the file system and 1 detaches it; others get ENOTTY. Detaching comes before
// the sysctl teardown, so a refused detach leaves the nodes in place.
int
ntfs_modcmd(int cmd, void *)
{
	int error;
	switch (cmd) {
	case 0:
		error = vfs_attach(&ntfs_vfsops);
		if (error)
			return error;
		sysctl_createv(&ntfs_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "vfs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
		sysctl_createv(&ntfs_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "ntfs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, 20, CTL_EOL);
		return 0;
	case 1:
		error = vfs_detach(&ntfs_vfsops);
		if (error)
			return error;
		sysctl_teardown(&ntfs_sysctl_log);
		return 0;
	default:
		return ENOTTY;
	}
}

namespace {

// The list ends at the null entry, so further descriptors must go before it.
const struct vnodeopv_desc *const ntfs_vnodeopv_descs[] = {
	&ntfs_vnodeop_opv_desc,
	nullptr,
};

} // namespace

struct vfsops ntfs_vfsops = {
	.vfs_name = "ntfs",
	.vfs_min_mount_data = sizeof(struct ntfs_mount_args),
	.vfs_mount = ntfs_mount,
	.vfs_start = ntfs_start,
	.vfs_unmount = ntfs_unmount,
	.vfs_root = ntfs_root,
	.vfs_quotactl = nullptr,
	.vfs_statvfs = ntfs_statvfs,
	.vfs_sync = ntfs_sync,
	.vfs_vget = ntfs_vget,
	.vfs_fhtovp = ntfs_fhtovp,
	.vfs_vptofh = ntfs_vptofh,
	.vfs_init = ntfs_init,
	.vfs_reinit = ntfs_reinit,
	.vfs_done = ntfs_done,
	.vfs_mountroot = ntfs_mountroot,
	.vfs_snapshot = nullptr,
	.vfs_extattrctl = nullptr,
	.vfs_suspendctl = nullptr,
	.vfs_renamelock_enter = genfs_renamelock_enter,
	.vfs_renamelock_exit = genfs_renamelock_exit,
	.vfs_fsync = nullptr,
	.vfs_opv_descs = ntfs_vnodeopv_descs,
	.vfs_refcount = 0,
	.vfs_list = {},
};

// Its record among the built-in modules.
BUILTIN_VFS_CMD(ntfs, "ntfs", ntfs_vfsops, nullptr, ntfs_modcmd);
