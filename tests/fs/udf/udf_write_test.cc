// Writing UDF volumes: the integrity sequence opened at mount and closed at
// unmount (compaction when full, append-only refusals, failing writes),
// the unique IDs, and the space allocator over the partition bitmap.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/lwp.h"
#include "sys/namei.h"
#include "sys/dirent.h"
#include "sys/buf.h"
#include "sys/callout.h"
#include "sys/pool.h"
#include "lib/libkern/libkern.h"
#include "fs/udf/udf.h"
#include "fs/udf/udf_write.h"
#include "tests/runner/ktest.h"
#include "tests/fs/udf/udf_env.h"

namespace {

constexpr const char *EMPTY = "4194304 512 '--media-type=hd --udfrev=2.01' empty short";

// The tree checker's report on the volume as made, and after the kernel
// wrote it: the problems it did not have (the test writer's trees carry a
// few of their own), and leaked blocks that were not leaked before.
char tree_made[16384], tree_now[16384];

void
tree_baseline(uint32_t bs)
{
	(void)udf_env_tree(udf_env_disksize, bs, tree_made, sizeof(tree_made));
}

// The integrity record's file and directory counts less the tree's, from
// the report's line of that problem (0 0 when there is none).
void
count_offsets(const char *report, long *files, long *dirs)
{
	*files = *dirs = 0;
	const char *p = strstr(report, "problem: integrity counts files ");
	if (p == nullptr)
		return;
	long v[4];
	p += strlen("problem: integrity counts files ");
	for (int i = 0; i < 4; i++) {
		while (*p != 0 && (*p < '0' || *p > '9'))
			p++;
		for (v[i] = 0; *p >= '0' && *p <= '9'; p++)
			v[i] = v[i] * 10 + (*p - '0');
	}
	*files = v[0] - v[2];
	*dirs = v[1] - v[3];
}

int
tree_new_problems(uint32_t bs)
{
	(void)udf_env_tree(udf_env_disksize, bs, tree_now, sizeof(tree_now));
	int n = 0;
	for (const char *l = strstr(tree_now, "problem: "); l != nullptr;
	    l = strstr(l + 1, "problem: ")) {
		const char *e = strchr(l, '\n');
		const size_t len = e != nullptr ? (size_t)(e - l) : strlen(l);
		char line[512];
		strlcpy(line, l, len + 1 < sizeof(line) ? len + 1 : sizeof(line));
		if (strncmp(line, "problem: integrity counts", 25) == 0)
			continue;
		if (strstr(tree_made, line) == nullptr) {
			printf("new: %s\n", line);
			n++;
		}
	}
	long f0, d0, f1, d1;
	count_offsets(tree_made, &f0, &d0);
	count_offsets(tree_now, &f1, &d1);
	if (f0 != f1 || d0 != d1) {
		printf("integrity counts off by %ld %ld, made off by %ld %ld\n", f1, d1, f0, d0);
		n++;
	}
	const char *lm = strstr(tree_made, "leaked"), *ln = strstr(tree_now, "leaked");
	if (lm == nullptr || ln == nullptr || strcmp(lm, ln) != 0) {
		printf("made %s now %s", lm != nullptr ? lm : "-\n", ln != nullptr ? ln : "-\n");
		n++;
	}
	return n;
}

uint8_t *
sec(uint64_t n)
{
	return udf_env_disk + n * udf_env_secsize;
}

uint8_t *
vds(uint16_t tagid)
{
	const uint8_t *a = sec(256);
	const uint32_t len = udf_rw32(a + 16), loc = udf_rw32(a + 20);
	for (uint32_t i = 0; i < len / udf_env_secsize; i++)
		if (udf_tagid(sec(loc + i)) == tagid)
			return sec(loc + i);
	return nullptr;
}

uint32_t
lvid_loc(void)
{
	return udf_rw32(vds(TAGID_LOGVOL) + 436);
}

uint32_t
lvid_len(void)
{
	return udf_rw32(vds(TAGID_LOGVOL) + 432) / udf_env_secsize;
}

// What the sequence holds: 'o' open, 'c' closed, 't' terminator, '.' blank,
// '?' anything else or a bad tag.
void
sequence(uint32_t loc, uint32_t n, char *out)
{
	for (uint32_t i = 0; i < n; i++) {
		const uint8_t *s = sec(loc + i);
		bool blank = true;
		for (uint32_t j = 0; j < udf_env_secsize && blank; j++)
			blank = s[j] == 0;
		char c = '?';
		if (blank)
			c = '.';
		else if (udf_check_tag(s) != 0 || udf_check_tag_payload(s, udf_env_secsize) != 0 ||
		    udf_rw32(s + 12) != loc + i)
			c = '?';
		else if (udf_tagid(s) == TAGID_TERM)
			c = 't';
		else if (udf_tagid(s) == TAGID_LOGVOL_INTEGRITY)
			c = udf_rw32(s + 28) == 0 ? 'o' : udf_rw32(s + 28) == 1 ? 'c' : '?';
		out[i] = c;
	}
	out[n] = 0;
}

// Moves the integrity sequence to 16 free blocks at the partition's end,
// filled with copies of the closed descriptor numbered by their next
// unique ID; filled of them are written, the rest blank.
uint32_t
sixteen_slots(uint32_t filled)
{
	const uint8_t *pd = vds(TAGID_PARTITION);
	const uint32_t at = udf_rw32(pd + 188) + udf_rw32(pd + 192) - 40;
	const uint8_t *old = sec(lvid_loc());
	for (uint32_t i = 0; i < 16; i++) {
		uint8_t *s = sec(at + i);
		memset(s, 0, udf_env_secsize);
		if (i >= filled)
			continue;
		memcpy(s, old, udf_env_secsize);
		udf_wr32(s + 40, 100 + i);
		udf_wr32(s + 12, at + i);
		udf_validate_tag_and_crc_sums(s);
	}
	memset(sec(lvid_loc()), 0, udf_env_secsize);
	uint8_t *lvd = vds(TAGID_LOGVOL);
	udf_wr32(lvd + 432, 16 * udf_env_secsize);
	udf_wr32(lvd + 436, at);
	udf_validate_tag_and_crc_sums(lvd);
	return at;
}

} // namespace

KTEST(udf_write, a_read_write_mount_opens_the_integrity_sequence_and_unmount_closes_it)
{
	udf_env_boot();
	char seq[20];
	KT_ASSERT_NE(udf_env_mkimage(EMPTY), 0u);
	const uint32_t loc = lvid_loc(), n = MIN(lvid_len(), 4u);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	KT_EXPECT(!(mp->mnt_flag & MNT_RDONLY));
	sequence(loc, n, seq);
	KT_EXPECT_STREQ(seq, "cot." + (4 - n));
	// A unique ID below 16 starts at 16; the next is stored.
	struct udf_mount *ump = VFSTOUDF(mp);
	udf_wr32(ump->logvol_integrity + 40, 5);
	udf_wr32(ump->logvol_integrity + 44, 0);
	KT_EXPECT_EQ(udf_advance_uniqueid(ump), 16u);
	KT_EXPECT_EQ(udf_rw64(ump->logvol_integrity + 40), 17u);
	// A failing write keeps the volume mounted and open; unmount again.
	udf_env_fail_write = loc + 2;
	KT_EXPECT_EQ(udf_env_unmount(mp), EIO);
	KT_EXPECT_EQ(udf_rw32(ump->logvol_integrity + 28), 0u);
	udf_env_fail_write = -1;
	KT_ASSERT_EQ(udf_env_unmount(mp), 0);
	sequence(loc, n, seq);
	KT_EXPECT_STREQ(seq, "coct" + (4 - n));
	KT_EXPECT_EQ(udf_rw64(sec(loc + 2) + 40), 17u);
	// The closed volume mounts again.
	KT_ASSERT_EQ(udf_env_mount(&mp), 0);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);

	// A failing open write: read-only, the descriptor closed again.
	KT_ASSERT_NE(udf_env_mkimage(EMPTY), 0u);
	udf_env_fail_write = lvid_loc() + 1;
	udf_env_console_clear();
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	KT_EXPECT(mp->mnt_flag & MNT_RDONLY);
	KT_EXPECT_NE(strstr(udf_env_console, "downgrading access to read-only"), nullptr);
	KT_EXPECT_EQ(udf_rw32(VFSTOUDF(mp)->logvol_integrity + 28), 1u);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
}

KTEST(udf_write, a_full_integrity_sequence_is_compacted_by_four)
{
	udf_env_boot();
	char seq[20];
	KT_ASSERT_NE(udf_env_mkimage(EMPTY), 0u);
	const uint32_t at = sixteen_slots(16);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	KT_EXPECT(!(mp->mnt_flag & MNT_RDONLY));
	sequence(at, 16, seq);
	KT_EXPECT_STREQ(seq, "ccccccccccccotcc");
	// Descriptors 4-15 moved to 0-11, in order.
	for (uint32_t i = 0; i < 12; i++)
		KT_EXPECT_EQ(udf_rw32(sec(at + i) + 40), 104 + i);
	KT_ASSERT_EQ(udf_env_unmount(mp), 0);
	sequence(at, 16, seq);
	KT_EXPECT_STREQ(seq, "ccccccccccccoctc");

	// The last free slot takes the descriptor without a terminator.
	KT_ASSERT_NE(udf_env_mkimage(EMPTY), 0u);
	const uint32_t at15 = sixteen_slots(15);
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	sequence(at15, 16, seq);
	KT_EXPECT_STREQ(seq, "ccccccccccccccco");
	KT_ASSERT_EQ(udf_env_unmount(mp), 0);
	// Full again at close: compacted, the open one moved to 11.
	sequence(at15, 16, seq);
	KT_EXPECT_STREQ(seq, "cccccccccccoctco");
}

KTEST(udf_write, append_only_sequences_keep_two_slots_for_closing)
{
	udf_env_boot();
	char seq[20];
	// Recordable, not rewritable: an append-only integrity sequence.
	static struct udf_env_disc disc;
	memset(&disc, 0, sizeof(disc));
	disc.di.mmc_class = 1;
	disc.di.mmc_cur = MMC_CAP_RECORDABLE;
	disc.di.disc_state = 1;
	disc.di.last_session_state = 3;
	disc.di.num_sessions = 1;
	disc.di.num_tracks = 1;
	disc.di.first_track = 1;
	disc.di.first_track_last_session = disc.di.last_track_last_session = 1;
	disc.di.sector_size = 512;
	disc.tracks[0].tracknr = 1;
	disc.tracks[0].sessionnr = 1;
	disc.tracks[0].flags = 0;
	struct {
		uint32_t filled;
		bool rdonly;	// after mount
		int unmount;
		const char *after;
	} const cases[] = {
		{16, true, 0, "cccccccccccccccc"},	// full: no room to open
		{12, false, 0, "ccccccccccccoct."},	// 3 free at close
		{13, false, EROFS, "cccccccccccccot."},	// 2 free at close: refused
	};
	for (const auto &c : cases) {
		KT_ASSERT_NE(udf_env_mkimage(EMPTY), 0u);
		const uint32_t at = sixteen_slots(c.filled);
		disc.di.last_possible_lba = (uint32_t)(udf_env_disksize / 512) - 1;
		disc.tracks[0].track_size = disc.di.last_possible_lba + 1;
		udf_env_mmc = &disc;
		struct mount *mp;
		KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
		KT_EXPECT_EQ(!!(mp->mnt_flag & MNT_RDONLY), c.rdonly);
		KT_EXPECT_EQ(udf_env_unmount(mp), c.unmount);
		if (c.unmount != 0) {
			// Repeatable, still refused.
			KT_EXPECT_EQ(udf_env_unmount(mp), c.unmount);
			mp->mnt_flag |= MNT_RDONLY;
			KT_EXPECT_EQ(udf_env_unmount(mp), 0);
		}
		sequence(at, 16, seq);
		KT_EXPECT_STREQ(seq, c.after);
		udf_env_mmc = nullptr;
	}
}

KTEST(udf_write, blocks_come_from_the_bitmap_and_go_back_to_it)
{
	udf_env_boot();
	KT_ASSERT_NE(udf_env_mkimage(EMPTY), 0u);
	tree_baseline(512);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	struct udf_mount *ump = VFSTOUDF(mp);
	const uint16_t p = (uint16_t)ump->data_part;
	const uint32_t free0 = udf_rw32(ump->logvol_integrity + 80);
	uint64_t sz, fr, vf;
	udf_calc_freespace(ump, &sz, &fr);
	KT_EXPECT_EQ(fr, (uint64_t)free0 - 128);
	udf_calc_vpart_freespace(ump, p, &vf);
	KT_EXPECT_EQ(vf, (uint64_t)free0);
	// Reserving: need + 1 free is enough; the 128 kept back only for
	// callers that may be refused.
	KT_EXPECT_EQ(udf_reserve_space(ump, nullptr, UDF_C_DATA, p, free0 - 129, 1), 0);
	KT_EXPECT_EQ(udf_reserve_space(ump, nullptr, UDF_C_DATA, p, 2, 1), ENOSPC);
	// Exactly need free: granted after the syncs.
	KT_EXPECT_EQ(udf_reserve_space(ump, nullptr, UDF_C_DATA, p, 1, 1), 0);
	KT_EXPECT_EQ(udf_reserve_space(ump, nullptr, UDF_C_DATA, p, 127, 0), 0);
	udf_calc_freespace(ump, &sz, &fr);
	KT_EXPECT_EQ(fr, 0u);
	KT_EXPECT_EQ(udf_reserve_space(ump, nullptr, UDF_C_DATA, p, 2, 0), ENOSPC);
	mutex_enter(&ump->allocate_mutex);
	udf_do_unreserve_space(ump, nullptr, p, free0 - 1);
	mutex_exit(&ump->allocate_mutex);
	KT_EXPECT_EQ(ump->uncommitted_lbs[p], 0);

	// Data starts 1024 blocks past the node position; every block is free
	// in the bitmap before and taken after; freeing gives them back.
	struct udf_bitmap *bm = &ump->part_unalloc_bits[ump->vtop[p]];
	uint64_t node_lb, data[20];
	KT_ASSERT_EQ(udf_reserve_space(ump, nullptr, UDF_C_FILENODE, p, 1, 0), 0);
	KT_ASSERT_EQ(udf_allocate_space(ump, nullptr, UDF_C_FILENODE, p, 1, &node_lb), 0);
	KT_ASSERT_EQ(udf_reserve_space(ump, nullptr, UDF_C_DATA, p, 20, 1), 0);
	KT_ASSERT_EQ(udf_allocate_space(ump, nullptr, UDF_C_DATA, p, 20, data), 0);
	KT_EXPECT_EQ(ump->uncommitted_lbs[p], 0);
	KT_EXPECT_GE(data[0], 1024u);
	for (int i = 0; i < 20; i++) {
		KT_EXPECT_EQ(bm->bits[data[i] / 8] >> (data[i] % 8) & 1, 0);
		if (i > 0)
			KT_EXPECT_GT(data[i], data[i - 1]);
	}
	KT_EXPECT_EQ(udf_rw32(ump->logvol_integrity + 80), free0 - 21);
	// A waiting sync writes the bitmap: the blocks read as taken on the
	// medium before any unmount.
	{
		const uint8_t *pd = vds(TAGID_PARTITION);
		const uint8_t *disk_bm = sec(udf_rw32(pd + 188) + udf_rw32(pd + 56 + 12));
		KT_EXPECT_EQ(disk_bm[24 + data[0] / 8] >> (data[0] % 8) & 1, 1);
		KT_EXPECT_NE(ump->lvclose & UDF_WRITE_PART_BITMAPS, 0u);
		KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
		KT_EXPECT_EQ(ump->lvclose & UDF_WRITE_PART_BITMAPS, 0u);
		for (int i = 0; i < 20; i++)
			KT_EXPECT_EQ(disk_bm[24 + data[i] / 8] >> (data[i] % 8) & 1, 0);
		KT_EXPECT_EQ(udf_check_tag_payload(disk_bm, 1u << 20), 0);
		KT_EXPECT_EQ(ump->syncing, 0);
	}
	udf_free_allocated_space(ump, (uint32_t)data[0], p, 20);
	udf_free_allocated_space(ump, (uint32_t)node_lb, p, 1);
	KT_EXPECT_EQ(udf_rw32(ump->logvol_integrity + 80), free0);
	for (int i = 0; i < 20; i++)
		KT_EXPECT_EQ(bm->bits[data[i] / 8] >> (data[i] % 8) & 1, 1);
	// A node's promises go back when it is cleaned up, on its content's map.
	struct vnode *root;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	const uint16_t fp = (uint16_t)udf_get_record_vpart(ump, UDF_C_FIDS);
	KT_ASSERT_EQ(udf_reserve_space(ump, VTOI_UDF(root), UDF_C_FIDS, fp, 5, 1), 0);
	KT_EXPECT_EQ(VTOI_UDF(root)->uncommitted_lbs, 5);
	KT_EXPECT_EQ(ump->uncommitted_lbs[fp], 5);
	udf_cleanup_reservation(VTOI_UDF(root));
	KT_EXPECT_EQ(VTOI_UDF(root)->uncommitted_lbs, 0);
	KT_EXPECT_EQ(ump->uncommitted_lbs[fp], 0);
	vput(root);
	// A free past the bitmap's end changes nothing.
	udf_free_allocated_space(ump, bm->max_offset - 1, p, 2);
	KT_EXPECT_EQ(udf_rw32(ump->logvol_integrity + 80), free0);
	KT_ASSERT_EQ(udf_env_unmount(mp), 0);
	KT_EXPECT_EQ(tree_new_problems(512), 0);
	// The bitmap written at close agrees with the free count.
	const uint8_t *pd = vds(TAGID_PARTITION);
	const uint8_t *disk_bm = sec(udf_rw32(pd + 188) + udf_rw32(pd + 56 + 12));
	uint32_t ones = 0;
	for (uint32_t b = 0; b < udf_rw32(disk_bm + 16); b++)
		ones += disk_bm[24 + b / 8] >> (b % 8) & 1;
	KT_EXPECT_EQ(ones, udf_rw32(sec(lvid_loc() + 2) + 80));
	KT_EXPECT_EQ(udf_check_tag_payload(disk_bm, 1u << 20), 0);

	// A bitmap claiming more bits than its bytes hold: no writing.
	KT_ASSERT_NE(udf_env_mkimage(EMPTY), 0u);
	uint8_t *b = sec(udf_rw32(pd + 188) + udf_rw32(pd + 56 + 12));
	udf_wr32(b + 16, 8 * udf_rw32(b + 20) + 8);
	udf_validate_tag_and_crc_sums(b);
	udf_env_console_clear();
	KT_EXPECT_EQ(udf_env_mount(&mp, false), EROFS);
	KT_EXPECT_NE(strstr(udf_env_console, "UDF mount: error reading unallocated space bitmap\n"),
	    nullptr);
	KT_ASSERT_EQ(udf_env_mount(&mp), 0);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
}

KTEST(udf_write, freed_blocks_go_to_the_freed_space_bitmap_when_there_is_one)
{
	udf_env_boot();
	KT_ASSERT_NE(udf_env_mkimage("4194304 512 '--media-type=hd --udfrev=2.01 "
	    "--space=freedbitmap' empty short"), 0u);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	KT_ASSERT(!(mp->mnt_flag & MNT_RDONLY));
	struct udf_mount *ump = VFSTOUDF(mp);
	const uint16_t p = (uint16_t)ump->data_part;
	struct udf_bitmap *un = &ump->part_unalloc_bits[ump->vtop[p]];
	struct udf_bitmap *fr = &ump->part_freed_bits[ump->vtop[p]];
	// mkudffs records only the freed-space bitmap: nothing to take
	// from, and what is freed is recorded there.
	KT_EXPECT(un->bits == nullptr);
	KT_ASSERT(fr->bits != nullptr);
	uint64_t lb;
	KT_ASSERT_EQ(udf_reserve_space(ump, nullptr, UDF_C_DATA, p, 1, 1), 0);
	KT_EXPECT_EQ(udf_allocate_space(ump, nullptr, UDF_C_DATA, p, 1, &lb), ENOSPC);
	uint32_t clear = 0;
	while (clear < fr->max_offset && (fr->bits[clear / 8] >> (clear % 8) & 1))
		clear++;
	KT_ASSERT(clear < fr->max_offset);
	const uint32_t before = udf_rw32(ump->logvol_integrity + 80);
	udf_free_allocated_space(ump, clear, p, 1);
	KT_EXPECT_EQ(fr->bits[clear / 8] >> (clear % 8) & 1, 1);
	KT_EXPECT_EQ(udf_rw32(ump->logvol_integrity + 80), before + 1);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
}

KTEST(udf_write, a_rewritable_disc_gets_its_write_parameters_and_a_cache_sync_at_close)
{
	udf_env_boot();
	static struct udf_env_disc disc;
	memset(&disc, 0, sizeof(disc));
	disc.di.mmc_profile = 0x1A;
	disc.di.mmc_class = 2;
	disc.di.mmc_cur = disc.di.mmc_cap = MMC_CAP_RECORDABLE | MMC_CAP_REWRITABLE;
	disc.di.disc_state = 1;
	disc.di.last_session_state = 3;
	disc.di.num_sessions = disc.di.num_tracks = 1;
	disc.di.first_track = disc.di.first_track_last_session = disc.di.last_track_last_session = 1;
	disc.di.sector_size = 512;
	disc.tracks[0].tracknr = disc.tracks[0].sessionnr = 1;
	disc.tracks[0].flags = MMC_TRACKINFO_NWA_VALID;
	const int refusals[] = {-1, 2};
	for (int refuse : refusals) {
		KT_ASSERT_NE(udf_env_mkimage(EMPTY), 0u);
		disc.di.last_possible_lba = (uint32_t)(udf_env_disksize / 512) - 1;
		disc.tracks[0].track_size = disc.di.last_possible_lba + 1;
		udf_env_mmc = &disc;
		udf_env_nmmclog = 0;
		udf_env_refuse_track = refuse;
		struct mount *mp;
		KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
		KT_EXPECT(!(mp->mnt_flag & MNT_RDONLY));
		// Track 2 first; refused, track 1.
		KT_ASSERT(udf_env_nmmclog >= (refuse < 0 ? 1 : 2));
		KT_EXPECT_EQ(udf_env_mmclog[0].op, 1002);
		KT_EXPECT_EQ(udf_env_mmclog[0].arg, 5);
		if (refuse > 0)
			KT_EXPECT_EQ(udf_env_mmclog[1].op, 1001);
		const int before = udf_env_nmmclog;
		KT_ASSERT_EQ(udf_env_unmount(mp), 0);
		KT_ASSERT_EQ(udf_env_nmmclog, before + 1);
		KT_EXPECT_EQ(udf_env_mmclog[before].op, MMC_OP_SYNCHRONISECACHE);
		udf_env_mmc = nullptr;
	}
}

KTEST(udf_write, mode_owner_and_times_set_on_a_read_write_mount_read_back_after_a_fresh_mount)
{
	// Extended file entries and file entries.
	static const char *const images[] = {
		"16777216 512 '--media-type=hd --udfrev=2.01' tree short",
		"16777216 512 '--media-type=hd --udfrev=1.50' tree short",
	};
	udf_env_boot();
	for (const char *image : images) {
		KT_ASSERT_NE(udf_env_mkimage(image), 0u);
		tree_baseline(512);
		struct mount *mp;
		KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
		struct vnode *vp;
		KT_ASSERT_EQ(udf_env_namei(mp, "/dir", &vp), 0);
		const bool efe = VTOI_UDF(vp)->efe != nullptr;
		printf("case %s: %s\n", image, efe ? "extended file entries" : "file entries");
		struct vattr va;
		vattr_null(&va);
		va.va_mode = 0755;
		va.va_uid = 1234;
		va.va_mtime.tv_sec = 1;
		va.va_mtime.tv_nsec = 234567000;
		va.va_birthtime.tv_sec = 0;
		va.va_birthtime.tv_nsec = 500000000;
		KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), 0);
		// The size of a directory is its own business.
		vattr_null(&va);
		va.va_size = 0;
		KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), EISDIR);
		vput(vp);
		KT_ASSERT_EQ(udf_env_unmount(mp), 0);

		KT_ASSERT_EQ(udf_env_mount(&mp), 0);
		KT_ASSERT_EQ(udf_env_namei(mp, "/dir", &vp), 0);
		KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
		KT_EXPECT_EQ(va.va_mode & 07777, 0755u);
		KT_EXPECT_EQ(va.va_uid, 1234u);
		KT_EXPECT_EQ(va.va_mtime.tv_sec, 1);
		KT_EXPECT_EQ(va.va_mtime.tv_nsec, 234567000);
		// In the extended file entry, or in the file-times attribute.
		KT_EXPECT_EQ(va.va_birthtime.tv_sec, 0);
		KT_EXPECT_EQ(va.va_birthtime.tv_nsec, 500000000);
		vput(vp);
		KT_EXPECT_EQ(udf_env_unmount(mp), 0);
		KT_EXPECT_EQ(tree_new_problems(512), 0);
	}
}

KTEST(udf_write, a_read_only_mount_refuses_each_change_of_attributes_and_keeps_them)
{
	udf_env_boot();
	KT_ASSERT_NE(udf_env_mkimage("16777216 512 '--media-type=hd --udfrev=2.01' tree short"), 0u);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp), 0);
	KT_ASSERT(mp->mnt_flag & MNT_RDONLY);
	struct vnode *vp;
	KT_ASSERT_EQ(udf_env_namei(mp, "/dir", &vp), 0);
	struct vattr was, va;
	KT_ASSERT_EQ(VOP_GETATTR(vp, &was, curlwp->l_cred), 0);
	static const char *const cases[] = {"flags", "owner", "group", "mode", "mtime", "atime",
	    "birth", "size"};
	for (int c = 0; c < (int)__arraycount(cases); c++) {
		printf("case %s\n", cases[c]);
		vattr_null(&va);
		switch (c) {
		case 0: va.va_flags = 0; break;
		case 1: va.va_uid = was.va_uid + 1; break;
		case 2: va.va_gid = was.va_gid + 1; break;
		case 3: va.va_mode = (was.va_mode & 07777) ^ 0111; break;
		case 4: va.va_mtime.tv_sec = was.va_mtime.tv_sec + 1; break;
		case 5: va.va_atime.tv_sec = was.va_atime.tv_sec + 1; break;
		case 6: va.va_birthtime.tv_sec = was.va_birthtime.tv_sec + 1; break;
		case 7: va.va_size = 0; break;
		}
		KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), EROFS);
	}
	KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
	KT_EXPECT_EQ(va.va_mode, was.va_mode);
	KT_EXPECT_EQ(va.va_uid, was.va_uid);
	KT_EXPECT_EQ(va.va_gid, was.va_gid);
	KT_EXPECT_EQ(va.va_mtime.tv_sec, was.va_mtime.tv_sec);
	vput(vp);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
}

namespace {

int
write_at(struct vnode *vp, const void *data, size_t len, off_t off)
{
	struct iovec iov = {const_cast<void *>(data), len};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = len;
	uio.uio_offset = off;
	uio.uio_rw = UIO_WRITE;
	uio_setup_sysspace(&uio);
	int error = VOP_WRITE(vp, &uio, 0, curlwp->l_cred);
	return error ? error : uio.uio_resid != 0 ? EIO : 0;
}

// What a file holds after a fresh read-only mount, compared with want.
void
expect_content(const char *path, const uint8_t *want, size_t len)
{
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(udf_env_namei(mp, path, &vp), 0);
	static char got[400 * 1024];
	const long n = udf_env_readall(vp, got, sizeof(got));
	KT_EXPECT_EQ(n, (long)len);
	KT_EXPECT(n == (long)len && memcmp(got, want, len) == 0);
	vput(vp);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
}

} // namespace

KTEST(udf_write, written_data_reach_the_medium_in_new_blocks_holes_filled_and_files_grown)
{
	udf_env_boot();
	KT_ASSERT_NE(udf_env_mkimage("16777216 512 '--media-type=hd --udfrev=2.01' tree short"), 0u);
	tree_baseline(512);
	const uint32_t bs = 512;
	static uint8_t hole[13 * 512 + 100], big[300 * 1024 + 3 * 512], emb[3000];
	struct mount *mp;
	// The image's own contents first, read back through the kernel.
	KT_ASSERT_EQ(udf_env_mount(&mp), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(udf_env_namei(mp, "/hole.dat", &vp), 0);
	KT_ASSERT_EQ(udf_env_readall(vp, (char *)hole, sizeof(hole)), (long)sizeof(hole));
	vput(vp);
	KT_ASSERT_EQ(udf_env_namei(mp, "/dir/big.dat", &vp), 0);
	KT_ASSERT_EQ(udf_env_readall(vp, (char *)big, sizeof(big)), 300L * 1024);
	vput(vp);
	KT_ASSERT_EQ(udf_env_unmount(mp), 0);

	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	struct statvfs before, after;
	KT_ASSERT_EQ(VFS_STATVFS(mp, &before), 0);
	// Into a recorded block (partly), into the hole, past the end.
	KT_ASSERT_EQ(udf_env_namei(mp, "/hole.dat", &vp), 0);
	memset(hole + 100, 'V', 10);
	memset(hole + 5 * bs, 'W', bs);
	KT_EXPECT_EQ(write_at(vp, hole + 100, 10, 100), 0);
	KT_EXPECT_EQ(write_at(vp, hole + 5 * bs, bs, 5 * bs), 0);
	vput(vp);
	KT_ASSERT_EQ(udf_env_namei(mp, "/dir/big.dat", &vp), 0);
	memcpy(big + 300 * 1024 + 2 * bs, "tail bytes", 10);
	KT_EXPECT_EQ(write_at(vp, "tail bytes", 10, 300 * 1024 + 2 * bs), 0);
	memset(big + 1000, 'B', 2 * bs);
	KT_EXPECT_EQ(write_at(vp, big + 1000, 2 * bs, 1000), 0);
	vput(vp);
	// Out of the entry into blocks of its own.
	KT_ASSERT_EQ(udf_env_namei(mp, "/empty", &vp), 0);
	for (size_t i = 0; i < sizeof(emb); i++)
		emb[i] = (uint8_t)(i * 3 + 1);
	KT_EXPECT_EQ(write_at(vp, emb, 40, 0), 0);
	KT_EXPECT_EQ(write_at(vp, emb + 40, sizeof(emb) - 40, 40), 0);
	vput(vp);
	KT_ASSERT_EQ(VFS_STATVFS(mp, &after), 0);
	KT_ASSERT_EQ(udf_env_unmount(mp), 0);
	KT_EXPECT_EQ(tree_new_problems(512), 0);
	// Rewritten blocks were traded for new ones: only growth costs space.
	KT_EXPECT_EQ(before.f_bfree - after.f_bfree, 1u + 1u + 6u);

	expect_content("/hole.dat", hole, sizeof(hole));
	expect_content("/dir/big.dat", big, 300 * 1024 + 2 * bs + 10);
	expect_content("/empty", emb, sizeof(emb));
}

KTEST(udf_write, a_far_byte_costs_one_block_and_a_full_volume_leaves_the_file_at_its_old_size)
{
	udf_env_boot();
	KT_ASSERT_NE(udf_env_mkimage("4194304 512 '--media-type=hd --udfrev=2.01' tree short"), 0u);
	tree_baseline(512);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	struct statvfs before, after;
	KT_ASSERT_EQ(VFS_STATVFS(mp, &before), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(udf_env_namei(mp, "/empty", &vp), 0);
	KT_EXPECT_EQ(write_at(vp, "x", 1, 100 << 20), 0);
	struct vattr va;
	KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
	KT_EXPECT_EQ(va.va_size, (100u << 20) + 1);
	vput(vp);
	KT_ASSERT_EQ(VFS_STATVFS(mp, &after), 0);
	KT_EXPECT_EQ(before.f_bfree - after.f_bfree, 1u);
	// More than the volume holds: refused part way, nothing kept.
	static uint8_t lots[4 << 20];
	memset(lots, 'L', sizeof(lots));
	KT_ASSERT_EQ(udf_env_namei(mp, "/hello.txt", &vp), 0);
	KT_EXPECT_EQ(write_at(vp, lots, sizeof(lots), 0), ENOSPC);
	KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
	KT_EXPECT_EQ(va.va_size, 11u);
	vput(vp);
	KT_ASSERT_EQ(VFS_STATVFS(mp, &before), 0);
	KT_EXPECT_EQ(before.f_bfree, after.f_bfree);
	KT_ASSERT_EQ(udf_env_unmount(mp), 0);
	KT_ASSERT_EQ(udf_env_mount(&mp), 0);
	KT_ASSERT_EQ(udf_env_namei(mp, "/hello.txt", &vp), 0);
	KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
	KT_EXPECT_EQ(va.va_size, 11u);
	vput(vp);
	KT_ASSERT_EQ(VFS_STATVFS(mp, &after), 0);
	KT_EXPECT_EQ(after.f_bfree, before.f_bfree);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	KT_EXPECT_EQ(tree_new_problems(512), 0);
}

namespace {

struct componentname
cn_of(const char *name)
{
	struct componentname cn;
	memset(&cn, 0, sizeof(cn));
	cn.cn_nameiop = CREATE;
	cn.cn_flags = ISLASTCN;
	cn.cn_cred = curlwp->l_cred;
	cn.cn_nameptr = name;
	cn.cn_namelen = strlen(name);
	return cn;
}

// A regular file of that name in the locked directory; its vnode is put.
int
make_file(struct vnode *dvp, const char *name)
{
	struct vattr va;
	vattr_null(&va);
	va.va_type = VREG;
	va.va_mode = 0644;
	struct componentname cn = cn_of(name);
	struct vnode *vp;
	int error = udf_create_node(dvp, &vp, &va, &cn);
	if (error == 0)
		vput(vp);
	return error;
}

// Where the entry of a name lies in the directory and how long it is.
bool
fid_of(struct vnode *dvp, const char *name, uint64_t *at, uint32_t *size, uint8_t *fid)
{
	struct dirent de;
	const uint64_t len = udf_node_inflen(VTOI_UDF(dvp));
	for (uint64_t off = 0; off < len;) {
		const uint64_t here = off;
		if (udf_read_fid_stream(dvp, &off, fid, &de) != 0)
			return false;
		if (!(fid[FID_CHAR] & UDF_FILE_CHAR_DEL) && strcmp(de.d_name, name) == 0) {
			*at = here;
			*size = (uint32_t)(off - here);
			return true;
		}
	}
	return false;
}

} // namespace

KTEST(udf_write, deleted_slots_are_reused_only_whole_and_no_entry_ends_just_short_of_a_block)
{
	udf_env_boot();
	udf_env_secsize = 2048;
	KT_ASSERT_NE(udf_env_mkimage("16777216 2048 '--media-type=hd --udfrev=2.01' empty short"),
	    0u);
	tree_baseline(2048);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	struct vnode *dvp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &dvp), 0);
	static uint8_t fid[2048];
	uint64_t at;
	uint32_t size;
	// 38 + 1 + 9 bytes: a 48-byte entry right after the parent entry.
	KT_ASSERT_EQ(make_file(dvp, "x12345678"), 0);
	KT_ASSERT(fid_of(dvp, "x12345678", &at, &size, fid));
	KT_EXPECT_EQ(at, 40u);
	KT_EXPECT_EQ(size, 48u);
	KT_ASSERT_EQ(make_file(dvp, "keep"), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(udf_env_lookup(dvp, "x12345678", &vp), 0);
	struct componentname cn = cn_of("x12345678");
	KT_ASSERT_EQ(udf_dir_detach(VTOI_UDF(dvp)->ump, VTOI_UDF(dvp), VTOI_UDF(vp), &cn), 0);
	vput(vp);
	// A 44-byte entry would leave 4 bytes: it goes to the end.
	KT_ASSERT_EQ(make_file(dvp, "y2345"), 0);
	KT_ASSERT(fid_of(dvp, "y2345", &at, &size, fid));
	KT_EXPECT_GT(at, 40u);
	KT_EXPECT_EQ(size, 44u);
	// A 48-byte one fills the slot exactly.
	KT_ASSERT_EQ(make_file(dvp, "z12345678"), 0);
	KT_ASSERT(fid_of(dvp, "z12345678", &at, &size, fid));
	KT_EXPECT_EQ(at, 40u);
	KT_EXPECT_EQ(size, 48u);
	// Fill the stream up to byte 2000 (out of the entry into blocks).
	static char nm[300];
	for (int i = 0;; i++) {
		const uint64_t len = udf_node_inflen(VTOI_UDF(dvp));
		if (len >= 2000)
			break;
		uint64_t e = MIN(2000 - len, (uint64_t)200);
		if (2000 - len - e != 0 && 2000 - len - e < 40)
			e = 2000 - len - 40;
		const size_t n = (size_t)(e - 39);
		memset(nm, 'a' + i % 26, n);
		nm[0] = (char)('A' + i);
		nm[n] = 0;
		KT_ASSERT_EQ(make_file(dvp, nm), 0);
	}
	KT_ASSERT_EQ(udf_node_inflen(VTOI_UDF(dvp)), 2000u);
	KT_EXPECT_NE(udf_node_addr_type(VTOI_UDF(dvp)), UDF_ICB_INTERN_ALLOC);
	// 40 bytes would end 8 short of the block: 32 bytes of implementation use.
	KT_ASSERT_EQ(make_file(dvp, "q"), 0);
	KT_ASSERT(fid_of(dvp, "q", &at, &size, fid));
	KT_EXPECT_EQ(at, 2000u);
	KT_EXPECT_EQ(size, 72u);
	KT_EXPECT_EQ(udf_rw16(fid + FID_L_IU), 32u);
	KT_EXPECT_EQ(memcmp(fid + FID_IU + 1, "*Zorvex kernel UDF", 18), 0);

	// A second name: a fresh unique ID in its entry, one more file.
	struct udf_mount *ump = VTOI_UDF(dvp)->ump;
	const uint32_t files = udf_rw32(ump->logvol_info + 32);
	KT_ASSERT_EQ(udf_env_lookup(dvp, "keep", &vp), 0);
	cn = cn_of("keep2");
	KT_ASSERT_EQ(udf_dir_attach(ump, VTOI_UDF(dvp), VTOI_UDF(vp), nullptr, &cn), 0);
	KT_EXPECT_EQ(udf_node_linkcount(VTOI_UDF(vp)), 2u);
	KT_EXPECT_EQ(udf_rw32(ump->logvol_info + 32), files + 1);
	uint8_t fid2[2048];
	KT_ASSERT(fid_of(dvp, "keep", &at, &size, fid));
	KT_ASSERT(fid_of(dvp, "keep2", &at, &size, fid2));
	KT_EXPECT_NE(udf_rw32(fid + FID_ICB + 12), udf_rw32(fid2 + FID_ICB + 12));
	KT_EXPECT_EQ(udf_rw32(fid + FID_ICB + 4), udf_rw32(fid2 + FID_ICB + 4));
	KT_ASSERT_EQ(udf_dir_detach(ump, VTOI_UDF(dvp), VTOI_UDF(vp), &cn), 0);
	KT_EXPECT_EQ(udf_rw32(ump->logvol_info + 32), files);
	vput(vp);
	// Devices and FIFOs have no place here.
	struct vattr va;
	vattr_null(&va);
	va.va_type = VFIFO;
	cn = cn_of("fifo");
	KT_EXPECT_EQ(udf_create_node(dvp, &vp, &va, &cn), ENOTSUP);
	vput(dvp);
	KT_ASSERT_EQ(udf_env_unmount(mp), 0);

	// After a fresh mount every entry is where it was, stamped with its block.
	KT_ASSERT_EQ(udf_env_mount(&mp), 0);
	KT_ASSERT_EQ(VFS_ROOT(mp, &dvp), 0);
	KT_EXPECT(fid_of(dvp, "q", &at, &size, fid));
	KT_EXPECT_EQ(at, 2000u);
	KT_EXPECT(fid_of(dvp, "z12345678", &at, &size, fid));
	KT_EXPECT(!fid_of(dvp, "x12345678", &at, &size, fid));
	KT_EXPECT(!fid_of(dvp, "keep2", &at, &size, fid));
	vput(dvp);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	KT_EXPECT_EQ(tree_new_problems(2048), 0);
	udf_env_secsize = 512;
}

// A new entry takes the deleted slot it fits best: one it fills exactly
// before a larger one that would leave room, and of two equal ones the
// first.
KTEST(udf_write, a_new_entry_takes_the_best_fitting_deleted_slot_and_the_first_of_equals)
{
	udf_env_boot();
	udf_env_secsize = 2048;
	KT_ASSERT_NE(udf_env_mkimage("16777216 2048 '--media-type=hd --udfrev=2.01' empty short"),
	    0u);
	tree_baseline(2048);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	struct vnode *dvp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &dvp), 0);
	static uint8_t fid[2048];
	static char big[82];
	memset(big, 'g', 81);
	big[81] = '\0';
	// 38 + 1 + 81 bytes at 40, then 48-byte entries with keepers between.
	static const char *const made[] = {big, "keep1", "a12345678", "keep2", "b12345678"};
	uint64_t at[5];
	uint32_t size;
	for (int i = 0; i < 5; i++) {
		KT_ASSERT_EQ(make_file(dvp, made[i]), 0);
		KT_ASSERT(fid_of(dvp, made[i], &at[i], &size, fid));
	}
	KT_ASSERT_EQ(at[0], 40u);
	static const int gone[] = {0, 2, 4};
	for (int i : gone) {
		struct vnode *vp;
		KT_ASSERT_EQ(udf_env_lookup(dvp, made[i], &vp), 0);
		struct componentname cn = cn_of(made[i]);
		KT_ASSERT_EQ(udf_dir_detach(VTOI_UDF(dvp)->ump, VTOI_UDF(dvp), VTOI_UDF(vp), &cn), 0);
		vput(vp);
	}
	static const struct {
		const char *name;
		int slot;
	} cases[] = {{"c12345678", 2}, {"d12345678", 4}, {"e12345678", 0}};
	for (const auto &c : cases) {
		uint64_t got;
		KT_ASSERT_EQ(make_file(dvp, c.name), 0);
		KT_ASSERT(fid_of(dvp, c.name, &got, &size, fid));
		KT_EXPECT_EQ(got, at[c.slot]);
	}
	vput(dvp);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	KT_EXPECT_EQ(tree_new_problems(2048), 0);
	udf_env_secsize = 512;
}

KTEST(udf_write, a_sparable_volume_is_written_in_whole_packets_through_the_packet_cache)
{
	udf_env_boot();
	udf_env_secsize = 2048;
	KT_ASSERT_NE(udf_env_mkimage("8388608 2048 '--media-type=cdrw --udfrev=2.01' empty short"),
	    0u);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	struct udf_mount *ump = VFSTOUDF(mp);
	KT_EXPECT(ump->strategy == &udf_strat_rmw);
	KT_EXPECT(!(mp->mnt_flag & MNT_RDONLY));
	const uint32_t ps = ump->packet_size;
	struct vnode *dvp, *vp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &dvp), 0);
	KT_ASSERT_EQ(make_file(dvp, "p"), 0);
	KT_ASSERT_EQ(udf_env_lookup(dvp, "p", &vp), 0);
	static uint8_t data[100 * 1024];
	for (size_t i = 0; i < sizeof(data); i++)
		data[i] = (uint8_t)(i * 13 + i / 2048);
	KT_EXPECT_EQ(write_at(vp, data, sizeof(data), 0), 0);
	vput(vp);
	vput(dvp);
	udf_env_nwrites = 0;
	KT_ASSERT_EQ(udf_env_unmount(mp), 0);
	// Only whole packets reached the disk.
	KT_EXPECT_GT(udf_env_nwrites, 2);
	const int64_t per = (int64_t)ps * (2048 / DEV_BSIZE);
	for (int i = 0; i < udf_env_nwrites; i++) {
		KT_EXPECT_EQ(udf_env_writes[i].bcount, (int)(ps * 2048));
		KT_EXPECT_EQ(udf_env_writes[i].blkno % per, 0);
	}
	expect_content("/p", data, sizeof(data));

	// One sector into a packet nobody read: the other sectors are read in,
	// one each, then the packet goes out whole.
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	ump = VFSTOUDF(mp);
	const uint32_t first = (uint32_t)(udf_env_disksize / 2048 / 2) / ps * ps;
	static uint8_t one[2048];
	memset(one, 'S', sizeof(one));
	udf_env_nlog = 0;
	udf_env_nwrites = 0;
	KT_EXPECT_EQ(udf_write_phys_sectors(ump, one, first + 3, 1), 0);
	KT_ASSERT_EQ(udf_env_unmount(mp), 0);
	int reads = 0, writes = 0;
	for (int i = 0; i < udf_env_nlog; i++) {
		const int64_t b = udf_env_log[i].blkno;
		if (b >= (int64_t)first * 4 && b < (int64_t)(first + ps) * 4)
			reads++;
	}
	for (int i = 0; i < udf_env_nwrites; i++)
		if (udf_env_writes[i].blkno == (int64_t)first * 4) {
			writes++;
			KT_EXPECT_EQ(udf_env_writes[i].bcount, (int)(ps * 2048));
		}
	KT_EXPECT_EQ(reads - writes, (int)ps - 1);
	KT_EXPECT_EQ(writes, 1);
	KT_EXPECT_EQ(memcmp(udf_env_disk + (uint64_t)(first + 3) * 2048, one, 2048), 0);

	// A packet that failed to read keeps failing from the cache.
	KT_ASSERT_EQ(udf_env_mount(&mp), 0);
	ump = VFSTOUDF(mp);
	udf_env_fail_read = (int64_t)(first + 5) * 4;
	KT_EXPECT_EQ(udf_read_phys_sectors(ump, UDF_C_RAW, one, first + 5, 1), EIO);
	udf_env_fail_read = -1;
	udf_env_nlog = 0;
	KT_EXPECT_EQ(udf_read_phys_sectors(ump, UDF_C_RAW, one, first + 5, 1), EIO);
	KT_EXPECT_EQ(udf_env_nlog, 0);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	udf_env_secsize = 512;
}

namespace {

// A CD-R with one open session: one track from block 0 of size blocks,
// recorded up to recorded.
void
cdr_disc(struct udf_env_disc *disc, uint32_t recorded, uint32_t size)
{
	memset(disc, 0, sizeof(*disc));
	struct mmc_disc_info *di = &disc->di;
	di->mmc_profile = 0x09;
	di->mmc_class = 2;
	di->disc_state = 1;
	di->last_session_state = 1;
	di->mmc_cur = di->mmc_cap = MMC_CAP_SEQUENTIAL | MMC_CAP_RECORDABLE;
	di->last_possible_lba = size - 1;
	di->sector_size = 2048;
	di->num_sessions = 1;
	di->num_tracks = 1;
	di->first_track = 1;
	di->first_track_last_session = di->last_track_last_session = 1;
	struct mmc_track_info *ti = &disc->tracks[0];
	ti->tracknr = 1;
	ti->sessionnr = 1;
	ti->flags = MMC_TRACKINFO_NWA_VALID | MMC_TRACKINFO_LRA_VALID;
	ti->track_start = 0;
	ti->next_writable = recorded;
	ti->free_blocks = size - recorded;
	ti->packet_size = 1;
	ti->track_size = size;
	ti->last_recorded = recorded - 1;
}

} // namespace

KTEST(udf_write, a_write_once_volume_is_written_at_the_next_writable_address_through_its_vat)
{
	const char *const revs[] = {"2.01", "1.50"};
	static uint8_t data[5000];
	for (size_t i = 0; i < sizeof(data); i++)
		data[i] = (uint8_t)(i * 7 + 3);
	udf_env_boot();
	for (const char *rev : revs) {
		udf_env_secsize = 2048;
		char args[200];
		static char info0[4096], info[4096];
		snprintf(args, sizeof(args), "8388608 2048 '--media-type=cdr --udfrev=%s' empty short",
		    rev);
		const uint64_t size = udf_env_mkimage(args, nullptr, info0);
		KT_ASSERT_NE(size, 0u);
		const uint32_t recorded = (uint32_t)(size / 2048);
		struct udf_env_disc disc;
		cdr_disc(&disc, recorded, 4096);
		udf_env_mmc = &disc;
		struct mount *mp;
		udf_env_console_clear();
		KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
		KT_EXPECT(!(mp->mnt_flag & MNT_RDONLY));
		KT_EXPECT(VFSTOUDF(mp)->strategy == &udf_strat_sequential);
		struct vnode *root, *vp;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		KT_EXPECT_EQ(make_file(root, "a"), 0);
		KT_ASSERT_EQ(udf_env_lookup(root, "a", &vp), 0);
		KT_EXPECT_EQ(write_at(vp, data, sizeof(data), 0), 0);
		KT_EXPECT_EQ(VOP_FSYNC(vp, FSCRED, FSYNC_WAIT, 0, 0), 0);
		// The entry went to a fresh block and its virtual block's VAT
		// entry points there; the entry keeps its virtual block as tag
		// location.
		struct udf_mount *ump = VFSTOUDF(mp);
		const uint32_t virt = VTOI_UDF(vp)->loc.lb_num;
		const uint32_t pstart = udf_rw32(ump->partitions[0] + 188);
		const uint32_t first = udf_rw32(ump->vat_table + ump->vat_offset + 4 * virt);
		KT_EXPECT_GE(pstart + first, recorded);
		const uint16_t tag = udf_tagid(sec(pstart + first));
		KT_EXPECT(tag == TAGID_FENTRY || tag == TAGID_EXTFENTRY);
		KT_EXPECT_EQ(udf_rw32(sec(pstart + first) + 12), virt);
		// Rewritten data cannot go back where it was, and the rewritten
		// entry moves on again.
		memset(data + 10, 'R', 100);
		KT_EXPECT_EQ(write_at(vp, data + 10, 100, 10), 0);
		KT_EXPECT_EQ(VOP_FSYNC(vp, FSCRED, FSYNC_WAIT, 0, 0), 0);
		KT_EXPECT_GT(udf_rw32(ump->vat_table + ump->vat_offset + 4 * virt), first);
		vput(vp);
		struct vattr va;
		vattr_null(&va);
		va.va_type = VDIR;
		va.va_mode = 0755;
		struct componentname cn = cn_of("d");
		vref(root);
		KT_EXPECT_EQ(VOP_MKDIR(root, &vp, &cn, &va), 0);
		vput(vp);
		vn_lock(root, LK_EXCLUSIVE | LK_RETRY);
		vput(root);
		// The revisions and the volume's name as mounted, for the VAT.
		static uint8_t revs0[6], name0[128];
		memcpy(revs0, ump->logvol_info + 40, sizeof(revs0));
		memcpy(name0, ump->logical_vol + 84, sizeof(name0));
		udf_env_nwrites = 0;
		KT_EXPECT_EQ(udf_env_unmount(mp), 0);
		KT_EXPECT_EQ(strstr(udf_env_console, "failed"), nullptr);
		// Every write of the unmount went past what was recorded before
		// (the device refuses any other), the VAT's entry copied last.
		const uint32_t nwa = disc.tracks[0].next_writable;
		KT_EXPECT_GT(udf_env_nwrites, 32);
		for (int i = 0; i < udf_env_nwrites && i < 256; i++)
			KT_EXPECT_GE(udf_env_writes[i].blkno / 4, (int64_t)recorded);
		KT_EXPECT_GE(nwa, recorded + 34);
		KT_ASSERT_EQ(udf_env_udfinfo((uint64_t)nwa * 2048, info, sizeof(info)), 0);
		KT_EXPECT_NE(strstr(info, "integrity=closed"), nullptr);
		KT_EXPECT_EQ(udf_env_info(info, "numfiles"), udf_env_info(info0, "numfiles") + 1);
		KT_EXPECT_EQ(udf_env_info(info, "numdirs"), udf_env_info(info0, "numdirs") + 1);
		KT_EXPECT_EQ(udf_env_info(info, "vatblock"), (long)nwa - 1);
		// A fresh mount finds the new VAT and reads back what was written.
		udf_env_disksize = (uint64_t)nwa * 2048;
		expect_content("/a", data, sizeof(data));
		KT_ASSERT_EQ(udf_env_mount(&mp), 0);
		KT_ASSERT_EQ(udf_env_namei(mp, "/d", &vp), 0);
		KT_EXPECT_EQ(vp->v_type, VDIR);
		vput(vp);
		// The VAT as the fresh mount read it: the 2.01 header (its
		// length, no implementation use, the volume's name, no previous
		// VAT, the counts and the revisions of the integrity record), or
		// the 1.50 trailer after the entries.
		ump = VFSTOUDF(mp);
		const uint8_t *vt = ump->vat_table;
		KT_ASSERT(vt != nullptr);
		if (strcmp(rev, "2.01") == 0) {
			KT_EXPECT_EQ(ump->vat_offset, 152u);
			KT_EXPECT_EQ(udf_rw16(vt), 152);
			KT_EXPECT_EQ(udf_rw16(vt + 2), 0);
			KT_EXPECT_EQ(memcmp(vt + 4, name0, 128), 0);
			KT_EXPECT_EQ(udf_rw32(vt + 132), 0xFFFFFFFFu);
			KT_EXPECT_EQ((long)udf_rw32(vt + 136), udf_env_info(info, "numfiles"));
			KT_EXPECT_EQ((long)udf_rw32(vt + 140), udf_env_info(info, "numdirs"));
			KT_EXPECT_EQ(memcmp(vt + 144, revs0, 6), 0);
			KT_EXPECT_EQ(udf_rw16(vt + 150), 0);
			KT_EXPECT_EQ(ump->vat_table_len, 152 + 4 * ump->vat_entries);
		} else {
			KT_EXPECT_EQ(ump->vat_offset, 0u);
			KT_ASSERT(ump->vat_table_len >= 36);
			const uint8_t *t = vt + ump->vat_table_len - 36;
			KT_EXPECT_EQ(ump->vat_table_len, 4 * ump->vat_entries + 36);
			KT_EXPECT_EQ(t[0], 0);
			KT_EXPECT_EQ(memcmp(t + 1, "*UDF Virtual Alloc Tbl", 23), 0);
			KT_EXPECT_EQ(memcmp(t + 24, revs0, 2), 0);
			KT_EXPECT_EQ(t[26], 4);
			KT_EXPECT_EQ(t[27], 8);
			KT_EXPECT_EQ(udf_rw32(t + 32), 0xFFFFFFFFu);
		}
		KT_EXPECT_EQ(udf_env_unmount(mp), 0);
		udf_env_mmc = nullptr;
		udf_env_secsize = 512;
	}
}

namespace {

// A fresh write-once volume of that revision on the scripted CD-R, a file
// written on it and synced; the mount is left open.
int
cdr_mounted(const char *rev, struct udf_env_disc *disc, struct mount **mpp,
    struct udf_args *args = nullptr)
{
	udf_env_secsize = 2048;
	char a[200];
	snprintf(a, sizeof(a), "8388608 2048 '--media-type=cdr --udfrev=%s' empty short", rev);
	const uint64_t size = udf_env_mkimage(a);
	if (size == 0)
		return EIO;
	cdr_disc(disc, (uint32_t)(size / 2048), 4096);
	udf_env_mmc = disc;
	udf_env_console_clear();
	int error = udf_env_mount(mpp, false, args);
	if (error)
		return error;
	if ((*mpp)->mnt_flag & MNT_RDONLY)
		return 0;
	struct vnode *root, *vp;
	KT_EXPECT_EQ(VFS_ROOT(*mpp, &root), 0);
	KT_EXPECT_EQ(make_file(root, "f"), 0);
	if (udf_env_lookup(root, "f", &vp) == 0) {
		KT_EXPECT_EQ(write_at(vp, "some bytes", 10, 0), 0);
		vput(vp);
	}
	vput(root);
	KT_EXPECT_EQ(VFS_SYNC(*mpp, MNT_WAIT, FSCRED), 0);
	return 0;
}

} // namespace

KTEST(udf_write, closing_a_write_once_session_closes_its_tracks_then_the_session)
{
	udf_env_boot();
	struct udf_env_disc disc;
	struct mount *mp;
	struct udf_args args;
	udf_env_args(&args);
	args.mount_flags = UDF_MNT_CLOSE_SESSION;
	// Asked for: track 1 closed, then the session.
	KT_ASSERT_EQ(cdr_mounted("2.01", &disc, &mp, &args), 0);
	KT_EXPECT(VFSTOUDF(mp)->lvclose & UDF_CLOSE_SESSION);
	udf_env_nmmclog = 0;
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	int close_track = -1, close_session = -1;
	for (int i = 0; i < udf_env_nmmclog; i++) {
		if (udf_env_mmclog[i].op == MMC_OP_CLOSETRACK && udf_env_mmclog[i].arg == 1)
			close_track = i;
		if (udf_env_mmclog[i].op == MMC_OP_CLOSESESSION)
			close_session = i;
	}
	KT_EXPECT_GE(close_track, 0);
	KT_EXPECT_GT(close_session, close_track);
	KT_EXPECT_EQ(strstr(udf_env_console, "leaving disc"), nullptr);
	// Not asked for: neither.
	KT_ASSERT_EQ(cdr_mounted("2.01", &disc, &mp), 0);
	udf_env_nmmclog = 0;
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	for (int i = 0; i < udf_env_nmmclog; i++) {
		KT_EXPECT_NE(udf_env_mmclog[i].op, MMC_OP_CLOSETRACK);
		KT_EXPECT_NE(udf_env_mmclog[i].op, MMC_OP_CLOSESESSION);
	}
	// A track the drive will not close: the session stays open, the
	// volume is closed all the same.
	KT_ASSERT_EQ(cdr_mounted("1.50", &disc, &mp, &args), 0);
	udf_env_fail_mmcop = MMC_OP_CLOSETRACK;
	udf_env_nmmclog = 0;
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	KT_EXPECT_NE(strstr(udf_env_console, "udf_close_logvol: closing of track 1 failed\n"),
	    nullptr);
	KT_EXPECT_NE(strstr(udf_env_console, "udf_close_logvol: leaving disc as it is\n"), nullptr);
	for (int i = 0; i < udf_env_nmmclog; i++)
		KT_EXPECT_NE(udf_env_mmclog[i].op, MMC_OP_CLOSESESSION);
	udf_env_fail_mmcop = -1;
	static char info[4096];
	KT_ASSERT_EQ(udf_env_udfinfo((uint64_t)disc.tracks[0].next_writable * 2048, info,
	    sizeof(info)), 0);
	KT_EXPECT_NE(strstr(info, "integrity=closed"), nullptr);
	udf_env_mmc = nullptr;
	udf_env_secsize = 512;
}

KTEST(udf_write, a_write_once_disc_closed_or_without_a_writable_address_is_not_written)
{
	udf_env_boot();
	struct udf_env_disc disc;
	struct mount *mp;
	// A closed disc: the read-write mount is refused.
	udf_env_secsize = 2048;
	const uint64_t size =
	    udf_env_mkimage("8388608 2048 '--media-type=cdr --udfrev=2.01' empty short");
	KT_ASSERT_NE(size, 0u);
	cdr_disc(&disc, (uint32_t)(size / 2048), 4096);
	disc.di.disc_state = 2;
	udf_env_mmc = &disc;
	udf_env_console_clear();
	KT_EXPECT_EQ(udf_env_mount(&mp, false), EROFS);
	KT_EXPECT_NE(strstr(udf_env_console, "UDF mount: disc is not appendable\n"), nullptr);
	// No next writable address: mounted read-only, nothing written.
	cdr_disc(&disc, (uint32_t)(size / 2048), 4096);
	disc.tracks[0].flags = MMC_TRACKINFO_LRA_VALID;
	udf_env_console_clear();
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	KT_EXPECT(mp->mnt_flag & MNT_RDONLY);
	KT_EXPECT_NE(strstr(udf_env_console, "udf_open_logvol: error searching writing tracks\n"),
	    nullptr);
	udf_env_nwrites = 0;
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	KT_EXPECT_EQ(udf_env_nwrites, 0);
	udf_env_mmc = nullptr;
	udf_env_secsize = 512;
}

KTEST(udf_write, too_few_copies_of_the_vat_entry_fail_the_unmount_until_it_is_repeated)
{
	udf_env_boot();
	struct udf_env_disc disc;
	struct mount *mp;
	// How many writes a clean close takes on this volume.
	KT_ASSERT_EQ(cdr_mounted("2.01", &disc, &mp), 0);
	udf_env_nwrites = 0;
	KT_ASSERT_EQ(udf_env_unmount(mp), 0);
	const int all = udf_env_nwrites;
	KT_ASSERT_NE(all < 33, true);
	// The same with 13 of the 32 copies going down.
	KT_ASSERT_EQ(cdr_mounted("2.01", &disc, &mp), 0);
	udf_env_write_budget = all - 32 + 13;
	udf_env_console_clear();
	KT_EXPECT_EQ(udf_env_unmount(mp), EIO);
	KT_EXPECT_NE(strstr(udf_env_console, "writeout of at least 14 VATs failed\n"), nullptr);
	// With 14 the volume closes.
	udf_env_write_budget = -1;
	KT_ASSERT_EQ(udf_env_unmount(mp), 0);
	static char info[4096];
	KT_ASSERT_EQ(udf_env_udfinfo((uint64_t)disc.tracks[0].next_writable * 2048, info,
	    sizeof(info)), 0);
	KT_EXPECT_NE(strstr(info, "integrity=closed"), nullptr);
	KT_EXPECT_EQ(udf_env_info(info, "vatblock"), (long)disc.tracks[0].next_writable - 1);
	udf_env_mmc = nullptr;
	udf_env_secsize = 512;
}

KTEST(udf_write, an_empty_last_session_is_started_with_the_recognition_sequence_and_an_anchor)
{
	udf_env_boot();
	// The third time the mounted session's sequence cannot be read and a
	// fresh one is written.
	const char *const revs[] = {"2.01", "1.50", "2.01"};
	for (int run = 0; run < 3; run++) {
		const char *rev = revs[run];
		udf_env_secsize = 2048;
		char a[200];
		snprintf(a, sizeof(a), "8388608 2048 '--media-type=cdr --udfrev=%s' empty short", rev);
		const uint64_t size = udf_env_mkimage(a);
		KT_ASSERT_NE(size, 0u);
		const uint32_t recorded = (uint32_t)(size / 2048), n = recorded + 10;
		// Session 1 closed in track 1; session 2 empty in track 2 from n.
		struct udf_env_disc disc;
		cdr_disc(&disc, recorded, 4096);
		disc.di.num_sessions = 2;
		disc.di.last_session_state = 0;
		disc.di.num_tracks = 2;
		disc.di.first_track_last_session = disc.di.last_track_last_session = 2;
		struct mmc_track_info *t1 = &disc.tracks[0], *t2 = &disc.tracks[1];
		t1->flags = MMC_TRACKINFO_LRA_VALID;
		t1->track_size = recorded;
		t1->free_blocks = 0;
		*t2 = *t1;
		t2->tracknr = 2;
		t2->sessionnr = 2;
		t2->flags = MMC_TRACKINFO_NWA_VALID | MMC_TRACKINFO_BLANK;
		t2->track_start = t2->next_writable = n;
		t2->track_size = t2->free_blocks = 4096 - n;
		t2->last_recorded = 0;
		udf_env_mmc = &disc;
		struct mount *mp;
		udf_env_console_clear();
		if (run == 2)
			udf_env_fail_read = 16 * 4;
		KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
		udf_env_fail_read = -1;
		KT_EXPECT(!(mp->mnt_flag & MNT_RDONLY));
		for (uint32_t i = 16; i < 19; i++)
			KT_EXPECT(sec(n + i)[0] == 0 && sec(n + i)[6] == 1);
		for (uint32_t i = 0; i < 256; i++) {
			if (i >= 16 && i < 19)
				continue;
			bool zero = true;
			for (uint32_t j = 0; j < 2048 && zero; j++)
				zero = sec(n + i)[j] == 0;
			KT_EXPECT(zero);
		}
		KT_EXPECT_EQ(memcmp(sec(n + 16) + 1, "BEA01", 5), 0);
		KT_EXPECT_EQ(memcmp(sec(n + 17) + 1, strcmp(rev, "1.50") == 0 ? "NSR02" : "NSR03", 5),
		    0);
		KT_EXPECT_EQ(memcmp(sec(n + 18) + 1, "TEA01", 5), 0);
		KT_EXPECT_EQ(udf_tagid(sec(n + 256)), TAGID_ANCHOR);
		KT_EXPECT_EQ(udf_rw32(sec(n + 256) + 12), n + 256);
		KT_EXPECT_EQ(udf_check_tag(sec(n + 256)), 0);
		KT_EXPECT_EQ(disc.di.last_session_state, 1);
		struct vnode *root, *vp;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		KT_EXPECT_EQ(make_file(root, "s2"), 0);
		KT_ASSERT_EQ(udf_env_lookup(root, "s2", &vp), 0);
		KT_EXPECT_EQ(write_at(vp, "second session", 14, 0), 0);
		vput(vp);
		vput(root);
		KT_EXPECT_EQ(udf_env_unmount(mp), 0);
		KT_EXPECT_EQ(strstr(udf_env_console, "failed"), nullptr);
		// The next mount reads the new session: its anchor, its VAT.
		udf_env_disksize = (uint64_t)t2->next_writable * 2048;
		expect_content("/s2", (const uint8_t *)"second session", 14);
		udf_env_mmc = nullptr;
		udf_env_secsize = 512;
	}
}

namespace {

// Free bits of the metadata partition's bitmap as mounted.
long
metadata_free_bits(struct mount *mp)
{
	const struct udf_bitmap *b = &VFSTOUDF(mp)->metadata_unalloc_bits;
	if (b->bits == nullptr)
		return -1;
	long n = 0;
	for (uint32_t i = 0; i < b->max_offset; i++)
		n += (b->bits[i / 8] >> (i % 8)) & 1;
	return n;
}

} // namespace

KTEST(udf_write, a_metadata_partition_takes_new_entries_and_its_bitmap_is_written_back)
{
	udf_env_boot();
	static char info0[4096], info[4096];
	const uint64_t size = udf_env_mkimage("4194304 512 '--media-type=hd --udfrev=2.01' metabm short",
	    nullptr, info0);
	KT_ASSERT_NE(size, 0u);
	// (The bitmaps are read on read-write mounts only.)
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	KT_ASSERT_NE(VFSTOUDF(mp)->metadata_node, nullptr);
	const long free0 = metadata_free_bits(mp);
	KT_EXPECT_GT(free0, 0);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);

	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	KT_ASSERT(!(mp->mnt_flag & MNT_RDONLY));
	static uint8_t data[3000];
	for (size_t i = 0; i < sizeof(data); i++)
		data[i] = (uint8_t)(i * 11 + 5);
	struct vnode *root, *vp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_EXPECT_EQ(make_file(root, "m"), 0);
	KT_ASSERT_EQ(udf_env_lookup(root, "m", &vp), 0);
	KT_EXPECT_EQ(write_at(vp, data, sizeof(data), 0), 0);
	vput(vp);
	struct vattr va;
	vattr_null(&va);
	va.va_type = VDIR;
	va.va_mode = 0755;
	struct componentname cn = cn_of("md");
	vref(root);
	KT_EXPECT_EQ(VOP_MKDIR(root, &vp, &cn, &va), 0);
	vput(vp);
	vn_lock(root, LK_EXCLUSIVE | LK_RETRY);
	vput(root);
	udf_env_console_clear();
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	KT_EXPECT_EQ(strstr(udf_env_console, "rror"), nullptr);
	KT_ASSERT_EQ(udf_env_udfinfo(size, info, sizeof(info)), 0);
	KT_EXPECT_NE(strstr(info, "integrity=closed"), nullptr);
	KT_EXPECT_EQ(udf_env_info(info, "numfiles"), udf_env_info(info0, "numfiles") + 1);
	KT_EXPECT_EQ(udf_env_info(info, "numdirs"), udf_env_info(info0, "numdirs") + 1);
	expect_content("/m", data, sizeof(data));
	// The two new entries (and the new directory's stream, when not
	// embedded) came from the metadata partition, and its bitmap says so.
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	const long free1 = metadata_free_bits(mp);
	KT_EXPECT(free1 <= free0 - 2 && free1 >= free0 - 4);
	KT_ASSERT_EQ(udf_env_namei(mp, "/md", &vp), 0);
	KT_EXPECT_EQ(vp->v_type, VDIR);
	vput(vp);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
}

KTEST(udf_write, a_metadata_partition_on_pseudo_overwrite_media_hands_out_no_entries)
{
	udf_env_boot();
	const uint64_t size = udf_env_mkimage(
	    "4194304 512 '--media-type=hd --udfrev=2.01' metabm short");
	KT_ASSERT_NE(size, 0u);
	const uint32_t blocks = (uint32_t)(size / 512);
	struct udf_env_disc disc;
	memset(&disc, 0, sizeof(disc));
	struct mmc_disc_info *di = &disc.di;
	di->mmc_profile = 0x41;
	di->mmc_class = 2;
	di->disc_state = 1;
	di->last_session_state = 1;
	di->mmc_cur = di->mmc_cap = MMC_CAP_RECORDABLE | MMC_CAP_PSEUDOOVERWRITE;
	di->last_possible_lba = blocks - 1;
	di->sector_size = 512;
	di->num_sessions = di->num_tracks = di->first_track = 1;
	di->first_track_last_session = di->last_track_last_session = 1;
	struct mmc_track_info *ti = &disc.tracks[0];
	ti->tracknr = ti->sessionnr = 1;
	ti->flags = MMC_TRACKINFO_NWA_VALID | MMC_TRACKINFO_LRA_VALID;
	ti->track_size = blocks;
	ti->next_writable = blocks - 1000;
	ti->free_blocks = 900;
	ti->last_recorded = blocks - 1;
	ti->packet_size = 1;
	udf_env_mmc = &disc;
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	KT_EXPECT(!(mp->mnt_flag & MNT_RDONLY));
	struct udf_mount *ump = VFSTOUDF(mp);
	KT_EXPECT_EQ(ump->vtop_alloc[ump->node_part], ALLOC_METASEQUENTIAL);
	struct vnode *root;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	udf_env_console_clear();
	KT_EXPECT_EQ(make_file(root, "x"), ENOSPC);
	KT_EXPECT_NE(strstr(udf_env_console,
	    "ALERT: udf_allocate_space : allocation 5 not implemented yet!\n"), nullptr);
	vput(root);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	udf_env_mmc = nullptr;
}

KTEST(udf_write, a_refused_track_refresh_fails_placed_writes_until_the_drive_answers_again)
{
	udf_env_boot();
	struct udf_env_disc disc;
	struct mount *mp;
	KT_ASSERT_EQ(cdr_mounted("2.01", &disc, &mp), 0);
	static uint8_t data[5000];
	static char got[sizeof(data)];
	for (size_t i = 0; i < sizeof(data); i++)
		data[i] = (uint8_t)(i * 5 + 1);
	struct vnode *root, *vp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_EXPECT_EQ(make_file(root, "g"), 0);
	KT_ASSERT_EQ(udf_env_lookup(root, "g", &vp), 0);
	KT_EXPECT_EQ(write_at(vp, data, sizeof(data), 0), 0);
	KT_EXPECT_EQ(VOP_FSYNC(vp, FSCRED, FSYNC_WAIT, 0, 0), 0);
	// Reads from the disc, so the next placed write refreshes the tracks.
	(void)vinvalbuf(vp, 0, FSCRED, curlwp, false, 0);
	KT_EXPECT_EQ(udf_env_readall(vp, got, sizeof(got)), (long)sizeof(data));
	const uint32_t nwa = disc.tracks[0].next_writable;
	udf_env_refuse_trackinfo = true;
	memset(data, 'Q', 100);
	// (Where there is no page cache the write itself goes down.)
	const int e_write = write_at(vp, data, 100, 0);
	const int e_sync = VOP_FSYNC(vp, FSCRED, FSYNC_WAIT, 0, 0);
	KT_EXPECT(e_write == EIO || e_sync == EIO);
	KT_EXPECT_EQ(disc.tracks[0].next_writable, nwa);
	// Answered again: the next write goes down, and the volume closes.
	udf_env_refuse_trackinfo = false;
	(void)vinvalbuf(vp, 0, FSCRED, curlwp, false, 0);
	KT_EXPECT_EQ(write_at(vp, data, 100, 0), 0);
	KT_EXPECT_EQ(VOP_FSYNC(vp, FSCRED, FSYNC_WAIT, 0, 0), 0);
	vput(vp);
	vput(root);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	static char info[4096];
	KT_ASSERT_EQ(udf_env_udfinfo((uint64_t)disc.tracks[0].next_writable * 2048, info,
	    sizeof(info)), 0);
	KT_EXPECT_NE(strstr(info, "integrity=closed"), nullptr);
	udf_env_disksize = (uint64_t)disc.tracks[0].next_writable * 2048;
	expect_content("/g", data, sizeof(data));
	udf_env_mmc = nullptr;
	udf_env_secsize = 512;
}

KTEST(udf_write, data_short_of_space_takes_the_free_end_of_the_metadata_partition)
{
	udf_env_boot();
	static char info[4096];
	const uint64_t size = udf_env_mkimage("4194304 512 '--media-type=hd --udfrev=2.01' metabm short");
	KT_ASSERT_NE(size, 0u);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	struct udf_mount *ump = VFSTOUDF(mp);
	const uint32_t bits0 = ump->metadata_unalloc_bits.max_offset;
	const uint64_t meta_len0 = udf_node_inflen(ump->metadata_node);
	KT_ASSERT_EQ(bits0, 512u);
	uint64_t dfree;
	KT_ASSERT_EQ(udf_calc_vpart_freespace(ump, (uint16_t)ump->data_part, &dfree), 0);
	struct vnode *root, *vp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_EXPECT_EQ(make_file(root, "fill"), 0);
	KT_ASSERT_EQ(udf_env_lookup(root, "fill", &vp), 0);
	vput(root);
	// Data filled to 140 blocks short: the next 64 blocks (with the 128
	// kept back) do not fit without the metadata partition's help.
	static uint8_t chunk[64 * 512];
	uint64_t off = 0;
	const uint64_t fill = (dfree - 140) * 512;
	while (off < fill) {
		const size_t n = (size_t)MIN((uint64_t)sizeof(chunk), fill - off);
		memset(chunk, (int)(off / sizeof(chunk)), n);
		KT_ASSERT_EQ(write_at(vp, chunk, n, (off_t)off), 0);
		off += n;
	}
	KT_EXPECT_EQ(VOP_FSYNC(vp, FSCRED, FSYNC_WAIT, 0, 0), 0);
	memset(chunk, 'T', sizeof(chunk));
	KT_EXPECT_EQ(write_at(vp, chunk, sizeof(chunk), (off_t)off), 0);
	vput(vp);
	// A quarter of the metadata partition's free space (508 / 4) or the
	// need of the refused request (its blocks and the 128 kept back), in
	// allocation units of 32, from its end.
	const uint32_t given = bits0 - ump->metadata_unalloc_bits.max_offset;
	KT_EXPECT_EQ(given % 32, 0u);
	KT_EXPECT(given >= 128 && given <= 224);
	KT_EXPECT_EQ(udf_node_inflen(ump->metadata_node), meta_len0 - given * 512);
	KT_EXPECT(ump->lvclose & UDF_WRITE_METAPART_NODES);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	KT_ASSERT_EQ(udf_env_udfinfo(size, info, sizeof(info)), 0);
	KT_EXPECT_NE(strstr(info, "integrity=closed"), nullptr);
	// The smaller metadata file and bitmap are what the next mount finds.
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	KT_EXPECT_EQ(VFSTOUDF(mp)->metadata_unalloc_bits.max_offset, bits0 - given);
	KT_EXPECT_EQ(udf_node_inflen(VFSTOUDF(mp)->metadata_node), meta_len0 - given * 512);
	// The mirror, sharing the metadata file's blocks, follows it.
	KT_ASSERT_NE(VFSTOUDF(mp)->metadatamirror_node, nullptr);
	KT_EXPECT_EQ(udf_node_inflen(VFSTOUDF(mp)->metadatamirror_node), meta_len0 - given * 512);
	KT_ASSERT_EQ(udf_env_namei(mp, "/fill", &vp), 0);
	KT_EXPECT_EQ(udf_node_inflen(VTOI_UDF(vp)), fill + sizeof(chunk));
	vput(vp);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
}

// A waiting sync returns only when nothing of the volume is in flight:
// a write of the device, or of a changed node, that a callout finishes.
namespace {

struct in_flight {
	struct vnode *devvp;
	struct udf_node *node;
	bool done;
} flight;

void
land(void *)
{
	if (flight.node != nullptr)
		flight.node->outstanding_bufs--;
	else
		flight.devvp->v_numoutput--;
	flight.done = true;
}

} // namespace

KTEST(udf_write, a_waiting_sync_waits_for_the_devices_and_the_nodes_writes_in_flight)
{
	udf_env_boot();
	KT_ASSERT_NE(udf_env_mkimage("16777216 512 '--media-type=hd --udfrev=2.01' tree short"), 0u);
	tree_baseline(512);
	for (int bynode = 0; bynode < 2; bynode++) {
		struct mount *mp;
		KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
		struct udf_mount *ump = VFSTOUDF(mp);
		struct vnode *vp;
		KT_ASSERT_EQ(udf_env_namei(mp, "/empty", &vp), 0);
		struct udf_node *node = VTOI_UDF(vp);
		flight = {ump->devvp, bynode ? node : nullptr, false};
		if (bynode) {
			node->i_flags |= NODE_MODIFIED;
			node->outstanding_bufs++;
		} else {
			mutex_enter(ump->devvp->v_interlock);
			ump->devvp->v_numoutput++;
			mutex_exit(ump->devvp->v_interlock);
		}
		VOP_UNLOCK(vp);
		// A sync that does not wait leaves the node as it is.
		KT_EXPECT_EQ(VFS_SYNC(mp, MNT_NOWAIT, FSCRED), 0);
		if (bynode)
			KT_EXPECT(node->i_flags & NODE_MODIFIED);
		static callout_t co;
		callout_init(&co, 0);
		callout_reset(&co, HZ, land, nullptr);
		KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
		KT_EXPECT(flight.done);
		// Its node descriptor went out once nothing was outstanding.
		KT_EXPECT_EQ(node->i_flags & NODE_MODIFIED, 0u);
		callout_halt(&co, nullptr);
		callout_destroy(&co);
		vrele(vp);
		KT_ASSERT_EQ(udf_env_unmount(mp), 0);
		KT_EXPECT_EQ(tree_new_problems(512), 0);
	}
}

// A node is neither written by a sync that does not wait nor freed while
// writes of its own are in flight: the vnode's writes keep its descriptor
// for later, a descriptor the strategy still holds keeps the node.
namespace {

struct udf_node *landing_node;

void
land_nodedscr(void *)
{
	landing_node->outstanding_nodedscr--;
	flight.done = true;
}

} // namespace

KTEST(udf_write, a_node_with_writes_in_flight_is_neither_written_early_nor_freed)
{
	udf_env_boot();
	KT_ASSERT_NE(udf_env_mkimage("16777216 512 '--media-type=hd --udfrev=2.01' tree short"), 0u);
	tree_baseline(512);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(udf_env_namei(mp, "/empty", &vp), 0);
	struct udf_node *node = VTOI_UDF(vp);
	node->i_flags |= NODE_MODIFIED;
	mutex_enter(vp->v_interlock);
	vp->v_numoutput++;
	mutex_exit(vp->v_interlock);
	KT_EXPECT_EQ(VOP_FSYNC(vp, FSCRED, 0, 0, 0), 0);
	KT_EXPECT(node->i_flags & NODE_MODIFIED);
	mutex_enter(vp->v_interlock);
	vp->v_numoutput--;
	cv_broadcast(&vp->v_cv);
	mutex_exit(vp->v_interlock);
	KT_EXPECT_EQ(VOP_FSYNC(vp, FSCRED, FSYNC_WAIT, 0, 0), 0);
	KT_EXPECT_EQ(node->i_flags & NODE_MODIFIED, 0u);

	// Unmount reclaims the node only after its descriptor has landed.
	node->i_flags &= ~(NODE_ACCESS | NODE_CHANGE | NODE_UPDATE | NODE_MODIFY | NODE_MODIFIED |
	    NODE_ACCESSED);
	node->outstanding_nodedscr = 1;
	landing_node = node;
	flight.done = false;
	VOP_UNLOCK(vp);
	vrele(vp);
	static callout_t co;
	callout_init(&co, 0);
	callout_reset(&co, HZ, land_nodedscr, nullptr);
	udf_env_console_clear();
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	KT_EXPECT_EQ(tree_new_problems(512), 0);
	callout_halt(&co, nullptr);
	callout_destroy(&co);
	KT_EXPECT(flight.done);
	KT_EXPECT_NE(strstr(udf_env_console, "udf_reclaim(): waiting for writeout\n"), nullptr);
}

// Link data as recorded, read back as a path: components of every type,
// a name without an identifier adds nothing, misplaced roots, unknown
// types and data cut inside a component are refused.
KTEST(udf_write, link_data_reads_back_as_a_path_or_is_refused)
{
	udf_env_boot();
	KT_ASSERT_NE(udf_env_mkimage("16777216 512 '--media-type=hd --udfrev=2.01' tree short"), 0u);
	tree_baseline(512);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	struct vnode *dvp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &dvp), 0);
	struct vattr va;
	vattr_null(&va);
	va.va_type = VLNK;
	va.va_mode = 0777;
	struct componentname cn = cn_of("crafted-link");
	struct vnode *vp;
	KT_ASSERT_EQ(udf_create_node(dvp, &vp, &va, &cn), 0);
	static const struct {
		uint8_t data[24];
		int len;
		const char *want;	// null: EINVAL
	} cases[] = {
		{{1, 0, 0, 0, 5, 2, 0, 0, 8, 'a', 5, 2, 0, 0, 8, 'b'}, 16, "/a/b"},
		{{5, 0, 0, 0, 5, 2, 0, 0, 8, 'a'}, 10, "a"},
		{{3, 0, 0, 0, 4, 0, 0, 0, 5, 2, 0, 0, 8, 'x'}, 14, ".././x"},
		{{5, 2, 0, 0, 8, 'a', 1, 0, 0, 0}, 10, nullptr},
		{{9, 0, 0, 0}, 4, nullptr},
		{{5, 3, 0, 0, 8, 'a'}, 6, nullptr},
		{{5, 2, 0, 0, 8, 'a', 0, 0}, 8, nullptr},
	};
	for (const auto &c : cases) {
		int extended;
		KT_ASSERT_EQ(udf_resize_node(VTOI_UDF(vp), 0, &extended), 0);
		KT_ASSERT_EQ(vn_rdwr(UIO_WRITE, vp, const_cast<uint8_t *>(c.data), c.len, 0,
		    UIO_SYSSPACE, IO_NODELOCKED | IO_ALTSEMANTICS, FSCRED, nullptr, curlwp), 0);
		char out[64];
		memset(out, 0, sizeof(out));
		struct iovec iov = {out, sizeof(out) - 1};
		struct uio uio;
		memset(&uio, 0, sizeof(uio));
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_resid = sizeof(out) - 1;
		uio.uio_rw = UIO_READ;
		uio_setup_sysspace(&uio);
		const int error = VOP_READLINK(vp, &uio, FSCRED);
		printf("case %d bytes: %d '%s'\n", c.len, error, out);
		KT_EXPECT_EQ(error, c.want != nullptr ? 0 : EINVAL);
		if (c.want != nullptr)
			KT_EXPECT_STREQ(out, c.want);
	}
	vput(vp);
	vput(dvp);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	KT_EXPECT_EQ(tree_new_problems(512), 0);
}

// A new file entry carries its creation time in a file-times attribute
// laid out as the format has it: the attribute header, then type 5,
// subtype 1, 32 bytes long, 12 bytes of data, the creation bit, and both
// attribute locations at the area's end.
KTEST(udf_write, a_new_file_entry_carries_its_creation_time_attribute_as_laid_out)
{
	udf_env_boot();
	KT_ASSERT_NE(udf_env_mkimage("16777216 512 '--media-type=hd --udfrev=1.50' tree short"), 0u);
	tree_baseline(512);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	struct vnode *dvp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &dvp), 0);
	struct vattr va;
	vattr_null(&va);
	va.va_type = VREG;
	va.va_mode = 0644;
	struct componentname cn = cn_of("born");
	struct vnode *vp;
	KT_ASSERT_EQ(udf_create_node(dvp, &vp, &va, &cn), 0);
	KT_ASSERT(VTOI_UDF(vp)->efe == nullptr);
	const uint8_t *d = udf_node_dscr(VTOI_UDF(vp));
	auto le32 = [](const uint8_t *p) {
		return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
		    (uint32_t)p[3] << 24;
	};
	KT_EXPECT_EQ(le32(d + 168), 24u + 32u);
	const uint8_t *h = d + 176, *a = h + 24;
	KT_EXPECT_EQ(h[0] | h[1] << 8, 262);
	KT_EXPECT_EQ(le32(h + 16), 56u);
	KT_EXPECT_EQ(le32(h + 20), 56u);
	KT_EXPECT_EQ(le32(a), 5u);
	KT_EXPECT_EQ(a[4], 1);
	KT_EXPECT_EQ(le32(a + 8), 32u);
	KT_EXPECT_EQ(le32(a + 12), 12u);
	KT_EXPECT_EQ(le32(a + 16), 1u);
	vput(vp);
	vput(dvp);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	KT_EXPECT_EQ(tree_new_problems(512), 0);
}

// A close while others still use the node stamps its pending times; the
// last close leaves them to the node's write-out.
KTEST(udf_write, a_close_while_others_use_the_node_stamps_its_times)
{
	udf_env_boot();
	KT_ASSERT_NE(udf_env_mkimage("16777216 512 '--media-type=hd --udfrev=2.01' tree short"), 0u);
	tree_baseline(512);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	static const struct {
		const char *path;
		bool shared;
	} cases[] = {{"/empty", true}, {"/empty", false}, {"/dir", true}};
	for (const auto &c : cases) {
		struct vnode *vp;
		KT_ASSERT_EQ(udf_env_namei(mp, c.path, &vp), 0);
		struct udf_node *node = VTOI_UDF(vp);
		node->i_flags &= ~(NODE_MODIFIED | NODE_ACCESSED);
		node->i_flags |= NODE_UPDATE;
		if (c.shared)
			vref(vp);
		KT_EXPECT_EQ(VOP_CLOSE(vp, FREAD, curlwp->l_cred), 0);
		printf("close %s %s: flags %#x\n", c.path, c.shared ? "shared" : "alone",
		    node->i_flags);
		KT_EXPECT_EQ((node->i_flags & NODE_UPDATE) == 0, c.shared);
		KT_EXPECT_EQ((node->i_flags & NODE_MODIFIED) != 0, c.shared);
		if (c.shared)
			vrele(vp);
		vput(vp);
	}
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	KT_EXPECT_EQ(tree_new_problems(512), 0);
}

// On a volume written in place, node descriptors are items of the mount's
// "udf_desc_pool" and a node write that does not wait returns before its
// descriptor is down: a failure then shows only as the node marked for
// writing again, while a waiting write also returns the error. A workload of
// such writes, with a waiting sync, reads back after a fresh mount as the
// model says, and udfinfo finds the volume closed.
KTEST(udf_write, node_writes_without_waiting_use_the_descriptor_pool_and_land_by_sync)
{
	udf_env_boot();
	const uint64_t size = udf_env_mkimage("16777216 512 '--media-type=hd --udfrev=2.01' tree short");
	tree_baseline(512);
	KT_ASSERT_NE(size, 0u);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	struct udf_mount *ump = VFSTOUDF(mp);
	KT_ASSERT(ump->strategy == &udf_strat_direct);
	struct pool *pp = (struct pool *)ump->strategy_private;
	KT_ASSERT(pp != nullptr);
	KT_EXPECT_STREQ(pp->pr_wchan, "udf_desc_pool");
	const unsigned int held = pp->pr_nout;
	KT_EXPECT_GT(held, 0u);

	struct vnode *vp;
	KT_ASSERT_EQ(udf_env_namei(mp, "/empty", &vp), 0);
	struct udf_node *node = VTOI_UDF(vp);
	// Its entry came from the pool.
	KT_EXPECT_EQ(pp->pr_nout, held + 1);
	uint32_t lb, ext;
	KT_ASSERT_EQ(udf_translate_vtop(ump, &node->write_loc, &lb, &ext), 0);
	const int holds = vp->v_holdcnt;
	static const struct {
		int flags;		// the fsync's
		bool fail;		// the entry's block refuses writes
		int error;
		bool again;		// marked to be written once more
	} cases[] = {
		{0, true, 0, true},
		{FSYNC_WAIT, true, EIO, true},
		{0, false, 0, false},
		{FSYNC_WAIT, false, 0, false},
	};
	for (const auto &c : cases) {
		printf("case flags %d, failing %d\n", c.flags, c.fail);
		udf_env_fail_write = c.fail ? (int64_t)lb * (udf_env_secsize / DEV_BSIZE) : -1;
		node->i_flags |= NODE_MODIFIED;
		KT_EXPECT_EQ(VOP_FSYNC(vp, FSCRED, c.flags, 0, 0), c.error);
		KT_EXPECT_EQ((node->i_flags & NODE_MODIFIED) != 0, c.again);
		KT_EXPECT_EQ(node->outstanding_nodedscr, 0);
		KT_EXPECT_EQ(node->i_flags & NODE_LOCKED, 0u);
		KT_EXPECT_EQ(vp->v_holdcnt, holds);
		node->i_flags &= ~(NODE_MODIFIED | NODE_ACCESSED);
	}
	udf_env_fail_write = -1;
	vput(vp);

	// The workload: owners and modes set on every node of the model, each
	// written without waiting, then a waiting sync.
	static const struct {
		const char *path;
		uid_t uid;
		mode_t mode;
	} model[] = {
		{"/dir", 501, 0750},
		{"/dir/big.dat", 502, 0640},
		{"/hole.dat", 503, 0604},
		{"/empty", 504, 0600},
	};
	for (const auto &m : model) {
		KT_ASSERT_EQ(udf_env_namei(mp, m.path, &vp), 0);
		struct vattr va;
		vattr_null(&va);
		va.va_uid = m.uid;
		va.va_mode = m.mode;
		KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), 0);
		KT_EXPECT_EQ(VOP_FSYNC(vp, FSCRED, 0, 0, 0), 0);
		vput(vp);
	}
	KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	KT_EXPECT_EQ(ump->devvp->v_numoutput, 0);
	KT_ASSERT_EQ(udf_env_unmount(mp), 0);
	char info[4096];
	KT_ASSERT_EQ(udf_env_udfinfo(size, info, sizeof(info)), 0);
	KT_EXPECT_NE(strstr(info, "integrity=closed"), nullptr);
	KT_ASSERT_EQ(udf_env_mount(&mp), 0);
	for (const auto &m : model) {
		KT_ASSERT_EQ(udf_env_namei(mp, m.path, &vp), 0);
		struct vattr va;
		KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
		KT_EXPECT_EQ(va.va_uid, m.uid);
		KT_EXPECT_EQ(va.va_mode & 07777, m.mode);
		vput(vp);
	}
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	KT_EXPECT_EQ(tree_new_problems(512), 0);
}

namespace {

struct componentname
cn_op(const char *name, enum nameiop op)
{
	struct componentname cn = cn_of(name);
	cn.cn_nameiop = op;
	return cn;
}

// A new node of that type under the directory at dir.
int
ns_make(struct mount *mp, const char *dir, const char *name, enum vtype type)
{
	struct vnode *dvp, *vp;
	int error = udf_env_namei(mp, dir, &dvp);
	if (error)
		return error;
	struct vattr va;
	vattr_null(&va);
	va.va_type = type;
	va.va_mode = type == VDIR ? 0755 : 0644;
	struct componentname cn = cn_of(name);
	error = udf_create_node(dvp, &vp, &va, &cn);
	if (error == 0)
		vput(vp);
	vput(dvp);
	return error;
}

int
ns_symlink(struct mount *mp, const char *name, const char *target)
{
	struct vnode *dvp, *vp;
	int error = udf_env_namei(mp, "/", &dvp);
	if (error)
		return error;
	struct vattr va;
	vattr_null(&va);
	va.va_type = VLNK;
	va.va_mode = 0777;
	struct componentname cn = cn_of(name);
	error = VOP_SYMLINK(dvp, &vp, &cn, &va, const_cast<char *>(target));
	if (error == 0)
		vput(vp);
	return error;
}

int
ns_link(struct mount *mp, const char *dir, const char *name, const char *to)
{
	struct vnode *dvp, *vp;
	int error = udf_env_namei(mp, to, &vp);
	if (error)
		return error;
	VOP_UNLOCK(vp);
	error = udf_env_namei(mp, dir, &dvp);
	if (error == 0) {
		struct componentname cn = cn_of(name);
		error = VOP_LINK(dvp, vp, &cn);
	}
	vrele(vp);
	return error;
}

// Removes the name in dir, a directory by rmdir; "." is dir itself.
int
ns_remove(struct mount *mp, const char *dir, const char *name, bool rmdir)
{
	struct vnode *dvp, *vp;
	int error = udf_env_namei(mp, dir, &dvp);
	if (error)
		return error;
	error = udf_env_lookup(dvp, name, &vp);
	if (error) {
		vput(dvp);
		return error;
	}
	struct componentname cn = cn_op(name, DELETE);
	return rmdir ? VOP_RMDIR(dvp, vp, &cn) : VOP_REMOVE(dvp, vp, &cn);
}

int
ns_rename(struct mount *mp, const char *fdir, const char *fname, const char *tdir,
    const char *tname)
{
	struct vnode *fdvp, *fvp, *tdvp, *tvp;
	int error = udf_env_namei(mp, fdir, &fdvp);
	if (error)
		return error;
	error = udf_env_lookup(fdvp, fname, &fvp);
	VOP_UNLOCK(fdvp);
	if (error) {
		vrele(fdvp);
		return error;
	}
	VOP_UNLOCK(fvp);
	error = udf_env_namei(mp, tdir, &tdvp);
	if (error == 0 && udf_env_lookup(tdvp, tname, &tvp) != 0)
		tvp = nullptr;
	if (error) {
		vrele(fvp);
		vrele(fdvp);
		return error;
	}
	struct componentname fcn = cn_op(fname, DELETE), tcn = cn_op(tname, RENAME);
	return VOP_RENAME(fdvp, fvp, &fcn, tdvp, tvp, &tcn);
}

// The link count and file number at path; -1 and 0 when it is not there.
int
ns_nlink(struct mount *mp, const char *path, uint64_t *fileid = nullptr)
{
	struct vnode *vp;
	if (udf_env_namei(mp, path, &vp) != 0)
		return -1;
	struct vattr va;
	const int error = VOP_GETATTR(vp, &va, FSCRED);
	vput(vp);
	if (fileid != nullptr)
		*fileid = va.va_fileid;
	return error ? -1 : (int)va.va_nlink;
}

} // namespace

// Links, renames, removals and symbolic links on a fresh volume: the
// refusals change nothing, the rest keep link counts, parent entries and
// the integrity counts as the tree checker and udfinfo read them.
KTEST(udf_write, names_linked_renamed_and_removed_keep_the_tree_whole)
{
	udf_env_boot();
	char info0[4096], info[4096];
	const uint64_t size = udf_env_mkimage(EMPTY, nullptr, info0);
	KT_ASSERT_NE(size, 0u);
	// Blocks the fresh volume marks used but records nowhere stay the
	// only ones.
	static char tree[16384];
	KT_ASSERT_EQ(udf_env_tree(size, 512, tree, sizeof(tree)), 0);
	char leaked0[256];
	strlcpy(leaked0, strstr(tree, "leaked"), sizeof(leaked0));
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	KT_ASSERT_EQ(ns_make(mp, "/", "d", VDIR), 0);
	KT_ASSERT_EQ(ns_make(mp, "/d", "sub", VDIR), 0);
	KT_ASSERT_EQ(ns_make(mp, "/", "e", VDIR), 0);
	KT_ASSERT_EQ(ns_make(mp, "/", "f", VREG), 0);
	KT_ASSERT_EQ(ns_make(mp, "/", "t", VREG), 0);

	uint64_t fid, gid, hid;
	KT_EXPECT_EQ(ns_link(mp, "/d", "g", "/f"), 0);
	KT_EXPECT_EQ(ns_nlink(mp, "/f", &fid), 2);
	KT_EXPECT_EQ(ns_nlink(mp, "/d/g", &gid), 2);
	KT_EXPECT_EQ(fid, gid);

	// A file to another directory: the same node, the old name gone.
	KT_EXPECT_EQ(ns_rename(mp, "/", "f", "/d", "h"), 0);
	KT_EXPECT_EQ(ns_nlink(mp, "/f"), -1);
	KT_EXPECT_EQ(ns_nlink(mp, "/d/h", &hid), 2);
	KT_EXPECT_EQ(hid, fid);

	// Refusals, each leaving both names where they were.
	static const struct {
		const char *fdir, *fname, *tdir, *tname;
		int error;
	} refused[] = {
		{"/", "d", "/d/sub", "x", EINVAL},	// below itself
		{"/", "d", "/d", "x", EEXIST},		// into itself
		{"/", "e", "/", "t", ENOTDIR},		// a directory over a file
		{"/", "t", "/", "e", EISDIR},		// a file over a directory
		{"/", "e", "/", "d", ENOTEMPTY},
	};
	for (const auto &r : refused) {
		KT_EXPECT_EQ(ns_rename(mp, r.fdir, r.fname, r.tdir, r.tname), r.error);
		char path[32];
		snprintf(path, sizeof(path), "%s/%s", r.fdir, r.fname);
		KT_EXPECT_GT(ns_nlink(mp, path), 0);
	}
	KT_EXPECT_EQ(ns_nlink(mp, "/d/sub/x"), -1);
	KT_EXPECT_EQ(ns_nlink(mp, "/d/x"), -1);

	// A directory to a new parent: its parent entry follows, the counts
	// of both parents move.
	uint64_t subid, upid;
	const int root_links = ns_nlink(mp, "/");
	const int sub_links = ns_nlink(mp, "/d/sub", &subid);
	KT_EXPECT_EQ(ns_rename(mp, "/", "e", "/d/sub", "e2"), 0);
	KT_EXPECT_EQ(ns_nlink(mp, "/"), root_links - 1);
	KT_EXPECT_EQ(ns_nlink(mp, "/d/sub"), sub_links + 1);
	KT_EXPECT_GT(ns_nlink(mp, "/d/sub/e2/..", &upid), 0);
	KT_EXPECT_EQ(upid, subid);
	// A file over another file takes its place.
	KT_EXPECT_EQ(ns_make(mp, "/", "u", VREG), 0);
	KT_EXPECT_EQ(ns_rename(mp, "/", "u", "/", "t"), 0);
	KT_EXPECT_EQ(ns_nlink(mp, "/u"), -1);
	KT_EXPECT_EQ(ns_nlink(mp, "/t"), 1);

	// A file at 65534 links takes one more name, at 65535 none.
	{
		struct vnode *vp;
		KT_ASSERT_EQ(udf_env_namei(mp, "/t", &vp), 0);
		uint8_t *d = udf_node_dscr(VTOI_UDF(vp));
		udf_wr16(d + FE_LINK, 65535);
		VOP_UNLOCK(vp);
		KT_EXPECT_EQ(ns_link(mp, "/", "many", "/t"), EMLINK);
		KT_EXPECT_EQ(ns_nlink(mp, "/many"), -1);
		udf_wr16(d + FE_LINK, 65534);
		KT_EXPECT_EQ(ns_link(mp, "/", "many", "/t"), 0);
		KT_EXPECT_EQ(ns_nlink(mp, "/t"), 65535);
		KT_EXPECT_EQ(ns_remove(mp, "/", "many", false), 0);
		udf_wr16(d + FE_LINK, 1);
		vrele(vp);
	}

	// Removals.
	KT_EXPECT_EQ(ns_remove(mp, "/", "d", true), ENOTEMPTY);
	KT_EXPECT_EQ(ns_remove(mp, "/d", "sub", true), ENOTEMPTY);
	KT_EXPECT_EQ(ns_remove(mp, "/d/sub/e2", ".", true), EINVAL);
	KT_EXPECT_EQ(ns_remove(mp, "/d", "sub", false), EPERM);
	KT_EXPECT_EQ(ns_remove(mp, "/d/sub", "e2", true), 0);
	KT_EXPECT_EQ(ns_nlink(mp, "/d/sub"), sub_links);
	KT_EXPECT_EQ(ns_remove(mp, "/d", "g", false), 0);
	KT_EXPECT_EQ(ns_nlink(mp, "/d/h"), 1);

	// Symbolic links: the recorded components, and the target read back.
	static const struct {
		const char *target;
		uint8_t rec[24];
		uint32_t len;
		const char *back;
	} links[] = {
		{"/abs/x", {1, 0, 0, 0, 5, 4, 0, 0, 8, 'a', 'b', 's', 5, 2, 0, 0, 8, 'x'}, 18, "/abs/x"},
		{"../y/./z", {3, 0, 0, 0, 5, 2, 0, 0, 8, 'y', 4, 0, 0, 0, 5, 2, 0, 0, 8, 'z'}, 20,
		    "../y/./z"},
		{"a//b/", {5, 2, 0, 0, 8, 'a', 5, 2, 0, 0, 8, 'b'}, 12, "a/b"},
		{"/mnt/q", {2, 0, 0, 0, 5, 2, 0, 0, 8, 'q'}, 10, "/mnt/q"},
		{"/mnt", {2, 0, 0, 0}, 4, "/mnt"},
		{"/mntx", {1, 0, 0, 0, 5, 5, 0, 0, 8, 'm', 'n', 't', 'x'}, 13, "/mntx"},
		{"/", {1, 0, 0, 0}, 4, "/"},
	};
	int nlinks = 0;
	for (const auto &c : links) {
		char name[8];
		snprintf(name, sizeof(name), "s%d", nlinks++);
		KT_ASSERT_EQ(ns_symlink(mp, name, c.target), 0);
		char path[16];
		snprintf(path, sizeof(path), "/%s", name);
		struct vnode *vp;
		KT_ASSERT_EQ(udf_env_namei(mp, path, &vp), 0);
		KT_EXPECT_EQ(vp->v_type, VLNK);
		uint8_t rec[32];
		KT_EXPECT_EQ(udf_node_inflen(VTOI_UDF(vp)), (uint64_t)c.len);
		KT_EXPECT_EQ(udf_read_node_bytes(VTOI_UDF(vp), 0, rec, c.len), 0);
		KT_EXPECT_EQ(memcmp(rec, c.rec, c.len), 0);
		char out[64];
		memset(out, 0, sizeof(out));
		struct iovec iov = {out, sizeof(out) - 1};
		struct uio uio;
		memset(&uio, 0, sizeof(uio));
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_resid = sizeof(out) - 1;
		uio.uio_rw = UIO_READ;
		uio_setup_sysspace(&uio);
		KT_EXPECT_EQ(VOP_READLINK(vp, &uio, FSCRED), 0);
		KT_EXPECT_STREQ(out, c.back);
		vput(vp);
	}
	// On a volume mounted at the top every absolute target is just that.
	strlcpy(mp->mnt_stat.f_mntonname, "/", sizeof(mp->mnt_stat.f_mntonname));
	KT_ASSERT_EQ(ns_symlink(mp, "top", "//q"), 0);
	nlinks++;
	strlcpy(mp->mnt_stat.f_mntonname, "/mnt", sizeof(mp->mnt_stat.f_mntonname));
	{
		struct vnode *vp;
		KT_ASSERT_EQ(udf_env_namei(mp, "/top", &vp), 0);
		static const uint8_t top[] = {1, 0, 0, 0, 5, 2, 0, 0, 8, 'q'};
		uint8_t rec[sizeof(top)];
		KT_EXPECT_EQ(udf_node_inflen(VTOI_UDF(vp)), sizeof(top));
		KT_EXPECT_EQ(udf_read_node_bytes(VTOI_UDF(vp), 0, rec, sizeof(top)), 0);
		KT_EXPECT_EQ(memcmp(rec, top, sizeof(top)), 0);
		vput(vp);
	}
	// A component of 126 bytes is the longest taken; a longer one makes
	// nothing.
	char longest[140];
	memset(longest, 'n', 127);
	longest[127] = 0;
	KT_EXPECT_EQ(ns_symlink(mp, "toolong", longest), ENAMETOOLONG);
	KT_EXPECT_EQ(ns_nlink(mp, "/toolong"), -1);
	longest[126] = 0;
	KT_EXPECT_EQ(ns_symlink(mp, "longest", longest), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(udf_env_namei(mp, "/longest", &vp), 0);
	KT_EXPECT_EQ(udf_node_inflen(VTOI_UDF(vp)), 4u + 127u);
	vput(vp);
	nlinks++;

	// A name of 254 bytes is the longest a directory entry takes; a longer
	// one leaves no entry and no block behind.
	struct statvfs before, after;
	KT_ASSERT_EQ(VFS_STATVFS(mp, &before), 0);
	char name[260];
	memset(name, 'm', 255);
	name[255] = 0;
	KT_EXPECT_EQ(ns_make(mp, "/", name, VREG), ENAMETOOLONG);
	KT_ASSERT_EQ(VFS_STATVFS(mp, &after), 0);
	KT_EXPECT_EQ(after.f_bfree, before.f_bfree);
	name[254] = 0;
	KT_EXPECT_EQ(ns_make(mp, "/", name, VREG), 0);
	char path[260];
	snprintf(path, sizeof(path), "/%s", name);
	KT_EXPECT_EQ(ns_nlink(mp, path), 1);
	KT_EXPECT_EQ(ns_remove(mp, "/", name, false), 0);
	KT_ASSERT_EQ(VFS_STATVFS(mp, &after), 0);
	KT_EXPECT_EQ(after.f_bfree, before.f_bfree);

	// What the volume tells of its names, by the numbers programs ask
	// with (link max, name max, path max, pipe buffer, chown restricted,
	// no truncation, synchronous I/O, file size bits).
	static const struct {
		int name;
		register_t value;
	} conf[] = {
		{1, 65535}, {4, 255}, {5, 1024}, {6, 512}, {7, 1}, {8, 1}, {10, 0}, {11, 64},
	};
	KT_ASSERT_EQ(udf_env_namei(mp, "/", &vp), 0);
	for (const auto &c : conf) {
		register_t v = -1;
		KT_EXPECT_EQ(VOP_PATHCONF(vp, c.name, &v), 0);
		KT_EXPECT_EQ(v, c.value);
	}
	register_t v;
	KT_EXPECT_EQ(VOP_PATHCONF(vp, 9, &v), EINVAL);
	KT_EXPECT_EQ(VOP_PATHCONF(vp, 2, &v), EINVAL);
	vput(vp);

	KT_ASSERT_EQ(udf_env_unmount(mp), 0);
	const int problems = udf_env_tree(size, 512, tree, sizeof(tree));
	printf("%s", tree);
	KT_EXPECT_EQ(problems, 0);
	KT_EXPECT_STREQ(strstr(tree, "leaked"), leaked0);
	KT_ASSERT_EQ(udf_env_udfinfo(size, info, sizeof(info)), 0);
	KT_EXPECT_EQ(udf_env_info(info, "numfiles"), udf_env_info(info0, "numfiles") + 2 + nlinks);
	KT_EXPECT_EQ(udf_env_info(info, "numdirs"), udf_env_info(info0, "numdirs") + 2);
	// A fresh mount finds the same names.
	KT_ASSERT_EQ(udf_env_mount(&mp), 0);
	KT_EXPECT_EQ(ns_nlink(mp, "/d/h"), 1);
	KT_EXPECT_EQ(ns_nlink(mp, "/d/sub"), sub_links);
	KT_EXPECT_EQ(ns_nlink(mp, "/d/sub/e2"), -1);
	KT_EXPECT_EQ(ns_nlink(mp, "/f"), -1);
	KT_EXPECT_EQ(ns_nlink(mp, "/t"), 1);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
}

// Sizes set through setattr: a file cut and grown (zeros after the cut)
// keeps its bytes on the medium; a link and a directory refuse.
KTEST(udf_write, sizes_set_through_setattr_cut_and_grow_files_and_refuse_the_rest)
{
	static const char *const images[] = {EMPTY,
		"4194304 512 '--media-type=hd --udfrev=1.50' empty short"};
	udf_env_boot();
	for (const char *image : images) {
		printf("case %s\n", image);
		KT_ASSERT_NE(udf_env_mkimage(image), 0u);
		tree_baseline(512);
		struct mount *mp;
		KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
		KT_ASSERT_EQ(ns_make(mp, "/", "f", VREG), 0);
		KT_ASSERT_EQ(ns_symlink(mp, "l", "f"), 0);
		static uint8_t data[5000], want[5000];
		for (size_t i = 0; i < sizeof(data); i++)
			data[i] = (uint8_t)(i * 7 + i / 511);
		struct vnode *vp;
		KT_ASSERT_EQ(udf_env_namei(mp, "/f", &vp), 0);
		KT_ASSERT_EQ(write_at(vp, data, sizeof(data), 0), 0);
		static const struct {
			uint64_t size;
			int error;
		} steps[] = {{1000, 0}, {3000, 0}, {3000, 0}, {0, 0}, {700, 0}, {4097, 0}};
		for (const auto &s : steps) {
			struct vattr va;
			vattr_null(&va);
			va.va_size = s.size;
			KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), s.error);
			KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
			KT_EXPECT_EQ(va.va_size, s.size);
			KT_EXPECT_EQ(vp->v_size, (voff_t)s.size);
		}
		// Cut to nothing, then grown: zeros throughout.
		memset(want, 0, sizeof(want));
		vput(vp);
		static const struct {
			const char *path;
			int error;
		} others[] = {{"/l", EOPNOTSUPP}, {"/", EISDIR}};
		for (const auto &o : others) {
			KT_ASSERT_EQ(udf_env_namei(mp, o.path, &vp), 0);
			struct vattr va;
			vattr_null(&va);
			va.va_size = 12345;
			KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), o.error);
			KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
			KT_EXPECT_NE(va.va_size, 12345u);
			vput(vp);
		}
		KT_ASSERT_EQ(udf_env_unmount(mp), 0);
		KT_EXPECT_EQ(tree_new_problems(512), 0);
		expect_content("/f", want, 4097);
		// Cut from the middle of a written file: the head kept.
		KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
		KT_ASSERT_EQ(udf_env_namei(mp, "/f", &vp), 0);
		KT_ASSERT_EQ(write_at(vp, data, sizeof(data), 0), 0);
		struct vattr va;
		vattr_null(&va);
		va.va_size = 2600;
		KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), 0);
		vattr_null(&va);
		va.va_size = 3100;
		KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), 0);
		// The rest of what getattr gives: the six blocks recorded (the
		// grown part of the last one a hole), the fixed fields.
		KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
		KT_EXPECT_EQ(va.va_type, VREG);
		KT_EXPECT_EQ(va.va_bytes, 6u * 512);
		KT_EXPECT_EQ(va.va_blocksize, 512);
		KT_EXPECT_EQ(va.va_gen, 1u);
		KT_EXPECT_EQ(va.va_filerev, 1u);
		KT_EXPECT_EQ(va.va_flags, 0u);
		KT_EXPECT_EQ(va.va_rdev, (dev_t)NODEV);
		KT_EXPECT_EQ(va.va_nlink, 1u);
		KT_EXPECT_EQ(va.va_fileid, udf_get_node_id(&VTOI_UDF(vp)->loc));
		KT_EXPECT_EQ(va.va_fsid, (dev_t)mp->mnt_stat.f_fsidx.__fsid_val[0]);
		vput(vp);
		KT_ASSERT_EQ(udf_env_unmount(mp), 0);
		KT_EXPECT_EQ(tree_new_problems(512), 0);
		memcpy(want, data, 2600);
		expect_content("/f", want, 3100);
		// Cut, then one byte written past the end: zeros between.
		KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
		KT_ASSERT_EQ(udf_env_namei(mp, "/f", &vp), 0);
		KT_ASSERT_EQ(write_at(vp, data, sizeof(data), 0), 0);
		// At a block's end first: the blocks after it all go.
		vattr_null(&va);
		va.va_size = 2048;
		KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), 0);
		vattr_null(&va);
		va.va_size = 1300;
		KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), 0);
		KT_ASSERT_EQ(write_at(vp, "x", 1, 4200), 0);
		KT_EXPECT_EQ(vp->v_size, 4201);
		vput(vp);
		KT_ASSERT_EQ(udf_env_unmount(mp), 0);
		KT_EXPECT_EQ(tree_new_problems(512), 0);
		memset(want, 0, sizeof(want));
		memcpy(want, data, 1300);
		want[4200] = 'x';
		expect_content("/f", want, 4201);
	}
}

// The node's own lock, taken by the size, map and attribute routines,
// leaves its time flags as they were: only the update writing the entry
// clears them.
KTEST(udf_write, the_node_lock_of_each_routine_leaves_the_time_flags)
{
	udf_env_boot();
	KT_ASSERT_NE(udf_env_mkimage(EMPTY), 0u);
	tree_baseline(512);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	KT_ASSERT_EQ(ns_make(mp, "/", "f", VREG), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(udf_env_namei(mp, "/f", &vp), 0);
	struct udf_node *node = VTOI_UDF(vp);
	static uint8_t data[9000];
	for (size_t i = 0; i < sizeof(data); i++)
		data[i] = (uint8_t)(i * 13 + 1);
	const uint32_t kept = NODE_ACCESS | NODE_CHANGE | NODE_UPDATE | NODE_MODIFY;
	uint64_t map[4];
	uid_t uid;
	gid_t gid;
	int extended;
	enum { GROW, SHRINK, RESIZE, MAP, MODE, OWNER, SETMODE, SETOWNER, WRITE };
	static const struct {
		int op;
		uint64_t arg;
		int error;
	} steps[] = {
		{MAP, 0, 0},		// embedded
		{GROW, 100, 0},		// in the entry
		{GROW, 100, 0},		// no change
		{SHRINK, 100, 0},
		{SHRINK, 50, 0},	// in the entry
		{GROW, 5000, 0},	// out of the entry
		{WRITE, 5000, 0},
		{MAP, 2, 0},
		{MAP, 40, EINVAL},	// past the end
		{RESIZE, 9000, 0},	// after recorded blocks
		{SHRINK, 3000, 0},
		{WRITE, 3000, 0},
		{MODE, 0, 0},
		{SETMODE, 0640, 0},
		{OWNER, 0, 0},
		{SETOWNER, 77, 0},
		{SHRINK, 0, 0},		// back into the entry
		{GROW, 10, 0},
	};
	for (const auto &s : steps) {
		printf("case op %d arg %llu\n", s.op, (unsigned long long)s.arg);
		node->i_flags |= kept;
		int error = 0;
		switch (s.op) {
		case GROW: error = udf_grow_node(node, s.arg); break;
		case SHRINK: error = udf_shrink_node(node, s.arg); break;
		case RESIZE: error = udf_resize_node(node, s.arg, &extended); break;
		case MAP: error = udf_translate_file_extent(node, (uint32_t)s.arg, 1, map); break;
		case MODE: KT_EXPECT_EQ(udf_getaccessmode(node) & 0777, 0644u); break;
		case SETMODE:
			udf_setaccessmode(node, (mode_t)s.arg);
			KT_EXPECT_EQ(udf_getaccessmode(node) & 0777, (mode_t)s.arg);
			break;
		case OWNER: udf_getownership(node, &uid, &gid); break;
		case SETOWNER:
			udf_setownership(node, (uid_t)s.arg, (gid_t)s.arg + 1);
			udf_getownership(node, &uid, &gid);
			KT_EXPECT_EQ(uid, (uid_t)s.arg);
			KT_EXPECT_EQ(gid, (gid_t)s.arg + 1);
			break;
		case WRITE: error = write_at(vp, data, (size_t)s.arg, 0); break;
		}
		KT_EXPECT_EQ(error, s.error);
		KT_EXPECT_EQ(node->i_flags & (kept | NODE_LOCKED), kept);
		if (s.op == GROW || s.op == SHRINK || s.op == RESIZE)
			KT_EXPECT_EQ(udf_node_inflen(node), s.arg);
	}
	vput(vp);
	KT_ASSERT_EQ(udf_env_unmount(mp), 0);
	KT_EXPECT_EQ(tree_new_problems(512), 0);
	static uint8_t want[10];
	expect_content("/f", want, 10);
}

// Fields setattr cannot change are refused whole, each alone; file flags
// on a read-write mount are taken (and not kept).
KTEST(udf_write, setattr_refuses_the_fields_it_cannot_change)
{
	udf_env_boot();
	KT_ASSERT_NE(udf_env_mkimage(EMPTY), 0u);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	KT_ASSERT_EQ(ns_make(mp, "/", "f", VREG), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(udf_env_namei(mp, "/f", &vp), 0);
	struct vattr was, va;
	KT_ASSERT_EQ(VOP_GETATTR(vp, &was, curlwp->l_cred), 0);
	for (int c = 0; c <= 8; c++) {
		printf("case %d\n", c);
		vattr_null(&va);
		va.va_mode = 0600;	// would be taken if the rest were
		switch (c) {
		case 0: va.va_type = VDIR; break;
		case 1: va.va_nlink = 2; break;
		case 2: va.va_fsid = 1; break;
		case 3: va.va_fileid = 5; break;
		case 4: va.va_blocksize = 1024; break;
		case 5: va.va_rdev = 0; break;
		case 6: va.va_bytes = 0; break;
		case 7: va.va_gen = 2; break;
		case 8: va.va_flags = 0; break;
		}
		KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), c == 8 ? 0 : EINVAL);
		KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
		KT_EXPECT_EQ(va.va_mode & 07777, c == 8 ? 0600u : was.va_mode & 07777);
		KT_EXPECT_EQ(va.va_flags, 0u);
	}
	vput(vp);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
}

// fsync writes a changed entry, waiting or not when nothing is in flight;
// a data-only one and an unchanged node leave it.
KTEST(udf_write, fsync_writes_the_changed_entry_unless_asked_for_data_only)
{
	udf_env_boot();
	KT_ASSERT_NE(udf_env_mkimage(EMPTY), 0u);
	tree_baseline(512);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	KT_ASSERT_EQ(ns_make(mp, "/", "f", VREG), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(udf_env_namei(mp, "/f", &vp), 0);
	const uint8_t *pd = vds(TAGID_PARTITION);
	const uint8_t *entry = sec(udf_rw32(pd + 188) + VTOI_UDF(vp)->loc.lb_num);
	static uint8_t data[1500];
	memset(data, 'q', sizeof(data));
	static const struct {
		int flags;
		bool written;
	} cases[] = {{FSYNC_DATAONLY | FSYNC_WAIT, false}, {FSYNC_WAIT, true}, {0, true}};
	uint64_t size = 0;
	for (const auto &c : cases) {
		printf("case flags %d\n", c.flags);
		const uint64_t was = udf_rw64(entry + 56);
		size += 100;
		KT_ASSERT_EQ(write_at(vp, data, (size_t)size, 0), 0);
		KT_EXPECT_EQ(VOP_FSYNC(vp, curlwp->l_cred, c.flags, 0, 0), 0);
		KT_EXPECT_EQ(udf_rw64(entry + 56), c.written ? size : was);
		KT_EXPECT_EQ(VTOI_UDF(vp)->i_flags & NODE_MODIFIED, c.written ? 0u : NODE_MODIFIED);
	}
	// Nothing changed since: no write.
	const int writes = udf_env_nwrites;
	KT_EXPECT_EQ(VOP_FSYNC(vp, curlwp->l_cred, FSYNC_WAIT, 0, 0), 0);
	KT_EXPECT_EQ(udf_env_nwrites, writes);
	vput(vp);
	KT_ASSERT_EQ(udf_env_unmount(mp), 0);
	KT_EXPECT_EQ(tree_new_problems(512), 0);
}

namespace {

// Seconds since 1970 of a timestamp in UTC (type 1, no zone), by the
// Gregorian calendar; -1 for any other kind.
int64_t
ts_seconds(const uint8_t *ts)
{
	if (udf_rw16(ts) != 0x1000)
		return -1;
	int64_t y = udf_rw16(ts + 2), m = ts[4], d = ts[5];
	y -= m <= 2;
	const int64_t era = y / 400, yoe = y - era * 400;
	const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
	const int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
	return days * 86400 + ts[6] * 3600 + ts[7] * 60 + ts[8];
}

// The implementation's identifier as this system records it: no flags,
// the name padded with zeros, its suffix 4 8 and zeros.
bool
our_regid(const uint8_t *r)
{
	static uint8_t want_[32];
	memset(want_, 0, sizeof(want_));
	memcpy(want_ + 1, "*Zorvex kernel UDF", 18);
	want_[24] = 4;
	want_[25] = 8;
	return memcmp(r, want_, 32) == 0;
}

} // namespace

// What unmount leaves of the integrity sequence, field by field: the
// closed descriptor at its place, its recording time that of the close,
// no next extent, the unique ID the mount reached, the partition tables of
// the sizes mkudffs gave, this implementation's identifier, the counts
// and revisions udfinfo reads; then a terminator whose checked part is its
// whole tag. A new file's and directory's entries carry the same
// identifier, the checkpoint 1 and the times of their making.
KTEST(udf_write, the_closing_integrity_descriptor_and_new_entries_are_laid_out_field_by_field)
{
	udf_env_boot();
	static const char *const revs[] = {"1.50", "2.01"};
	for (const char *rev : revs) {
		printf("revision %s\n", rev);
		char args[160];
		snprintf(args, sizeof(args), "4194304 512 '--media-type=hd --udfrev=%s' empty short", rev);
		KT_ASSERT_NE(udf_env_mkimage(args), 0u);
		tree_baseline(512);
		static char info0[4096], info[4096];
		KT_ASSERT_EQ(udf_env_udfinfo(udf_env_disksize, info0, sizeof(info0)), 0);
		const uint32_t loc = lvid_loc(), len = lvid_len();
		static uint8_t old[512];
		memcpy(old, sec(loc), sizeof(old));
		const uint32_t npart = udf_rw32(old + 72), liu = udf_rw32(old + 76);
		KT_ASSERT_EQ(npart, 1u);
		struct timespec t0, t1;
		getnanotime(&t0);
		struct mount *mp;
		KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
		KT_ASSERT_EQ(ns_make(mp, "/", "d1", VDIR), 0);
		KT_ASSERT_EQ(ns_make(mp, "/", "f1", VREG), 0);
		uint32_t lb[2];
		static const char *const paths[] = {"/d1", "/f1"};
		uint64_t nuids[2];
		for (int i = 0; i < 2; i++) {
			struct vnode *vp;
			KT_ASSERT_EQ(udf_env_namei(mp, paths[i], &vp), 0);
			struct udf_node *node = VTOI_UDF(vp);
			lb[i] = node->loc.lb_num;
			nuids[i] = udf_rw64(udf_node_dscr(node) +
			    (node->fe != nullptr ? FE_UNIQUEID : EFE_UNIQUEID));
			vput(vp);
		}
		struct vnode *root;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		for (int i = 0; i < 2; i++) {
			const uint64_t nuid = nuids[i];
			// Its name's entry: the node's address and unique ID, the
			// name in 8-bit form, zeros to the next multiple of 4 (three
			// bytes of them).
			static uint8_t fid[512];
			uint64_t fat;
			uint32_t fsize;
			KT_ASSERT(fid_of(root, paths[i] + 1, &fat, &fsize, fid));
			KT_EXPECT_EQ(udf_tagid(fid), TAGID_FID);
			KT_EXPECT_EQ(udf_rw16(fid + 16), 1);
			KT_EXPECT_EQ(fid[FID_CHAR], i == 0 ? UDF_FILE_CHAR_DIR : 0);
			KT_EXPECT_EQ(fid[FID_L_FI], 3);
			KT_EXPECT_EQ(udf_rw32(fid + FID_ICB), 512u);
			KT_EXPECT_EQ(udf_rw32(fid + FID_ICB + 4), lb[i]);
			KT_EXPECT_EQ(udf_rw16(fid + FID_ICB + 8), 0);
			KT_EXPECT_EQ(udf_rw16(fid + FID_ICB + 10), 0);
			KT_EXPECT_EQ(udf_rw32(fid + FID_ICB + 12), (uint32_t)nuid);
			const uint32_t l_iu = udf_rw16(fid + FID_L_IU);
			KT_EXPECT(l_iu == 0 || l_iu == 32);
			if (l_iu == 32)
				KT_EXPECT(our_regid(fid + FID_IU));
			KT_EXPECT_EQ(fid[FID_IU + l_iu], 8);
			KT_EXPECT_EQ(memcmp(fid + FID_IU + l_iu + 1, paths[i] + 1, 2), 0);
			KT_EXPECT_EQ(fsize, 38 + l_iu + 3 + 3);
			for (uint32_t k = 38 + l_iu + 3; k < fsize; k++)
				KT_EXPECT_EQ(fid[k], 0);
			KT_EXPECT_EQ((uint32_t)udf_rw16(fid + 10), fsize - 16);
		}
		vput(root);
		const uint64_t uid = udf_rw64(VFSTOUDF(mp)->logvol_integrity + 40);
		KT_ASSERT_EQ(udf_env_unmount(mp), 0);
		getnanotime(&t1);
		KT_EXPECT_EQ(tree_new_problems(512), 0);

		// The last integrity descriptor of the extent, then its terminator.
		uint32_t at = loc;
		for (uint32_t i = 0; i < len; i++)
			if (udf_tagid(sec(loc + i)) == TAGID_LOGVOL_INTEGRITY)
				at = loc + i;
		const uint8_t *d = sec(at);
		KT_EXPECT_EQ(udf_tagid(d), TAGID_LOGVOL_INTEGRITY);
		KT_EXPECT_EQ(udf_check_tag(d), 0);
		KT_EXPECT_EQ(udf_check_tag_payload(d, 512), 0);
		KT_EXPECT_EQ(udf_rw32(d + 12), at);
		KT_EXPECT_EQ(udf_rw16(d + 2), udf_rw16(old + 2));
		KT_EXPECT_EQ((uint32_t)udf_rw16(d + 10), 80 + 8 * npart + liu - 16);
		const int64_t when = ts_seconds(d + 16);
		KT_EXPECT(when >= (int64_t)t0.tv_sec && when <= (int64_t)t1.tv_sec);
		KT_EXPECT_EQ(udf_rw32(d + 28), 1u);
		KT_EXPECT_EQ(udf_rw32(d + 32), 0u);
		KT_EXPECT_EQ(udf_rw32(d + 36), 0u);
		KT_EXPECT_EQ(udf_rw64(d + 40), uid);
		KT_EXPECT(uid >= 16);
		KT_EXPECT_EQ(udf_rw32(d + 72), npart);
		KT_EXPECT_EQ(udf_rw32(d + 76), liu);
		// The size table as made; the free space the bitmap's (the tree
		// checker compares them) and less than before.
		KT_EXPECT_EQ(udf_rw32(d + 84), udf_rw32(old + 84));
		KT_EXPECT(udf_rw32(d + 80) < udf_rw32(old + 80));
		const uint8_t *iu = d + 80 + 8 * npart;
		KT_EXPECT(our_regid(iu));
		KT_EXPECT_EQ(udf_rw32(iu + 32), udf_rw32(old + 80 + 8 + 32) + 1);
		KT_EXPECT_EQ(udf_rw32(iu + 36), udf_rw32(old + 80 + 8 + 36) + 1);
		KT_EXPECT_EQ(memcmp(iu + 40, old + 80 + 8 + 40, 6), 0);
		KT_ASSERT_EQ(udf_env_udfinfo(udf_env_disksize, info, sizeof(info)), 0);
		KT_EXPECT_EQ(udf_env_info(info, "numfiles"), udf_env_info(info0, "numfiles") + 1);
		KT_EXPECT_EQ(udf_env_info(info, "numdirs"), udf_env_info(info0, "numdirs") + 1);
		KT_EXPECT(strstr(info, "\nintegrity=closed\n") != nullptr);
		static const char *const keys[] = {"\nudfrev=", "\nudfwriterev="};
		for (const char *k : keys) {
			const char *l = strstr(info0, k);
			KT_ASSERT(l != nullptr);
			char line[32];
			strlcpy(line, l, MIN(sizeof(line), (size_t)(strchr(l + 1, '\n') - l + 2)));
			KT_EXPECT(strstr(info, line) != nullptr);
		}
		if (at + 1 < loc + len) {
			const uint8_t *t = sec(at + 1);
			KT_EXPECT_EQ(udf_tagid(t), TAGID_TERM);
			KT_EXPECT_EQ(udf_check_tag(t), 0);
			KT_EXPECT_EQ(udf_check_tag_payload(t, 512), 0);
			KT_EXPECT_EQ(udf_rw32(t + 12), at + 1);
			KT_EXPECT_EQ(udf_rw16(t + 10), 512 - 16);
		}

		// The new entries.
		const uint32_t pstart = udf_rw32(vds(TAGID_PARTITION) + 188);
		const bool fe = strcmp(rev, "1.50") == 0;
		for (int i = 0; i < 2; i++) {
			printf("  %s\n", paths[i]);
			const uint8_t *e = sec(pstart + lb[i]);
			KT_EXPECT_EQ(udf_tagid(e), fe ? TAGID_FENTRY : TAGID_EXTFENTRY);
			KT_EXPECT_EQ(udf_rw16(e + 2), fe ? 2 : 3);
			KT_EXPECT_EQ(udf_rw32(e + 12), lb[i]);
			KT_EXPECT_EQ(e[FE_ICBTAG + ICB_FILETYPE], i == 0 ? UDF_ICB_FILETYPE_DIRECTORY :
			    UDF_ICB_FILETYPE_RANDOMACCESS);
			KT_EXPECT_EQ(udf_rw16(e + FE_ICBTAG + ICB_FLAGS) & 7, UDF_ICB_INTERN_ALLOC);
			KT_EXPECT_EQ(udf_rw32(e + FE_ICBTAG), 0u);
			KT_EXPECT_EQ(udf_rw16(e + FE_ICBTAG + ICB_STRATEGY), 4);
			KT_EXPECT_EQ(udf_rw16(e + FE_ICBTAG + 6), 0);
			KT_EXPECT_EQ(udf_rw16(e + FE_ICBTAG + 8), 1);
			KT_EXPECT_EQ(udf_rw16(e + FE_LINK), 1);
			KT_EXPECT_EQ(udf_rw16(e + FE_LINK + 2), 0);
			KT_EXPECT_EQ(udf_rw32(e + FE_LINK + 4), 0u);
			KT_EXPECT_EQ(udf_rw32(e + (fe ? 108 : 128)), 1u);
			KT_EXPECT(our_regid(e + (fe ? 128 : 168)));
			const int ntimes = fe ? 3 : 4;
			for (int k = 0; k < ntimes; k++) {
				const int64_t s = ts_seconds(e + (fe ? FE_ATIME : EFE_ATIME) + 12 * k);
				KT_EXPECT(s >= (int64_t)t0.tv_sec && s <= (int64_t)t1.tv_sec);
			}
			const uint64_t inflen = udf_rw64(e + FE_INFLEN);
			KT_EXPECT_EQ(inflen, i == 0 ? 40u : 0u);
			if (!fe)
				KT_EXPECT_EQ(udf_rw64(e + EFE_OBJSIZE), inflen);
			KT_EXPECT_EQ(udf_rw64(e + (fe ? FE_LBREC : EFE_LBREC)), 0u);
			KT_EXPECT_EQ(udf_rw32(e + (fe ? FE_L_AD : EFE_L_AD)), (uint32_t)inflen);
			const uint64_t nuid = udf_rw64(e + (fe ? FE_UNIQUEID : EFE_UNIQUEID));
			KT_EXPECT(nuid >= 16 && nuid < uid);
		}
	}
}

// Reads and writes at their edges, a table of calls on a file of 1000
// bytes, a directory and a read-only mount: what each returns and moves;
// the mount's device and file-system block shifts of both sector sizes.
KTEST(udf_write, reads_and_writes_at_their_edges_and_the_block_shifts)
{
	udf_env_boot();
	KT_ASSERT_NE(udf_env_mkimage(EMPTY), 0u);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	KT_EXPECT_EQ(mp->mnt_dev_bshift, 9);
	KT_EXPECT_EQ(mp->mnt_fs_bshift, 9);
	KT_ASSERT_EQ(ns_make(mp, "/", "f", VREG), 0);
	KT_ASSERT_EQ(ns_make(mp, "/", "d", VDIR), 0);
	static uint8_t data[1000];
	for (size_t i = 0; i < sizeof(data); i++)
		data[i] = (uint8_t)(i * 7 + 3);
	struct vnode *f, *d;
	KT_ASSERT_EQ(udf_env_namei(mp, "/f", &f), 0);
	KT_ASSERT_EQ(write_at(f, data, sizeof(data), 0), 0);
	VOP_UNLOCK(f);
	KT_ASSERT_EQ(udf_env_namei(mp, "/d", &d), 0);
	VOP_UNLOCK(d);
	static const struct {
		bool write, dir;
		off_t off;
		size_t len;
		int error;
		size_t moved;
	} calls[] = {
		{false, false, 0, 0, 0, 0},
		{false, false, -1, 10, EINVAL, 0},
		{false, false, -1, 0, EINVAL, 0},
		{false, false, 999, 10, 0, 1},
		{false, false, 1000, 10, 0, 0},
		{false, false, 511, 2, 0, 2},
		{false, true, 0, 10, EISDIR, 0},
		{false, true, 0, 0, 0, 0},
		{true, false, 0, 0, 0, 0},
		{true, false, -1, 1, EINVAL, 0},
		{true, true, 0, 1, EISDIR, 0},
		{true, true, 0, 0, 0, 0},
	};
	for (const auto &c : calls) {
		printf("%s %s at %lld of %zu\n", c.write ? "write" : "read", c.dir ? "dir" : "file",
		    (long long)c.off, c.len);
		struct vnode *vp = c.dir ? d : f;
		uint8_t buf[16];
		memset(buf, 0xee, sizeof(buf));
		struct iovec iov = {buf, c.len};
		struct uio uio;
		memset(&uio, 0, sizeof(uio));
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_resid = c.len;
		uio.uio_offset = c.off;
		uio.uio_rw = c.write ? UIO_WRITE : UIO_READ;
		uio_setup_sysspace(&uio);
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		const int error = c.write ? VOP_WRITE(vp, &uio, 0, curlwp->l_cred) :
		    VOP_READ(vp, &uio, 0, curlwp->l_cred);
		VOP_UNLOCK(vp);
		KT_EXPECT_EQ(error, c.error);
		KT_EXPECT_EQ(c.len - (size_t)uio.uio_resid, c.moved);
		if (!c.write && c.moved != 0)
			KT_EXPECT_EQ(memcmp(buf, data + c.off, c.moved), 0);
		KT_EXPECT_EQ(buf[c.moved], 0xee);
	}
	// Grown inside its last block, then past it: the last extent takes
	// the rest of its block, the growth past it one more extent, unrecorded.
	vn_lock(f, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(udf_node_addr_type(VTOI_UDF(f)), UDF_ICB_SHORT_ALLOC);
	static const struct {
		uint64_t size;
		uint32_t lens[3];	// the extents' lengths, then 0
	} grows[] = {{1020, {1020, 0, 0}}, {1024, {1024, 0, 0}}, {1500, {1024, 476, 0}}};
	for (const auto &g : grows) {
		printf("grow to %llu\n", (unsigned long long)g.size);
		KT_EXPECT_EQ(udf_grow_node(VTOI_UDF(f), g.size), 0);
		KT_EXPECT_EQ(udf_node_inflen(VTOI_UDF(f)), g.size);
		for (int slot = 0; slot < 3; slot++) {
			struct long_ad ad;
			int eof;
			udf_get_adslot(VTOI_UDF(f), slot, &ad, &eof);
			KT_EXPECT_EQ(eof != 0, g.lens[slot] == 0);
			if (eof)
				break;
			KT_EXPECT_EQ(ad.len & 0x3FFFFFFF, g.lens[slot]);
			KT_EXPECT_EQ(ad.len >> 30, slot == 0 ? 0u : (uint32_t)UDF_EXT_FREE);
		}
	}
	// Cut to nothing, the file keeps its data in its entry again.
	struct vattr va;
	vattr_null(&va);
	va.va_size = 0;
	KT_EXPECT_EQ(VOP_SETATTR(f, &va, curlwp->l_cred), 0);
	KT_EXPECT_EQ(udf_node_addr_type(VTOI_UDF(f)), UDF_ICB_INTERN_ALLOC);
	KT_EXPECT_EQ(udf_rw32(udf_node_dscr(VTOI_UDF(f)) + EFE_L_AD), 0u);
	KT_EXPECT_EQ(write_at(f, "abc", 3, 0), 0);
	KT_EXPECT_EQ(udf_node_addr_type(VTOI_UDF(f)), UDF_ICB_INTERN_ALLOC);
	KT_EXPECT_EQ(udf_rw32(udf_node_dscr(VTOI_UDF(f)) + EFE_L_AD), 3u);
	VOP_UNLOCK(f);
	vrele(d);
	// A file still in use keeps the volume mounted, and writable.
	KT_EXPECT_EQ(udf_env_unmount(mp), EBUSY);
	KT_EXPECT(!(mp->mnt_flag & MNT_RDONLY));
	KT_EXPECT_EQ(udf_rw32(VFSTOUDF(mp)->logvol_integrity + 28), 0u);
	vn_lock(f, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(write_at(f, "abc", 3, 0), 0);
	vput(f);
	KT_ASSERT_EQ(udf_env_unmount(mp), 0);
	expect_content("/f", (const uint8_t *)"abc", 3);
	// A read-only mount refuses even a write of nothing.
	KT_ASSERT_EQ(udf_env_mount(&mp), 0);
	KT_ASSERT_EQ(udf_env_namei(mp, "/f", &f), 0);
	KT_EXPECT_EQ(write_at(f, data, 0, 0), EROFS);
	KT_EXPECT_EQ(udf_node_inflen(VTOI_UDF(f)), 3u);
	vput(f);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);

	udf_env_secsize = 2048;
	KT_ASSERT_NE(udf_env_mkimage("8388608 2048 '--media-type=hd --udfrev=2.01' empty short"), 0u);
	KT_ASSERT_EQ(udf_env_mount(&mp), 0);
	KT_EXPECT_EQ(mp->mnt_dev_bshift, 11);
	KT_EXPECT_EQ(mp->mnt_fs_bshift, 11);
	KT_EXPECT_EQ(udf_env_unmount(mp), 0);
	udf_env_secsize = 512;
}

// A write into an extent allocated but not recorded: the block written
// reads back with the bytes around the write as zeros, the other block of
// the extent still zeros, the recorded extents as they were, after a
// fresh mount; the tree checker finds nothing new.
KTEST(udf_write, a_write_into_an_allocated_unrecorded_extent_reads_back_with_zeros_around_it)
{
	udf_env_boot();
	KT_ASSERT_NE(udf_env_mkimage("16777216 512 '--media-type=hd --udfrev=2.01' crafted short"),
	    0u);
	tree_baseline(512);
	struct mount *mp;
	KT_ASSERT_EQ(udf_env_mount(&mp, false), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(udf_env_namei(mp, "/prealloc.dat", &vp), 0);
	KT_EXPECT_EQ(write_at(vp, "0123456789", 10, 512 + 5), 0);
	vput(vp);
	KT_ASSERT_EQ(udf_env_unmount(mp), 0);
	static uint8_t want_[4 * 512 - 100];
	for (size_t i = 0; i < sizeof(want_); i++)
		want_[i] = i >= 512 && i < 3 * 512 ? 0 : (uint8_t)((i * 5 + 1) % 251);
	memcpy(want_ + 517, "0123456789", 10);
	expect_content("/prealloc.dat", want_, sizeof(want_));
	KT_EXPECT_EQ(tree_new_problems(512), 0);
}
