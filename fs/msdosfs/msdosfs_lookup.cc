// FAT directories: lookup with the search for room for a new name,
// entries written with their long-name slots and removed with them,
// unique short names, the emptiness and loop checks, and the block of an
// entry.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "fs/msdosfs/denode.h"
#include "fs/msdosfs/direntry.h"
#include "fs/msdosfs/fat.h"

namespace {

// Searches and edits directories block by block, with dirblock mapping each block through pcbmap.
// msdosfs_lookup also leaves its result in the directory's de_slot_offset and de_slot_extra: the
// place of the short entry and the number of long-name slots before it. createde and removede act
// on those two fields, so the directory must not change between the lookup and the call. Long-name
// slots lie directly before their short entry, so both functions start at the short entry and work
// backwards.
constexpr uint32_t DIRENT_SIZE = sizeof(struct direntry);

// Block frcn of a directory: its sector, size and (for the FAT12/16
// root, 0) cluster; E2BIG past the end.
int
dirblock(struct denode *dep, uint32_t frcn, struct buf **bpp, uint32_t *sizep, uint32_t *cnp,
    int flags = 0)
{
	struct msdosfsmount *pmp = dep->de_pmp;
	daddr_t bn;
	int size;
	*bpp = nullptr;
	int error = pcbmap(dep, frcn, &bn, cnp, &size);
	if (error != 0)
		return error;
	error = bread(pmp->pm_devvp, de_blk(pmp, bn), size, nullptr, flags, bpp);
	if (error != 0) {
		// bread hands over a buffer even when it fails, so it is released here and callers see
		// null.
		brelse(*bpp, 0);
		*bpp = nullptr;
		return error;
	}
	*sizep = (uint32_t)size;
	return 0;
}

// Covers both a deleted slot, which can have live entries after it, and the empty one that ends
// the directory.
bool
is_free(const struct direntry *ep)
{
	return ep->deName[0] == SLOT_EMPTY || ep->deName[0] == SLOT_DELETED;
}

} // namespace

// Releases bp in both cases. On an async mount the write is delayed and reported as a success;
// otherwise the caller gets the result of the disk write.
int
msdosfs_dirwrite(struct denode *dep, struct buf *bp)
{
	struct mount *mp = DETOV(dep)->v_mount;
	if (mp != nullptr && (mp->mnt_flag & MNT_ASYNC) != 0) {
		bdwrite(bp);
		return 0;
	}
	return bwrite(bp);
}

// Reads the block that holds a directory entry and points epp at the entry. With a nonzero
// dirclust the offset counts within that cluster; with 0 it counts from the start of the fixed
// root area. On success the caller owns the buffer.
int
readep(struct msdosfsmount *pmp, uint32_t dirclust, uint32_t diroffset, struct buf **bpp,
    struct direntry **epp)
{
	daddr_t bn;
	uint32_t size = pmp->pm_cluster_bytes;
	if (dirclust != 0) {
		if (dirclust < CLUST_FIRST || dirclust > pmp->pm_max_cluster) {
			*bpp = nullptr;
			return EIO;
		}
		bn = cntobn(pmp, dirclust);
	} else {
		uint32_t rootbytes = pmp->pm_rootdir_sectors * pmp->pm_bytes_per_sector;
		// Rounds down to the cluster-sized block, matching the blocks pcbmap gives for the root.
		// With 4096-byte clusters, offset 5000 starts at 4096 and the entry lies 904 bytes in.
		uint32_t start = diroffset & ~pmp->pm_cluster_offmask;
		if (diroffset >= rootbytes) {
			*bpp = nullptr;
			return EIO;
		}
		bn = pmp->pm_rootdir_start + (start >> pmp->pm_sector_shift);
		// The last block of the root is cut short if the area does not end on a cluster boundary.
		if (rootbytes - start < size)
			size = rootbytes - start;
	}
	int error = bread(pmp->pm_devvp, de_blk(pmp, bn), (int)size, nullptr, B_MODIFY, bpp);
	if (error != 0) {
		brelse(*bpp, 0);
		*bpp = nullptr;
		return error;
	}
	if (epp != nullptr)
		*epp = (struct direntry *)((char *)(*bpp)->b_data + (diroffset & pmp->pm_cluster_offmask));
	return 0;
}

int
readde(struct denode *dep, struct buf **bpp, struct direntry **epp)
{
	return readep(dep->de_pmp, dep->de_dirclust, dep->de_diroffset, bpp, epp);
}

// Looks a name up in one pass that matches long and short names and also notes room for a new
// entry. A missing last component on create or rename gives EJUSTRETURN with the slot fields set;
// other misses give ENOENT.
int
msdosfs_lookup(void *v)
{
	struct vop_lookup_args *ap = (struct vop_lookup_args *)v;
	struct vnode *vdp = ap->a_dvp;
	struct vnode **vpp = ap->a_vpp;
	struct componentname *cnp = ap->a_cnp;
	struct denode *dp = VTODE(vdp);
	struct msdosfsmount *pmp = dp->de_pmp;
	const int flags = cnp->cn_flags;
	const enum nameiop nameiop = cnp->cn_nameiop;
	const bool last = (flags & ISLASTCN) != 0;
	*vpp = nullptr;
	msdosfs_trans trans(vdp);

	int error = VOP_ACCESS(vdp, VEXEC, cnp->cn_cred);
	if (error != 0)
		return error;
	if (last && (vdp->v_mount->mnt_flag & MNT_RDONLY) != 0 &&
	    (nameiop == DELETE || nameiop == RENAME))
		return EROFS;
	// A negative result means the cache knows nothing and the directory must be read. Others are
	// final answers.
	error = cache_lookup(vdp, vpp, cnp);
	if (error >= 0)
		return error;

	const u_char *name = (const u_char *)cnp->cn_nameptr;
	const int unlen = (int)cnp->cn_namelen;
	const bool isroot = (vdp->v_vflag & VV_ROOT) != 0;
	// The root has no "." or ".." entries on disk, so both names are answered with the root
	// itself.
	if (isroot && ((unlen == 1 && name[0] == '.') ||
	    (unlen == 2 && name[0] == '.' && name[1] == '.'))) {
		if (last && nameiop == RENAME)
			return EINVAL;
		vref(vdp);
		*vpp = vdp;
		return 0;
	}

	u_char dosfilename[12];
	int wincnt = 1;
	bool olddos = true;
	switch (unix2dosfn(name, dosfilename, unlen, 0)) {
	case 0:
		return EINVAL;
	case 1:
		break;
	case 2:
		wincnt = winSlotCnt(name, unlen) + 1;
		break;
	default:
		// The short form is not an exact equivalent of the name here, so it must not count as a
		// match; only the long name can.
		olddos = false;
		wincnt = winSlotCnt(name, unlen) + 1;
		break;
	}
	const bool shortnames = (pmp->pm_flags & FATMNT_SHORTNAMES) != 0;
	// Without long names a new file takes just its short entry.
	if (shortnames)
		wincnt = 1;

	// The run of free entries for a new name.
	int slotcount = 0;
	uint32_t slotoffset = 0;
	uint32_t diroff = 0;
	int chksum = -1;
	bool found = false, bylong = false;
	uint32_t foundoff = 0, blkcn = 0, blkoff = 0, entcn = 0;
	uint8_t entattr = 0;
	for (uint32_t frcn = 0;; frcn++) {
		struct buf *bp;
		uint32_t blsize, cn;
		error = dirblock(dp, frcn, &bp, &blsize, &cn);
		if (error == E2BIG)
			break;
		if (error != 0)
			return error;
		bool end = false;
		for (uint32_t o = 0; o < blsize; o += DIRENT_SIZE, diroff += DIRENT_SIZE) {
			const struct direntry *ep = (const struct direntry *)((char *)bp->b_data + o);
			if (is_free(ep)) {
				chksum = -1;
				// slotoffset follows the last slot of the run, where the short entry will go. Once
				// wincnt free slots are found in a row the place is fixed, and later ones are
				// ignored.
				if (slotcount < wincnt) {
					slotcount++;
					slotoffset = diroff;
				}
				if (ep->deName[0] == SLOT_EMPTY) {
					end = true;
					break;
				}
				continue;
			}
			// A used entry breaks a run that is still too short.
			if (slotcount < wincnt)
				slotcount = 0;
			// This test must come before the volume one, because long-name slots carry the volume
			// bit too.
			if (ep->deAttributes == ATTR_WIN95) {
				if (!shortnames)
					chksum = winChkName(name, unlen, (const struct winentry *)ep, chksum);
				continue;
			}
			if ((ep->deAttributes & ATTR_VOLUME) != 0) {
				chksum = -1;
				continue;
			}
			// The long name counts only if the checksum in its slots fits this short entry. Slots
			// left behind by another entry would otherwise name the wrong file.
			bool longmatch = !shortnames && chksum == winChksum(ep->deName);
			if (!longmatch && (!olddos || memcmp(dosfilename, ep->deName, 11) != 0)) {
				chksum = -1;
				continue;
			}
			found = true;
			bylong = longmatch;
			foundoff = diroff;
			blkcn = cn;
			blkoff = o;
			entattr = ep->deAttributes;
			entcn = msdosfs_entry_cluster(pmp, ep);
			end = true;
			break;
		}
		brelse(bp, 0);
		if (end)
			break;
	}

	if (!found) {
		// A directory with no links left has been removed, so nothing new may be created in it.
		if ((nameiop == CREATE || nameiop == RENAME) && last && dp->de_links != 0) {
			error = VOP_ACCESS(vdp, VWRITE, cnp->cn_cred);
			if (error != 0)
				return error;
			// No free slot was seen, so the new entries start at the end of the directory.
			if (slotcount == 0) {
				slotoffset = diroff;
				slotcount = 1;
			}
			// The run is continued past the end. With 32-byte entries, wincnt 3 and a full
			// directory of 4096 bytes, the short entry goes to 4160 and its long slots to 4096 and
			// 4128.
			if (slotcount < wincnt)
				slotoffset += (uint32_t)(wincnt - slotcount) * DIRENT_SIZE;
			dp->de_slot_offset = slotoffset;
			dp->de_slot_extra = (uint32_t)(wincnt - 1);
			return EJUSTRETURN;
		}
		return ENOENT;
	}

	dp->de_slot_offset = foundoff;
	// A rename onto a name matched by its long form can reuse those slots; otherwise just the
	// short entry may be reused.
	dp->de_slot_extra = (bylong && nameiop == RENAME) ? (uint32_t)(wincnt - 1) : 0;
	uint32_t nclust, noff;
	// A denode is identified by position. A directory uses its own first cluster with offset 0, so
	// it is the same denode whether reached by name, "." or ".."; a file uses the place of its
	// entry.
	if ((entattr & ATTR_DIRECTORY) != 0) {
		nclust = entcn;
		noff = entcn == 0 ? MSDOSFSROOT_OFS : 0;
	} else if (blkcn == 0) {
		nclust = 0;
		noff = foundoff;
	} else {
		nclust = blkcn;
		noff = blkoff;
	}
	// True when the entry leads back to the directory being searched. Its vnode is already locked,
	// so the code below takes another reference or refuses instead of calling deget.
	const bool self = (entattr & ATTR_DIRECTORY) != 0 &&
	    (nclust == 0 ? isroot : nclust == dp->de_FirstCluster && !isroot);
	struct denode *tdp;

	if (nameiop == DELETE && last) {
		if (noff == MSDOSFSROOT_OFS)
			return EINVAL;
		error = VOP_ACCESS(vdp, VWRITE, cnp->cn_cred);
		if (error != 0)
			return error;
		if (self) {
			vref(vdp);
			*vpp = vdp;
			return 0;
		}
		error = deget(pmp, nclust, noff, &tdp);
		if (error != 0)
			return error;
		*vpp = DETOV(tdp);
		return 0;
	}
	if (nameiop == RENAME && last) {
		if (noff == MSDOSFSROOT_OFS)
			return EINVAL;
		error = VOP_ACCESS(vdp, VWRITE, cnp->cn_cred);
		if (error != 0)
			return error;
		if (self)
			return EISDIR;
		error = deget(pmp, nclust, noff, &tdp);
		if (error != 0)
			return error;
		*vpp = DETOV(tdp);
		return 0;
	}
	if ((flags & ISDOTDOT) != 0) {
		// Locks are taken from parent to child. Holding the child while waiting for its parent
		// could deadlock with a lookup coming down, so the child is unlocked first and locked
		// again afterwards.
		VOP_UNLOCK(vdp);
		error = deget(pmp, nclust, noff, &tdp);
		vn_lock(vdp, LK_EXCLUSIVE | LK_RETRY);
		if (error != 0)
			return error;
		*vpp = DETOV(tdp);
	} else if (self) {
		vref(vdp);
		*vpp = vdp;
	} else {
		error = deget(pmp, nclust, noff, &tdp);
		if (error != 0)
			return error;
		*vpp = DETOV(tdp);
	}
	cache_enter(vdp, *vpp, cnp);
	return 0;
}

// Writes dep's entry at the slot found by the last lookup in ddep, then the long-name slots before
// it, and optionally returns the denode for the new position. The directory grows first if the
// slot lies past its end.
int
createde(struct denode *dep, struct denode *ddep, struct denode **depp,
    struct componentname *cnp)
{
	struct msdosfsmount *pmp = ddep->de_pmp;
	int error;
	if (ddep->de_slot_offset >= ddep->de_FileSize) {
		// With a size of 4096, a slot at 4160 and 4096-byte clusters, need is 96 and rounds up to
		// one cluster.
		uint32_t need = ddep->de_slot_offset + DIRENT_SIZE - ddep->de_FileSize;
		uint32_t count = (need + pmp->pm_cluster_offmask) >> pmp->pm_cluster_shift;
		// The FAT12/16 root is a fixed area and cannot grow.
		if (ddep->de_FirstCluster == 0 && !FAT32(pmp))
			return ENOSPC;
		uint32_t osize = ddep->de_FileSize;
		error = extendfile(ddep, count, nullptr, nullptr, EXTEND_CLEAR);
		// extendfile may have linked some clusters before it failed, so the directory is cut back
		// to its old size.
		if (error != 0) {
			(void)detrunc(ddep, osize, 0, nullptr);
			return error;
		}
		ddep->de_FileSize += count << pmp->pm_cluster_shift;
		msdosfs_setvsize(DETOV(ddep), ddep->de_FileSize);
	}

	uint32_t off = ddep->de_slot_offset;
	struct buf *bp;
	uint32_t blsize, cn;
	error = dirblock(ddep, off >> pmp->pm_cluster_shift, &bp, &blsize, &cn, B_MODIFY);
	if (error != 0)
		return error;
	// Saved now because the loop over the long-name slots reuses cn, and the new denode is
	// identified by this position.
	uint32_t blkcn = cn, blkoff = off & pmp->pm_cluster_offmask;
	struct direntry *ndep = (struct direntry *)((char *)bp->b_data + blkoff);
	memcpy(ndep->deName, dep->de_ShortName, 11);
	ndep->deAttributes = dep->de_Attr;
	ndep->deCHundredth = dep->de_CrtHundredths;
	auto put16 = [](uint8_t *p, uint32_t x) {
		p[0] = (uint8_t)x;
		p[1] = (uint8_t)(x >> 8);
	};
	put16(ndep->deCTime, dep->de_CrtTime);
	put16(ndep->deCDate, dep->de_CrtDate);
	put16(ndep->deADate, dep->de_AccDate);
	put16(ndep->deMTime, dep->de_ModTime);
	put16(ndep->deMDate, dep->de_ModDate);
	msdosfs_entry_setcluster(pmp, ndep, dep->de_FirstCluster);
	// FAT keeps the size field of a directory's entry at zero; its length follows from its cluster
	// chain.
	uint32_t size = (dep->de_Attr & ATTR_DIRECTORY) != 0 ? 0 : dep->de_FileSize;
	put16(ndep->deFileSize, size);
	put16(ndep->deFileSize + 2, size >> 16);

	// The long-name slots go backwards from the short entry; the offsets
	// written so far are kept to undo a failure.
	uint32_t written[WIN_MAXLEN / WIN_CHARS + 2];
	int nwritten = 1;
	written[0] = off;
	if (ddep->de_slot_extra >= 1) {
		int chksum = winChksum(ndep->deName);
		uint32_t cur = off;
		for (uint32_t cnt = 1; cnt <= ddep->de_slot_extra; cnt++) {
			if (cur == 0)
				break;
			cur -= DIRENT_SIZE;
			// Stepping back has crossed into the previous block: from 4096, cur becomes 4064, the
			// last entry of the block before with 4096-byte clusters. The current block is written
			// out and the earlier one read.
			if ((cur & pmp->pm_cluster_offmask) == pmp->pm_cluster_offmask + 1 - DIRENT_SIZE) {
				error = msdosfs_dirwrite(ddep, bp);
				if (error == 0)
					error = dirblock(ddep, cur >> pmp->pm_cluster_shift, &bp, &blsize, &cn,
					    B_MODIFY);
				if (error != 0) {
					// The old buffer was released by its write and no new one is held, so there is
					// nothing left to write.
					bp = nullptr;
					break;
				}
			}
			struct winentry *wep = (struct winentry *)((char *)bp->b_data +
			    (cur & pmp->pm_cluster_offmask));
			written[nwritten++] = cur;
			// A zero result means the name is finished, so no further slot is filled.
			if (unix2winfn((const u_char *)cnp->cn_nameptr, (int)cnp->cn_namelen, wep,
			    (int)cnt, chksum) == 0)
				break;
		}
	}
	if (error == 0)
		error = msdosfs_dirwrite(ddep, bp);
	if (error != 0) {
		// What was written of the new name goes again.
		for (int i = 0; i < nwritten; i++) {
			struct buf *ubp;
			uint32_t ubs, ucn;
			if (dirblock(ddep, written[i] >> pmp->pm_cluster_shift, &ubp, &ubs, &ucn,
			    B_MODIFY) != 0)
				continue;
			((uint8_t *)ubp->b_data)[written[i] & pmp->pm_cluster_offmask] = SLOT_DELETED;
			(void)msdosfs_dirwrite(ddep, ubp);
		}
		return error;
	}

	if (depp != nullptr) {
		uint32_t nclust, noff;
		if ((dep->de_Attr & ATTR_DIRECTORY) != 0) {
			nclust = dep->de_FirstCluster;
			// The FAT32 root is known by cluster 0 here, even if the entry gives its real cluster.
			if (FAT32(pmp) && nclust == pmp->pm_rootdir_start)
				nclust = 0;
			noff = nclust == 0 ? MSDOSFSROOT_OFS : 0;
		} else if (blkcn == 0) {
			nclust = 0;
			noff = off;
		} else {
			nclust = blkcn;
			noff = blkoff;
		}
		return deget(pmp, nclust, noff, depp);
	}
	return 0;
}

// Marks the short entry and its long-name slots as deleted. It drops dep's link count but frees no
// clusters. The short entry goes first, so if a later block fails, the remaining slots belong to
// no file.
int
removede(struct denode *pdep, struct denode *dep)
{
	struct msdosfsmount *pmp = pdep->de_pmp;
	dep->de_links--;
	uint32_t off = pdep->de_slot_offset;
	struct buf *bp = nullptr;
	uint32_t held = 0xffffffffu;
	int error = 0;
	for (;;) {
		uint32_t frcn = off >> pmp->pm_cluster_shift;
		if (bp == nullptr || frcn != held) {
			if (bp != nullptr) {
				error = msdosfs_dirwrite(pdep, bp);
				bp = nullptr;
				if (error != 0)
					return error;
			}
			uint32_t blsize, cn;
			error = dirblock(pdep, frcn, &bp, &blsize, &cn, B_MODIFY);
			if (error != 0)
				return error;
			held = frcn;
		}
		struct direntry *ep = (struct direntry *)((char *)bp->b_data +
		    (off & pmp->pm_cluster_offmask));
		// The first entry that is not a long-name slot belongs to another file and ends the walk.
		if (off != pdep->de_slot_offset && ep->deAttributes != ATTR_WIN95)
			break;
		ep->deName[0] = SLOT_DELETED;
		if ((pmp->pm_flags & FATMNT_NOWIN95) != 0 || off == 0)
			break;
		off -= DIRENT_SIZE;
	}
	return msdosfs_dirwrite(pdep, bp);
}

// Finds a short name that is not yet used in the directory and stores it in cp. Each generation
// gives a new candidate, and the directory is searched again for it until one has no clash.
int
uniqdosname(struct denode *dep, struct componentname *cnp, u_char *cp)
{
	for (u_int gen = 1;; gen++) {
		// Failure at the first generation means the name itself cannot be converted; later it
		// means the candidates have run out.
		if (unix2dosfn((const u_char *)cnp->cn_nameptr, cp, (int)cnp->cn_namelen, gen) == 0)
			return gen == 1 ? EINVAL : EEXIST;
		bool clash = false;
		for (uint32_t frcn = 0; !clash; frcn++) {
			struct buf *bp;
			uint32_t blsize, cn;
			int error = dirblock(dep, frcn, &bp, &blsize, &cn);
			if (error == E2BIG)
				break;
			if (error != 0)
				return error;
			bool end = false;
			for (uint32_t o = 0; o < blsize; o += DIRENT_SIZE) {
				const struct direntry *ep = (const struct direntry *)((char *)bp->b_data + o);
				if (ep->deName[0] == SLOT_EMPTY) {
					end = true;
					break;
				}
				// The volume bit also excludes long-name slots, whose bytes are not a short name.
				if ((ep->deAttributes & ATTR_VOLUME) == 0 && memcmp(ep->deName, cp, 11) == 0) {
					clash = true;
					break;
				}
			}
			brelse(bp, 0);
			if (end)
				break;
		}
		if (!clash)
			return 0;
	}
}

// Returns 1 if the directory holds nothing but ".", "..", deleted slots, volume labels and
// long-name slots.
int
dosdirempty(struct denode *dep)
{
	static const uint8_t dot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
	static const uint8_t dotdot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
	for (uint32_t frcn = 0;; frcn++) {
		struct buf *bp;
		uint32_t blsize, cn;
		int error = dirblock(dep, frcn, &bp, &blsize, &cn);
		if (error == E2BIG)
			return 1;
		if (error != 0)
			return 0;
		for (uint32_t o = 0; o < blsize; o += DIRENT_SIZE) {
			const struct direntry *ep = (const struct direntry *)((char *)bp->b_data + o);
			if (ep->deName[0] == SLOT_EMPTY) {
				brelse(bp, 0);
				return 1;
			}
			if (ep->deName[0] == SLOT_DELETED || (ep->deAttributes & ATTR_VOLUME) != 0)
				continue;
			if (memcmp(ep->deName, dot, 11) != 0 && memcmp(ep->deName, dotdot, 11) != 0) {
				brelse(bp, 0);
				return 0;
			}
		}
		brelse(bp, 0);
	}
}

// Checks that moving directory source into target would not put it inside itself, by climbing from
// target to the root. EINVAL means source was met on the way. The function consumes the caller's
// locked reference to target, on success as well.
int
doscheckpath(struct denode *source, struct denode *target)
{
	struct msdosfsmount *pmp = source->de_pmp;
	struct denode *dep = target;
	int error = 0;
	if ((target->de_Attr & ATTR_DIRECTORY) == 0 || (source->de_Attr & ATTR_DIRECTORY) == 0) {
		error = ENOTDIR;
		goto out;
	}
	if (target->de_FirstCluster == source->de_FirstCluster) {
		error = EEXIST;
		goto out;
	}
	// The root has no parent, so source cannot lie above it.
	if (target->de_FirstCluster == 0 ||
	    (FAT32(pmp) && target->de_FirstCluster == pmp->pm_rootdir_start))
		goto out;
	// Up the ".." entries; a volume deeper than its cluster count loops.
	for (uint32_t steps = 0;; steps++) {
		if ((DETOV(dep)->v_type) != VDIR || steps > pmp->pm_max_cluster) {
			error = ENOTDIR;
			break;
		}
		struct buf *bp;
		struct direntry *ep;
		error = readep(pmp, dep->de_FirstCluster, 0, &bp, &ep);
		if (error != 0)
			break;
		// ".." is the second entry of a subdirectory, right after ".".
		ep++;
		if ((ep->deAttributes & ATTR_DIRECTORY) == 0 || memcmp(ep->deName, "..         ", 11) != 0) {
			printf("doscheckpath(): .. not a directory?\n");
			brelse(bp, 0);
			error = ENOTDIR;
			break;
		}
		uint32_t scn = msdosfs_entry_cluster(pmp, ep);
		brelse(bp, 0);
		// The parent is compared by first cluster, which identifies a directory on the volume.
		if (scn == source->de_FirstCluster) {
			error = EINVAL;
			break;
		}
		// Cluster 0 in ".." stands for the root: the climb ended without meeting source.
		if (scn == 0)
			break;
		// The child is released before its parent is fetched, so no two directories of the climb
		// are held at once. Clearing dep keeps the exit path from releasing it again.
		vput(DETOV(dep));
		dep = nullptr;
		error = deget(pmp, scn, 0, &dep);
		if (error != 0)
			break;
	}
out:
	if (dep != nullptr)
		vput(DETOV(dep));
	return error;
}

// Tells whether a directory suits long names: 1 if it has a long-name slot or no entries in use, 0
// if it has entries but none of them is such a slot. A failed read is treated like the end of the
// directory.
int
findwin95(struct denode *dep)
{
	bool used = false;
	for (uint32_t frcn = 0;; frcn++) {
		struct buf *bp;
		uint32_t blsize, cn;
		if (dirblock(dep, frcn, &bp, &blsize, &cn) != 0)
			return used ? 0 : 1;
		for (uint32_t o = 0; o < blsize; o += DIRENT_SIZE) {
			const struct direntry *ep = (const struct direntry *)((char *)bp->b_data + o);
			if (ep->deName[0] == SLOT_EMPTY) {
				brelse(bp, 0);
				return used ? 0 : 1;
			}
			if (ep->deName[0] == SLOT_DELETED)
				continue;
			if (ep->deAttributes == ATTR_WIN95) {
				brelse(bp, 0);
				return 1;
			}
			used = true;
		}
		brelse(bp, 0);
	}
}
