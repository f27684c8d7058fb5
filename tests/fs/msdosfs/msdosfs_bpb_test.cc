// Boot sectors: what mkfs.fat writes reads as fsck.fat reads it, and
// damaged parameter blocks are refused or cut, never turned into
// negative shifts, wrapped counts or walks outside the FAT.

#include "fs/msdosfs/msdosfsmount.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"

namespace {

struct bpb_vector {
	const char *opts;
	int gemdos;
	uint32_t bps, cluster, fatbits, fatstart, fatsecs, rootclus, rootsec, datasec,
	    clusters, total, hidden, nextfree;
	const char *boot;
	const char *fsinfo;
};

const bpb_vector vectors[] = {
#include "tests/fs/msdosfs/bpb_vectors.inc"
};

struct sector {
	uint8_t b[1024];
};

sector
boot_of(const bpb_vector &v)
{
	sector s = {};
	memcpy(s.b, v.boot, 512);
	return s;
}

void
put16(uint8_t *p, u_int x)
{
	p[0] = (uint8_t)x;
	p[1] = (uint8_t)(x >> 8);
}

void
put32(uint8_t *p, uint32_t x)
{
	put16(p, x & 0xffff);
	put16(p + 2, x >> 16);
}

int
check(const sector &s, msdosfsmount *pmp, uint32_t flags = 0, u_int devsec = 512)
{
	memset(pmp, 0, sizeof *pmp);
	pmp->pm_flags = flags;
	return msdosfs_bpb_check(pmp, s.b, devsec, 0);
}

const bpb_vector &
find(const char *opts)
{
	for (const bpb_vector &v : vectors)
		if (strcmp(v.opts, opts) == 0)
			return v;
	return vectors[0];
}

} // namespace

KTEST(msdosfs_bpb, mkfs_volumes_read_as_fsck_reads_them)
{
	for (const bpb_vector &v : vectors) {
		msdosfsmount pm;
		sector s = boot_of(v);
		u_int devsec = v.gemdos ? 512 : v.bps;
		KT_ASSERT_EQ(check(s, &pm, v.gemdos ? FATMNT_GEMDOS : 0, devsec), 0);
		uint32_t b = pm.pm_bytes_per_sector;
		KT_EXPECT_EQ(b, devsec);
		KT_EXPECT_EQ(pm.pm_cluster_bytes, v.cluster);
		KT_EXPECT_EQ(1u << pm.pm_cluster_shift, v.cluster);
		KT_EXPECT_EQ(1u << pm.pm_sector_shift, b);
		KT_EXPECT_EQ(pm.pm_fat_mask, v.fatbits == 12 ? FAT12_MASK : v.fatbits == 16 ? FAT16_MASK : FAT32_MASK);
		KT_EXPECT_EQ((uint64_t)pm.pm_fat_start * b, (uint64_t)v.fatstart * v.bps);
		KT_EXPECT_EQ((uint64_t)pm.pm_fat_sectors * b, (uint64_t)v.fatsecs * v.bps);
		KT_EXPECT_EQ(pm.pm_fat_bytes, v.fatsecs * v.bps);
		if (v.fatbits == 32)
			KT_EXPECT_EQ(pm.pm_rootdir_start, v.rootclus);
		else
			KT_EXPECT_EQ((uint64_t)pm.pm_rootdir_start * b, (uint64_t)v.rootsec * v.bps);
		// A fixed root fills the sectors up to the data; FAT32 has none.
		KT_EXPECT_EQ((uint64_t)pm.pm_rootdir_sectors * b,
		    v.fatbits == 32 ? 0 : (uint64_t)(v.datasec - v.rootsec) * v.bps);
		KT_EXPECT_EQ((uint64_t)pm.pm_data_start * b, (uint64_t)v.datasec * v.bps);
		KT_EXPECT_EQ(pm.pm_cluster_count, v.clusters);
		KT_EXPECT_EQ(pm.pm_max_cluster, v.clusters + 1);
		KT_EXPECT_EQ((uint64_t)pm.pm_total_sectors * b, (uint64_t)v.total * v.bps);
		KT_EXPECT_EQ((uint64_t)pm.pm_hidden_sectors * b, (uint64_t)v.hidden * v.bps);
		KT_EXPECT_NE(pm.pm_flags & FATMNT_MIRROR, 0u);
		KT_EXPECT_EQ(pm.pm_fatblock_bytes, v.fatbits == 12 ? 3 * b : 65536u);
		if (v.fatbits == 32) {
			KT_EXPECT_EQ(pm.pm_fsinfo_sector, 1u);
			sector fi = {};
			memcpy(fi.b, v.fsinfo, v.bps < 1024 ? v.bps : 1024);
			// Larger sectors need the trail at 1020 too, which mkfs.fat
			// does not write there.
			msdosfs_fsinfo_check(&pm, fi.b);
			KT_EXPECT_EQ(pm.pm_fsinfo_sector, v.bps >= 1024 ? 0u : 1u);
			if (v.bps < 1024)
				KT_EXPECT_EQ(pm.pm_next_free, v.nextfree);
			if (v.bps >= 1024) {
				put32(fi.b + 1020, 0xaa550000);
				pm.pm_fsinfo_sector = 1;
				msdosfs_fsinfo_check(&pm, fi.b);
				KT_EXPECT_EQ(pm.pm_fsinfo_sector, 1u);
				KT_EXPECT_EQ(pm.pm_next_free, v.nextfree);
			}
			fi.b[485] = 'x';
			msdosfs_fsinfo_check(&pm, fi.b);
			KT_EXPECT_EQ(pm.pm_fsinfo_sector, 0u);
			memcpy(fi.b, v.fsinfo, v.bps < 1024 ? v.bps : 1024);
			put32(fi.b + 492, 0xffffffff);
			pm.pm_fsinfo_sector = 1;
			msdosfs_fsinfo_check(&pm, fi.b);
			KT_EXPECT_EQ(pm.pm_fsinfo_sector, 0u);
		}
	}
}

KTEST(msdosfs_bpb, fat_type_follows_the_highest_cluster)
{
	// 4083 clusters: the highest is 4084, FAT12. One sector more makes
	// 4085, FAT16, and then the 12-sector FAT holds only 3072 entries.
	const bpb_vector &v = find("-F 12 -a -S 512 -s 1 -R 2 -f 1 -r 16");
	msdosfsmount pm;
	sector s = boot_of(v);
	KT_ASSERT_EQ(check(s, &pm), 0);
	KT_EXPECT_EQ(pm.pm_max_cluster, 4084u);
	KT_EXPECT(FAT12(&pm));
	put16(s.b + 19, v.total + 1);
	KT_ASSERT_EQ(check(s, &pm), 0);
	KT_EXPECT(FAT16(&pm));
	KT_EXPECT_EQ(pm.pm_cluster_count, 4084u);
	KT_EXPECT_EQ(pm.pm_max_cluster, 3071u);
}

KTEST(msdosfs_bpb, damaged_parameter_blocks)
{
	const bpb_vector &f12 = find("-F 12 -a -S 512 -s 1 -R 2 -f 1 -r 16");
	const bpb_vector &f32 = find("-F 32 -S 512 -s 8");
	struct damage {
		const bpb_vector *v;
		int off, width;
		uint32_t value;
		uint32_t flags;
		int error;
		uint32_t max_cluster;	// when accepted
	} cases[] = {
		{&f12, 510, 1, 0x00, 0, EINVAL, 0},
		{&f12, 510, 1, 0x00, FATMNT_GEMDOS, 0, 3071},	// FAT16 by its own limit
		{&f12, 11, 2, 256, 0, EINVAL, 0},	// its cluster would be a power of two
		{&f12, 11, 2, 768, 0, EINVAL, 0},
		{&f12, 11, 2, 65536 - 512, 0, EINVAL, 0},
		{&f12, 11, 2, 0, 0, EINVAL, 0},
		{&f12, 13, 1, 0, 0, EINVAL, 0},
		{&f12, 13, 1, 3, 0, EINVAL, 0},
		{&f12, 24, 2, 64, 0, EINVAL, 0},
		{&f12, 24, 2, 63, 0, 0, 4084},
		{&f12, 22, 2, 0, 0, EINVAL, 0},
		{&f12, 19, 2, 15, 0, EINVAL, 0},	// data start at the end
		{&f12, 19, 2, 14, 0, EINVAL, 0},
		{&f12, 22, 2, 1, 0, 0, 255},		// 4094 clusters, FAT16 of 256 entries
		{&f12, 14, 2, 0xffff, 0, EINVAL, 0},
		{&f32, 44, 4, 0, 0, EINVAL, 0},
		{&f32, 44, 4, 1, 0, EINVAL, 0},
		{&f32, 44, 4, f32.clusters + 2, 0, EINVAL, 0},
		{&f32, 44, 4, f32.clusters + 1, 0, 0, f32.clusters + 1},
		{&f32, 19, 2, 1000, 0, EINVAL, 0},
		{&f32, 42, 2, 1, 0, EINVAL, 0},
		{&f32, 36, 4, 0, 0, EINVAL, 0},
		{&f32, 36, 4, 0xffffffff, 0, EINVAL, 0},
		{&f32, 32, 4, 0xffffffff, 0, 0, f32.fatsecs * 512 / 4 - 1},
	};
	for (const damage &d : cases) {
		sector s = boot_of(*d.v);
		if (d.width == 1)
			s.b[d.off] = (uint8_t)d.value;
		else if (d.width == 2)
			put16(s.b + d.off, d.value);
		else
			put32(s.b + d.off, d.value);
		msdosfsmount pm;
		int error = check(s, &pm, d.flags, d.v->bps);
		KT_EXPECT_EQ(error, d.error);
		if (error == 0) {
			KT_EXPECT_EQ(pm.pm_max_cluster, d.max_cluster);
			KT_EXPECT_GE(pm.pm_sector_shift, 9u);
			KT_EXPECT_LT(pm.pm_data_start, pm.pm_total_sectors);
		}
	}

	// A FAT16 of 16 sectors holds entries 0 to 4095: with 4095 clusters
	// the highest, 4096, has no entry and the count stops at 4095; one
	// cluster fewer fits.
	for (uint32_t clusters = 4094; clusters <= 4095; clusters++) {
		sector s = boot_of(f12);
		put16(s.b + 22, 16);
		put16(s.b + 19, 2 + 16 + 1 + clusters);
		msdosfsmount pm;
		KT_ASSERT_EQ(check(s, &pm), 0);
		KT_EXPECT(FAT16(&pm));
		KT_EXPECT_EQ(pm.pm_cluster_count, clusters);
		KT_EXPECT_EQ(pm.pm_max_cluster, 4095u);
	}

	// FAT32 with mirroring off: extended flags 0x0081 make copy 1 active.
	sector s = boot_of(f32);
	put16(s.b + 40, 0x0081);
	msdosfsmount pm;
	KT_ASSERT_EQ(check(s, &pm), 0);
	KT_EXPECT_EQ(pm.pm_flags & FATMNT_MIRROR, 0u);
	KT_EXPECT_EQ(pm.pm_active_fat, 1u);
}
