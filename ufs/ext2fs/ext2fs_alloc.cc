// Block and inode allocation in the block groups: placement, the group
// bitmaps and the free counts of the superblock and the descriptors.
// Bitmaps go back as delayed writes; the counts reach the disk with the
// superblock and descriptors.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/stat.h"
#include "sys/syslog.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "kern/subr_prf.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/ext2fs/ext2fs.h"

// Places blocks and inodes by choosing a group and letting ext2fs_hashalloc fall back to others
// through a per-group routine. That routine holds the group's bitmap buffer, sets a bit, lowers
// the free counts in the superblock copy and the descriptor, sets e2_fmod and gives the buffer
// back; the free routines do the reverse. A result of 0 means nothing was allocated.
// ext2fs_alloc_held instead keeps one bitmap held between calls, and ext2fs_alloc_release must end
// that before another routine here reads the same bitmap.
uint32_t ext2gennumber;

namespace {

using allocator_t = daddr_t (*)(struct inode *, uint32_t, daddr_t, int);

void
ext2fs_fserr(struct ext2_fs *fs, uid_t uid, const char *cp)
{
	log(LOG_ERR, "uid %d on %s: %s\n", (int)uid, fs->e2_mntname, cp);
}

uid_t
cred_uid(kauth_cred_t cred)
{
	// NOCRED and FSCRED are marker values rather than real credentials, so they must not reach
	// kauth_cred_geteuid; they are logged as uid 0.
	return cred != nullptr && cred != NOCRED && cred != FSCRED ? kauth_cred_geteuid(cred) : 0;
}

uint32_t
ino_group(const struct ext2_fs *fs, ino_t ino)
{
	// Inode numbers start at 1: with 100 inodes per group, inode 100 is in group 0 and inode 101
	// in group 1.
	return (uint32_t)((ino - 1) / fs->e2_sb.e2sb_inodes_per_group);
}

uint32_t
blk_group(const struct ext2_fs *fs, daddr_t b)
{
	// Groups are counted from the first data block, so b must not be below it. With first data
	// block 1 and 8192 per group, block 8192 is in group 0 and 8193 in group 1.
	return (uint32_t)((b - fs->e2_sb.e2sb_first_data_block) / fs->e2_sb.e2sb_frags_per_group);
}

bool
isset_bit(const uint8_t *map, uint32_t n)
{
	// The lowest bit of a byte comes first: n = 10 is byte 1, mask 0x04.
	return (map[n >> 3] >> (n & 7)) & 1;
}

void
set_bit(uint8_t *map, uint32_t n)
{
	map[n >> 3] |= (uint8_t)(1u << (n & 7));
}

void
clr_bit(uint8_t *map, uint32_t n)
{
	map[n >> 3] &= (uint8_t)~(1u << (n & 7));
}

// A group's bitmap block, held for modification.
int
read_map(struct ext2_fs *fs, struct vnode *devvp, uint32_t blk, struct buf **bpp)
{
	int error = bread(devvp, (daddr_t)blk << fs->e2_fsbtodb, (int)fs->e2_bsize, nullptr,
	    B_MODIFY, bpp);
	// A failed read may still hand back a buffer. Releasing it here lets callers simply return on
	// error.
	if (error && *bpp != nullptr) {
		brelse(*bpp, 0);
		*bpp = nullptr;
	}
	return error;
}

// The first start group, then a quadratic rehash, then every group.
daddr_t
ext2fs_hashalloc(struct inode *ip, uint32_t cg, daddr_t pref, int size, allocator_t alloc)
{
	struct ext2_fs *fs = (struct ext2_fs *)ip->i_fs;
	// The size argument is only passed through: the block path puts the block size in it, the
	// inode path the file mode.
	daddr_t result = alloc(ip, cg, pref, size);
	if (result)
		return result;
	// The step doubles each time: from group 3 of 8 this tries 4, 6 and 2. The preference applied
	// to the first group only, so 0 is passed from here on.
	for (uint32_t i = 1; i < fs->e2_ncg; i *= 2) {
		cg += i;
		if (cg >= fs->e2_ncg)
			cg -= fs->e2_ncg;
		result = alloc(ip, cg, 0, size);
		if (result)
			return result;
	}
	if (fs->e2_ncg < 2)
		return 0;
	cg = (cg + 2) % fs->e2_ncg;
	for (uint32_t i = 2; i < fs->e2_ncg; i++) {
		result = alloc(ip, cg, 0, size);
		if (result)
			return result;
		if (++cg == fs->e2_ncg)
			cg = 0;
	}
	return 0;
}

// The damaged-map reports stop nothing: the operation fails and the
// volume is left for the checker.
daddr_t
map_damaged(struct ext2_fs *fs, const char *what)
{
	printf("fs = %s\n%s\n", fs->e2_mntname, what);
	// ext2fs_hashalloc takes this 0 for a full group and goes on to its next candidate.
	return 0;
}

daddr_t
ext2fs_alloccg(struct inode *ip, uint32_t cg, daddr_t bpref, int)
{
	struct ext2_fs *fs = (struct ext2_fs *)ip->i_fs;
	struct ext2_groupdesc *gd = e2_group(fs, cg);
	if (gd->gd_free_blocks == 0)
		return 0;
	struct buf *bp;
	if (read_map(fs, ip->i_devvp, gd->gd_block_bitmap, &bp) != 0)
		return 0;
	uint8_t *map = (uint8_t *)bp->b_data;
	const uint32_t nbits = fs->e2_sb.e2sb_frags_per_group;
	const uint32_t len = (nbits + 7) / 8;
	// The last group may be shorter than the others.
	uint64_t groupend = (uint64_t)fs->e2_sb.e2sb_first_data_block + (uint64_t)cg * nbits;
	// groupend holds the group's first block. With 8192 per group, first data block 1 and 20000
	// blocks, group 2 starts at 16385 and has 3615 usable bits.
	const uint32_t avail = (uint32_t)MIN((uint64_t)nbits, fs->e2_sb.e2sb_block_count - groupend);
	uint32_t bno = UINT32_MAX;

	// A free preferred block is taken at once. If it is in use, bpref changes from a block number
	// to a bit index, so the search starts at its byte: bit 20 gives start 2. A preference in
	// another group is dropped.
	if (bpref != 0 && blk_group(fs, bpref) == cg) {
		uint32_t p = (uint32_t)((bpref - fs->e2_sb.e2sb_first_data_block) % nbits);
		if (p < avail && !isset_bit(map, p))
			bno = p;
		else
			bpref = p;
	} else
		bpref = 0;
	uint32_t start = bpref != 0 ? (uint32_t)bpref / 8 : 0;
	// An empty byte counts only if all eight bits lie below avail, which keeps a short last group
	// from giving out blocks past the end of the volume.
	if (bno == UINT32_MAX) {
		// Eight free blocks in a row first.
		for (uint32_t i = start; i < len && bno == UINT32_MAX; i++)
			if (map[i] == 0 && 8 * i + 7 < avail)
				bno = 8 * i;
		for (uint32_t i = 0; i < start && bno == UINT32_MAX; i++)
			if (map[i] == 0 && 8 * i + 7 < avail)
				bno = 8 * i;
	}
	// No empty byte was found, so take the lowest clear bit of the first byte that is not full,
	// searching from start and then from the beginning.
	if (bno == UINT32_MAX) {
		uint32_t loc = UINT32_MAX;
		for (uint32_t i = start; i < len && loc == UINT32_MAX; i++)
			if (map[i] != 0xff)
				loc = i;
		for (uint32_t i = 0; i <= start && i < len && loc == UINT32_MAX; i++)
			if (map[i] != 0xff)
				loc = i;
		if (loc != UINT32_MAX) {
			for (uint32_t b = 0; b < 8; b++)
				if (!(map[loc] & (1u << b))) {
					bno = 8 * loc + b;
					break;
				}
		}
		// The descriptor promised a free block, so finding none, or one past avail, is treated as
		// a damaged map.
		if (bno == UINT32_MAX || bno >= avail) {
			brelse(bp, 0);
			printf("start = %d, len = %d, fs = %s\n", (int)start, (int)len, fs->e2_mntname);
			return map_damaged(fs, "ext2fs_alloccg: map corrupted");
		}
	}
	set_bit(map, bno);
	fs->e2_sb.e2sb_free_blocks--;
	gd->gd_free_blocks--;
	fs->e2_fmod = 1;
	// bdwrite gives the buffer up, so map must not be used after it.
	bdwrite(bp);
	return (daddr_t)cg * nbits + fs->e2_sb.e2sb_first_data_block + bno;
}

daddr_t
ext2fs_nodealloccg(struct inode *ip, uint32_t cg, daddr_t ipref, int mode)
{
	struct ext2_fs *fs = (struct ext2_fs *)ip->i_fs;
	struct ext2_groupdesc *gd = e2_group(fs, cg);
	const uint32_t ipg = fs->e2_sb.e2sb_inodes_per_group;
	// Bits count from 0, inodes from 1. A preference for inode 1 becomes 0, which reads as no
	// preference but starts the search at bit 0 all the same.
	if (ipref != 0)
		ipref--;
	if (gd->gd_free_inodes == 0)
		return 0;
	struct buf *bp;
	if (read_map(fs, ip->i_devvp, gd->gd_inode_bitmap, &bp) != 0)
		return 0;
	uint8_t *map = (uint8_t *)bp->b_data;
	// The last group's count of inodes may be below a whole group.
	uint64_t first = (uint64_t)cg * ipg;
	const uint32_t avail = (uint32_t)MIN((uint64_t)ipg, fs->e2_sb.e2sb_inode_count - first);
	// The reserved inodes are never handed out, whatever the map says.
	auto taken = [&](uint32_t n) {
		// Inode n + 1 is bit n, so in group 0 the bits below EXT2_FIRSTINO - 1 are the reserved
		// inodes.
		return isset_bit(map, n) || (cg == 0 && n < EXT2_FIRSTINO - 1);
	};
	uint32_t bit = UINT32_MAX;
	uint32_t p = 0;
	if (ipref != 0) {
		p = (uint32_t)(ipref % ipg);
		if (p < avail && !taken(p))
			bit = p;
	}
	// Search from the preferred bit to the end of the group, then wrap to the bits before it.
	for (uint32_t n = p; bit == UINT32_MAX && n < avail; n++)
		if (!taken(n))
			bit = n;
	for (uint32_t n = 0; bit == UINT32_MAX && n < p && n < avail; n++)
		if (!taken(n))
			bit = n;
	if (bit == UINT32_MAX) {
		brelse(bp, 0);
		printf("cg = %d, ipref = %lld, fs = %s\n", (int)cg, (long long)ipref, fs->e2_mntname);
		return map_damaged(fs, "ext2fs_nodealloccg: map corrupted");
	}
	set_bit(map, bit);
	fs->e2_sb.e2sb_free_inodes--;
	gd->gd_free_inodes--;
	fs->e2_fmod = 1;
	if ((mode & S_IFMT) == S_IFDIR)
		gd->gd_dirs++;
	bdwrite(bp);
	// Back to a number counted from 1: group 2 with 100 inodes per group and bit 5 gives inode
	// 206.
	return (daddr_t)cg * ipg + bit + 1;
}

// Among the groups with at least the average of free inodes, the one
// with the most free blocks.
uint32_t
ext2fs_dirpref(struct ext2_fs *fs)
{
	uint32_t avgifree = fs->e2_sb.e2sb_free_inodes / fs->e2_ncg, best = 0, maxbfree = 0;
	for (uint32_t cg = 0; cg < fs->e2_ncg; cg++) {
		const struct ext2_groupdesc *gd = e2_group(fs, cg);
		// The strict comparison gives ties to the lowest group; if no qualifying group has a free
		// block, group 0 is returned.
		if (gd->gd_free_inodes >= avgifree && gd->gd_free_blocks > maxbfree) {
			best = cg;
			maxbfree = gd->gd_free_blocks;
		}
	}
	return best;
}

} // namespace

int
ext2fs_alloc(struct inode *ip, daddr_t lbn, daddr_t bpref, kauth_cred_t cred, daddr_t *bnp)
{
	struct ext2_fs *fs = (struct ext2_fs *)ip->i_fs;
	(void)lbn;
	*bnp = 0;
	if (fs->e2_sb.e2sb_free_blocks == 0)
		goto nospace;
	// Once free blocks are down to the reserve, FSCRED passes unasked, a missing credential is
	// refused, and any other needs kauth's consent.
	if (fs->e2_sb.e2sb_free_blocks <= fs->e2_sb.e2sb_reserved_blocks &&
	    (cred == nullptr || cred == NOCRED ||
	    (cred != FSCRED && kauth_authorize_system(cred, KAUTH_SYSTEM_FS_RESERVEDSPACE, 0,
	    nullptr, nullptr, nullptr) != 0)))
		goto nospace;
	{
		// The unsigned cast turns a negative preference into a huge one, so it is dropped too.
		if ((uint64_t)bpref >= fs->e2_sb.e2sb_block_count)
			bpref = 0;
		uint32_t cg = bpref == 0 ? ino_group(fs, ip->i_number) : blk_group(fs, bpref);
		daddr_t bno = ext2fs_hashalloc(ip, cg, bpref, (int)fs->e2_bsize, ext2fs_alloccg);
		if (bno > 0) {
			// ei_nblock counts DEV_BSIZE units: a 4096-byte block adds 8 when DEV_BSIZE is 512.
			ip->i_e2din->ei_nblock += fs->e2_bsize / DEV_BSIZE;
			ip->i_flag |= IN_CHANGE | IN_UPDATE;
			*bnp = bno;
			return 0;
		}
	}
nospace:
	ext2fs_fserr(fs, cred_uid(cred), "file system full");
	uprintf("\n%s: write failed, file system is full\n", fs->e2_mntname);
	return ENOSPC;
}

daddr_t
ext2fs_alloc_held(struct inode *ip, daddr_t bpref, struct ext2fs_heldmap *hm)
{
	struct ext2_fs *fs = (struct ext2_fs *)ip->i_fs;
	// Where ext2fs_alloc could refuse, or look further than the block
	// asked for, it must decide.
	if (bpref == 0 || (uint64_t)bpref >= fs->e2_sb.e2sb_block_count ||
	    fs->e2_sb.e2sb_free_blocks <= fs->e2_sb.e2sb_reserved_blocks)
		return 0;
	const uint32_t cg = blk_group(fs, bpref);
	struct ext2_groupdesc *gd = e2_group(fs, cg);
	if (gd->gd_free_blocks == 0)
		return 0;
	// Only one group's map is held at a time, so moving to another group gives the old one back
	// first.
	if (hm->bp != nullptr && hm->cg != cg)
		ext2fs_alloc_release(hm);
	if (hm->bp == nullptr) {
		if (read_map(fs, ip->i_devvp, gd->gd_block_bitmap, &hm->bp) != 0)
			return 0;
		hm->cg = cg;
		hm->changed = false;
	}
	uint8_t *map = (uint8_t *)hm->bp->b_data;
	const uint32_t nbits = fs->e2_sb.e2sb_frags_per_group;
	uint64_t groupend = (uint64_t)fs->e2_sb.e2sb_first_data_block + (uint64_t)cg * nbits;
	const uint32_t avail = (uint32_t)MIN((uint64_t)nbits, fs->e2_sb.e2sb_block_count - groupend);
	const uint32_t p = (uint32_t)((bpref - fs->e2_sb.e2sb_first_data_block) % nbits);
	// The map stays held on this refusal. The caller must release it before ext2fs_alloc, which
	// would want the same buffer.
	if (p >= avail || isset_bit(map, p))
		return 0;
	set_bit(map, p);
	fs->e2_sb.e2sb_free_blocks--;
	gd->gd_free_blocks--;
	fs->e2_fmod = 1;
	// The counts are already lowered, but the bitmap is handed to bdwrite only at release; this
	// flag makes sure that happens.
	hm->changed = true;
	ip->i_e2din->ei_nblock += fs->e2_bsize / DEV_BSIZE;
	ip->i_flag |= IN_CHANGE | IN_UPDATE;
	return bpref;
}

void
ext2fs_alloc_release(struct ext2fs_heldmap *hm)
{
	if (hm->bp == nullptr)
		return;
	if (hm->changed)
		bdwrite(hm->bp);
	else
		brelse(hm->bp, 0);
	// Clearing bp makes a second release harmless and lets the record be used again.
	hm->bp = nullptr;
}

daddr_t
ext2fs_blkpref(struct inode *ip, daddr_t lbn, int indx, const uint32_t *bap)
{
	struct ext2_fs *fs = (struct ext2_fs *)ip->i_fs;
	// Sequential writes stay contiguous: if logical block 7 went to block 500, logical block 8
	// asks for 501.
	if (ip->i_ext2_lastpbn != 0 && lbn == ip->i_ext2_lastlbn + 1)
		return ip->i_ext2_lastpbn + 1;
	if (bap != nullptr) {
		// Otherwise follow the nearest earlier entry in use: entries 300, 0, 0 with indx 2 give
		// 301. The entries are little-endian on disk, but zero can be tested unswapped.
		for (int i = indx; i >= 0; i--)
			if (bap[i] != 0)
				return (daddr_t)le32toh(bap[i]) + 1;
	}
	return (daddr_t)ino_group(fs, ip->i_number) * fs->e2_sb.e2sb_blocks_per_group +
	    fs->e2_sb.e2sb_first_data_block + 1;
}

int
ext2fs_valloc(struct vnode *pvp, int mode, kauth_cred_t cred, struct vnode **vpp)
{
	struct inode *pip = VTOI(pvp);
	struct ext2_fs *fs = (struct ext2_fs *)pip->i_fs;
	*vpp = nullptr;
	if (fs->e2_sb.e2sb_free_inodes != 0) {
		// Directories go to the group ext2fs_dirpref picks, other inodes into their parent's
		// group.
		uint32_t cg = (mode & S_IFMT) == S_IFDIR ? ext2fs_dirpref(fs) : ino_group(fs,
		    pip->i_number);
		daddr_t ipref = (daddr_t)cg * fs->e2_sb.e2sb_inodes_per_group + 1;
		ino_t ino = (ino_t)ext2fs_hashalloc(pip, cg, ipref, mode, ext2fs_nodealloccg);
		if (ino != 0 && ufs_ihashlookup(pip->i_dev, ino) != nullptr) {
			// In core, so in use: the map was wrong. The bit stays set.
			printf("inum = %llu, fs = %s\n", (unsigned long long)ino, fs->e2_mntname);
			printf("ext2fs_valloc: dup alloc\n");
			return EIO;
		}
		if (ino != 0) {
			struct vnode *vp;
			int error = pvp->v_mount->mnt_op->vfs_vget(pvp->v_mount, ino, &vp);
			// The bit and counts were already taken, so they are given back when the vnode cannot
			// be had.
			if (error) {
				(void)ext2fs_vfree(pvp, ino, mode);
				return error;
			}
			struct inode *ip = VTOI(vp);
			if (ip->i_e2din->ei_mode != 0 && ip->i_e2din->ei_nlink != 0) {
				printf("mode = 0%o, nlinks %d, inum = %llu, fs = %s\n",
				    ip->i_e2din->ei_mode, ip->i_e2din->ei_nlink,
				    (unsigned long long)ino, fs->e2_mntname);
				// The bitmap said free and the inode says used: keep the
				// inode, refuse the allocation.
				printf("ext2fs_valloc: dup alloc\n");
				vput(vp);
				return EIO;
			}
			memset(ip->i_e2din, 0, EXT2_DINODE_SIZE);
			// The counter is raised to the clock when it lags: at time 1000 a counter of 5 yields
			// 1000, then 1001 within the same second. A reused inode number thus gets a new
			// generation.
			if (++ext2gennumber < ufs_now_seconds())
				ext2gennumber = ufs_now_seconds();
			ip->i_e2din->ei_gen = ext2gennumber;
			*vpp = vp;
			return 0;
		}
	}
	ext2fs_fserr(fs, cred_uid(cred), "out of inodes");
	uprintf("\n%s: create/symlink failed, no inodes free\n", fs->e2_mntname);
	return ENOSPC;
}

int
ext2fs_vfree(struct vnode *pvp, ino_t ino, int mode)
{
	struct inode *pip = VTOI(pvp);
	struct ext2_fs *fs = (struct ext2_fs *)pip->i_fs;
	// Reserved and out-of-range inodes are reported, not freed. The function returns 0 on every
	// path, so the result does not tell whether anything was freed.
	if (ino > fs->e2_sb.e2sb_inode_count || ino < EXT2_FIRSTINO) {
		printf("ifree: range: dev = 0x%llx, ino = %llu, fs = %s\n",
		    (unsigned long long)pip->i_dev, (unsigned long long)ino, fs->e2_mntname);
		return 0;
	}
	uint32_t cg = ino_group(fs, ino);
	struct ext2_groupdesc *gd = e2_group(fs, cg);
	struct buf *bp;
	if (read_map(fs, pip->i_devvp, gd->gd_inode_bitmap, &bp) != 0)
		return 0;
	uint8_t *map = (uint8_t *)bp->b_data;
	uint32_t bit = (uint32_t)((ino - 1) % fs->e2_sb.e2sb_inodes_per_group);
	if (!isset_bit(map, bit)) {
		printf("dev = 0x%llx, ino = %u, fs = %s\n", (unsigned long long)pip->i_dev, bit,
		    fs->e2_mntname);
		// Never counted free twice.
		printf("ifree: freeing free inode\n");
		brelse(bp, 0);
		return 0;
	}
	clr_bit(map, bit);
	fs->e2_sb.e2sb_free_inodes++;
	gd->gd_free_inodes++;
	// mode must carry the type the inode was allocated with, or gd_dirs drifts from the count kept
	// by ext2fs_nodealloccg.
	if ((mode & S_IFMT) == S_IFDIR)
		gd->gd_dirs--;
	fs->e2_fmod = 1;
	bdwrite(bp);
	return 0;
}

void
ext2fs_blkfree(struct inode *ip, daddr_t bno)
{
	struct ext2_fs *fs = (struct ext2_fs *)ip->i_fs;
	// A block below the first data block has no bit in any group, so it must be stopped before
	// blk_group. ei_nblock is not changed in this function, unlike in ext2fs_alloc.
	if ((uint32_t)bno >= fs->e2_sb.e2sb_block_count ||
	    (uint32_t)bno < fs->e2_sb.e2sb_first_data_block) {
		printf("bad block %lld, ino %llu\n", (long long)bno, (unsigned long long)ip->i_number);
		ext2fs_fserr(fs, ip->i_owner, "bad block");
		return;
	}
	uint32_t cg = blk_group(fs, bno);
	struct ext2_groupdesc *gd = e2_group(fs, cg);
	struct buf *bp;
	if (read_map(fs, ip->i_devvp, gd->gd_block_bitmap, &bp) != 0)
		return;
	uint8_t *map = (uint8_t *)bp->b_data;
	uint32_t bit = (uint32_t)((bno - fs->e2_sb.e2sb_first_data_block) %
	    fs->e2_sb.e2sb_frags_per_group);
	// Raising the counts for a bit already clear would promise more free blocks than the map
	// holds.
	if (!isset_bit(map, bit)) {
		printf("dev = 0x%llx, block = %lld, fs = %s\n", (unsigned long long)ip->i_dev,
		    (long long)bno, fs->e2_mntname);
		printf("blkfree: freeing free block\n");
		brelse(bp, 0);
		return;
	}
	clr_bit(map, bit);
	fs->e2_sb.e2sb_free_blocks++;
	gd->gd_free_blocks++;
	fs->e2_fmod = 1;
	bdwrite(bp);
}
