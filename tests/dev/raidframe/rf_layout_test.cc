// The RAID layouts: geometry and where data and parity live, for levels
// 0, 1, 4 and 5, and the refusals of bad geometry.

#include "tests/runner/ktest.h"
#include "tests/kern/mem/mem_fixture.h"
#include "dev/raidframe/rf_raid.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"

namespace {

RaidArray arr;
RaidConfig cfg;

int
layout(char level, u_int ncol, uint64_t su, uint64_t sectorsPerDisk)
{
	mem_fixture_init();
	rf_ShutdownLayout(&arr);
	memset(&arr, 0, sizeof(arr));
	memset(&cfg, 0, sizeof(cfg));
	arr.numColumns = ncol;
	arr.sectorsPerDisk = sectorsPerDisk;
	cfg.sectPerSU = su;
	cfg.SUsPerPU = 1;
	cfg.SUsPerRU = 1;
	cfg.parityConfig = level;
	return rf_ConfigureLayout(&arr, &cfg);
}

struct Where {
	uint64_t addr;
	int col;
	uint64_t sec;
	int pcol;	// -1: not checked
	uint64_t psec;
};

void
check(const Where *w, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		int col, pcol;
		uint64_t sec, psec;
		arr.layout.map->MapSector(&arr, w[i].addr, &col, &sec, 0);
		KT_EXPECT_EQ(col, w[i].col);
		KT_EXPECT_EQ(sec, w[i].sec);
		if (w[i].pcol < 0)
			continue;
		arr.layout.map->MapParity(&arr, w[i].addr, &pcol, &psec, 0);
		KT_EXPECT_EQ(pcol, w[i].pcol);
		KT_EXPECT_EQ(psec, w[i].psec);
	}
}

} // namespace

KTEST(raidframe_layout, level5_rotates_parity_left_from_the_last_column)
{
	KT_ASSERT_EQ(layout('5', 4, 32, 32 * 100 + 7), 0);
	KT_EXPECT_EQ(arr.layout.numDataColumns, 3u);
	KT_EXPECT_EQ(arr.sectorsPerDisk, 3200u);	// the partial unit is not used
	KT_EXPECT_EQ(arr.totalSectors, 100u * 3 * 32);
	static const Where w[] = {
		{0, 0, 0, 3, 0},
		{96, 3, 32, 2, 32},		// unit 3
		{96 + 5, 3, 37, 2, 37},
		{6 * 32, 2, 64, 1, 64},		// stripe 2
		{9 * 32, 1, 96, 0, 96},		// stripe 3
		{12 * 32, 0, 128, 3, 128},	// stripe 4: back to the last column
	};
	check(w, sizeof(w) / sizeof(w[0]));
	// Row 1 of the stripe table lists data on 3, 0, 1 and parity on 2.
	const int *cols;
	arr.layout.map->IdentifyStripe(&arr, 96, &cols);
	KT_EXPECT_EQ(cols[0], 3);
	KT_EXPECT_EQ(cols[1], 0);
	KT_EXPECT_EQ(cols[2], 1);
	KT_EXPECT_EQ(cols[3], 2);
}

KTEST(raidframe_layout, level4_keeps_parity_on_the_last_column)
{
	KT_ASSERT_EQ(layout('4', 5, 16, 16 * 10), 0);
	static const Where w[] = {
		{0, 0, 0, 4, 0},
		{5 * 16 + 3, 1, 16 + 3, 4, 16 + 3},	// unit 5
		{8 * 16, 0, 32, 4, 32},
	};
	check(w, sizeof(w) / sizeof(w[0]));
	KT_EXPECT_EQ(arr.totalSectors, 10u * 4 * 16);
}

KTEST(raidframe_layout, level1_mirrors_on_the_odd_column_of_each_pair)
{
	KT_ASSERT_EQ(layout('1', 4, 8, 80), 0);
	static const Where w[] = {
		{3 * 8 + 2, 2, 8 + 2, 3, 8 + 2},	// unit 3
		{0, 0, 0, 1, 0},
		{8, 2, 0, 3, 0},
	};
	check(w, sizeof(w) / sizeof(w[0]));
	KT_EXPECT_EQ(arr.totalSectors, 10u * 2 * 8);
	// With five columns the last is never addressed.
	KT_ASSERT_EQ(layout('1', 5, 8, 80), 0);
	for (uint64_t a = 0; a < arr.totalSectors; a += 3) {
		int col, pcol;
		uint64_t sec, psec;
		arr.layout.map->MapSector(&arr, a, &col, &sec, 0);
		arr.layout.map->MapParity(&arr, a, &pcol, &psec, 0);
		KT_EXPECT_LT(col, 4);
		KT_EXPECT_LT(pcol, 4);
	}
}

KTEST(raidframe_layout, level0_stripes_over_every_column_without_parity)
{
	KT_ASSERT_EQ(layout('0', 3, 4, 40), 0);
	KT_EXPECT_EQ(arr.layout.map->faultsTolerated, 0);
	static const Where w[] = {{0, 0, 0, -1, 0}, {5, 1, 1, -1, 0}, {13, 0, 5, -1, 0}};
	check(w, sizeof(w) / sizeof(w[0]));
	KT_EXPECT_EQ(arr.totalSectors, 120u);
}

KTEST(raidframe_layout, bad_geometry_is_refused)
{
	KT_EXPECT_EQ(layout('5', 3, 0, 100), EINVAL);
	KT_EXPECT_EQ(layout('7', 3, 8, 100), EINVAL);
	// Levels with redundancy divide by pairs or data columns.
	KT_EXPECT_EQ(layout('1', 1, 8, 100), EINVAL);
	KT_EXPECT_EQ(layout('5', 1, 8, 100), EINVAL);
	KT_EXPECT_EQ(layout('0', 1, 8, 100), 0);
	// Reconstruction units must fit whole into a parity unit.
	struct {
		uint64_t pu, ru;
		int want;
	} units[] = {{1, 2, EINVAL}, {3, 2, EINVAL}, {4, 2, 0}, {2, 2, 0}, {1, 0, EINVAL},
	    {0, 1, EINVAL}};
	for (const auto &u : units) {
		layout('5', 3, 8, 100);
		rf_ShutdownLayout(&arr);
		cfg.SUsPerPU = u.pu;
		cfg.SUsPerRU = u.ru;
		KT_EXPECT_EQ(rf_ConfigureLayout(&arr, &cfg), u.want);
	}
	rf_ShutdownLayout(&arr);
}

// A layout's spare tables go back whole (kmem checks each size), for any
// number of tables, and freeing twice or with none is harmless.
KTEST(raidframe_layout, spare_tables_are_freed_whole)
{
	static const u_int shapes[][2] = {{1, 1}, {3, 17}, {8, 64}, {0, 0}};
	for (const auto &sh : shapes) {
		KT_ASSERT_EQ(layout('5', 5, 8, 64), 0);
		RaidLayout *l = &arr.layout;
		l->spareTableCount = sh[0];
		l->spareTableEntries = sh[1];
		if (sh[0] != 0) {
			l->SpareTable = (SpareTableEntry **)kmem_zalloc(sh[0] * sizeof(SpareTableEntry *),
			    KM_SLEEP);
			for (u_int i = 0; i < sh[0]; i++)
				l->SpareTable[i] = (SpareTableEntry *)kmem_zalloc(
				    sh[1] * sizeof(SpareTableEntry), KM_SLEEP);
		}
		rf_FreeSpareTable(&arr);
		KT_EXPECT(l->SpareTable == nullptr);
		rf_FreeSpareTable(&arr);
		KT_EXPECT(l->SpareTable == nullptr);
		rf_ShutdownLayout(&arr);
	}
}
