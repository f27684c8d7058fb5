// FAT nodes: the table that finds a node by the position of its
// directory entry, nodes made from their entries, the entry written back
// with its pending times, growing and cutting files, and the end of a
// node's life.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/fstrans.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/genfs/genfs_node.h"
#include "uvm/uvm_vnode.h"
#include "uvm/uvm_bio.h"
#include "fs/msdosfs/denode.h"
#include "fs/msdosfs/direntry.h"
#include "fs/msdosfs/fat.h"
#include "fs/msdosfs/msdosfs_fh.h"

namespace {

// Reports success with nothing reserved, so genfs may call it for any range, and the clusters must
// already be in the chain by the time pages are written out.
int
msdosfs_gop_alloc(struct vnode *, off_t, off_t, int, struct kauth_cred *)
{
	// Clusters are allocated when written, not when pages are flushed.
	return 0;
}

// Only flags are set here. The clock is read and the DOS fields are filled later, when
// msdosfs_update hands the node to msdosfs_detimes, so many page events cost one conversion.
void
msdosfs_gop_markupdate(struct vnode *vp, int flags)
{
	struct denode *dep = VTODE(vp);
	if ((flags & GOP_UPDATE_MODIFIED) != 0) {
		dep->de_flag |= DE_UPDATE;
		if ((flags & GOP_UPDATE_ACCESSED) != 0)
			dep->de_flag |= DE_ACCESS;
	} else if ((flags & GOP_UPDATE_ACCESSED) != 0) {
		dep->de_flag |= DE_ACCESS;
	}
}

const struct genfsops msdosfs_genfsops = {
	.gop_size = genfs_size,
	.gop_alloc = msdosfs_gop_alloc,
	.gop_write = genfs_gop_write,
	.gop_markupdate = msdosfs_gop_markupdate,
};

// The table, its mask dehash and all chain links change under msdosfs_ihash_lock. msdosfs_hashlock
// is the outer lock, taken first by deget when it adds a node and by reinsert when it moves one.
struct denode **dehashtbl;
u_long dehash;
kmutex_t msdosfs_ihash_lock, msdosfs_hashlock;

// Rounds half of desiredvnodes up to a power of two, since the callers keep size minus one as a
// bit mask. With desiredvnodes at 100000, want is 50000 and the result 65536; the floor of 1 gives
// a single chain and mask 0.
u_long
dehash_size(void)
{
	u_long want = desiredvnodes > 2 ? (u_long)desiredvnodes / 2 : 1, n = 1;
	while (n < want)
		n <<= 1;
	return n;
}

// Entries are 32 bytes, so shifting the offset by 5 gives the entry number and neighbours fall in
// successive chains. Cluster 7 with offset 96 adds 7 + 3 = 10 to the device number before masking.
struct denode **
dechain(struct denode **tbl, u_long mask, dev_t dev, uint32_t dirclust, uint32_t diroff)
{
	return &tbl[((uint32_t)dev + dirclust + (diroff >> 5)) & mask];
}

// Call with msdosfs_ihash_lock held; the node comes back without a reference or lock. A node with
// no links left is passed over, so a removed file that is still in use does not answer for
// whatever entry takes its place.
struct denode *
de_lookup(dev_t dev, uint32_t dirclust, uint32_t diroff)
{
	for (struct denode *dep = *dechain(dehashtbl, dehash, dev, dirclust, diroff); dep != nullptr;
	    dep = dep->de_hash_next)
		if (dep->de_dirclust == dirclust && dep->de_diroffset == diroff &&
		    dep->de_devno == dev && dep->de_links != 0)
			return dep;
	return nullptr;
}

// de_hash_prevp holds the address of the pointer that leads to this node, be it the chain head or
// the previous node's de_hash_next. That lets de_unlink work without the table or the key.
void
de_link(struct denode **tbl, u_long mask, struct denode *dep)
{
	struct denode **chain = dechain(tbl, mask, dep->de_devno, dep->de_dirclust,
	    dep->de_diroffset);
	dep->de_hash_next = *chain;
	if (*chain != nullptr)
		(*chain)->de_hash_prevp = &dep->de_hash_next;
	dep->de_hash_prevp = chain;
	*chain = dep;
}

void
de_unlink(struct denode *dep)
{
	// A null back pointer means the node is in no chain, which makes a second unlink, or one of a
	// node never linked, harmless.
	if (dep->de_hash_prevp == nullptr)
		return;
	if (dep->de_hash_next != nullptr)
		dep->de_hash_next->de_hash_prevp = dep->de_hash_prevp;
	*dep->de_hash_prevp = dep->de_hash_next;
	dep->de_hash_next = nullptr;
	dep->de_hash_prevp = nullptr;
}

void
le16put(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

uint32_t
le16get(const uint8_t *p)
{
	return p[0] | (uint32_t)p[1] << 8;
}

// The root has no directory entry, so it is keyed by the reserved offset MSDOSFSROOT_OFS with its
// start cluster on FAT32, or with cluster 0 on FAT12 and FAT16.
bool
de_isroot(const struct msdosfsmount *pmp, uint32_t dirclust, uint32_t diroff)
{
	if (diroff != MSDOSFSROOT_OFS)
		return false;
	return FAT32(pmp) ? dirclust == pmp->pm_rootdir_start : dirclust == 0;
}

// The FAT12 and FAT16 root lies in a fixed area before the data clusters and has no chain, so
// deextend and detrunc refuse it. A FAT32 root is an ordinary chain and is not matched here.
bool
de_isfixedroot(const struct denode *dep)
{
	return !FAT32(dep->de_pmp) && de_isroot(dep->de_pmp, dep->de_dirclust, dep->de_diroffset);
}

// The directory blocks of a cut chain must not come back later over
// whatever the clusters hold next.
void
de_invaldirblocks(struct denode *dep, uint32_t from)
{
	struct msdosfsmount *pmp = dep->de_pmp;
	// The walk stops at the first index pcbmap cannot map, normally the end of the chain. It
	// therefore has to run while the FAT and de_FirstCluster still describe the old chain.
	for (uint32_t i = from;; i++) {
		daddr_t bn;
		if (pcbmap(dep, i, &bn, nullptr, nullptr) != 0)
			break;
		mutex_enter(&bufcache_lock);
		// Only blocks already in the cache matter; getblk on others would create buffers just to
		// throw them away.
		const bool cached = incore(pmp->pm_devvp, de_blk(pmp, bn)) != nullptr;
		mutex_exit(&bufcache_lock);
		if (!cached)
			continue;
		struct buf *bp = getblk(pmp->pm_devvp, de_blk(pmp, bn), (int)pmp->pm_cluster_bytes, 0, 0);
		brelse(bp, BC_INVAL);
	}
}

} // namespace

// The mount is remembered in mt_mp so that the destructor ends the transaction on the same mount
// without touching the vnode, which msdosfs_inactive has unlocked by then.
msdosfs_trans::msdosfs_trans(struct vnode *vp, bool lazy) : mt_mp(vp->v_mount)
{
	if (mt_mp != nullptr)
		(void)fstrans_start(mt_mp, lazy ? FSTRANS_LAZY : FSTRANS_SHARED);
}

msdosfs_trans::~msdosfs_trans()
{
	if (mt_mp != nullptr)
		fstrans_done(mt_mp);
}

void
msdosfs_setvsize(struct vnode *vp, uint32_t size)
{
	uvm_vnp_setsize(vp, (off_t)size);
}

// Joins the two halves of the number: high 0x0001 and low 0x0002 give 0x10002. The high half is
// read only on FAT32. deget turns the 0 returned for the FAT32 root back into its real cluster.
uint32_t
msdosfs_entry_cluster(const struct msdosfsmount *pmp, const struct direntry *ep)
{
	uint32_t cn = le16get(ep->deStartCluster);
	if (FAT32(pmp)) {
		cn |= le16get(ep->deHighClust) << 16;
		if (cn == pmp->pm_rootdir_start)
			cn = 0;
	}
	return cn;
}

void
msdosfs_entry_setcluster(const struct msdosfsmount *pmp, struct direntry *ep, uint32_t cn)
{
	le16put(ep->deStartCluster, cn);
	le16put(ep->deHighClust, FAT32(pmp) ? cn >> 16 : 0);
}

void
msdosfs_init(void)
{
	dehash = dehash_size() - 1;
	dehashtbl = (struct denode **)kmem_zalloc((dehash + 1) * sizeof(void *), KM_SLEEP);
	mutex_init(&msdosfs_ihash_lock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&msdosfs_hashlock, MUTEX_DEFAULT, IPL_NONE);
	msdosfs_fh_init();
}

void
msdosfs_reinit(void)
{
	u_long mask = dehash_size() - 1;
	// The new table is allocated before the lock is taken, because KM_SLEEP may wait.
	struct denode **tbl = (struct denode **)kmem_zalloc((mask + 1) * sizeof(void *), KM_SLEEP);
	mutex_enter(&msdosfs_ihash_lock);
	struct denode **old = dehashtbl;
	u_long oldmask = dehash;
	for (u_long i = 0; i <= oldmask; i++) {
		// de_unlink advances old[i] through the back pointer, so the loop ends when the chain is
		// empty. Each node is hashed again with the new mask, which must be passed explicitly as
		// dehash still holds the old one.
		while (old[i] != nullptr) {
			struct denode *dep = old[i];
			de_unlink(dep);
			de_link(tbl, mask, dep);
		}
	}
	dehashtbl = tbl;
	dehash = mask;
	mutex_exit(&msdosfs_ihash_lock);
	kmem_free(old, (oldmask + 1) * sizeof(void *));
}

// Frees only the array of chain heads, so every node must have been reclaimed before this.
void
msdosfs_done(void)
{
	kmem_free(dehashtbl, (dehash + 1) * sizeof(void *));
	dehashtbl = nullptr;
	mutex_destroy(&msdosfs_ihash_lock);
	mutex_destroy(&msdosfs_hashlock);
	msdosfs_fh_done();
}

// Returns the node for a directory entry position with its vnode referenced and exclusively
// locked, either from the table or newly built from the entry on disk. On failure *depp stays
// null.
int
deget(struct msdosfsmount *pmp, uint32_t dirclust, uint32_t diroffset, struct denode **depp)
{
	struct mount *mp = pmp->pm_mountp;
	dev_t dev = pmp->pm_dev;
	*depp = nullptr;
	// Callers may name the FAT32 root as cluster 0. Mapping it to one value before the lookup
	// keeps a single key, and so a single node, per entry.
	if (FAT32(pmp) && dirclust == 0)
		dirclust = pmp->pm_rootdir_start;
	struct vnode *vp;
	int error;
retry:
	mutex_enter(&msdosfs_ihash_lock);
	struct denode *ldep = de_lookup(dev, dirclust, diroffset);
	if (ldep != nullptr) {
		vp = DETOV(ldep);
		// The interlock is taken before the table lock is dropped, so the vnode cannot be
		// reclaimed in between: msdosfs_reclaim needs the table lock to unlink the node. If vget
		// fails the vnode is going away, and the search starts over.
		mutex_enter(vp->v_interlock);
		mutex_exit(&msdosfs_ihash_lock);
		if (vget(vp, LK_EXCLUSIVE) != 0)
			goto retry;
		*depp = ldep;
		return 0;
	}
	mutex_exit(&msdosfs_ihash_lock);

	error = getnewvnode(VT_MSDOSFS, mp, msdosfs_vnodeop_p, nullptr, &vp);
	if (error != 0)
		return error;
	struct denode *dep = (struct denode *)kmem_zalloc(sizeof(*dep), KM_SLEEP);
	mutex_enter(&msdosfs_hashlock);
	mutex_enter(&msdosfs_ihash_lock);
	// No lock was held while the vnode and node were allocated, so another thread may have added
	// the same entry. The loser gives back both and retries, which finds the winner's node.
	if (de_lookup(dev, dirclust, diroffset) != nullptr) {
		mutex_exit(&msdosfs_ihash_lock);
		mutex_exit(&msdosfs_hashlock);
		ungetnewvnode(vp);
		kmem_free(dep, sizeof(*dep));
		goto retry;
	}
	vp->v_vflag |= VV_LOCKSWORK;
	vp->v_data = dep;
	dep->de_vnode = vp;
	dep->de_devno = dev;
	dep->de_dirclust = dirclust;
	dep->de_diroffset = diroffset;
	dep->de_pmp = pmp;
	dep->de_links = 1;
	for (int i = 0; i < FC_SIZE; i++)
		fc_setcache(dep, i, FCE_EMPTY, 0);
	genfs_node_init(vp, &msdosfs_genfsops);
	de_link(dehashtbl, dehash, dep);
	mutex_exit(&msdosfs_ihash_lock);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	mutex_exit(&msdosfs_hashlock);

	if (de_isroot(pmp, dirclust, diroffset)) {
		vp->v_vflag |= VV_ROOT;
		dep->de_Attr = ATTR_DIRECTORY;
		memset(dep->de_ShortName, ' ', sizeof(dep->de_ShortName));
		if (FAT32(pmp)) {
			dep->de_FirstCluster = pmp->pm_rootdir_start;
		} else {
			dep->de_FirstCluster = 0;
			dep->de_FileSize = pmp->pm_rootdir_sectors * pmp->pm_bytes_per_sector;
		}
		// Day 1 in bits 0-4 and month 1 in bits 5-8 (1 + 32 = 0x21) with year 0 make 1 January
		// 1980, the earliest valid FAT date. The root has no entry to take dates from.
		dep->de_CrtDate = dep->de_AccDate = dep->de_ModDate = 0x0021;
	} else {
		struct buf *bp;
		struct direntry *ep;
		error = readep(pmp, dirclust, diroffset, &bp, &ep);
		if (error != 0) {
			// The deleted mark makes msdosfs_inactive skip any truncation or write back and ask
			// for the vnode to be recycled. de_devvnode is still null here, which msdosfs_reclaim
			// checks for.
			dep->de_ShortName[0] = SLOT_DELETED;
			vput(vp);
			return error;
		}
		memcpy(dep->de_ShortName, ep->deName, 11);
		dep->de_Attr = ep->deAttributes;
		dep->de_CrtHundredths = ep->deCHundredth;
		dep->de_CrtTime = (uint16_t)le16get(ep->deCTime);
		dep->de_CrtDate = (uint16_t)le16get(ep->deCDate);
		dep->de_AccDate = (uint16_t)le16get(ep->deADate);
		dep->de_ModTime = (uint16_t)le16get(ep->deMTime);
		dep->de_ModDate = (uint16_t)le16get(ep->deMDate);
		dep->de_FirstCluster = le16get(ep->deStartCluster);
		if (FAT32(pmp))
			dep->de_FirstCluster |= le16get(ep->deHighClust) << 16;
		dep->de_FileSize = le16get(ep->deFileSize) | le16get(ep->deFileSize + 2) << 16;
		brelse(bp, 0);
	}
	if ((dep->de_Attr & ATTR_DIRECTORY) != 0) {
		vp->v_type = VDIR;
		if (dep->de_FirstCluster != 0) {
			uint32_t size;
			// A directory's size is taken from its chain, not its entry. Asking for an impossible
			// index walks to the end, and E2BIG brings the chain length: 3 clusters of 4096 bytes
			// give 12288. On another result the size already in the node stays.
			error = pcbmap(dep, 0xffffffffu, nullptr, &size, nullptr);
			if (error == E2BIG) {
				uint64_t bytes = (uint64_t)size << pmp->pm_cluster_shift;
				dep->de_FileSize = bytes > 0xffffffffull ? 0xffffffffu : (uint32_t)bytes;
			} else {
				printf("deget(): pcbmap returned %d\n", error);
			}
		}
	} else {
		vp->v_type = VREG;
	}
	dep->de_devvnode = pmp->pm_devvp;
	vref(dep->de_devvnode);
	msdosfs_setvsize(vp, dep->de_FileSize);
	*depp = dep;
	return 0;
}

void
msdosfs_detimes(struct denode *dep, const struct timespec *acc, const struct timespec *mod,
    const struct timespec *cre, int gmtoff)
{
	if ((dep->de_flag & (DE_UPDATE | DE_CREATE | DE_ACCESS)) == 0)
		return;
	dep->de_flag |= DE_CHANGED;
	struct timespec now;
	const struct timespec *taken = nullptr;
	// Reads the clock at most once per call, so all stamps without a given time agree. After a
	// modification, taken is the modification time, so a missing access or creation time follows
	// it even when the caller supplied it.
	auto pick = [&](const struct timespec *given) {
		if (given != nullptr)
			return given;
		if (taken == nullptr) {
			getnanotime(&now);
			taken = &now;
		}
		return taken;
	};
	if ((dep->de_flag & DE_UPDATE) != 0) {
		const struct timespec *ts = pick(mod);
		taken = ts;
		unix2dostime(ts, gmtoff, &dep->de_ModDate, &dep->de_ModTime, nullptr);
		dep->de_Attr |= ATTR_ARCHIVE;
	}
	if ((dep->de_pmp->pm_flags & FATMNT_NOWIN95) == 0) {
		if ((dep->de_flag & DE_ACCESS) != 0)
			unix2dostime(pick(acc), gmtoff, &dep->de_AccDate, nullptr, nullptr);
		if ((dep->de_flag & DE_CREATE) != 0)
			unix2dostime(pick(cre), gmtoff, &dep->de_CrtDate, &dep->de_CrtTime,
			    &dep->de_CrtHundredths);
	}
	// All three requests are dropped, even the access and creation ones that a FATMNT_NOWIN95
	// mount did not record.
	dep->de_flag &= ~(DE_UPDATE | DE_CREATE | DE_ACCESS);
}

// Folds pending times into the node, then copies the node over its directory entry if anything
// changed. Nonzero flags write the block at once and return the result; zero leaves it as a
// delayed write.
int
msdosfs_update(struct vnode *vp, const struct timespec *acc, const struct timespec *mod, int flags)
{
	if (vp->v_mount == nullptr || (vp->v_mount->mnt_flag & MNT_RDONLY) != 0)
		return 0;
	struct denode *dep = VTODE(vp);
	if ((dep->de_flag & (DE_UPDATE | DE_CREATE | DE_ACCESS)) != 0)
		msdosfs_detimes(dep, acc, mod, nullptr, dep->de_pmp->pm_gmtoff);
	if ((dep->de_flag & DE_CHANGED) == 0)
		return 0;
	dep->de_flag &= ~DE_CHANGED;
	// Changes to a directory node end here and do not reach its entry. A node without links no
	// longer owns the entry at its position, so writing there could damage another file.
	if ((dep->de_Attr & ATTR_DIRECTORY) != 0 || dep->de_links < 1)
		return 0;
	struct buf *bp;
	struct direntry *ep;
	int error = readde(dep, &bp, &ep);
	if (error != 0)
		return error;
	memcpy(ep->deName, dep->de_ShortName, 11);
	ep->deAttributes = dep->de_Attr;
	ep->deCHundredth = dep->de_CrtHundredths;
	le16put(ep->deCTime, dep->de_CrtTime);
	le16put(ep->deCDate, dep->de_CrtDate);
	le16put(ep->deADate, dep->de_AccDate);
	le16put(ep->deMTime, dep->de_ModTime);
	le16put(ep->deMDate, dep->de_ModDate);
	le16put(ep->deStartCluster, dep->de_FirstCluster);
	le16put(ep->deHighClust, FAT32(dep->de_pmp) ? dep->de_FirstCluster >> 16 : 0);
	le16put(ep->deFileSize, dep->de_FileSize);
	le16put(ep->deFileSize + 2, dep->de_FileSize >> 16);
	if (flags != 0)
		return bwrite(bp);
	bdwrite(bp);
	return 0;
}

int
deupdat(struct denode *dep, int waitfor)
{
	return msdosfs_update(DETOV(dep), nullptr, nullptr, waitfor);
}

// Length must be greater than the current size, or this panics. detrunc keeps to that by calling
// it only for growth.
int
deextend(struct denode *dep, uint32_t length, struct kauth_cred *)
{
	struct msdosfsmount *pmp = dep->de_pmp;
	if (de_isfixedroot(dep))
		return EINVAL;
	if ((dep->de_Attr & ATTR_DIRECTORY) != 0)
		return EISDIR;
	if (length <= dep->de_FileSize)
		panic("deextend: file too large");
	// Clusters are added only when the rounded-up counts differ. With 4096-byte clusters, growing
	// from 5000 to 8000 bytes stays at 2 and allocates nothing, while growing to 9000 needs 1
	// more.
	uint32_t count = de_clcount(pmp, length) - de_clcount(pmp, dep->de_FileSize);
	if (count > 0) {
		if (count > pmp->pm_free_clusters)
			return ENOSPC;
		int error = extendfile(dep, count, nullptr, nullptr, EXTEND_CLEAR);
		// extendfile may have added part of the clusters. Cutting to the unchanged size frees
		// whatever lies beyond it.
		if (error != 0) {
			(void)detrunc(dep, dep->de_FileSize, 0, nullptr);
			return error;
		}
	}
	struct vnode *vp = DETOV(dep);
	uint32_t osize = dep->de_FileSize;
	dep->de_FileSize = length;
	// The write size goes up before the zeroing, which touches pages past the old end; the visible
	// size follows only once the gap is filled.
	uvm_vnp_setwritesize(vp, (off_t)length);
	dep->de_flag |= DE_UPDATE | DE_CHANGED;
	// The new clusters hold whatever the disk had: the gap must read as
	// zeros.
	ubc_zerorange(&vp->v_uobj, (off_t)osize, (size_t)(length - osize),
	    (vp->v_iflag & VI_TEXT) != 0 ? UBC_UNMAP : 0);
	uvm_vnp_setsize(vp, (off_t)length);
	return deupdat(dep, 1);
}

int
detrunc(struct denode *dep, uint32_t length, int flags, struct kauth_cred *cred)
{
	struct msdosfsmount *pmp = dep->de_pmp;
	struct vnode *vp = DETOV(dep);
	if (de_isfixedroot(dep)) {
		printf("detrunc(): can't truncate root directory, clust %ld, offset %ld\n",
		    (long)dep->de_dirclust, (long)dep->de_diroffset);
		return EINVAL;
	}
	if (dep->de_FileSize < length)
		return deextend(dep, length, cred);
	uint32_t chaintofree = 0, lastcn = 0;
	// Number of clusters that survive. Length 5000 with 4096-byte clusters gives keep 2, so index
	// 1 becomes the last and boff below is 904; length 8192 also gives 2, with boff 0 and nothing
	// to zero.
	uint32_t keep = de_clcount(pmp, length);
	int error;
	const bool isdir = (dep->de_Attr & ATTR_DIRECTORY) != 0;
	// Must come before de_FirstCluster is cleared or the FAT is changed, since the blocks are
	// found through the old chain.
	if (isdir)
		de_invaldirblocks(dep, keep);
	if (length == 0) {
		chaintofree = dep->de_FirstCluster;
		dep->de_FirstCluster = 0;
	} else if (dep->de_FirstCluster != 0) {
		daddr_t bn;
		error = pcbmap(dep, keep - 1, &bn, &lastcn, nullptr);
		if (error != 0)
			return error;
	}
	uint32_t boff = length & pmp->pm_cluster_offmask;
	if (boff != 0 && dep->de_FirstCluster != 0) {
		if (isdir) {
			daddr_t bn;
			error = pcbmap(dep, keep - 1, &bn, nullptr, nullptr);
			if (error != 0)
				return error;
			struct buf *bp;
			error = bread(pmp->pm_devvp, de_blk(pmp, bn), (int)pmp->pm_cluster_bytes, nullptr,
			    B_MODIFY, &bp);
			if (error != 0) {
				brelse(bp, 0);
				return error;
			}
			memset((char *)bp->b_data + boff, 0, pmp->pm_cluster_bytes - boff);
			if ((flags & IO_SYNC) != 0)
				(void)bwrite(bp);
			else
				bdwrite(bp);
		} else {
			// Only what the file held: past its old end no page exists,
			// and a later growth zeroes its gap itself.
			uint32_t zend = length - boff + pmp->pm_cluster_bytes;
			if (zend > dep->de_FileSize)
				zend = dep->de_FileSize;
			if (zend > length)
				ubc_zerorange(&vp->v_uobj, (off_t)length, zend - length,
				    (vp->v_iflag & VI_TEXT) != 0 ? UBC_UNMAP : 0);
		}
	}
	if (!isdir)
		dep->de_flag |= DE_UPDATE | DE_CHANGED;
	dep->de_FileSize = length;
	uvm_vnp_setsize(vp, (off_t)length);
	// A file's entry is written synchronously before any cluster is released, so the entry on disk
	// does not go on claiming clusters that may already belong to another file.
	int allerror = deupdat(dep, 1);
	// The cache may still map indices from keep on to clusters that are about to be freed.
	fc_purge(dep, keep);
	if (lastcn != 0) {
		// One call fetches the old link and replaces it with the end marker. For a chain 5, 9, 12
		// with keep 1, lastcn is 5, its entry becomes the end, and chaintofree is 9, so 9 and 12
		// are freed below.
		error = fatentry(FATENT_GET | FATENT_SET, pmp, lastcn, &chaintofree, CLUST_EOFE(pmp));
		if (error != 0)
			return error;
		fc_setcache(dep, FC_LASTCLUSTER, keep - 1, lastcn);
	} else if (length == 0) {
		fc_purge(dep, 0);
	}
	// If the kept cluster was already the last, the old link is an end marker and there is nothing
	// to free. An error from the entry update takes precedence over one from freeing.
	if (chaintofree != 0 && !MSDOSFSEOF(pmp, chaintofree)) {
		error = freeclusterchain(pmp, chaintofree);
		if (error != 0 && allerror == 0)
			allerror = error;
	}
	return allerror;
}

// Moves a file's node to the chain for its current position after de_dirclust or de_diroffset
// changed. Unlinking still works then because it follows stored pointers and not the key.
void
reinsert(struct denode *dep)
{
	if ((dep->de_Attr & ATTR_DIRECTORY) != 0)
		return;
	mutex_enter(&msdosfs_hashlock);
	mutex_enter(&msdosfs_ihash_lock);
	de_unlink(dep);
	de_link(dehashtbl, dehash, dep);
	mutex_exit(&msdosfs_ihash_lock);
	mutex_exit(&msdosfs_hashlock);
}

int
msdosfs_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	struct vnode *vp = ap->a_vp;
	struct denode *dep = VTODE(vp);
	struct mount *mp = vp->v_mount;
	msdosfs_trans trans(vp);
	// SLOT_DELETED in the name marks a node that is finished or was never filled. A real name
	// starting with 0xe5 is stored with SLOT_E5, so the two cannot be confused.
	if (dep->de_ShortName[0] != SLOT_DELETED) {
		// The clusters of a removed file are freed only here, once its last user is gone, so it
		// stays readable while open.
		if (dep->de_links <= 0 && mp != nullptr && (mp->mnt_flag & MNT_RDONLY) == 0) {
			if (dep->de_FileSize != 0)
				(void)detrunc(dep, 0, 0, nullptr);
			dep->de_ShortName[0] = SLOT_DELETED;
			(void)msdosfs_fh_remove(dep->de_pmp, dep->de_dirclust, dep->de_diroffset);
		}
		(void)deupdat(dep, 0);
	}
	*ap->a_recycle = dep->de_ShortName[0] == SLOT_DELETED;
	VOP_UNLOCK(vp);
	return 0;
}

int
msdosfs_reclaim(void *v)
{
	struct vop_reclaim_args *ap = (struct vop_reclaim_args *)v;
	struct vnode *vp = ap->a_vp;
	struct denode *dep = VTODE(vp);
	mutex_enter(&msdosfs_ihash_lock);
	// Leaving the table comes first, so that no lookup can reach the node while it is being torn
	// down and freed.
	de_unlink(dep);
	mutex_exit(&msdosfs_ihash_lock);
	// Null when deget failed before taking its reference on the device vnode.
	if (dep->de_devvnode != nullptr) {
		vrele(dep->de_devvnode);
		dep->de_devvnode = nullptr;
	}
	genfs_node_destroy(vp);
	kmem_free(dep, sizeof(*dep));
	vp->v_data = nullptr;
	return 0;
}
