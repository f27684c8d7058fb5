// The checks a superblock copy must pass before mount uses its fields,
// the record checksums and the cleaner reserve mount derives.
#include "ufs/lfs/lfs.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"

namespace {

// A version 2 volume of 4 KiB blocks, 1 KiB fragments, 32 segments of
// 64 blocks on a 16 MiB partition.
struct lfs_superblock
good_v2(void)
{
	struct lfs_superblock sb;
	// Everything a case does not set stays zero, including lfs_sboffs and lfs_blktodb, so the
	// version 1 tests have to fill in what they need themselves.
	memset(&sb, 0, sizeof(sb));
	sb.lfs_magic = LFS_MAGIC;
	sb.lfs_version = 2;
	sb.lfs_bsize = 4096;
	sb.lfs_fsize = 1024;
	sb.lfs_frag = 4;
	sb.lfs_bshift = 12;
	sb.lfs_ffshift = 10;
	// The shifts and counts must agree: lfs_bshift less lfs_ffshift is 12 - 10 = 2, and 1 << 2
	// gives the 4 fragments in lfs_frag.
	sb.lfs_fbshift = 2;
	sb.lfs_ssize = 64 * 4096;
	sb.lfs_nseg = 32;
	sb.lfs_ibsize = 1024;
	sb.lfs_inopb = 8;
	// Entry counts round down: 4096 / 20 is 204 inode map entries and 4096 / 24 is 170 segment
	// entries, the rest of each block staying unused.
	sb.lfs_ifpb = 4096 / 20;
	sb.lfs_sepb = 4096 / 24;
	sb.lfs_nindir = 1024;
	sb.lfs_sumsize = 1024;
	sb.lfs_idaddr = 200;
	sb.lfs_offset = 210;
	sb.lfs_cleansz = 1;
	// One table block describes 170 segments, enough for the 32 here; the case with 200 segments
	// below fails on this.
	sb.lfs_segtabsz = 1;
	sb.lfs_start = 8;
	return sb;
}

// 16 << 11 is 32768 sectors of 512 bytes, or 16384 fragments of 1 KiB, which is why 16 << 10 is
// the first address past the end.
constexpr uint64_t PART = 16 << 11;	// sectors

}	// namespace

KTEST(lfs_sb, field_checks_before_use)
{
	struct lfs_superblock sb = good_v2();
	// The unchanged superblock has to pass first, or the refusals below would prove nothing about
	// the field each one changes.
	KT_EXPECT_EQ(lfs_sb_valid(&sb, PART), 0);
	// In version 2 the segment size is in bytes: 64 * 4096 / 1024 = 256 fragments.
	KT_EXPECT_EQ(lfs_segtod(&sb), 256);
	struct { const char *what; void (*mutate)(struct lfs_superblock *); } cases[] = {
		{"magic", [](struct lfs_superblock *s) { s->lfs_magic ^= 1; }},
		{"version 3", [](struct lfs_superblock *s) { s->lfs_version = 3; }},
		{"fsize 3000", [](struct lfs_superblock *s) { s->lfs_fsize = 3000; }},
		{"fsize 256", [](struct lfs_superblock *s) { s->lfs_fsize = 256; s->lfs_ffshift = 8;
		    // The shift, count and fragment shift follow the new size (4096 / 256 = 16 = 1 << 4),
		    // so only the size itself is left to refuse.
		    s->lfs_frag = 16; s->lfs_fbshift = 4; }},
		{"fsize above bsize", [](struct lfs_superblock *s) { s->lfs_fsize = 8192; }},
		{"bshift", [](struct lfs_superblock *s) { s->lfs_bshift = 11; }},
		{"ffshift", [](struct lfs_superblock *s) { s->lfs_ffshift = 11; }},
		{"frag", [](struct lfs_superblock *s) { s->lfs_frag = 2; }},
		{"fbshift", [](struct lfs_superblock *s) { s->lfs_fbshift = 1; }},
		{"nseg 0", [](struct lfs_superblock *s) { s->lfs_nseg = 0; }},
		{"segment 0", [](struct lfs_superblock *s) { s->lfs_ssize = 0; }},
		{"segment not whole blocks", [](struct lfs_superblock *s) { s->lfs_ssize += 1024; }},
		{"inopb", [](struct lfs_superblock *s) { s->lfs_inopb = 32; }},
		{"ifpb", [](struct lfs_superblock *s) { s->lfs_ifpb = 0; }},
		{"sepb", [](struct lfs_superblock *s) { s->lfs_sepb = 256; }},
		{"nindir", [](struct lfs_superblock *s) { s->lfs_nindir = 0; }},
		{"sumsize below the header", [](struct lfs_superblock *s) { s->lfs_sumsize = 44; }},
		{"sumsize above a block", [](struct lfs_superblock *s) { s->lfs_sumsize = 8192; }},
		{"offset past", [](struct lfs_superblock *s) { s->lfs_offset = 16 << 10; }},
		{"idaddr past", [](struct lfs_superblock *s) { s->lfs_idaddr = 16 << 10; }},
		{"segment table too short", [](struct lfs_superblock *s) { s->lfs_nseg = 200; }},
		{"log start before the volume", [](struct lfs_superblock *s) { s->lfs_start = -1; }},
	};
	for (const auto &c : cases) {
		// Each case starts from a fresh good copy, so no earlier mutation can cause the refusal.
		struct lfs_superblock bad = good_v2();
		c.mutate(&bad);
		if (lfs_sb_valid(&bad, PART) != EINVAL)
			printf("accepted: %s\n", c.what);
		KT_EXPECT_EQ(lfs_sb_valid(&bad, PART), EINVAL);
	}
	// Version 1 counts segments in blocks and addresses in sectors.
	struct lfs_superblock v1 = good_v2();
	v1.lfs_version = 1;
	v1.lfs_fsize = 512;
	v1.lfs_ffshift = 9;
	v1.lfs_frag = 8;
	v1.lfs_fbshift = 3;
	// A 4096-byte block is 1 << 3 sectors of 512 bytes.
	v1.lfs_blktodb = 3;
	v1.lfs_ssize = 64;
	v1.lfs_ifpb = 4096 / 12;
	v1.lfs_sepb = 4096 / 16;
	// Version 1 inode blocks fill a whole block: 4096 / 128 = 32 inodes.
	v1.lfs_inopb = 32;
	KT_EXPECT_EQ(lfs_sb_valid(&v1, PART), 0);
	// 64 blocks of 8 sectors each.
	KT_EXPECT_EQ(lfs_segtod(&v1), 512);
	// Version 1 starts its log at the first superblock, the second aside.
	v1.lfs_sboffs[0] = -1;
	v1.lfs_sboffs[1] = 64;
	KT_EXPECT_EQ(lfs_sb_valid(&v1, PART), EINVAL);
	// With the first offset valid again, a negative second one is accepted, so the refusal above
	// came from the first alone.
	v1.lfs_sboffs[0] = 0;
	v1.lfs_sboffs[1] = -1;
	KT_EXPECT_EQ(lfs_sb_valid(&v1, PART), 0);
}

KTEST(lfs_sb, checksums_and_reserve)
{
	uint8_t b[5] = {0x01, 0x02, 0x10, 0x20, 0xff};
	// Halfwords 0x0201 ^ 0x2010; the odd last byte is left out.
	KT_EXPECT_EQ(lfs_cksum(b, 5), 0x0201u ^ 0x2010u);
	// The third argument is the sum so far: seeded with the first halfword, the next two bytes
	// complete the same 0x2211 as the call over the whole array.
	KT_EXPECT_EQ(lfs_cksum_part(b + 2, 2, 0x0201), 0x0201u ^ 0x2010u);
	struct lfs_superblock sb = good_v2();
	sb.lfs_cksum = lfs_sb_cksum(&sb);
	// Summed again after lfs_cksum was stored, the result still matches only because the field
	// lies outside the 508 bytes covered.
	KT_EXPECT_EQ(lfs_cksum(&sb, 508), sb.lfs_cksum);
	// Half of 10 plus one is 6, raised to 15, then held to one below the minimum, 9. For 40 the
	// half rule gives 21, which neither bound touches.
	KT_EXPECT_EQ(lfs_resvseg_default(10), 9u);
	KT_EXPECT_EQ(lfs_resvseg_default(40), 21u);
}

namespace {

// Sets a version 2 superblock's block and fragment sizes with every field
// derived from them consistent, so a case moves only the one it names.
void
geometry(struct lfs_superblock *s, uint32_t bsize, uint32_t fsize)
{
	s->lfs_bsize = bsize;
	s->lfs_fsize = fsize;
	// Counting trailing zeros gives the shift only for a power of two, and is undefined for 0, so
	// callers must pass powers of two with fsize no larger than bsize.
	s->lfs_bshift = (uint32_t)__builtin_ctz(bsize);
	s->lfs_ffshift = (uint32_t)__builtin_ctz(fsize);
	s->lfs_frag = bsize / fsize;
	s->lfs_fbshift = (uint32_t)__builtin_ctz(bsize / fsize);
	s->lfs_ibsize = fsize < 1024 ? fsize : 1024;
	s->lfs_inopb = s->lfs_ibsize / LFS_DINODE_SIZE;
	s->lfs_ifpb = bsize / IFILE_ENTRY_SIZE_V2;
	s->lfs_sepb = bsize / SEGUSE_SIZE_V2;
	s->lfs_nindir = bsize / 4;
	s->lfs_sumsize = s->lfs_ibsize;
	s->lfs_ssize = 64 * bsize;
	// Rounded up so a partly used last block counts: with 512-byte blocks 21 entries fit, and 32
	// segments need (32 + 20) / 21 = 2 blocks.
	s->lfs_segtabsz = (s->lfs_nseg + s->lfs_sepb - 1) / s->lfs_sepb;
	// Small addresses lie on the partition at every fragment size used here. A case that tests an
	// address must set it after this call, which overwrites both.
	s->lfs_offset = s->lfs_idaddr = 4;
}

void
inode_block(struct lfs_superblock *s, uint32_t ibsize)
{
	s->lfs_ibsize = ibsize;
	// The division rounds down, so 1100 bytes still gives a matching count of 8 and only the
	// uneven size can be refused; 64 bytes gives 0.
	s->lfs_inopb = ibsize / LFS_DINODE_SIZE;
}

}	// namespace

// Each limit one below, at and one above: the last accepted value and the
// first refused one side by side.
KTEST(lfs_sb, every_limit_accepts_its_bound_and_refuses_one_past)
{
	struct { const char *what; void (*mutate)(struct lfs_superblock *); int want; } cases[] = {
		{"smallest block", [](struct lfs_superblock *s) { geometry(s, 512, 512); }, 0},
		{"block below 512", [](struct lfs_superblock *s) { geometry(s, 256, 256); }, EINVAL},
		{"largest block", [](struct lfs_superblock *s) { geometry(s, 65536, 1024); }, 0},
		{"block above 64 KiB", [](struct lfs_superblock *s) { geometry(s, 131072, 1024); },
		    EINVAL},
		{"fragment of a whole block", [](struct lfs_superblock *s) { geometry(s, 4096, 4096); },
		    0},
		{"fragment of 512", [](struct lfs_superblock *s) { geometry(s, 4096, 512); }, 0},
		{"block not a power of two", [](struct lfs_superblock *s) {
		    // lfs_frag is kept true to the new size, 6144 / 1024 = 6, while the shifts stay those
		    // of 4096, since 6144 has no exact shift.
		    geometry(s, 4096, 1024); s->lfs_bsize = 6144; s->lfs_frag = 6; }, EINVAL},
		{"version 0", [](struct lfs_superblock *s) { s->lfs_version = 0; }, EINVAL},
		{"largest segment", [](struct lfs_superblock *s) { s->lfs_ssize = 1u << 30; }, 0},
		{"segment a block past 1 GiB", [](struct lfs_superblock *s) {
		    // The excess is one whole block, so the whole-blocks rule still holds and only the 1
		    // GiB limit is broken.
		    s->lfs_ssize = (1u << 30) + 4096; }, EINVAL},
		{"one-block segment", [](struct lfs_superblock *s) { s->lfs_ssize = 4096; }, 0},
		{"inode block of one inode", [](struct lfs_superblock *s) { inode_block(s, 128); }, 0},
		{"inode block below an inode", [](struct lfs_superblock *s) { inode_block(s, 64); },
		    EINVAL},
		{"inode block of a whole block", [](struct lfs_superblock *s) { inode_block(s, 4096); },
		    0},
		{"inode block above a block", [](struct lfs_superblock *s) { inode_block(s, 8192); },
		    EINVAL},
		{"inode block of nine inodes", [](struct lfs_superblock *s) { inode_block(s, 1152); },
		    0},
		{"inode block not whole inodes", [](struct lfs_superblock *s) { inode_block(s, 1100); },
		    EINVAL},
		{"summary of its header", [](struct lfs_superblock *s) { s->lfs_sumsize = 48; }, 0},
		{"summary below its header", [](struct lfs_superblock *s) { s->lfs_sumsize = 47; },
		    EINVAL},
		{"summary of a block", [](struct lfs_superblock *s) { s->lfs_sumsize = 4096; }, 0},
		{"summary past a block", [](struct lfs_superblock *s) { s->lfs_sumsize = 4097; },
		    EINVAL},
		{"ifile inode at 1", [](struct lfs_superblock *s) { s->lfs_idaddr = 1; }, 0},
		{"ifile inode at 0", [](struct lfs_superblock *s) { s->lfs_idaddr = 0; }, EINVAL},
		{"log at 1", [](struct lfs_superblock *s) { s->lfs_offset = 1; }, 0},
		{"log at 0", [](struct lfs_superblock *s) { s->lfs_offset = 0; }, EINVAL},
		// 1 KiB fragments: two sectors each, the last one starts at PART - 2.
		{"log in the last fragment", [](struct lfs_superblock *s) {
		    s->lfs_offset = PART / 2 - 1; }, 0},
		{"log one fragment past", [](struct lfs_superblock *s) { s->lfs_offset = PART / 2; },
		    EINVAL},
		{"ifile inode in the last fragment", [](struct lfs_superblock *s) {
		    s->lfs_idaddr = PART / 2 - 1; }, 0},
		{"ifile inode one fragment past", [](struct lfs_superblock *s) {
		    s->lfs_idaddr = PART / 2; }, EINVAL},
		{"sector fragments: log in the last", [](struct lfs_superblock *s) {
		    geometry(s, 4096, 512); s->lfs_offset = PART - 1; }, 0},
		{"sector fragments: log past", [](struct lfs_superblock *s) {
		    geometry(s, 4096, 512); s->lfs_offset = PART; }, EINVAL},
		{"no cleaner area", [](struct lfs_superblock *s) { s->lfs_cleansz = 0; }, EINVAL},
		{"no segment table", [](struct lfs_superblock *s) { s->lfs_segtabsz = 0; }, EINVAL},
		{"segment table just full", [](struct lfs_superblock *s) {
		    // 170 segments fill the single table block exactly; one more would need a second block
		    // while lfs_segtabsz stays 1.
		    s->lfs_nseg = (uint32_t)s->lfs_sepb; }, 0},
		{"segment table one short", [](struct lfs_superblock *s) {
		    s->lfs_nseg = (uint32_t)s->lfs_sepb + 1; }, EINVAL},
		{"log starts at 0", [](struct lfs_superblock *s) { s->lfs_start = 0; }, 0},
	};
	for (const auto &c : cases) {
		struct lfs_superblock sb = good_v2();
		c.mutate(&sb);
		// The result is kept so that the printed value and the checked one come from the same
		// call.
		const int got = lfs_sb_valid(&sb, PART);
		if (got != c.want)
			printf("%s: %d, want %d\n", c.what, got, c.want);
		KT_EXPECT_EQ(got, c.want);
	}
	// Without a device size the addresses are not bounded by one.
	struct lfs_superblock sb = good_v2();
	// Taken as a fragment address, PART lies at 32 MiB, twice the partition's length. The same
	// superblock passes with size 0 and fails with the real size, so only the bound differs.
	sb.lfs_offset = sb.lfs_idaddr = PART;
	KT_EXPECT_EQ(lfs_sb_valid(&sb, 0), 0);
	KT_EXPECT_EQ(lfs_sb_valid(&sb, PART), EINVAL);
}

KTEST(lfs_sb, version_1_segment_limit_and_sector_addresses)
{
	struct lfs_superblock v1 = good_v2();
	v1.lfs_version = 1;
	v1.lfs_fsize = 512;
	v1.lfs_ffshift = 9;
	v1.lfs_frag = 8;
	v1.lfs_fbshift = 3;
	v1.lfs_blktodb = 3;
	// The version 1 limit is counted in blocks: 1 << 20 blocks of 4 KiB are 4 GiB, a byte count 32
	// bits could not hold, and 8 << 20 sectors.
	v1.lfs_ssize = 1u << 20;
	v1.lfs_ifpb = 4096 / 12;
	v1.lfs_sepb = 4096 / 16;
	v1.lfs_inopb = 32;
	KT_EXPECT_EQ(lfs_sb_valid(&v1, PART), 0);
	KT_EXPECT_EQ(lfs_segtod(&v1), 8 << 20);
	v1.lfs_ssize = (1u << 20) + 1;
	KT_EXPECT_EQ(lfs_sb_valid(&v1, PART), EINVAL);
	v1.lfs_ssize = 64;
	// From here each wrong value is put back before the next is tried, so every refusal has a
	// single cause.
	v1.lfs_blktodb = 2;
	KT_EXPECT_EQ(lfs_sb_valid(&v1, PART), EINVAL);
	v1.lfs_blktodb = 3;
	// Its inode block is the whole block and its summary one sector,
	// whatever the version 2 fields say.
	v1.lfs_ibsize = 0;
	v1.lfs_sumsize = 0;
	KT_EXPECT_EQ(lfs_sb_valid(&v1, PART), 0);
	// 8 inodes would suit a 1 KiB inode block; version 1 expects 32 even with lfs_ibsize at 0.
	v1.lfs_inopb = 8;
	KT_EXPECT_EQ(lfs_sb_valid(&v1, PART), EINVAL);
	v1.lfs_inopb = 32;
	// The version 2 entry size gives 204 per block where version 1's 12-byte entries give 341;
	// likewise 170 against 256 for the segment table below.
	v1.lfs_ifpb = 4096 / 20;
	KT_EXPECT_EQ(lfs_sb_valid(&v1, PART), EINVAL);
	v1.lfs_ifpb = 4096 / 12;
	v1.lfs_sepb = 4096 / 24;
	KT_EXPECT_EQ(lfs_sb_valid(&v1, PART), EINVAL);
	v1.lfs_sepb = 4096 / 16;
	KT_EXPECT_EQ(lfs_segtod(&v1), 512);
}

KTEST(lfs_sb, cleaner_reserve_default_by_the_segments_held_free)
{
	// Half the free-segment minimum plus one, at least 15, and always
	// one below the minimum itself.
	static const struct { uint32_t minfree, want; } cases[] = {
		{1, 0}, {2, 1}, {15, 14}, {16, 15}, {17, 15}, {28, 15}, {29, 15}, {30, 16},
		{31, 16}, {32, 17}, {100, 51},
	};
	// The table brackets both bounds: 16 is the first minimum where the floor of 15 fits under the
	// cap, and 30 the first where half plus one (16) passes the floor.
	for (const auto &c : cases) {
		if (lfs_resvseg_default(c.minfree) != c.want)
			printf("minfree %u: %u\n", c.minfree, lfs_resvseg_default(c.minfree));
		KT_EXPECT_EQ(lfs_resvseg_default(c.minfree), c.want);
	}
	struct lfs_superblock sb = good_v2();
	// The estimate scales metadata by clean segments over all segments, so a count of 0 must yield
	// 0 and not a division by zero.
	sb.lfs_nseg = 0;
	sb.lfs_dmeta = 320;
	sb.lfs_nclean = 8;
	KT_EXPECT_EQ(lfs_est_cmeta(&sb), 0);
}

KTEST(lfs_format, space_estimates_hold_back_clean_metadata_and_the_reserve)
{
	struct lfs_superblock sb = good_v2();
	sb.lfs_dsize = 10000;
	sb.lfs_dmeta = 320;
	sb.lfs_nclean = 8;	// of 32: a quarter of the metadata is expected there
	sb.lfs_minfree = 10;
	sb.lfs_bfree = 1080;
	KT_EXPECT_EQ(lfs_est_cmeta(&sb), 80);
	KT_EXPECT_EQ(lfs_est_bfree(&sb), 1000);
	// The reserve is 10 % of the data space less metadata: (10000 - 320 - 80) / 10 = 960. That
	// leaves an unprivileged writer 1000 - 960 = 40 fragments, while a privileged one may use all
	// 1000.
	KT_EXPECT_EQ(lfs_est_rsvd(&sb), 960u);
	static const struct {
		int64_t fsb;
		bool privileged, ok;
	} cases[] = {
		{1000, true, true}, {1001, true, false}, {40, false, true}, {41, false, false},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(lfs_isspace(&sb, c.fsb, c.privileged), c.ok);
	// 50 - 80 would be negative; the estimate stops at 0, so even one privileged fragment is
	// refused.
	sb.lfs_bfree = 50;	// below the clean metadata: nothing free
	KT_EXPECT_EQ(lfs_est_bfree(&sb), 0);
	KT_EXPECT(!lfs_isspace(&sb, 1, true));
}

KTEST(lfs_format, pending_block_registry_keeps_one_entry_per_block_in_order)
{
	// The tree links these entries themselves and copies nothing, so they must stay in place for
	// as long as the root is used.
	static struct lbnentry e[200];
	struct lbnentry *root = nullptr;
	// 100 keys in a scattered order, each offered twice.
	for (int i = 0; i < 200; i++) {
		// 37 shares no factor with 100, so the first hundred steps give each key from 0 to 99 once
		// (0, 37, 74, 11, ...) and the second hundred repeat them.
		e[i].lbn = (i % 100) * 37 % 100;
		// Null means the entry went in; for a key already present the earlier entry comes back and
		// the new one stays out.
		struct lbnentry *dup = lfs_splay_SPLAY_INSERT(&root, &e[i]);
		KT_EXPECT_EQ(dup == nullptr, i < 100);
		if (dup != nullptr)
			KT_EXPECT_EQ(dup->lbn, e[i].lbn);
	}
	for (int64_t k = 0; k < 100; k++) {
		struct lbnentry *f = lfs_splay_find(&root, k);
		KT_ASSERT(f != nullptr);
		KT_EXPECT_EQ(f->lbn, k);
	}
	KT_EXPECT(lfs_splay_find(&root, 100) == nullptr);
	// All odd keys go, leaving 50 even ones; removing key 1 a second time must then find nothing.
	for (int64_t k = 1; k < 100; k += 2)
		KT_EXPECT(lfs_splay_SPLAY_REMOVE(&root, k) != nullptr);
	KT_EXPECT(lfs_splay_SPLAY_REMOVE(&root, 1) == nullptr);
	KT_EXPECT_EQ(lfs_splay_SPLAY_MINMAX(&root, true)->lbn, 98);
	// Emptied smallest first: the even keys in order.
	int64_t want = 0;
	while (root != nullptr) {
		struct lbnentry *m = lfs_splay_SPLAY_MINMAX(&root, false);
		KT_EXPECT_EQ(m->lbn, want);
		// Removal hands back the very entry the minimum lookup found, not merely one with an equal
		// key.
		KT_EXPECT(lfs_splay_SPLAY_REMOVE(&root, m->lbn) == m);
		want += 2;
	}
	// 50 removals in steps of 2 end at 100, so no even key was lost on the way.
	KT_EXPECT_EQ(want, 100);
}
