// Fragment-run tables and the helpers that test and change one block's bits
// in a group's free-fragment map, keep the fragment-run counts and the
// cluster summary.
#include "ufs/ffs/ffs_extern.h"
#include "sys/systm.h"

namespace {

// Bit (n - 1 + shift) for every maximal run of exactly n one-bits inside
// each width-bit field of b.
constexpr uint8_t
runbits(unsigned b, int width, int shift)
{
	// Worked case with width 8 and shift 0: 0x0B has bits 0 and 1 set, then bit 3, so it holds
	// runs of two and one and gives bits 1 and 0, 0x03.
	uint8_t r = 0;
	for (int base = 0; base < 8; base += width) {
		int run = 0;
		// The loop goes one step past the field so that a run touching its top bit is still closed
		// and recorded.
		for (int i = 0; i <= width; i++) {
			if (i < width && (b >> (base + i)) & 1) {
				run++;
				continue;
			}
			if (run > 0)
				r |= (uint8_t)(1u << (run - 1 + shift));
			run = 0;
		}
	}
	return r;
}

// The array sits in a struct because a constexpr function can return a struct but not an array.
struct table {
	uint8_t v[256];
};

constexpr table
make8()
{
	table t{};
	for (unsigned b = 0; b < 256; b++)
		t.v[b] = runbits(b, 8, 0);
	return t;
}

constexpr table
make124()
{
	// One byte per map byte serves three block sizes: bit 1 is for one-fragment blocks, bits 2-3
	// for two, bits 4-7 for four. Value 0x01 sets bits 1, 2 and 4, hence 0x16.
	table t{};
	for (unsigned b = 0; b < 256; b++)
		t.v[b] = runbits(b, 1, 1) | runbits(b, 2, 2) | runbits(b, 4, 4);
	return t;
}

constexpr table t8 = make8();
constexpr table t124 = make124();
static_assert(t8.v[0x0B] == 0x03 && t8.v[0xFF] == 0x80 && t124.v[0x01] == 0x16);

}	// namespace

// Indexed by fs_frag; just 1, 2, 4 and 8 have a table.
const uint8_t *const fragtbl[9] = {
	nullptr, t124.v, t124.v, nullptr, t124.v, nullptr, nullptr, nullptr, t8.v};
// around[n] is n + 2 one-bits and inside[n] the middle n of them, so (map & around) == inside
// means exactly n free fragments with a used one on each side.
const int32_t around[9] = {0x3, 0x7, 0xf, 0x1f, 0x3f, 0x7f, 0xff, 0x1ff, 0x3ff};
const int32_t inside[9] = {0x0, 0x2, 0x6, 0xe, 0x1e, 0x3e, 0x7e, 0xfe, 0x1fe};

// h counts blocks, not fragments. With four fragments per block (fs_fragshift 2), block 5 is the
// high half of byte 2, mask 0xf0.
bool
ffs_isblock(const struct ffs_superblock *fs, const uint8_t *cp, int32_t h)
{
	switch (fs->fs_fragshift) {
	case 3: return cp[h] == 0xff;
	case 2: { uint8_t m = (uint8_t)(0x0f << ((h & 0x1) << 2)); return (cp[h >> 1] & m) == m; }
	case 1: { uint8_t m = (uint8_t)(0x03 << ((h & 0x3) << 1)); return (cp[h >> 2] & m) == m; }
	case 0: { uint8_t m = (uint8_t)(0x01 << (h & 0x7)); return (cp[h >> 3] & m) == m; }
	}
	panic("ffs_isblock: unknown fs_fragshift %d", fs->fs_fragshift);
}

bool
ffs_isfreeblock(const struct ffs_superblock *fs, const uint8_t *cp, int32_t h)
{
	switch (fs->fs_fragshift) {
	case 3: return cp[h] == 0;
	case 2: return (cp[h >> 1] & (0x0f << ((h & 0x1) << 2))) == 0;
	case 1: return (cp[h >> 2] & (0x03 << ((h & 0x3) << 1))) == 0;
	case 0: return (cp[h >> 3] & (0x01 << (h & 0x7))) == 0;
	}
	panic("ffs_isfreeblock: unknown fs_fragshift %d", fs->fs_fragshift);
}

void
ffs_clrblock(const struct ffs_superblock *fs, uint8_t *cp, int32_t h)
{
	switch (fs->fs_fragshift) {
	case 3: cp[h] = 0; return;
	case 2: cp[h >> 1] &= (uint8_t)~(0x0f << ((h & 0x1) << 2)); return;
	case 1: cp[h >> 2] &= (uint8_t)~(0x03 << ((h & 0x3) << 1)); return;
	case 0: cp[h >> 3] &= (uint8_t)~(0x01 << (h & 0x7)); return;
	}
	panic("ffs_clrblock: unknown fs_fragshift %d", fs->fs_fragshift);
}

void
ffs_setblock(const struct ffs_superblock *fs, uint8_t *cp, int32_t h)
{
	switch (fs->fs_fragshift) {
	case 3: cp[h] = 0xff; return;
	case 2: cp[h >> 1] |= (uint8_t)(0x0f << ((h & 0x1) << 2)); return;
	case 1: cp[h >> 2] |= (uint8_t)(0x03 << ((h & 0x3) << 1)); return;
	case 0: cp[h >> 3] |= (uint8_t)(0x01 << (h & 0x7)); return;
	}
	panic("ffs_setblock: unknown fs_fragshift %d", fs->fs_fragshift);
}

// Adds cnt to fragruns[n] for each run of n free fragments in one block's map; a wholly free block
// is not counted, as sizes stop below fs_frag.
void
ffs_fragacct(const struct ffs_superblock *fs, int fragmap, int32_t *fragruns, int cnt)
{
	int inblk = fragtbl[fs->fs_frag][fragmap & 0xff] << 1;
	// The shift puts a zero below fragment 0, so a run starting there also has a used neighbour.
	// Map 0x0B becomes 0x16 and matches size 1 once and size 2 once.
	fragmap <<= 1;
	for (int siz = 1; siz < fs->fs_frag; siz++) {
		if ((inblk & (1 << (siz + (fs->fs_frag & 0x7)))) == 0)
			continue;
		int field = around[siz];
		int subfield = inside[siz];
		for (int pos = siz; pos <= fs->fs_frag; pos++) {
			if ((fragmap & field) == subfield) {
				fragruns[siz] += cnt;
				// Together with the loop's own step this moves size + 1 places: the zero that
				// ended this run becomes the lower edge of the next window.
				pos += siz;
				field <<= siz;
				subfield <<= siz;
			}
			field <<= 1;
			subfield <<= 1;
		}
	}
}

// A positive cnt marks blkno free and any other marks it used; cnt is then added for the joined
// run and taken from its two parts.
void
ffs_clusteracct(const struct ffs_superblock *fs, uint8_t *cgbuf, int32_t *maxclust, int32_t blkno, int cnt)
{
	if (fs->fs_clustsumsize <= 0)
		return;
	struct ffs_cylgroup *cgp = (struct ffs_cylgroup *)cgbuf;
	uint8_t *map = cgbuf + cgp->cg_clustmapoff;
	int32_t *sump = (int32_t *)(cgbuf + cgp->cg_clustsumoff);
	if (cnt > 0)
		map[blkno >> 3] |= (uint8_t)(1u << (blkno & 7));
	else
		map[blkno >> 3] &= (uint8_t)~(1u << (blkno & 7));

	int32_t end = blkno + 1 + fs->fs_clustsumsize;
	// The unsigned compare also catches an end that went negative.
	if ((uint32_t)end >= (uint32_t)cgp->cg_clustmapblks)
		end = cgp->cg_clustmapblks;
	int32_t i = blkno + 1;
	while (i < end && (map[i >> 3] & (1u << (i & 7))))
		i++;
	int32_t forw = i - (blkno + 1);

	int32_t start = blkno - 1 - fs->fs_clustsumsize;
	if (start < -1)
		start = -1;
	i = blkno - 1;
	while (i > start && (map[i >> 3] & (1u << (i & 7))))
		i--;
	int32_t back = (blkno - 1) - i;

	// Runs longer than the summary share its last slot. Freeing a block between runs of 2 and 3
	// adds one run of 6 and removes the 2 and the 3; allocating it does the reverse.
	int32_t len = back + forw + 1;
	if (len > fs->fs_clustsumsize)
		len = fs->fs_clustsumsize;
	sump[len] += cnt;
	if (back > 0)
		sump[back] -= cnt;
	if (forw > 0)
		sump[forw] -= cnt;

	// The group's largest run length that still has a count, or 0 when none has.
	if (maxclust != nullptr) {
		int32_t n;
		for (n = fs->fs_clustsumsize; n > 0; n--)
			if (sump[n] > 0)
				break;
		maxclust[cgp->cg_index] = n;
	}
}
