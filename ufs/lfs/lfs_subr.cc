// Checksums of the on-disk records and the validation of a superblock
// copy, done before mount trusts any field it divides by or indexes with.

#include "sys/param.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "ufs/lfs/lfs.h"

// Sums records by XOR, checks superblock geometry, estimates free space and keeps block entries in
// a splay tree. The space test builds on the estimates: both free space and reserve are first
// reduced by the metadata expected in clean segments. The tree operations work by splaying a key
// to the root and then looking at the root, so even a lookup relinks entries. No lock is taken
// here, so callers must keep other threads off a tree during any of these calls.
uint32_t
lfs_cksum_part(const void *p, size_t len, uint32_t sum)
{
	const uint8_t *b = (const uint8_t *)p;
	// An odd last byte is dropped, so a record summed in pieces needs even lengths in all but the
	// last. Bytes 1, 2, 3, 4 give 0x0201 ^ 0x0403 = 0x0602.
	len &= ~(size_t)1;
	for (size_t i = 0; i < len; i += 2)
		sum ^= (uint32_t)b[i] | (uint32_t)b[i + 1] << 8;
	return sum;
}

uint32_t
lfs_cksum(const void *p, size_t len)
{
	return lfs_cksum_part(p, len, 0);
}

uint32_t
lfs_sb_cksum(const struct lfs_superblock *sb)
{
	return lfs_cksum(sb, 508);
}

// Version 1 shifts a block count up, version 2 shifts a byte count down to fragments: 1048576
// bytes with lfs_ffshift 10 give 1024.
int32_t
lfs_segtod(const struct lfs_superblock *sb)
{
	if (sb->lfs_version == 1)
		return (int32_t)(sb->lfs_ssize << sb->lfs_blktodb);
	return (int32_t)(sb->lfs_ssize >> sb->lfs_ffshift);
}

// Half of minfreeseg plus one, at least 15, but below minfreeseg itself: 40 gives 21, 20 gives 15
// and 10 gives 9.
uint32_t
lfs_resvseg_default(uint32_t minfreeseg)
{
	uint32_t half = minfreeseg / 2 + 1;
	uint32_t m = half > 15 ? half : 15;
	uint32_t lim = minfreeseg - 1;
	return lim < m ? lim : m;
}

namespace {

bool
pow2(uint32_t v)
{
	return v != 0 && (v & (v - 1)) == 0;
}

// Needs a nonzero argument, as the builtin is undefined for 0; callers check with pow2 first.
uint32_t
log2u(uint32_t v)
{
	return (uint32_t)__builtin_ctz(v);
}

} // namespace

int
lfs_sb_valid(const struct lfs_superblock *sb, uint64_t devsectors)
{
	if (sb->lfs_magic != LFS_MAGIC || sb->lfs_version < 1 || sb->lfs_version > 2)
		return EINVAL;
	uint32_t bsize = sb->lfs_bsize, fsize = sb->lfs_fsize;
	if (bsize < 512 || bsize > 65536 || !pow2(bsize))
		return EINVAL;
	if (!pow2(fsize) || fsize < 512 || fsize > bsize)
		return EINVAL;
	if (sb->lfs_bshift != log2u(bsize) || sb->lfs_ffshift != log2u(fsize) ||
	    sb->lfs_frag != bsize / fsize || sb->lfs_fbshift != log2u(bsize / fsize))
		return EINVAL;
	if (sb->lfs_nseg == 0 || sb->lfs_ssize == 0)
		return EINVAL;
	const bool v1 = sb->lfs_version == 1;
	if (v1) {
		// Version 1 counts the segment in blocks and addresses in sectors.
		if (fsize != 512 && sb->lfs_blktodb != sb->lfs_bshift - 9)
			return EINVAL;
		// Together with the test above, this admits only 512-byte fragments for version 1.
		if (sb->lfs_blktodb != sb->lfs_bshift - sb->lfs_ffshift || sb->lfs_ssize > (1u << 20))
			return EINVAL;
	} else if (sb->lfs_ssize % bsize != 0 || sb->lfs_ssize > (1u << 30)) {
		return EINVAL;
	}
	const uint32_t ibsize = v1 ? bsize : sb->lfs_ibsize;
	if (ibsize < LFS_DINODE_SIZE || ibsize > bsize || ibsize % LFS_DINODE_SIZE != 0)
		return EINVAL;
	if (sb->lfs_inopb != ibsize / LFS_DINODE_SIZE ||
	    sb->lfs_ifpb != bsize / (v1 ? IFILE_ENTRY_SIZE_V1 : IFILE_ENTRY_SIZE_V2) ||
	    sb->lfs_sepb != bsize / (v1 ? SEGUSE_SIZE_V1 : SEGUSE_SIZE_V2) ||
	    sb->lfs_nindir != bsize / 4)
		return EINVAL;
	const uint32_t sumsize = v1 ? 512 : sb->lfs_sumsize;
	if (sumsize < (uint32_t)(v1 ? SEGSUM_SIZE_V1 : SEGSUM_SIZE_V2) || sumsize > bsize)
		return EINVAL;
	if (sb->lfs_idaddr <= 0 || sb->lfs_offset <= 0)
		return EINVAL;
	// Turns fragment addresses into 512-byte sectors: with 2048-byte fragments, address 1000 is
	// sector 4000. A devsectors of 0 skips the bounds test.
	const uint32_t toshift = sb->lfs_ffshift - 9;
	if (devsectors != 0 && (((uint64_t)(uint32_t)sb->lfs_offset << toshift) >= devsectors ||
	    ((uint64_t)(uint32_t)sb->lfs_idaddr << toshift) >= devsectors))
		return EINVAL;
	// The segment table must have an entry for each segment; the 64-bit product cannot wrap.
	if (sb->lfs_cleansz == 0 || sb->lfs_segtabsz == 0 ||
	    (uint64_t)sb->lfs_segtabsz * sb->lfs_sepb < sb->lfs_nseg)
		return EINVAL;
	const int64_t start = v1 ? sb->lfs_sboffs[0] : sb->lfs_start;
	if (start < 0)
		return EINVAL;
	return 0;
}

int64_t
lfs_est_cmeta(const struct lfs_superblock *sb)
{
	if (sb->lfs_nseg == 0)
		return 0;
	return (int64_t)sb->lfs_dmeta * (int64_t)sb->lfs_nclean / (int64_t)sb->lfs_nseg;
}

int64_t
lfs_est_bfree(const struct lfs_superblock *sb)
{
	const int64_t v = (int64_t)sb->lfs_bfree - lfs_est_cmeta(sb);
	return v > 0 ? v : 0;
}

uint64_t
lfs_est_rsvd(const struct lfs_superblock *sb)
{
	const uint64_t base = (uint64_t)((int64_t)sb->lfs_dsize - sb->lfs_dmeta - lfs_est_cmeta(sb));
	return base * sb->lfs_minfree / 100;
}

// With 100 blocks estimated free and 64 reserved, an ordinary caller may take up to 36, a
// privileged one all 100.
bool
lfs_isspace(const struct lfs_superblock *sb, int64_t fsb, bool privileged)
{
	const int64_t bfree = lfs_est_bfree(sb);
	if (privileged)
		return bfree >= fsb;
	return bfree >= fsb + (int64_t)lfs_est_rsvd(sb);
}

namespace {

// Compares by the low 32 bits of the difference, so keys must lie less than 2^31 apart.
int
lbncmp(int64_t a, int64_t b)
{
	const int32_t d = (int32_t)(a - b);
	return d < 0 ? -1 : d > 0 ? 1 : 0;
}

} // namespace

// Top-down splay: smaller entries are hung on l and larger ones on r during the descent. Returns
// the match or, failing that, a neighbour of lbn in key order; the caller must store it as the new
// root.
struct lbnentry *
lfs_splay_SPLAY(struct lbnentry *root, int64_t lbn)
{
	if (root == nullptr)
		return nullptr;
	struct lbnentry node = {nullptr, nullptr, 0};
	struct lbnentry *l = &node, *r = &node, *t = root;
	for (;;) {
		const int c = lbncmp(lbn, t->lbn);
		if (c < 0) {
			if (t->left == nullptr)
				break;
			if (lbncmp(lbn, t->left->lbn) < 0) {	// zig-zig: rotate right
				struct lbnentry *y = t->left;
				t->left = y->right;
				y->right = t;
				t = y;
				if (t->left == nullptr)
					break;
			}
			r->left = t;	// link right
			r = t;
			t = t->left;
		} else if (c > 0) {
			if (t->right == nullptr)
				break;
			if (lbncmp(lbn, t->right->lbn) > 0) {	// zig-zig: rotate left
				struct lbnentry *y = t->right;
				t->right = y->left;
				y->left = t;
				t = y;
				if (t->right == nullptr)
					break;
			}
			l->right = t;	// link left
			l = t;
			t = t->right;
		} else {
			break;
		}
	}
	// The children of t are handed over before its links are overwritten. node.right heads the
	// smaller entries and node.left the larger.
	l->right = t->left;
	r->left = t->right;
	t->left = node.right;
	t->right = node.left;
	return t;
}

// Returns null once e is linked, or the entry already holding that key, leaving e out.
struct lbnentry *
lfs_splay_SPLAY_INSERT(struct lbnentry **root, struct lbnentry *e)
{
	if (*root == nullptr) {
		e->left = e->right = nullptr;
		*root = e;
		return nullptr;
	}
	struct lbnentry *t = lfs_splay_SPLAY(*root, e->lbn);
	*root = t;
	const int c = lbncmp(e->lbn, t->lbn);
	if (c == 0)
		return t;
	// t is next to e in order, so its whole left subtree is smaller than e and can move across in
	// one step.
	if (c < 0) {
		e->left = t->left;
		e->right = t;
		t->left = nullptr;
	} else {
		e->right = t->right;
		e->left = t;
		t->right = nullptr;
	}
	*root = e;
	return nullptr;
}

struct lbnentry *
lfs_splay_SPLAY_REMOVE(struct lbnentry **root, int64_t lbn)
{
	if (*root == nullptr)
		return nullptr;
	struct lbnentry *t = lfs_splay_SPLAY(*root, lbn);
	*root = t;
	if (lbncmp(lbn, t->lbn) != 0)
		return nullptr;
	if (t->left == nullptr) {
		*root = t->right;
	} else {
		// Every key here is below lbn, so the largest comes up with no right child, leaving room
		// for the right subtree.
		struct lbnentry *n = lfs_splay_SPLAY(t->left, lbn);
		n->right = t->right;
		*root = n;
	}
	t->left = t->right = nullptr;
	return t;
}

struct lbnentry *
lfs_splay_SPLAY_MINMAX(struct lbnentry **root, bool max)
{
	struct lbnentry *t = *root;
	if (t == nullptr)
		return nullptr;
	// Splaying on the extreme key of the tree brings that entry up.
	while (max ? t->right != nullptr : t->left != nullptr)
		t = max ? t->right : t->left;
	*root = lfs_splay_SPLAY(*root, t->lbn);
	return *root;
}

struct lbnentry *
lfs_splay_find(struct lbnentry **root, int64_t lbn)
{
	if (*root == nullptr)
		return nullptr;
	*root = lfs_splay_SPLAY(*root, lbn);
	return lbncmp((*root)->lbn, lbn) == 0 ? *root : nullptr;
}
