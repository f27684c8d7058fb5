// The vnode operations of the FAT file system: file data through the
// page cache, directories through the buffer cache in cluster blocks,
// listings with resume cookies, creating, removing and moving names, the
// few attributes FAT keeps, and the block map the page cache uses.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/dirent.h"
#include "sys/dkio.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lockf.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/event.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/genfs/genfs_node.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_vnode.h"
#include "uvm/uvm_object.h"
#include "fs/msdosfs/denode.h"
#include "fs/msdosfs/direntry.h"
#include "fs/msdosfs/fat.h"

namespace {

// Size of one directory slot, 32 bytes on disk. Offsets, resume cookies and file ids below all
// count in this unit, and readdir's mask tests rely on its being a power of two.
constexpr uint32_t DIRENT_SIZE = sizeof(struct direntry);
constexpr u_long SF_ARCHIVED_FLAG = 0x10000;
constexpr off_t WRITEBEHIND_SHIFT = 16;

// A file that is being executed asks the page cache to unmap its window after each copy, so that
// no second mapping of the program's pages lingers.
int
ubcflags(struct vnode *vp)
{
	return (vp->v_iflag & VI_TEXT) != 0 ? UBC_UNMAP : 0;
}

// The root is cluster 0 on FAT12 and FAT16, and may appear as 0 or as its real cluster on FAT32.
// Ask this only of directories: an empty file also has first cluster 0.
bool
isroot_dir(const struct denode *dep)
{
	const struct msdosfsmount *pmp = dep->de_pmp;
	return dep->de_FirstCluster == 0 ||
	    (FAT32(pmp) && dep->de_FirstCluster == pmp->pm_rootdir_start);
}

// The absolute entry index of the FAT file ids.
ino_t
de_fileid(const struct denode *dep)
{
	const struct msdosfsmount *pmp = dep->de_pmp;
	const uint32_t perblk = pmp->pm_bytes_per_sector / DIRENT_SIZE;
	if ((dep->de_Attr & ATTR_DIRECTORY) != 0) {
		if (dep->de_FirstCluster == 0)
			return 1;
		return (ino_t)cntobn(pmp, dep->de_FirstCluster) * perblk;
	}
	daddr_t bn = dep->de_dirclust == 0 ? pmp->pm_rootdir_start : cntobn(pmp, dep->de_dirclust);
	return (ino_t)bn * perblk + dep->de_diroffset / DIRENT_SIZE;
}

// The root's file id, for the directories that name it by cluster 0.
ino_t
msdosfs_root_fileid(const struct msdosfsmount *pmp)
{
	if (!FAT32(pmp))
		return 1;
	return (ino_t)cntobn(pmp, pmp->pm_rootdir_start) * (pmp->pm_bytes_per_sector / DIRENT_SIZE);
}

// The root of FAT12 and FAT16 has a fixed size and cannot grow. The preceding lookup left the free
// slot's offset in the directory. With 512 entries the size is 16384: a slot at 16352 still fits,
// one at 16384 does not.
bool
full_fixed_root(struct denode *pdep)
{
	return pdep->de_FirstCluster == 0 && !FAT32(pdep->de_pmp) &&
	    pdep->de_slot_offset + DIRENT_SIZE > pdep->de_FileSize;
}

// One clock reading serves all three stamps, so a new file's times agree. FAT keeps only a date
// for the last access, and hundredths only for creation.
void
template_times(struct denode *ndep, struct msdosfsmount *pmp)
{
	struct timespec now;
	getnanotime(&now);
	unix2dostime(&now, pmp->pm_gmtoff, &ndep->de_CrtDate, &ndep->de_CrtTime,
	    &ndep->de_CrtHundredths);
	unix2dostime(&now, pmp->pm_gmtoff, &ndep->de_AccDate, nullptr, nullptr);
	unix2dostime(&now, pmp->pm_gmtoff, &ndep->de_ModDate, &ndep->de_ModTime, nullptr);
}

// Stores the low 16 bits in the little-endian order of the disk, whatever the host's order or the
// field's alignment. Passing a whole cluster number therefore writes its lower half.
void
put16(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

// Relies on the lookup just before it, which left the chosen slot in the directory's node. The
// parent is released on each path, on failure too.
int
msdosfs_create(void *v)
{
	struct vop_create_args *ap = (struct vop_create_args *)v;
	struct vnode *dvp = ap->a_dvp;
	msdosfs_trans trans(dvp);
	struct componentname *cnp = ap->a_cnp;
	struct denode *pdep = VTODE(dvp);
	struct msdosfsmount *pmp = pdep->de_pmp;
	struct denode ndirent, *dep;
	int error;
	if (full_fixed_root(pdep)) {
		error = ENOSPC;
		goto out;
	}
	// The cleared template gives size 0 and first cluster 0: a new file owns no cluster until
	// something is written.
	memset(&ndirent, 0, sizeof(ndirent));
	error = uniqdosname(pdep, cnp, ndirent.de_ShortName);
	if (error != 0)
		goto out;
	// FAT has no owner, group or other bits, so only the owner's write bit survives, turned round
	// as the read-only attribute. The archive bit marks the file as changed since the last backup.
	ndirent.de_Attr = ATTR_ARCHIVE |
	    ((ap->a_vap->va_mode & 0200) != 0 ? 0 : ATTR_READONLY);
	ndirent.de_pmp = pmp;
	ndirent.de_devvnode = pdep->de_devvnode;
	template_times(&ndirent, pmp);
	error = createde(&ndirent, pdep, &dep, cnp);
	if (error == 0) {
		*ap->a_vpp = DETOV(dep);
		VN_KNOTE(dvp, NOTE_WRITE);
	}
out:
	vput(dvp);
	return error;
}

// Prepares the new cluster completely before createde makes it reachable, so no entry points at a
// cluster with old contents. Each failure after the allocation must go through bad, or the cluster
// would be lost.
int
msdosfs_mkdir(void *v)
{
	struct vop_mkdir_args *ap = (struct vop_mkdir_args *)v;
	struct vnode *dvp = ap->a_dvp;
	msdosfs_trans trans(dvp);
	struct componentname *cnp = ap->a_cnp;
	struct denode *pdep = VTODE(dvp);
	struct msdosfsmount *pmp = pdep->de_pmp;
	struct denode ndirent, *dep;
	uint32_t newcluster = 0;
	int error;
	if (full_fixed_root(pdep)) {
		error = ENOSPC;
		goto out;
	}
	// Allocates one cluster whose FAT entry already marks the end of its chain.
	error = clusteralloc(pmp, 0, 1, CLUST_EOFE(pmp), &newcluster, nullptr);
	if (error != 0)
		goto out;
	memset(&ndirent, 0, sizeof(ndirent));
	ndirent.de_pmp = pmp;
	template_times(&ndirent, pmp);
	{
		struct buf *bp = getblk(pmp->pm_devvp, de_blk(pmp, cntobn(pmp, newcluster)),
		    (int)pmp->pm_cluster_bytes, 0, 0);
		// The zeros matter beyond the first two slots: a zero first byte marks the end of a
		// directory, and without it old data would be listed as files.
		memset(bp->b_data, 0, pmp->pm_cluster_bytes);
		struct direntry *ep = (struct direntry *)bp->b_data;
		// A ".." that leads to the root holds 0 by convention, even on FAT32, where the root has a
		// real cluster number.
		uint32_t parent = isroot_dir(pdep) ? 0 : pdep->de_FirstCluster;
		for (int i = 0; i < 2; i++, ep++) {
			memset(ep->deName, ' ', 11);
			ep->deName[0] = '.';
			if (i == 1)
				ep->deName[1] = '.';
			ep->deAttributes = ATTR_DIRECTORY;
			ep->deCHundredth = ndirent.de_CrtHundredths;
			put16(ep->deCTime, ndirent.de_CrtTime);
			put16(ep->deCDate, ndirent.de_CrtDate);
			put16(ep->deADate, ndirent.de_AccDate);
			put16(ep->deMTime, ndirent.de_ModTime);
			put16(ep->deMDate, ndirent.de_ModDate);
			uint32_t cn = i == 0 ? newcluster : parent;
			put16(ep->deStartCluster, cn);
			put16(ep->deHighClust, FAT32(pmp) ? cn >> 16 : 0);
		}
		error = msdosfs_dirwrite(pdep, bp);
		if (error != 0)
			goto bad;
	}
	error = uniqdosname(pdep, cnp, ndirent.de_ShortName);
	if (error != 0)
		goto bad;
	ndirent.de_Attr = ATTR_DIRECTORY;
	ndirent.de_FirstCluster = newcluster;
	// Directory entries carry size 0 on FAT; the true extent is that of the cluster chain.
	ndirent.de_FileSize = 0;
	ndirent.de_devvnode = pdep->de_devvnode;
	error = createde(&ndirent, pdep, &dep, cnp);
	if (error != 0)
		goto bad;
	*ap->a_vpp = DETOV(dep);
	VN_KNOTE(dvp, NOTE_WRITE | NOTE_LINK);
	vput(dvp);
	return 0;
bad:
	{
		// The cluster's buffer must not come back over its next owner.
		struct buf *bp = getblk(pmp->pm_devvp, de_blk(pmp, cntobn(pmp, newcluster)),
		    (int)pmp->pm_cluster_bytes, 0, 0);
		brelse(bp, BC_INVAL);
	}
	(void)clusterfree(pmp, newcluster, nullptr);
out:
	vput(dvp);
	return error;
}

int
msdosfs_close(void *v)
{
	struct vop_close_args *ap = (struct vop_close_args *)v;
	struct vnode *vp = ap->a_vp;
	struct denode *dep = VTODE(vp);
	mutex_enter(vp->v_interlock);
	// While others still hold the file, pending time marks are turned into times now. The
	// interlock keeps the count steady during the test.
	if (vp->v_usecount > 1)
		msdosfs_detimes(dep, nullptr, nullptr, nullptr, dep->de_pmp->pm_gmtoff);
	mutex_exit(vp->v_interlock);
	return 0;
}

// Modes are made up from the read-only attribute and the mount's masks. With a file mask of 0644,
// a normal file shows 0777 & 0644 = 0644 and a read-only one 0555 & 0644 = 0444.
mode_t
de_mode(const struct denode *dep)
{
	const struct msdosfsmount *pmp = dep->de_pmp;
	mode_t mode = (dep->de_Attr & ATTR_READONLY) != 0 ? 0555 : 0777;
	if ((dep->de_Attr & ATTR_DIRECTORY) != 0)
		return mode & pmp->pm_dirmask;
	return mode & pmp->pm_mask;
}

int
msdosfs_access(void *v)
{
	struct vop_access_args *ap = (struct vop_access_args *)v;
	struct vnode *vp = ap->a_vp;
	struct denode *dep = VTODE(vp);
	struct msdosfsmount *pmp = dep->de_pmp;
	// The test reads the mount's flag and not FATMNT_RDONLY, because a volume downgraded by an
	// update changes only the former.
	if ((ap->a_mode & VWRITE) != 0 &&
	    (vp->v_type == VREG || vp->v_type == VDIR || vp->v_type == VLNK) &&
	    (vp->v_mount->mnt_flag & MNT_RDONLY) != 0)
		return EROFS;
	return genfs_can_access(vp->v_type, de_mode(dep), pmp->pm_uid, pmp->pm_gid,
	    (mode_t)ap->a_mode, ap->a_cred);
}

int
msdosfs_getattr(void *v)
{
	struct vop_getattr_args *ap = (struct vop_getattr_args *)v;
	struct vnode *vp = ap->a_vp;
	msdosfs_trans trans(vp);
	struct denode *dep = VTODE(vp);
	struct msdosfsmount *pmp = dep->de_pmp;
	struct vattr *vap = ap->a_vap;
	// Pending time marks are settled first, so that the times reported below include the latest
	// access or change.
	msdosfs_detimes(dep, nullptr, nullptr, nullptr, pmp->pm_gmtoff);
	vattr_null(vap);
	vap->va_type = vp->v_type;
	vap->va_fsid = dep->de_devno;
	vap->va_fileid = de_fileid(dep);
	vap->va_mode = de_mode(dep);
	vap->va_uid = pmp->pm_uid;
	vap->va_gid = pmp->pm_gid;
	vap->va_nlink = 1;
	vap->va_rdev = 0;
	vap->va_size = (uint64_t)vp->v_size;
	dos2unixtime(dep->de_ModDate, dep->de_ModTime, 0, pmp->pm_gmtoff, &vap->va_mtime);
	// Without long names only the modification time is used, and it stands in for the other two.
	if ((pmp->pm_flags & FATMNT_LONGNAMES) != 0) {
		dos2unixtime(dep->de_AccDate, 0, 0, pmp->pm_gmtoff, &vap->va_atime);
		dos2unixtime(dep->de_CrtDate, dep->de_CrtTime, dep->de_CrtHundredths, pmp->pm_gmtoff,
		    &vap->va_ctime);
	} else {
		vap->va_atime = vap->va_mtime;
		vap->va_ctime = vap->va_mtime;
	}
	vap->va_birthtime = vap->va_ctime;
	vap->va_flags = 0;
	// The two flags have opposite sense: FAT's archive bit means the file still needs a backup,
	// the system's flag means it has had one.
	if ((dep->de_Attr & ATTR_ARCHIVE) == 0) {
		vap->va_mode |= SF_ARCHIVED_FLAG;
		vap->va_flags |= SF_ARCHIVED_FLAG;
	}
	vap->va_gen = 0;
	vap->va_blocksize = pmp->pm_cluster_bytes;
	// Rounds up to whole clusters. With 4096-byte clusters, a size of 5000 gives (5000 + 4095) &
	// ~4095 = 8192.
	vap->va_bytes = ((uint64_t)dep->de_FileSize + pmp->pm_cluster_offmask) &
	    ~(uint64_t)pmp->pm_cluster_offmask;
	return 0;
}

bool
setnoval(const struct timespec &ts)
{
	return ts.tv_sec == VNOVAL && ts.tv_nsec == VNOVAL;
}

bool
is_owner_or_super(struct msdosfsmount *pmp, kauth_cred_t cred)
{
	return kauth_cred_geteuid(cred) == pmp->pm_uid ||
	    kauth_authorize_generic(cred, KAUTH_GENERIC_ISSUSER, nullptr) == 0;
}

// Fields holding VNOVAL were not asked for. Each kind of change makes its own read-only and
// permission checks, and one synchronous deupdat at the end writes them all.
int
msdosfs_setattr(void *v)
{
	struct vop_setattr_args *ap = (struct vop_setattr_args *)v;
	struct vnode *vp = ap->a_vp;
	msdosfs_trans trans(vp);
	struct denode *dep = VTODE(vp);
	struct msdosfsmount *pmp = dep->de_pmp;
	struct vattr *vap = ap->a_vap;
	kauth_cred_t cred = ap->a_cred;
	const bool rdonly = (vp->v_mount->mnt_flag & MNT_RDONLY) != 0;
	int error = 0;
	bool changed = false;
	if (vap->va_type != VNON || vap->va_nlink != (nlink_t)VNOVAL ||
	    vap->va_fsid != (dev_t)VNOVAL || vap->va_fileid != (ino_t)VNOVAL ||
	    vap->va_blocksize != VNOVAL || vap->va_rdev != (dev_t)VNOVAL ||
	    vap->va_bytes != (uint64_t)VNOVAL || vap->va_gen != (u_long)VNOVAL)
		return EINVAL;
	// Owner and group belong to the mount, so setting them succeeds only when it would change
	// nothing.
	if ((vap->va_uid != (uid_t)VNOVAL && vap->va_uid != pmp->pm_uid) ||
	    (vap->va_gid != (gid_t)VNOVAL && vap->va_gid != pmp->pm_gid))
		return EINVAL;
	// A directory's entry is never rewritten: nothing to change.
	if (vp->v_type == VDIR)
		return 0;
	if (vap->va_size != (uint64_t)VNOVAL) {
		if (rdonly)
			return EROFS;
		// The size field of a directory entry has 32 bits.
		if (vap->va_size > 0xffffffffull)
			return EFBIG;
		error = detrunc(dep, (uint32_t)vap->va_size, 0, cred);
		if (error != 0)
			return error;
		changed = true;
	}
	if (!setnoval(vap->va_atime) || !setnoval(vap->va_mtime)) {
		if (rdonly)
			return EROFS;
		error = genfs_can_chtimes(vp, vap->va_vaflags, pmp->pm_uid, cred);
		if (error != 0)
			return error;
		if ((pmp->pm_flags & FATMNT_NOWIN95) == 0 && !setnoval(vap->va_atime))
			unix2dostime(&vap->va_atime, pmp->pm_gmtoff, &dep->de_AccDate, nullptr, nullptr);
		if (!setnoval(vap->va_mtime))
			unix2dostime(&vap->va_mtime, pmp->pm_gmtoff, &dep->de_ModDate, &dep->de_ModTime,
			    nullptr);
		dep->de_Attr |= ATTR_ARCHIVE;
		dep->de_flag |= DE_CHANGED;
		changed = true;
	}
	if (vap->va_mode != (mode_t)VNOVAL) {
		if (rdonly)
			return EROFS;
		if (!is_owner_or_super(pmp, cred))
			return EPERM;
		// Only the owner's write bit can be kept; other mode bits are dropped without an error.
		if ((vap->va_mode & 0200) != 0)
			dep->de_Attr &= (uint8_t)~ATTR_READONLY;
		else
			dep->de_Attr |= ATTR_READONLY;
		dep->de_flag |= DE_CHANGED;
		changed = true;
	}
	if (vap->va_flags != (u_long)VNOVAL) {
		if (rdonly)
			return EROFS;
		if (!is_owner_or_super(pmp, cred))
			return EPERM;
		if ((vap->va_flags & SF_ARCHIVED_FLAG) != 0)
			dep->de_Attr &= (uint8_t)~ATTR_ARCHIVE;
		else
			dep->de_Attr |= ATTR_ARCHIVE;
		dep->de_flag |= DE_CHANGED;
		changed = true;
	}
	if (changed) {
		VN_KNOTE(vp, NOTE_ATTRIB);
		error = deupdat(dep, 1);
	}
	return error;
}

// Regular files are copied through the page cache. Directories take the other branch and are read
// through the device's buffers, the same ones that creating and removing names works on, so both
// see the same contents.
int
msdosfs_read(void *v)
{
	struct vop_read_args *ap = (struct vop_read_args *)v;
	struct vnode *vp = ap->a_vp;
	msdosfs_trans trans(vp);
	struct uio *uio = ap->a_uio;
	struct denode *dep = VTODE(vp);
	struct msdosfsmount *pmp = dep->de_pmp;
	int error = 0;
	if (uio->uio_resid == 0)
		return 0;
	if (uio->uio_offset < 0)
		return EINVAL;
	// Starting at or past the end is not an error: the caller gets no bytes.
	if (uio->uio_offset >= (off_t)dep->de_FileSize)
		return 0;
	if (vp->v_type == VREG) {
		while (uio->uio_resid > 0) {
			off_t bytes = MIN((off_t)dep->de_FileSize - uio->uio_offset, (off_t)uio->uio_resid);
			if (bytes <= 0)
				break;
			error = ubc_uiomove(&vp->v_uobj, uio, (vsize_t)bytes, ap->a_ioflag & IO_ADV_MASK,
			    UBC_READ | UBC_PARTIALOK | ubcflags(vp));
			if (error != 0)
				break;
		}
		dep->de_flag |= DE_ACCESS;
	} else {
		while (uio->uio_resid > 0 && uio->uio_offset < (off_t)dep->de_FileSize) {
			uint32_t frcn = (uint32_t)(uio->uio_offset >> pmp->pm_cluster_shift);
			uint32_t on = (uint32_t)uio->uio_offset & pmp->pm_cluster_offmask;
			daddr_t bn;
			int size;
			error = pcbmap(dep, frcn, &bn, nullptr, &size);
			if (error != 0)
				break;
			struct buf *bp;
			error = bread(pmp->pm_devvp, de_blk(pmp, bn), size, nullptr, 0, &bp);
			if (error != 0) {
				brelse(bp, 0);
				break;
			}
			// The copy is cut to the block, the request and the file's end. The size from pcbmap
			// is used and not the cluster size, since the block may be shorter.
			off_t n = MIN((off_t)size - on, (off_t)uio->uio_resid);
			n = MIN(n, (off_t)dep->de_FileSize - uio->uio_offset);
			if (n <= 0) {
				brelse(bp, 0);
				break;
			}
			error = uiomove((char *)bp->b_data + on, (size_t)n, uio);
			brelse(bp, 0);
			if (error != 0)
				break;
		}
	}
	// A fully synchronous read also writes the entry back, which now carries an access mark. An
	// earlier read error takes precedence over one from this step.
	if ((ap->a_ioflag & IO_SYNC) == IO_SYNC) {
		int uerror = deupdat(dep, 1);
		if (error == 0)
			error = uerror;
	}
	return error;
}

// Grows the file first, then copies the data, and takes the growth back if anything fails. Space
// is therefore checked and allocated before the first byte moves.
int
msdosfs_write(void *v)
{
	struct vop_write_args *ap = (struct vop_write_args *)v;
	struct vnode *vp = ap->a_vp;
	msdosfs_trans trans(vp);
	struct uio *uio = ap->a_uio;
	const int ioflag = ap->a_ioflag;
	struct denode *dep = VTODE(vp);
	struct msdosfsmount *pmp = dep->de_pmp;
	int error = 0;
	if (vp->v_type == VDIR)
		return EISDIR;
	if (vp->v_type != VREG)
		panic("msdosfs_write(): bad file type");
	if ((ioflag & IO_APPEND) != 0)
		uio->uio_offset = dep->de_FileSize;
	if (uio->uio_offset < 0)
		return EINVAL;
	if (uio->uio_resid == 0)
		return 0;
	// The end of the write must fit in 32 bits. From offset 4294967290, five bytes are accepted
	// and six are refused.
	if ((uint64_t)uio->uio_offset + (uint64_t)uio->uio_resid > 0xffffffffull)
		return EFBIG;
	// The state to return to on failure. It is taken before the gap is filled, so the rollback
	// removes the gap as well.
	const uint32_t osize = dep->de_FileSize;
	const off_t ooffset = uio->uio_offset;
	const int oresid = (int)uio->uio_resid;
	// FAT cannot express holes, so the stretch between the old end and the write's start has to
	// get real clusters.
	if ((uint64_t)uio->uio_offset > dep->de_FileSize) {
		error = deextend(dep, (uint32_t)uio->uio_offset, ap->a_cred);
		if (error != 0)
			return error;
	}
	const uint32_t end = (uint32_t)(uio->uio_offset + (off_t)uio->uio_resid);
	if (end > dep->de_FileSize) {
		// Counts only the clusters that are missing. With 4096-byte clusters, growing from 5000 to
		// 13000 bytes goes from 2 clusters to 4, so 2 are needed. Growth within the last cluster
		// needs none.
		uint32_t count = de_clcount(pmp, end) - de_clcount(pmp, dep->de_FileSize);
		if (count > pmp->pm_free_clusters) {
			error = ENOSPC;
			goto errexit;
		}
		if (count > 0) {
			error = extendfile(dep, count, nullptr, nullptr, 0);
			if (error != 0)
				goto errexit;
		}
		dep->de_FileSize = end;
		// Announces the coming size before the copy, so the page cache can accept pages beyond the
		// old end. uvm_vnp_setsize makes it final after the loop.
		uvm_vnp_setwritesize(vp, (off_t)end);
	}
	{
		const bool async = (vp->v_mount->mnt_flag & MNT_ASYNC) != 0;
		off_t oldoff = uio->uio_offset;
		while (uio->uio_resid > 0) {
			off_t bytes = MIN((off_t)uio->uio_resid, (off_t)dep->de_FileSize - uio->uio_offset);
			if (bytes <= 0)
				break;
			oldoff = uio->uio_offset;
			// One 64 KiB window at a time, so that completed windows start
			// on their way.
			off_t winend = ((oldoff >> WRITEBEHIND_SHIFT) + 1) << WRITEBEHIND_SHIFT;
			if (oldoff + bytes > winend)
				bytes = winend - oldoff;
			error = ubc_uiomove(&vp->v_uobj, uio, (vsize_t)bytes, ioflag & IO_ADV_MASK,
			    UBC_WRITE | ubcflags(vp));
			if (error != 0)
				break;
			if (!async && (oldoff >> WRITEBEHIND_SHIFT) !=
			    (uio->uio_offset >> WRITEBEHIND_SHIFT)) {
				// VOP_PUTPAGES is entered with the interlock held and gives it up itself, which is
				// why no exit follows.
				mutex_enter(vp->v_interlock);
				error = VOP_PUTPAGES(vp, (oldoff >> WRITEBEHIND_SHIFT) << WRITEBEHIND_SHIFT,
				    (uio->uio_offset >> WRITEBEHIND_SHIFT) << WRITEBEHIND_SHIFT,
				    PGO_CLEANIT | PGO_LAZY);
				if (error != 0)
					break;
			}
		}
		uvm_vnp_setsize(vp, (off_t)dep->de_FileSize);
		// IO_SYNC contains the data-only bit, so this test also holds for data-only writes. The
		// comparison with the full mask further down picks out those that want the entry written
		// too.
		if (error == 0 && (ioflag & IO_SYNC) != 0 && uio->uio_resid != oresid) {
			mutex_enter(vp->v_interlock);
			error = VOP_PUTPAGES(vp, trunc_page(ooffset), round_page(uio->uio_offset),
			    PGO_CLEANIT | PGO_SYNCIO);
		}
	}
	dep->de_flag |= DE_UPDATE;
	if (uio->uio_resid != oresid)
		VN_KNOTE(vp, NOTE_WRITE | (dep->de_FileSize > osize ? (long)NOTE_EXTEND : 0L));
errexit:
	if (error != 0) {
		(void)detrunc(dep, osize, ioflag & IO_SYNC, nullptr);
		// With offset and count restored, the caller sees a write that did not happen and not a
		// short one.
		uio->uio_offset = ooffset;
		uio->uio_resid = oresid;
	} else if ((ioflag & IO_SYNC) == IO_SYNC) {
		error = deupdat(dep, 1);
	}
	uvm_vnp_setsize(vp, (off_t)dep->de_FileSize);
	return error;
}

// Works outwards: the file's pages, its own buffers, its directory entry, the device buffers
// holding that entry, and the drive's cache. Each stage can produce work for the next, so the
// order must stay. An error does not stop the later stages; the first one is returned.
int
msdosfs_fsync(void *v)
{
	struct vop_fsync_args *ap = (struct vop_fsync_args *)v;
	struct vnode *vp = ap->a_vp;
	msdosfs_trans trans(vp, true);
	struct denode *dep = VTODE(vp);
	int error = 0;
	if (vp->v_type == VREG) {
		mutex_enter(vp->v_interlock);
		error = VOP_PUTPAGES(vp, 0, 0, PGO_ALLPAGES | PGO_CLEANIT |
		    ((ap->a_flags & FSYNC_WAIT) != 0 ? PGO_SYNCIO : 0));
	}
	int e2 = vflushbuf(vp, ap->a_flags);
	if (error == 0)
		error = e2;
	// A data-only request skips the entry, and with it the device flush below.
	if ((ap->a_flags & FSYNC_DATAONLY) == 0) {
		e2 = deupdat(dep, (ap->a_flags & FSYNC_WAIT) != 0);
		if (error == 0)
			error = e2;
	}
	if ((ap->a_flags & (FSYNC_WAIT | FSYNC_DATAONLY)) == FSYNC_WAIT) {
		// The entry's block lives on the device vnode.
		vn_lock(dep->de_devvnode, LK_EXCLUSIVE | LK_RETRY);
		e2 = vflushbuf(dep->de_devvnode, FSYNC_WAIT);
		VOP_UNLOCK(dep->de_devvnode);
		if (error == 0)
			error = e2;
	}
	if ((ap->a_flags & FSYNC_CACHE) != 0) {
		// Written is not yet durable while the drive holds it in its cache.
		int force = 0;
		e2 = VOP_IOCTL(dep->de_devvnode, DIOCSYNCCACHE, &force, FWRITE, curlwp->l_cred);
		if (error == 0)
			error = e2;
	}
	return error;
}

// Consumes the locks and references of both vnodes, whether or not the removal works.
int
msdosfs_remove(void *v)
{
	struct vop_remove_args *ap = (struct vop_remove_args *)v;
	struct vnode *vp = ap->a_vp, *dvp = ap->a_dvp;
	msdosfs_trans trans(dvp);
	struct denode *dep = VTODE(vp), *ddep = VTODE(dvp);
	int error;
	if (vp->v_type == VDIR)
		error = EPERM;
	else
		error = removede(ddep, dep);
	if (error == 0) {
		cache_purge(vp);
		VN_KNOTE(vp, NOTE_DELETE);
		VN_KNOTE(dvp, NOTE_WRITE);
	}
	// When both are the same vnode it is locked only once, so this gives up just the reference and
	// the vput of dvp drops the lock.
	if (dvp == vp)
		vrele(vp);
	else
		vput(vp);
	vput(dvp);
	return error;
}

// The entry goes first and the clusters after it, so no name leads to clusters that are already
// free.
int
msdosfs_rmdir(void *v)
{
	struct vop_rmdir_args *ap = (struct vop_rmdir_args *)v;
	struct vnode *vp = ap->a_vp, *dvp = ap->a_dvp;
	msdosfs_trans trans(dvp);
	struct denode *ip = VTODE(vp), *dp = VTODE(dvp);
	int error = 0;
	if (dp == ip) {
		vrele(dvp);
		vput(vp);
		return EINVAL;
	}
	// A directory in the middle of a rename is refused too, since the rename still has to work on
	// its entries.
	if (!dosdirempty(ip) || (ip->de_flag & DE_INRENAME) != 0) {
		error = ENOTEMPTY;
		goto out;
	}
	error = removede(dp, ip);
	if (error != 0)
		goto out;
	VN_KNOTE(dvp, NOTE_WRITE | NOTE_LINK);
	cache_purge(dvp);
	// The parent is no longer needed for the truncation. Clearing the pointer keeps the exit code
	// from releasing it again.
	vput(dvp);
	dvp = nullptr;
	error = detrunc(ip, 0, IO_SYNC, ap->a_cnp->cn_cred);
	cache_purge(vp);
	VN_KNOTE(vp, NOTE_DELETE);
out:
	if (dvp != nullptr)
		vput(dvp);
	vput(vp);
	return error;
}

// Moves a name within one volume; a directory changing parents gets its
// ".." rewritten. Locks: the source's parent and the source come
// unlocked, the target's parent and the target (if any) locked.
int
msdosfs_rename(void *v)
{
	struct vop_rename_args *ap = (struct vop_rename_args *)v;
	struct vnode *tvp = ap->a_tvp, *tdvp = ap->a_tdvp, *fvp = ap->a_fvp, *fdvp = ap->a_fdvp;
	struct componentname *tcnp = ap->a_tcnp, *fcnp = ap->a_fcnp;
	msdosfs_trans trans(tdvp);
	struct denode *ip, *xp, *dp;
	u_char toname[12], oldname[11];
	uint32_t from_diroffset, to_diroffset, to_extra;
	bool doingdirectory = false, newparent = false;
	int error;
	struct msdosfsmount *pmp;

	if (fvp->v_mount != tdvp->v_mount || (tvp != nullptr && fvp->v_mount != tvp->v_mount)) {
		error = EXDEV;
		goto abortit;
	}
	if (tvp == fvp) {
		error = 0;
		goto abortit;
	}
	// The source came unlocked, and its attributes and flags may only be judged under its lock.
	error = vn_lock(fvp, LK_EXCLUSIVE);
	if (error != 0)
		goto abortit;
	dp = VTODE(fdvp);
	ip = VTODE(fvp);
	pmp = ip->de_pmp;
	if ((ip->de_Attr & ATTR_DIRECTORY) != 0) {
		// Moving ".", ".." or a directory into itself cannot work. A directory already marked is
		// being moved by someone else, and a second move would interfere.
		if ((fcnp->cn_namelen == 1 && fcnp->cn_nameptr[0] == '.') || dp == ip ||
		    (fcnp->cn_flags & ISDOTDOT) != 0 || (tcnp->cn_flags & ISDOTDOT) != 0 ||
		    (ip->de_flag & DE_INRENAME) != 0) {
			VOP_UNLOCK(fvp);
			error = EINVAL;
			goto abortit;
		}
		// Keeps other renames and msdosfs_rmdir away while locks are dropped below. Each later
		// exit has to clear it, or the directory could not be moved or removed again.
		ip->de_flag |= DE_INRENAME;
		doingdirectory = true;
	}
	VN_KNOTE(fdvp, NOTE_WRITE);
	dp = VTODE(tdvp);
	// Kept aside because later lookups and removals in the same directory overwrite these fields.
	to_diroffset = dp->de_slot_offset;
	to_extra = dp->de_slot_extra;
	// Asked while the source is still locked, but judged only when a directory changes parents, as
	// that move writes to the directory itself.
	error = VOP_ACCESS(fvp, VWRITE, tcnp->cn_cred);
	VOP_UNLOCK(fvp);
	xp = tvp != nullptr ? VTODE(tvp) : nullptr;
	if (VTODE(fdvp)->de_FirstCluster != dp->de_FirstCluster)
		newparent = true;
	// Moving a directory below itself would cut the whole subtree off from the root, which
	// doscheckpath rules out. The target's lock is lost on the way, so the target is looked up
	// again and its slot saved anew. EJUSTRETURN only means that the name is still free.
	if (doingdirectory && newparent) {
		if (error != 0)
			goto bad;
		if (xp != nullptr) {
			vput(tvp);
			xp = nullptr;
		}
		// doscheckpath gives back the target's parent; this reference stays.
		vref(tdvp);
		error = doscheckpath(ip, dp);
		if (error != 0) {
			vrele(tdvp);
			goto out;
		}
		vn_lock(tdvp, LK_EXCLUSIVE | LK_RETRY);
		error = relookup(tdvp, &tvp, tcnp, 0);
		if (error != 0 && error != EJUSTRETURN) {
			vput(tdvp);
			goto out;
		}
		error = 0;
		dp = VTODE(tdvp);
		xp = tvp != nullptr ? VTODE(tvp) : nullptr;
		to_diroffset = dp->de_slot_offset;
		to_extra = dp->de_slot_extra;
	}
	// An existing target is removed before the new entry is made. Both must be of the same kind,
	// and a target directory must be empty.
	if (xp != nullptr) {
		if ((xp->de_Attr & ATTR_DIRECTORY) != 0) {
			if (!dosdirempty(xp)) {
				error = ENOTEMPTY;
				goto bad;
			}
			if (!doingdirectory) {
				error = ENOTDIR;
				goto bad;
			}
			cache_purge(tdvp);
		} else if (doingdirectory) {
			error = EISDIR;
			goto bad;
		}
		error = removede(dp, xp);
		if (error != 0)
			goto bad;
		VN_KNOTE(tdvp, NOTE_WRITE);
		VN_KNOTE(tvp, NOTE_DELETE);
		cache_purge(tvp);
		vput(tvp);
		xp = nullptr;
		// The removal's slot is where the new entry goes.
		dp->de_slot_offset = to_diroffset;
		dp->de_slot_extra = to_extra;
	}
	// Done after the target's removal, so its short name is free to be taken again.
	error = uniqdosname(dp, tcnp, toname);
	if (error != 0)
		goto bad;
	// The source's entry again, this time for removal.
	fcnp->cn_flags |= LOCKPARENT | LOCKLEAF;
	fcnp->cn_nameiop = DELETE;
	// Source and target parent may be the same directory; locking it while it is still held would
	// hang.
	VOP_UNLOCK(tdvp);
	vn_lock(fdvp, LK_EXCLUSIVE | LK_RETRY);
	{
		struct vnode *nfvp = nullptr;
		error = relookup(fdvp, &nfvp, fcnp, 0);
		// Another file may have taken the name while nothing was locked. It is treated as if the
		// source were gone, since removing it would delete the wrong file.
		if (error == 0 && nfvp != nullptr && VTODE(nfvp) != ip) {
			vput(nfvp);
			nfvp = nullptr;
		}
		if (nfvp == nullptr) {
			// The source went meanwhile: a file needs nothing more.
			VOP_UNLOCK(fdvp);
			if (doingdirectory)
				ip->de_flag &= ~DE_INRENAME;
			vrele(tdvp);
			vrele(fdvp);
			vrele(fvp);
			return doingdirectory ? ENOENT : 0;
		}
		// createde may work in this same directory and move its slot, so the source's position is
		// saved and put back before the removal.
		from_diroffset = VTODE(fdvp)->de_slot_offset;
		if (tdvp != fdvp)
			vn_lock(tdvp, LK_EXCLUSIVE | LK_RETRY);
		// createde writes the entry from the node itself, so the node takes the new short name
		// first. The old one is put back if no entry could be made.
		memcpy(oldname, ip->de_ShortName, 11);
		memcpy(ip->de_ShortName, toname, 11);
		dp->de_slot_offset = to_diroffset;
		dp->de_slot_extra = to_extra;
		error = createde(ip, dp, nullptr, tcnp);
		if (error != 0) {
			memcpy(ip->de_ShortName, oldname, 11);
		} else {
			// For a moment two entries describe this node. The count goes up before the old one is
			// removed, because the file lives on under the new one.
			ip->de_links++;
			VTODE(fdvp)->de_slot_offset = from_diroffset;
			error = removede(VTODE(fdvp), ip);
			cache_purge(nfvp);
		}
		// A file's node is found by the place of its entry, so it must be filed under the new
		// place. With 4096-byte clusters, slot offset 8256 lies in the directory's third cluster
		// at offset 64. In a fixed root the cluster is 0 and the whole offset is kept.
		if (error == 0 && !doingdirectory) {
			uint32_t cn;
			int size;
			daddr_t bn;
			error = pcbmap(dp, to_diroffset >> pmp->pm_cluster_shift, &bn, &cn, &size);
			if (error == 0) {
				ip->de_dirclust = cn;
				ip->de_diroffset = cn == 0 ? to_diroffset :
				    (to_diroffset & pmp->pm_cluster_offmask);
				reinsert(ip);
			}
		}
		if (error == 0 && doingdirectory && newparent) {
			if (ip->de_FirstCluster == 0) {
				error = EIO;
			} else {
				struct buf *bp;
				struct direntry *ep;
				error = readep(pmp, ip->de_FirstCluster, 0, &bp, &ep);
				if (error == 0) {
					// The first slot is "." and the second "..", so one step forward reaches the
					// link to the parent.
					ep++;
					uint32_t pcl = isroot_dir(dp) ? 0 : dp->de_FirstCluster;
					msdosfs_entry_setcluster(pmp, ep, pcl);
					error = bwrite(bp);
				}
			}
		}
		if (doingdirectory)
			ip->de_flag &= ~DE_INRENAME;
		if (error == 0)
			VN_KNOTE(fvp, NOTE_RENAME);
		// When both parents are one directory it is locked once, and the vput of fdvp below
		// unlocks it.
		if (tdvp != fdvp)
			VOP_UNLOCK(tdvp);
		vrele(tdvp);
		vput(nfvp);
		vput(fdvp);
		vrele(fvp);
		return error;
	}

// For exits before the source was marked or anything changed: both targets are still locked as
// they came, and the sources hold only references.
abortit:
	VOP_ABORTOP(tdvp, tcnp);
	if (tdvp == tvp)
		vrele(tdvp);
	else
		vput(tdvp);
	if (tvp != nullptr)
		vput(tvp);
	VOP_ABORTOP(fdvp, fcnp);
	vrele(fdvp);
	vrele(fvp);
	return error;

// Here the target's parent is still locked, and so is the target if xp is set; xp is cleared
// wherever tvp is released, so it is not put twice. Paths that have already given up the parent go
// straight to out.
bad:
	if (xp != nullptr)
		vput(DETOV(xp));
	vput(tdvp);
out:
	if (doingdirectory)
		ip->de_flag &= ~DE_INRENAME;
	vrele(fdvp);
	vrele(fvp);
	return error;
}

// Turns FAT slots into dirent records. The file offset counts slots in bytes, so each entry's
// cookie is the offset of the slot after it, and a later call can resume there.
int
msdosfs_readdir(void *v)
{
	struct vop_readdir_args *ap = (struct vop_readdir_args *)v;
	struct vnode *vp = ap->a_vp;
	msdosfs_trans trans(vp);
	struct uio *uio = ap->a_uio;
	struct denode *dep = VTODE(vp);
	struct msdosfsmount *pmp = dep->de_pmp;
	if (vp->v_type != VDIR)
		return ENOTDIR;
	if (uio->uio_resid < (ssize_t)DIRENT_SIZE || (uio->uio_offset & (DIRENT_SIZE - 1)) != 0)
		return EINVAL;
	// The odd bytes at the end of the buffer are set aside during the listing and added back at
	// the end, so the caller's count stays right.
	const size_t lost = uio->uio_resid & (DIRENT_SIZE - 1);
	uio->uio_resid -= lost;
	struct dirent *dirbuf = (struct dirent *)kmem_zalloc(sizeof(struct dirent), KM_SLEEP);
	off_t *cookies = nullptr;
	int ncookies = 0, maxcookies = 0;
	if (ap->a_ncookies != nullptr) {
		// The smallest record, for a one-character name, takes (1 + 21) & ~7 = 16 bytes, so there
		// cannot be more records than this.
		maxcookies = (int)(uio->uio_resid / 16);
		if (maxcookies < 1)
			maxcookies = 1;
		cookies = (off_t *)kmem_alloc((size_t)maxcookies * sizeof(off_t), KM_SLEEP);
		*ap->a_cookies = cookies;
		*ap->a_ncookies = 0;
	}
	int error = 0;
	bool eof = false, stop = false;
	const bool shortnames = (pmp->pm_flags & FATMNT_SHORTNAMES) != 0;
	off_t offset = uio->uio_offset;
	uint32_t bias = 0;
	const bool root = isroot_dir(dep);
	const ino_t rootid = msdosfs_root_fileid(pmp);
	// Delivers one record and moves the offset past its slot. False ends the listing for lack of
	// room, a copy error or a full cookie array. Without room the offset stays after the last
	// delivered entry, so the next call reads the long-name slots of the pending one again.
	auto emit = [&](off_t next) -> bool {
		dirbuf->d_reclen = (uint16_t)((dirbuf->d_namlen + 21) & ~7);
		if ((ssize_t)dirbuf->d_reclen > (ssize_t)uio->uio_resid)
			return false;
		error = uiomove(dirbuf, dirbuf->d_reclen, uio);
		if (error != 0)
			return false;
		if (cookies != nullptr) {
			cookies[ncookies++] = next;
			if (ncookies >= maxcookies) {
				uio->uio_offset = next;
				return false;
			}
		}
		uio->uio_offset = next;
		return true;
	};
	// A FAT root has no "." and ".." of its own, so both are made up at offsets 0 and 32. Real
	// slots are shifted by 64: offset 64 stands for the first slot on disk.
	if (root) {
		bias = 2 * DIRENT_SIZE;
		for (; offset < (off_t)bias && !stop; offset += DIRENT_SIZE) {
			dirbuf->d_fileno = rootid;
			dirbuf->d_type = DT_DIR;
			dirbuf->d_namlen = offset == 0 ? 1 : 2;
			memcpy(dirbuf->d_name, "..", 2);
			dirbuf->d_name[dirbuf->d_namlen] = 0;
			if (!emit(offset + DIRENT_SIZE))
				stop = true;
		}
	}
	int chksum = -1;
	while (!stop && error == 0 && uio->uio_resid > 0) {
		off_t diroff = offset - bias;
		if (diroff >= (off_t)dep->de_FileSize) {
			eof = true;
			break;
		}
		uint32_t frcn = (uint32_t)(diroff >> pmp->pm_cluster_shift);
		uint32_t on = (uint32_t)diroff & pmp->pm_cluster_offmask;
		daddr_t bn;
		int size;
		error = pcbmap(dep, frcn, &bn, nullptr, &size);
		// The cluster chain ends before the recorded size: the end of the directory, not an error.
		if (error == E2BIG) {
			error = 0;
			eof = true;
			break;
		}
		if (error != 0)
			break;
		struct buf *bp;
		error = bread(pmp->pm_devvp, de_blk(pmp, bn), size, nullptr, 0, &bp);
		if (error != 0) {
			brelse(bp, 0);
			break;
		}
		for (; on < (uint32_t)size && !stop; on += DIRENT_SIZE, offset += DIRENT_SIZE) {
			const struct direntry *ep = (const struct direntry *)((char *)bp->b_data + on);
			// An empty slot means that no used slot follows, so the search ends here.
			if (ep->deName[0] == SLOT_EMPTY) {
				eof = true;
				stop = true;
				break;
			}
			if (ep->deName[0] == SLOT_DELETED) {
				chksum = -1;
				continue;
			}
			// Tested before the volume bit, because the attribute value of a long-name slot
			// contains that bit. The pieces gather in dirbuf, and chksum holds the checksum they
			// carry.
			if (ep->deAttributes == ATTR_WIN95) {
				if (!shortnames)
					chksum = win2unixfn((const struct winentry *)ep, dirbuf, chksum);
				continue;
			}
			if ((ep->deAttributes & ATTR_VOLUME) != 0) {
				chksum = -1;
				continue;
			}
			if ((ep->deAttributes & ATTR_DIRECTORY) != 0) {
				uint32_t cn = msdosfs_entry_cluster(pmp, ep);
				dirbuf->d_fileno = cn == 0 ? rootid :
				    (ino_t)cntobn(pmp, cn) * (pmp->pm_bytes_per_sector / DIRENT_SIZE);
				dirbuf->d_type = DT_DIR;
			} else {
				dirbuf->d_fileno = (uint64_t)offset / DIRENT_SIZE;
				dirbuf->d_type = DT_REG;
			}
			// The long name counts only if its checksum matches this short name; otherwise an
			// older system changed the entry and left the pieces behind. The value -1 matches no
			// checksum, so entries without a long name, and mounts with short names, use the short
			// one.
			if (chksum != winChksum(ep->deName)) {
				dirbuf->d_namlen = (uint16_t)dos2unixfn(ep->deName, (u_char *)dirbuf->d_name,
				    shortnames);
			}
			dirbuf->d_name[dirbuf->d_namlen] = 0;
			chksum = -1;
			if (!emit(offset + DIRENT_SIZE)) {
				stop = true;
				break;
			}
		}
		brelse(bp, 0);
	}
	if (ap->a_eofflag != nullptr)
		*ap->a_eofflag = eof;
	uio->uio_resid += lost;
	kmem_free(dirbuf, sizeof(struct dirent));
	if (cookies != nullptr) {
		// After an error the caller gets no cookie array; otherwise the array is the caller's to
		// free.
		if (error != 0) {
			kmem_free(cookies, (size_t)maxcookies * sizeof(off_t));
			*ap->a_cookies = nullptr;
			*ap->a_ncookies = 0;
		} else {
			*ap->a_ncookies = ncookies;
		}
	}
	return error;
}

// Translates a cluster index within the file into a device block in 512-byte units, and on request
// tells how many clusters follow without a gap, so that one transfer can cover them.
int
msdosfs_bmap(void *v)
{
	struct vop_bmap_args *ap = (struct vop_bmap_args *)v;
	struct denode *dep = VTODE(ap->a_vp);
	struct msdosfsmount *pmp = dep->de_pmp;
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = dep->de_devvnode;
	if (ap->a_bnp == nullptr)
		return 0;
	daddr_t bn;
	int error = pcbmap(dep, (uint32_t)ap->a_bn, &bn, nullptr, nullptr);
	if (error != 0)
		return error;
	*ap->a_bnp = de_blk(pmp, bn);
	if (ap->a_runp != nullptr) {
		// Limits a transfer to 64 KiB. With 4096-byte clusters that is 16 clusters, the first and
		// up to 15 more; with 64 KiB clusters the run is 0.
		uint32_t maxrun = 65536 / pmp->pm_cluster_bytes;
		maxrun = maxrun > 0 ? maxrun - 1 : 0;
		if (pmp->pm_max_cluster - (uint32_t)ap->a_bn < maxrun)
			maxrun = pmp->pm_max_cluster - (uint32_t)ap->a_bn;
		int run = 0;
		daddr_t prev = bn;
		// Sectors per cluster: adjacent clusters differ by this much, for instance 1 << (12 - 9) =
		// 8.
		const daddr_t step = (daddr_t)1 << (pmp->pm_cluster_shift - pmp->pm_sector_shift);
		for (uint32_t i = 1; i <= maxrun; i++) {
			daddr_t nbn;
			if (pcbmap(dep, (uint32_t)ap->a_bn + i, &nbn, nullptr, nullptr) != 0 ||
			    nbn != prev + step)
				break;
			prev = nbn;
			run++;
		}
		*ap->a_runp = run;
	}
	return 0;
}

int
msdosfs_strategy(void *v)
{
	struct vop_strategy_args *ap = (struct vop_strategy_args *)v;
	struct vnode *vp = ap->a_vp;
	struct buf *bp = ap->a_bp;
	struct denode *dep = VTODE(vp);
	struct msdosfsmount *pmp = dep->de_pmp;
	if (vp->v_type == VBLK || vp->v_type == VCHR)
		panic("msdosfs_strategy: spec");
	// Equal logical and physical numbers mark a buffer that has not been mapped yet.
	if (bp->b_blkno == bp->b_lblkno) {
		daddr_t bn;
		int error = pcbmap(dep, (uint32_t)(bp->b_lblkno >> (pmp->pm_cluster_shift -
		    pmp->pm_sector_shift)), &bn, nullptr, nullptr);
		bp->b_blkno = error != 0 ? -1 : de_blk(pmp, bn);
		if (bp->b_blkno == -1)
			memset(bp->b_data, 0, (size_t)bp->b_bcount);
	}
	// Without a block on disk there is nothing to transfer. The buffer is completed here and does
	// not reach the device.
	if (bp->b_blkno == -1) {
		biodone(bp);
		return 0;
	}
	return VOP_STRATEGY(dep->de_devvnode, bp);
}

int
msdosfs_print(void *v)
{
	struct vop_print_args *ap = (struct vop_print_args *)v;
	struct denode *dep = VTODE(ap->a_vp);
	printf("tag VT_MSDOSFS, startcluster %ld, dircluster %ld, diroffset %ld ",
	    (long)dep->de_FirstCluster, (long)dep->de_dirclust, (long)dep->de_diroffset);
	printf(" dev %llu, %llu\n", (unsigned long long)major(dep->de_devno),
	    (unsigned long long)minor(dep->de_devno));
	return 0;
}

int
msdosfs_pathconf(void *v)
{
	struct vop_pathconf_args *ap = (struct vop_pathconf_args *)v;
	register_t *retval = ap->a_retval;
	switch (ap->a_name) {
	// A file has just one name, as hard links are not supported.
	case 1:	// _PC_LINK_MAX
		*retval = 1;
		return 0;
	// The limit that update_mp settled from the volume's name style.
	case 4:	// _PC_NAME_MAX
		*retval = (register_t)ap->a_vp->v_mount->mnt_stat.f_namemax;
		return 0;
	case 5:	// _PC_PATH_MAX
		*retval = 1024;
		return 0;
	case 7:	// _PC_CHOWN_RESTRICTED
	case 8:	// _PC_NO_TRUNC
	case 10:	// _PC_SYNC_IO
		*retval = 1;
		return 0;
	case 11:	// _PC_FILESIZEBITS
		*retval = 32;
		return 0;
	default:
		return EINVAL;
	}
}

int
msdosfs_advlock(void *v)
{
	struct vop_advlock_args *ap = (struct vop_advlock_args *)v;
	struct denode *dep = VTODE(ap->a_vp);
	// The size is passed along for locks given relative to the end of the file.
	return lf_advlock(ap, &dep->de_locks, dep->de_FileSize);
}

// Operations not named here fall to the default entry at the top. Device nodes and both kinds of
// links are refused, since FAT cannot store them. The generic page routines come back through
// msdosfs_bmap and msdosfs_strategy. The null pair ends the table.
const struct vnodeopv_entry_desc msdosfs_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, msdosfs_lookup},
	{&vop_create_desc, msdosfs_create},
	{&vop_mknod_desc, genfs_eopnotsupp},
	{&vop_open_desc, genfs_nullop},
	{&vop_close_desc, msdosfs_close},
	{&vop_access_desc, msdosfs_access},
	{&vop_getattr_desc, msdosfs_getattr},
	{&vop_setattr_desc, msdosfs_setattr},
	{&vop_read_desc, msdosfs_read},
	{&vop_write_desc, msdosfs_write},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_ioctl_desc, genfs_enoioctl},
	{&vop_poll_desc, genfs_poll},
	{&vop_kqfilter_desc, genfs_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_mmap},
	{&vop_fsync_desc, msdosfs_fsync},
	{&vop_seek_desc, genfs_seek},
	{&vop_remove_desc, msdosfs_remove},
	{&vop_link_desc, genfs_eopnotsupp},
	{&vop_rename_desc, msdosfs_rename},
	{&vop_mkdir_desc, msdosfs_mkdir},
	{&vop_rmdir_desc, msdosfs_rmdir},
	{&vop_symlink_desc, genfs_eopnotsupp},
	{&vop_readdir_desc, msdosfs_readdir},
	{&vop_readlink_desc, genfs_einval},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, msdosfs_inactive},
	{&vop_reclaim_desc, msdosfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, msdosfs_bmap},
	{&vop_strategy_desc, msdosfs_strategy},
	{&vop_print_desc, msdosfs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, msdosfs_pathconf},
	{&vop_advlock_desc, msdosfs_advlock},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_getpages_desc, genfs_getpages},
	{&vop_putpages_desc, genfs_putpages},
	{nullptr, nullptr},
};

} // namespace

// Filled in from the table when the file system is attached; new vnodes take their operations from
// it.
vop_t *msdosfs_vnodeop_p;
const struct vnodeopv_desc msdosfs_vnodeop_opv_desc = {&msdosfs_vnodeop_p,
    msdosfs_vnodeop_entries};
