// Component labels and parity maps in the reserved areas of memory
// components: where each lands and in how many bytes, the label's fields
// as stamped and flushed, the dirty regions a write marks and its cooling
// clears, the parameters' bounds, and the rewrite of the dirty regions only.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/dkio.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "kern/subr_prf.h"
#include "tests/kern/bio/bio_env.h"
#include "dev/raidframe/rf_raid.h"
#include "dev/raidframe/rf_dag.h"
#include "dev/raidframe/rf_diskqueue.h"
#include "dev/raidframe/rf_paritymap.h"

namespace {

constexpr int NDISK = 6;			// 4 columns and 2 spare slots at most
constexpr uint64_t DSECT = 64 * 16;		// component data sectors
constexpr size_t BPS = 512;
constexpr size_t AREA = 64 * 512;		// the reserved area of a component

RaidArray arr;
RaidConfig cfg;
RaidDisk disks[RF_MAXCOL + RF_MAXSPARE];
ComponentInfo cinfo[RF_MAXCOL + RF_MAXSPARE];
uint8_t area[NDISK][AREA];
uint8_t *mem[NDISK];
int area_error[NDISK];			// the next area transfers fail with it
int sync_error[NDISK], syncs[NDISK];
int area_reads, area_writes;
int64_t last_blkno;
int last_bcount;
int bmajor = -1, cmajor = -1;
int vnode_stand_in;
template <int N> using ints = const int[N];
char conbuf[4096];
size_t conlen;

void
con_putc(int c)
{
	if (conlen < sizeof(conbuf) - 1)
		conbuf[conlen++] = (char)c;
	conbuf[conlen] = '\0';
}

void
console_to_buffer(void (**old)(int))
{
	*old = v_putc;
	v_putc = con_putc;
	conlen = 0;
	conbuf[0] = '\0';
}

int
mem_io(RaidArray *, int idx, bool write, uint64_t sec, uint64_t n, void *buf)
{
	if (idx < 0 || idx >= NDISK || sec + n > DSECT)
		return ENXIO;
	uint8_t *p = mem[idx] + sec * BPS;
	if (write)
		memcpy(p, buf, n * BPS);
	else
		memcpy(buf, p, n * BPS);
	return 0;
}

void
area_strategy(struct buf *bp)
{
	int col = (int)minor(bp->b_dev);
	int64_t off = bp->b_blkno * DEV_BSIZE;
	last_blkno = bp->b_blkno;
	last_bcount = bp->b_bcount;
	KT_ASSERT(col < NDISK);
	if (area_error[col] != 0 || off < 0 || off + bp->b_bcount > (int64_t)AREA) {
		bp->b_error = area_error[col] != 0 ? area_error[col] : EIO;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	if (bp->b_flags & B_READ) {
		memcpy(bp->b_data, area[col] + off, (size_t)bp->b_bcount);
		area_reads++;
	} else {
		memcpy(area[col] + off, bp->b_data, (size_t)bp->b_bcount);
		area_writes++;
	}
	bp->b_resid = 0;
	biodone(bp);
}

int
area_ioctl(dev_t dev, u_long cmd, void *data, int, struct lwp *)
{
	int col = (int)minor(dev);
	if (cmd != DIOCSYNCCACHE || *(int *)data != 1)
		return EINVAL;
	syncs[col]++;
	return sync_error[col];
}

int
area_open(dev_t, int, int, struct lwp *)
{
	return 0;
}

const struct bdevsw area_bdevsw = {area_open, area_open, area_strategy, area_ioctl, nullptr,
	nullptr, D_DISK};
const struct cdevsw area_cdevsw = {area_open, area_open, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, D_OTHER};

// An array of ncol columns (and nspare spare slots) over memory
// components, its labels in the reserved areas.
void
setup(char level, u_int ncol, u_int nspare = 0, u_int secsize = 512)
{
	static bool booted;
	if (!booted) {
		bio_boot_nodevice(8192);
		KT_ASSERT_EQ(devsw_attach("rfarea", &area_bdevsw, &bmajor, &area_cdevsw, &cmajor), 0);
		for (int i = 0; i < NDISK; i++)
			mem[i] = (uint8_t *)kmem_alloc(DSECT * BPS, KM_SLEEP);
		rf_ConfigurePools();
		booted = true;
	}
	rf_ShutdownLayout(&arr);
	rf_ShutdownDiskQueues(&arr);
	memset(&arr, 0, sizeof(arr));
	memset(&cfg, 0, sizeof(cfg));
	memset(disks, 0, sizeof(disks));
	memset(cinfo, 0, sizeof(cinfo));
	memset(area, 0, sizeof(area));
	memset(area_error, 0, sizeof(area_error));
	memset(sync_error, 0, sizeof(sync_error));
	memset(syncs, 0, sizeof(syncs));
	area_reads = area_writes = 0;
	for (int i = 0; i < NDISK; i++) {
		memset(mem[i], 0, DSECT * BPS);
		disks[i].dev = makedev((uint32_t)bmajor, (uint32_t)i);
		cinfo[i].dev = disks[i].dev;
		cinfo[i].vnode = (struct vnode *)&vnode_stand_in;
		disks[i].partitionSize = 0x123456789ull + (uint64_t)i;
	}
	for (u_int s = 0; s < nspare; s++)
		disks[ncol + s].status = RF_COMP_SPARE;
	arr.numColumns = ncol;
	arr.numSpares = nspare;
	arr.sectorsPerDisk = DSECT;
	arr.bytesPerSector = secsize;
	arr.logBytesPerSector = 0;
	while ((1u << arr.logBytesPerSector) < secsize)
		arr.logBytesPerSector++;
	arr.Disks = disks;
	arr.raid_cinfo = cinfo;
	arr.reconTarget = -1;
	arr.componentIO = mem_io;
	arr.raidid = 3;
	arr.serialNumber = 4321;
	arr.mod_counter = 70;
	arr.maxOutstanding = 6;
	arr.autoconfigure = 1;
	arr.root_partition = 1;
	arr.config_order = 9;
	mutex_init(&arr.mutex, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&arr.accessLock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&arr.iodone_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&arr.iodone_cv, "raidiow");
	rf_InitEngine(&arr);
	cfg.sectPerSU = 8;
	cfg.SUsPerPU = 1;
	cfg.SUsPerRU = 1;
	cfg.parityConfig = level;
	KT_ASSERT_EQ(rf_ConfigureLayout(&arr, &cfg), 0);
}

const ComponentLabel *
disk_label(int col)
{
	return (const ComponentLabel *)(area[col] + RF_COMPONENT_INFO_OFFSET);
}

const uint8_t *
disk_map(int col)
{
	return area[col] + RF_COMPONENT_INFO_OFFSET + 1024;
}

// Every row of a RAID 5 set of ncol columns XORs to zero over its sectors
// [row * 8, row * 8 + 8) of each column.
bool
row_parity_holds(u_int ncol, uint64_t row)
{
	for (size_t b = 0; b < 8 * BPS; b++) {
		uint8_t x = 0;
		for (u_int c = 0; c < ncol; c++)
			x ^= mem[c][row * 8 * BPS + b];
		if (x != 0)
			return false;
	}
	return true;
}

} // namespace

// The reserved area's geometry: label at 16 KiB in at least 1 KiB, the map
// after it in at least 512 bytes, both a whole sector of larger sectors.
KTEST(raidframe_pmap, label_and_map_areas_by_sector_size)
{
	static const struct {
		unsigned secsize;
		int info, mapoff, mapsize;
	} cases[] = {
		{512, 1024, 17408, 512},
		{1024, 1024, 17408, 1024},
		{1025, 1025, 17409, 1025},
		{2048, 2048, 18432, 2048},
		{4096, 4096, 20480, 4096},
		{256, 1024, 17408, 512},
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(rf_component_info_size(c.secsize), c.info);
		KT_EXPECT_EQ(rf_parity_map_offset(c.secsize), c.mapoff);
		KT_EXPECT_EQ(rf_parity_map_size(c.secsize), c.mapsize);
	}
}

// A label goes out as 1 KiB at device block 32, zero past its 392 bytes,
// with both modification counts the array's; it comes back the same.
KTEST(raidframe_pmap, a_flushed_label_lands_at_16k_and_reads_back)
{
	setup('5', 4);
	memset(area[2], 0xee, AREA);
	ComponentLabel *cl = raidget_component_label(&arr, 2);
	KT_EXPECT(cl == &cinfo[2].label);
	raid_init_component_label(&arr, cl);
	cl->column = 2;
	cl->modCounter = 1;
	cl->parityMapModCount = 2;
	KT_ASSERT_EQ(raidflush_component_label(&arr, 2), 0);
	KT_EXPECT_EQ(last_blkno, 32);
	KT_EXPECT_EQ(last_bcount, 1024);
	KT_EXPECT_EQ(disk_label(2)->modCounter, 70);
	KT_EXPECT_EQ(disk_label(2)->parityMapModCount, 70);
	KT_EXPECT_EQ(memcmp(disk_label(2), cl, sizeof(*cl)), 0);
	for (size_t i = sizeof(ComponentLabel); i < 1024; i++)
		KT_ASSERT_EQ(area[2][RF_COMPONENT_INFO_OFFSET + i], 0);
	KT_EXPECT_EQ(area[2][RF_COMPONENT_INFO_OFFSET - 1], 0xee);
	KT_EXPECT_EQ(area[2][RF_COMPONENT_INFO_OFFSET + 1024], 0xee);
	memset(cl, 0, sizeof(*cl));
	KT_ASSERT_EQ(raidfetch_component_label(&arr, 2), 0);
	KT_EXPECT_EQ(cl->column, 2);
	KT_EXPECT_EQ(cl->serialNumber, 4321);
	KT_EXPECT_EQ(cl->modCounter, 70);
	// Larger sectors: the label fills one.
	setup('5', 4, 0, 2048);
	cl = raidget_component_label(&arr, 1);
	cl->serialNumber = 99;
	KT_ASSERT_EQ(raidflush_component_label(&arr, 1), 0);
	KT_EXPECT_EQ(last_blkno, 32);
	KT_EXPECT_EQ(last_bcount, 2048);
	KT_EXPECT_EQ(disk_label(1)->serialNumber, 99);
}

// What the area routines return when the component cannot be reached.
KTEST(raidframe_pmap, area_io_errors_are_returned)
{
	setup('5', 4);
	uint8_t buf[1024];
	void (*old)(int);
	console_to_buffer(&old);
	KT_EXPECT_EQ(raidread_component_area(disks[0].dev, nullptr, buf, 392, 16384, 1024),
	    EINVAL);
	KT_EXPECT_EQ(raidwrite_component_area(disks[0].dev, nullptr, buf, 392, 16384, 1024),
	    EINVAL);
	KT_EXPECT_EQ(area_writes + area_reads, 0);
	dev_t nodev = makedev(250, 0);
	KT_EXPECT_EQ(raidread_component_area(nodev, cinfo[0].vnode, buf, 392, 16384, 1024),
	    ENXIO);
	area_error[1] = EIO;
	memset(buf, 0x5a, sizeof(buf));
	KT_EXPECT_EQ(raidfetch_component_label(&arr, 1), EIO);
	KT_EXPECT_EQ(conlen, 0u);
	KT_EXPECT_EQ(raidflush_component_label(&arr, 1), EIO);
	KT_EXPECT(strstr(conbuf, "Failed to write RAID component info!\n") != nullptr);
	// A read past the device's end fails; the caller's copy is untouched.
	area_error[1] = 0;
	memset(buf, 0x5a, sizeof(buf));
	KT_EXPECT_EQ(raidread_component_area(disks[1].dev, cinfo[1].vnode, buf, 16, AREA, 512),
	    EIO);
	KT_EXPECT_EQ(buf[0], 0x5a);
	v_putc = old;
}

// A label stamped from the array, field by field.
KTEST(raidframe_pmap, a_fresh_label_carries_the_arrays_geometry)
{
	setup('5', 4);
	arr.sectorsPerDisk = 0x300000010ull;
	ComponentLabel cl;
	memset(&cl, 0x77, sizeof(cl));
	raid_init_component_label(&arr, &cl);
	KT_EXPECT_EQ(cl.version, 2);
	KT_EXPECT_EQ(cl.serialNumber, 4321);
	KT_EXPECT_EQ(cl.modCounter, 70);
	KT_EXPECT_EQ(cl.numRows, 1);
	KT_EXPECT_EQ(cl.numColumns, 4);
	KT_EXPECT_EQ(cl.clean, 0);
	KT_EXPECT_EQ(cl.status, RF_COMP_OPTIMAL);
	KT_EXPECT_EQ(cl.sectorsPerStripeUnit, 8);
	KT_EXPECT_EQ(cl.stripeUnitsPerParityUnit, 1);
	KT_EXPECT_EQ(cl.stripeUnitsPerReconUnit, 1);
	KT_EXPECT_EQ(cl.parityConfig, '5');
	KT_EXPECT_EQ(cl.maxOutstanding, 6);
	KT_EXPECT_EQ(cl.blockSize, 512);
	KT_EXPECT_EQ(cl.numBlocks, 0x10u);
	KT_EXPECT_EQ(cl.numBlocksHi, 3u);
	KT_EXPECT_EQ(cl.autoconfigure, 1);
	KT_EXPECT_EQ(cl.rootPartition, 1);
	KT_EXPECT_EQ(cl.lastUnit, 3);
	KT_EXPECT_EQ(cl.configOrder, 9);
	// Without a parity map the map fields are left as they were.
	KT_EXPECT_EQ(cl.parityMapFlags, 0x77777777u);
	ParityMap pm;
	memset(&pm, 0, sizeof(pm));
	pm.raid = &arr;
	pm.params = {5, 300, 12};
	rf_paritymap_init_label(&pm, &cl);
	KT_EXPECT_EQ(cl.parityMapFlags, RF_PMFLAG_SET | RF_PMFLAG_USED);
	KT_EXPECT_EQ(cl.parityMapCooldown, 5);
	KT_EXPECT_EQ(cl.parityMapTickMs, 300);
	KT_EXPECT_EQ(cl.parityMapRegions, 12);
}

// Updates reach the optimal columns and the used spares; a clean mark only
// on the final update of a set with good parity; the dirty pass skips dead
// columns and spared labels.
KTEST(raidframe_pmap, label_updates_and_clean_marks_by_component_state)
{
	static const struct {
		int final, parityGood;
		int clean;		// on the live columns afterwards
	} cases[] = {{0, 1, 0}, {1, 0, 0}, {1, 1, 1}, {2, 1, 0}};
	for (const auto &c : cases) {
		setup('5', 4, 2);
		for (int i = 0; i < 6; i++)
			raid_init_component_label(&arr, raidget_component_label(&arr, i));
		disks[1].status = RF_COMP_SPARED;
		disks[1].spareCol = 4;
		disks[4].status = RF_COMP_USED_SPARE;
		cinfo[0].label.status = RF_COMP_FAILED;	// stale status, mended
		arr.parityGood = c.parityGood;
		rf_update_component_labels(&arr, c.final);
		KT_EXPECT_EQ(arr.mod_counter, 71);
		for (int col : ints<3>{0, 2, 3}) {
			KT_EXPECT_EQ(disk_label(col)->version, 2);
			KT_EXPECT_EQ(disk_label(col)->status, RF_COMP_OPTIMAL);
			KT_EXPECT_EQ(disk_label(col)->lastUnit, 3);
			KT_EXPECT_EQ(disk_label(col)->modCounter, 71);
			KT_EXPECT_EQ(disk_label(col)->clean, c.clean);
		}
		KT_EXPECT_EQ(disk_label(1)->version, 0);	// spared: not written
		KT_EXPECT_EQ(disk_label(5)->version, 0);	// unused spare
		// The spare serving column 1 gets a label of its own.
		const ComponentLabel *sl = disk_label(4);
		KT_EXPECT_EQ(sl->version, 2);
		KT_EXPECT_EQ(sl->column, 1);
		KT_EXPECT_EQ(sl->row, 0);
		KT_EXPECT_EQ(sl->status, RF_COMP_OPTIMAL);
		KT_EXPECT_EQ(sl->partitionSize, 0x2345678du);
		KT_EXPECT_EQ(sl->partitionSizeHi, 1u);
		KT_EXPECT_EQ(sl->modCounter, 71);
		KT_EXPECT_EQ(sl->clean, c.clean);
	}
	// A used spare serving no column is left alone.
	setup('5', 4, 1);
	disks[4].status = RF_COMP_USED_SPARE;
	disks[4].spareCol = 0;
	rf_update_component_labels(&arr, 1);
	KT_EXPECT_EQ(disk_label(4)->version, 0);
	// The dirty pass.
	setup('5', 4, 2);
	for (int i = 0; i < 6; i++) {
		raid_init_component_label(&arr, raidget_component_label(&arr, i));
		cinfo[i].label.clean = 1;
		memcpy(area[i] + RF_COMPONENT_INFO_OFFSET, &cinfo[i].label, sizeof(ComponentLabel));
	}
	disks[0].status = RF_COMP_FAILED;
	cinfo[2].label.status = RF_COMP_SPARED;
	disks[1].status = RF_COMP_SPARED;
	disks[1].spareCol = 5;
	disks[5].status = RF_COMP_USED_SPARE;
	cinfo[5].label.column = 7;
	rf_markalldirty(&arr);
	KT_EXPECT_EQ(arr.mod_counter, 71);
	KT_EXPECT_EQ(disk_label(0)->clean, 1);	// dead
	KT_EXPECT_EQ(disk_label(1)->clean, 1);	// dead (spared)
	KT_EXPECT_EQ(disk_label(2)->clean, 1);	// its label says spared
	KT_EXPECT_EQ(disk_label(3)->clean, 0);
	KT_EXPECT_EQ(disk_label(3)->modCounter, 71);
	KT_EXPECT_EQ(disk_label(4)->clean, 1);	// an unused spare slot
	KT_EXPECT_EQ(disk_label(5)->clean, 0);
	KT_EXPECT_EQ(disk_label(5)->column, 1);

	// Both spare slots used, serving the first and the last column; the
	// flushes that succeed say nothing.
	setup('5', 4, 2);
	disks[0].status = RF_COMP_SPARED;
	disks[0].spareCol = 5;
	disks[3].status = RF_COMP_SPARED;
	disks[3].spareCol = 4;
	disks[4].status = disks[5].status = RF_COMP_USED_SPARE;
	arr.parityGood = 1;
	void (*old)(int);
	console_to_buffer(&old);
	rf_update_component_labels(&arr, 1);
	v_putc = old;
	KT_EXPECT_EQ(conlen, 0u);
	for (int col : ints<2>{0, 3})
		KT_EXPECT_EQ(disk_label(col)->version, 0);
	for (int col : ints<2>{1, 2}) {
		KT_EXPECT_EQ(disk_label(col)->modCounter, 71);
		KT_EXPECT_EQ(disk_label(col)->clean, 1);
	}
	KT_EXPECT_EQ(disk_label(4)->column, 3);
	KT_EXPECT_EQ(disk_label(4)->partitionSize, 0x2345678du);
	KT_EXPECT_EQ(disk_label(5)->column, 0);
	KT_EXPECT_EQ(disk_label(5)->partitionSize, 0x2345678eu);
	KT_EXPECT_EQ(disk_label(5)->partitionSizeHi, 1u);
	for (int col : ints<2>{4, 5}) {
		KT_EXPECT_EQ(disk_label(col)->version, 2);
		KT_EXPECT_EQ(disk_label(col)->modCounter, 71);
		KT_EXPECT_EQ(disk_label(col)->clean, 1);
		KT_EXPECT_EQ(disk_label(col)->numColumns, 4);
	}
}

// One region per 25 MiB of component, at least one and at most 4096.
KTEST(raidframe_pmap, region_count_from_the_component_size)
{
	static const struct {
		uint64_t sectors;
		u_int log, want;
	} cases[] = {
		{0, 9, 1},
		{51199, 9, 1},
		{51200, 9, 1},
		{102399, 9, 1},
		{102400, 9, 2},
		{51200 * 3 - 1, 9, 2},
		{51200 * 3, 9, 3},
		{25600, 10, 1},
		{51200, 10, 2},
		{51200ull * 4095, 9, 4095},
		{51200ull * 4096, 9, 4096},
		{51200ull * 4097, 9, 4096},
		{51200ull * 600 - 1, 9, 599},
		{1ull << 40, 9, 4096},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(rf_paritymap_nreg(c.sectors, c.log), c.want);
}

// The parameters' bounds; a zero keeps the current value; the labels get
// them only when asked to.
KTEST(raidframe_pmap, parameters_out_of_range_are_refused)
{
	setup('5', 4, 1);
	ParityMap *pm = (ParityMap *)kmem_zalloc(sizeof(*pm), KM_SLEEP);
	ParityMapParams p = {0, 0, 0};
	KT_ASSERT_EQ(rf_paritymap_init(pm, &arr, &p), 0);
	KT_EXPECT_EQ(pm->params.cooldown, 8);
	KT_EXPECT_EQ(pm->params.tickms, 40000);
	KT_EXPECT_EQ(pm->params.regions, 1);
	void (*old)(int);
	console_to_buffer(&old);
	// Parameters out of range at the start give way to the defaults.
	ParityMap *dm = (ParityMap *)kmem_zalloc(sizeof(*dm), KM_SLEEP);
	ParityMapParams badp = {200, 5, 0};
	KT_ASSERT_EQ(rf_paritymap_init(dm, &arr, &badp), 0);
	KT_EXPECT_EQ(dm->params.cooldown, 8);
	KT_EXPECT_EQ(dm->params.tickms, 40000);
	rf_paritymap_destroy(dm, 1);
	kmem_free(dm, sizeof(*dm));
	static const struct {
		int cooldown, tickms, regions;
		int ok;
	} cases[] = {
		{1, 0, 0, 1},
		{128, 0, 0, 1},
		{129, 0, 0, 0},
		{-1, 0, 0, 0},
		{0, 10, 0, 1},
		{0, 9, 0, 0},
		{0, 0, 4096, 1},
		{0, 0, 4097, 0},
	};
	for (const auto &c : cases) {
		pm->params = {8, 40000, 1};
		pm->nwrites = 5;
		ParityMapParams q = {c.cooldown, c.tickms, c.regions};
		KT_EXPECT_EQ(rf_paritymap_set_params(pm, &q, 0), c.ok ? 0 : -1);
		KT_EXPECT_EQ(pm->params.cooldown, c.ok && c.cooldown ? c.cooldown : 8);
		KT_EXPECT_EQ(pm->params.tickms, c.ok && c.tickms ? c.tickms : 40000);
		KT_EXPECT_EQ(pm->params.regions, 1);	// a set count waits for the next attach
		KT_EXPECT_EQ(pm->nwrites, c.ok ? 0u : 5u);
	}
	KT_EXPECT(strstr(conbuf, "raid3: cooldown 129 out of range\n") != nullptr);
	KT_EXPECT(strstr(conbuf, "raid3: tick time 9ms out of range\n") != nullptr);
	KT_EXPECT(strstr(conbuf, "raid3: region count 4097 too large (more than 4096)\n") !=
	    nullptr);
	v_putc = old;
	KT_EXPECT_EQ(area_writes, 0);
	// To disk: the live columns and the used spare, not a spared label.
	for (int i = 0; i < 5; i++)
		raid_init_component_label(&arr, raidget_component_label(&arr, i));
	disks[3].status = RF_COMP_FAILED;
	cinfo[1].label.status = RF_COMP_SPARED;
	disks[4].status = RF_COMP_USED_SPARE;
	ParityMapParams q = {3, 500, 7};
	KT_EXPECT_EQ(rf_paritymap_set_params(pm, &q, 1), 0);
	for (int col : ints<3>{0, 2, 4}) {
		KT_EXPECT_EQ(disk_label(col)->parityMapCooldown, 3);
		KT_EXPECT_EQ(disk_label(col)->parityMapTickMs, 500);
		KT_EXPECT_EQ(disk_label(col)->parityMapRegions, 7);
	}
	KT_EXPECT_EQ(disk_label(1)->version, 0);
	KT_EXPECT_EQ(disk_label(3)->version, 0);
	q = {0, 0, 0};
	KT_EXPECT_EQ(rf_paritymap_set_params(pm, &q, 1), 0);
	KT_EXPECT_EQ(disk_label(0)->parityMapRegions, 1);	// the count in use
	KT_EXPECT_EQ(disk_label(0)->parityMapCooldown, 3);
	rf_paritymap_destroy(pm, 1);
	kmem_free(pm, sizeof(*pm));
}

// A write marks its regions dirty on every live component before it goes
// out; its end starts the cooling, and the region is clean on disk after
// cooldown ticks, not one before.
KTEST(raidframe_pmap, writes_mark_regions_and_cooling_clears_them)
{
	setup('5', 4);
	arr.Disks[3].status = RF_COMP_FAILED;
	ParityMap *pm = (ParityMap *)kmem_zalloc(sizeof(*pm), KM_SLEEP);
	ParityMapParams p = {2, 100, 8};
	KT_ASSERT_EQ(rf_paritymap_init(pm, &arr, &p), 0);
	// 128 rows of 24 data sectors in 8 regions of 16 rows.
	KT_EXPECT_EQ(pm->region_size, 16u * 24);
	KT_EXPECT_EQ(pm->boot[0], 0);
	uint64_t R = pm->region_size;
	int w0 = area_writes;
	rf_paritymap_begin(pm, 0, 0);
	KT_EXPECT_EQ(area_writes, w0);
	rf_paritymap_begin(pm, 2 * R - 1, 2);		// regions 1 and 2
	for (int c : ints<3>{0, 1, 2})
		KT_EXPECT_EQ(disk_map(c)[0], 0x06);
	KT_EXPECT_EQ(disk_map(3)[0], 0);		// failed: never written
	KT_EXPECT_EQ(pm->state[1], 1);
	KT_EXPECT_EQ(pm->state[2], 1);
	KT_EXPECT_EQ(pm->state[0], 0);
	KT_EXPECT_EQ(pm->state[3], 0);
	int w1 = area_writes;
	KT_EXPECT_EQ(w1 - w0, 6);			// one map image per region marked
	rf_paritymap_begin(pm, 2 * R, 1);		// already marked: nothing written
	KT_EXPECT_EQ(area_writes, w1);
	KT_EXPECT_EQ(pm->state[2], 2);
	rf_paritymap_end(pm, 2 * R, 1);
	KT_EXPECT_EQ(pm->state[2], 1);
	rf_paritymap_end(pm, 2 * R - 1, 2);
	KT_EXPECT_EQ(pm->state[1], -2);
	KT_EXPECT_EQ(pm->state[2], -2);
	// A check without a tick does nothing.
	rf_paritymap_checkwork(pm);
	KT_EXPECT_EQ(pm->state[1], -2);
	rf_paritymap_tick(pm);
	rf_paritymap_checkwork(pm);
	KT_EXPECT_EQ(pm->state[1], -1);
	KT_EXPECT_EQ(disk_map(0)[0], 0x06);
	KT_EXPECT_EQ(area_writes, w1);
	// A write into a cooling region takes it back.
	rf_paritymap_begin(pm, 2 * R, 1);
	KT_EXPECT_EQ(pm->state[2], 1);
	rf_paritymap_tick(pm);
	rf_paritymap_checkwork(pm);
	KT_EXPECT_EQ(pm->state[1], 0);
	KT_EXPECT_EQ(disk_map(0)[0], 0x04);
	KT_EXPECT_EQ(disk_map(2)[0], 0x04);
	ParityMapStatus st;
	rf_paritymap_status(pm, &st);
	KT_EXPECT_EQ(st.enabled, 1);
	KT_EXPECT_EQ(st.region_size, R);
	KT_EXPECT_EQ(st.params.cooldown, 2);
	KT_EXPECT_EQ(st.params.tickms, 100);
	KT_EXPECT_EQ(st.params.regions, 8);
	KT_EXPECT_EQ(st.dirty[0], 0x04);
	KT_EXPECT_EQ(st.ctrs[0], 4u);		// regions written into
	KT_EXPECT_EQ(st.ctrs[1], 3u);		// two marks, one clear
	KT_EXPECT_EQ(st.ctrs[2], 1u);
	// A write ending at a region's end marks that region only.
	rf_paritymap_begin(pm, 4 * R, R);
	KT_EXPECT_EQ(disk_map(0)[0], 0x14);
	KT_EXPECT_EQ(pm->state[5], 0);
	rf_paritymap_end(pm, 4 * R, R);
	KT_EXPECT_EQ(pm->state[4], -2);
	KT_EXPECT_EQ(pm->state[5], 0);
	// The last region of the array.
	rf_paritymap_begin(pm, arr.totalSectors - 1, 1);
	KT_EXPECT_EQ(disk_map(1)[0], 0x94);
	rf_paritymap_end(pm, arr.totalSectors - 1, 1);
	rf_paritymap_end(pm, 2 * R, 1);
	KT_EXPECT_EQ(disk_map(1)[1], 0);
	// A stop without force clears what was cooling.
	rf_paritymap_destroy(pm, 0);
	KT_EXPECT_EQ(disk_map(0)[0], 0);
	rf_paritymap_status(nullptr, &st);
	KT_EXPECT_EQ(st.enabled, 0);
	kmem_free(pm, sizeof(*pm));
}

// The boot image is the union of the live components' maps; an unreadable
// map, or no live component, counts every region dirty.
KTEST(raidframe_pmap, the_boot_map_merges_the_live_components)
{
	setup('5', 4);
	uint8_t m[RF_PARITYMAP_NBYTE];
	area[0][17408] = 0x01;
	area[1][17408] = 0x10;
	area[2][17408 + 511] = 0x80;
	area[3][17408 + 1] = 0xff;
	disks[3].status = RF_COMP_FAILED;
	rf_paritymap_kern_read(&arr, m);
	KT_EXPECT_EQ(m[0], 0x11);
	KT_EXPECT_EQ(m[1], 0);
	KT_EXPECT_EQ(m[511], 0x80);
	area_error[1] = EIO;
	rf_paritymap_kern_read(&arr, m);
	for (int i = 0; i < RF_PARITYMAP_NBYTE; i++)
		KT_ASSERT_EQ(m[i], 0xff);
	area_error[1] = 0;
	for (int c = 0; c < 3; c++)
		disks[c].status = RF_COMP_FAILED;
	memset(m, 0, sizeof(m));
	rf_paritymap_kern_read(&arr, m);
	KT_EXPECT_EQ(m[0], 0xff);
	KT_EXPECT_EQ(m[511], 0xff);
	uint8_t a[RF_PARITYMAP_NBYTE], b[RF_PARITYMAP_NBYTE];
	memset(a, 0, sizeof(a));
	memset(b, 0, sizeof(b));
	a[511] = 0x0f;
	b[511] = 0x0f;
	KT_EXPECT_EQ(rf_paritymap_merge(a, b), 0);
	b[511] = 0xf0;
	KT_EXPECT_EQ(rf_paritymap_merge(a, b), 1);
	KT_EXPECT_EQ(a[511], 0xff);
}

// The cache flushes around map writes: every live component and used
// spare; a disk without a cache is no failure.
KTEST(raidframe_pmap, cache_flushes_reach_every_live_component)
{
	setup('5', 4, 2);
	disks[2].status = RF_COMP_FAILED;
	disks[4].status = RF_COMP_USED_SPARE;
	cinfo[0].vnode = nullptr;
	KT_EXPECT_EQ(rf_sync_component_caches(&arr), 0);
	static const int want[] = {0, 1, 0, 1, 1, 0};
	for (int i = 0; i < 6; i++)
		KT_EXPECT_EQ(syncs[i], want[i]);
	void (*old)(int);
	console_to_buffer(&old);
	sync_error[1] = ENOTTY;
	sync_error[3] = ENODEV;
	KT_EXPECT_EQ(rf_sync_component_caches(&arr), ENODEV);
	KT_EXPECT_EQ(conlen, 0u);
	sync_error[3] = 0;
	sync_error[4] = EIO;
	strlcpy(disks[4].devname, "/dev/wd1g", sizeof(disks[4].devname));
	KT_EXPECT_EQ(rf_sync_component_caches(&arr), EIO);
	KT_EXPECT(strstr(conbuf, "raid3: cache flush to component /dev/wd1g failed.\n") != nullptr);
	// The first failure is the one returned.
	sync_error[1] = ENXIO;
	KT_EXPECT_EQ(rf_sync_component_caches(&arr), ENXIO);
	static const int twice[] = {0, 4, 0, 4, 4, 0};
	for (int i = 0; i < 6; i++)
		KT_EXPECT_EQ(syncs[i], twice[i]);
	// Column 0 is asked first.
	cinfo[0].vnode = cinfo[1].vnode;
	sync_error[0] = EROFS;
	KT_EXPECT_EQ(rf_sync_component_caches(&arr), EROFS);
	KT_EXPECT_EQ(syncs[0], 1);
	v_putc = old;
}

// Attach: a level without redundancy has no map; labels decide whether
// the map on disk is trusted, and every live label says what is in use.
KTEST(raidframe_pmap, attach_trusts_the_map_only_when_every_label_vouches_for_it)
{
	setup('0', 4);
	rf_paritymap_attach(&arr, 0);
	KT_EXPECT(arr.parityMap == nullptr);
	KT_EXPECT_EQ(area_writes, 0);
	static const struct {
		uint32_t flags1;	// column 1's flags; the others SET|USED
		int modskew;		// column 1's map count behind its label
		int regions1;
		int force, parityGood;
		int enabled;
		int boot;		// the boot map's first byte after attach, -1 as read
	} cases[] = {
		{RF_PMFLAG_SET | RF_PMFLAG_USED, 0, 8, 0, 0, 1, -1},
		{RF_PMFLAG_SET | RF_PMFLAG_USED, 1, 8, 0, 0, 1, 0xff},
		{RF_PMFLAG_SET | RF_PMFLAG_USED, 1, 8, 0, 1, 1, 0},
		{RF_PMFLAG_SET, 0, 8, 0, 0, 1, 0xff},
		{RF_PMFLAG_USED, 0, 8, 0, 1, 1, 0},
		{RF_PMFLAG_SET | RF_PMFLAG_USED, 0, 9, 0, 0, 1, 0xff},
		{RF_PMFLAG_SET | RF_PMFLAG_USED, 0, 0, 0, 0, 1, -1},
		{RF_PMFLAG_SET | RF_PMFLAG_USED, 0, 8, 1, 1, 1, 0xff},
		{RF_PMFLAG_SET | RF_PMFLAG_USED | RF_PMFLAG_DISABLED, 0, 8, 0, 0, 0, 0},
	};
	for (const auto &c : cases) {
		setup('5', 4);
		for (int col = 0; col < 4; col++) {
			ComponentLabel *cl = raidget_component_label(&arr, col);
			raid_init_component_label(&arr, cl);
			cl->parityMapFlags = col == 1 ? c.flags1 : RF_PMFLAG_SET | RF_PMFLAG_USED;
			cl->parityMapModCount = cl->modCounter - (col == 1 ? c.modskew : 0);
			cl->parityMapTickMs = 250;
			cl->parityMapCooldown = 4;
			cl->parityMapRegions = col == 1 ? c.regions1 : 8;
			area[col][17408] = 0x21;
		}
		disks[3].status = RF_COMP_FAILED;
		cinfo[3].label.parityMapFlags = RF_PMFLAG_DISABLED;	// a dead column's say is none
		arr.parityGood = c.parityGood;
		rf_paritymap_attach(&arr, c.force);
		ParityMap *pm = arr.parityMap;
		KT_EXPECT_EQ(pm != nullptr, c.enabled == 1);
		for (int col = 0; col < 3; col++) {
			const ComponentLabel *dl = disk_label(col);
			KT_EXPECT_EQ(dl->parityMapFlags, c.enabled ? RF_PMFLAG_SET | RF_PMFLAG_USED :
			    RF_PMFLAG_SET | RF_PMFLAG_DISABLED);
			KT_EXPECT_EQ(dl->modCounter, 70);
			if (c.enabled && !c.force) {
				KT_EXPECT_EQ(dl->parityMapTickMs, 250);
				KT_EXPECT_EQ(dl->parityMapCooldown, 4);
				KT_EXPECT_EQ(dl->parityMapRegions, 8);
			}
		}
		KT_EXPECT_EQ(disk_label(3)->version, 0);
		if (pm == nullptr)
			continue;
		KT_EXPECT_EQ(pm->boot[0], c.boot < 0 ? 0x21 : c.boot);
		KT_EXPECT_EQ(pm->boot[511], c.boot < 0 ? 0 : c.boot);
		KT_EXPECT_EQ(disk_map(0)[0], c.boot < 0 ? 0x21 : c.boot);
		KT_EXPECT_EQ(pm->params.regions, c.force ? 1 : 8);
		rf_paritymap_detach(&arr);
		KT_EXPECT(arr.parityMap == nullptr);
	}
	rf_paritymap_detach(&arr);	// none: nothing to do
}

// The disable switch lives in the labels of the live components.
KTEST(raidframe_pmap, the_disable_switch_is_read_and_written_in_the_labels)
{
	setup('5', 4, 2);
	disks[4].status = RF_COMP_USED_SPARE;
	disks[1].status = RF_COMP_FAILED;
	cinfo[1].label.parityMapFlags = RF_PMFLAG_DISABLED;
	cinfo[5].label.parityMapFlags = RF_PMFLAG_DISABLED;
	KT_EXPECT_EQ(rf_paritymap_get_disable(&arr), 0);
	cinfo[4].label.parityMapFlags = RF_PMFLAG_SET | RF_PMFLAG_DISABLED;
	KT_EXPECT_EQ(rf_paritymap_get_disable(&arr), 1);
	cinfo[4].label.parityMapFlags = RF_PMFLAG_SET;
	cinfo[3].label.parityMapFlags = RF_PMFLAG_DISABLED;
	KT_EXPECT_EQ(rf_paritymap_get_disable(&arr), 1);
	cinfo[3].label.parityMapFlags = 0;
	for (int i = 0; i < 6; i++)
		cinfo[i].label.parityMapFlags |= RF_PMFLAG_SET | RF_PMFLAG_USED;
	rf_paritymap_set_disable(&arr, 1);
	for (int col : ints<4>{0, 2, 3, 4})
		KT_EXPECT_EQ(disk_label(col)->parityMapFlags,
		    RF_PMFLAG_SET | RF_PMFLAG_USED | RF_PMFLAG_DISABLED);
	KT_EXPECT_EQ(disk_label(1)->parityMapFlags, 0u);
	KT_EXPECT_EQ(disk_label(5)->parityMapFlags, 0u);
	KT_EXPECT_EQ(rf_paritymap_get_disable(&arr), 1);
	rf_paritymap_set_disable(&arr, 0);
	for (int col : ints<4>{0, 2, 3, 4})
		KT_EXPECT_EQ(disk_label(col)->parityMapFlags, RF_PMFLAG_SET | RF_PMFLAG_USED);
	KT_EXPECT_EQ(rf_paritymap_get_disable(&arr), 0);
}

// After an unclean stop only the dirty regions' parity is rewritten, and
// the map is clean on disk afterwards.
KTEST(raidframe_pmap, the_rewrite_mends_the_dirty_regions_only)
{
	setup('5', 4);
	ParityMap *pm = (ParityMap *)kmem_zalloc(sizeof(*pm), KM_SLEEP);
	ParityMapParams p = {2, 100, 8};
	area[0][17408] = 0x05;		// regions 0 and 2 dirty
	KT_ASSERT_EQ(rf_paritymap_init(pm, &arr, &p), 0);
	arr.parityMap = pm;
	KT_EXPECT_EQ(rf_paritymap_test(pm, 0), 1);
	KT_EXPECT_EQ(rf_paritymap_test(pm, pm->region_size - 1), 1);
	KT_EXPECT_EQ(rf_paritymap_test(pm, pm->region_size), 0);
	KT_EXPECT_EQ(rf_paritymap_test(pm, 2 * pm->region_size), 1);
	KT_EXPECT_EQ(rf_paritymap_test(pm, 3 * pm->region_size - 1), 1);
	KT_EXPECT_EQ(rf_paritymap_test(pm, 3 * pm->region_size), 0);
	// Wrong parity in rows 0, 15 (region 0), 16 (region 1), 32 and 47
	// (region 2) and 48 (region 3): one byte of column 1 each.
	static const uint64_t rows[] = {0, 15, 16, 32, 47, 48};
	for (uint64_t row : rows)
		mem[1][row * 8 * BPS + 3] ^= 0x40;
	void (*old)(int);
	console_to_buffer(&old);
	KT_EXPECT_EQ(rf_paritymap_rewrite(pm), 0);
	v_putc = old;
	for (uint64_t row : ints<4>{0, 15, 32, 47})
		KT_EXPECT(row_parity_holds(4, row));
	for (uint64_t row : ints<2>{16, 48})
		KT_EXPECT(!row_parity_holds(4, row));
	for (int c = 0; c < 4; c++)
		KT_EXPECT_EQ(disk_map(c)[0], 0);
	KT_EXPECT_EQ(rf_paritymap_test(pm, 0), 0);
	// Invalidated: every region dirty, and all rewritten.
	rf_paritymap_invalidate(pm);
	KT_EXPECT_EQ(rf_paritymap_test(pm, arr.totalSectors - 1), 1);
	KT_EXPECT_EQ(rf_paritymap_rewrite(pm), 0);
	for (uint64_t row : rows)
		KT_EXPECT(row_parity_holds(4, row));
	// A degraded set cannot be rewritten: the pass fails and keeps nothing
	// dirty in memory, and the map on disk is cleared.
	rf_paritymap_invalidate(pm);
	arr.status = RF_ARRAY_DEGRADED;
	KT_EXPECT_EQ(rf_paritymap_rewrite(pm), 1);
	arr.status = RF_ARRAY_OPTIMAL;
	// Shutdown cuts the pass short and leaves the marks.
	rf_paritymap_invalidate(pm);
	arr.waitShutdown = 1;
	KT_EXPECT_EQ(rf_paritymap_rewrite(pm), 1);
	KT_EXPECT_EQ(rf_paritymap_test(pm, 0), 1);
	arr.waitShutdown = 0;
	arr.parityMap = nullptr;
	rf_paritymap_destroy(pm, 1);
	kmem_free(pm, sizeof(*pm));
}

// Regions past the first byte of the map: marks, tests and the rewrite
// find their own bit.
KTEST(raidframe_pmap, regions_past_the_first_map_byte_use_their_own_bits)
{
	setup('5', 4);
	area[0][17408 + 1] = 0x02;	// region 9 dirty at attach
	ParityMap *pm = (ParityMap *)kmem_zalloc(sizeof(*pm), KM_SLEEP);
	ParityMapParams p = {2, 100, 16};
	KT_ASSERT_EQ(rf_paritymap_init(pm, &arr, &p), 0);
	uint64_t R = pm->region_size;
	KT_EXPECT_EQ(R, 8u * 24);
	KT_EXPECT_EQ(rf_paritymap_test(pm, 8 * R), 0);
	KT_EXPECT_EQ(rf_paritymap_test(pm, 9 * R), 1);
	KT_EXPECT_EQ(rf_paritymap_test(pm, 0), 0);
	rf_paritymap_begin(pm, 0, 1);
	int w = area_writes;
	rf_paritymap_begin(pm, 8 * R, 1);
	KT_EXPECT_EQ(area_writes - w, 4);
	KT_EXPECT_EQ(disk_map(2)[0], 0x01);
	KT_EXPECT_EQ(disk_map(2)[1], 0x03);
	rf_paritymap_end(pm, 8 * R, 1);
	rf_paritymap_end(pm, 0, 1);
	for (int t = 0; t < 2; t++) {
		rf_paritymap_tick(pm);
		rf_paritymap_checkwork(pm);
	}
	KT_EXPECT_EQ(disk_map(2)[0], 0);
	KT_EXPECT_EQ(disk_map(2)[1], 0x02);
	// Rows 64 to 71 are region 8, 72 to 79 region 9.
	mem[2][64 * 8 * BPS] ^= 1;
	mem[2][72 * 8 * BPS] ^= 1;
	mem[2][79 * 8 * BPS + 7] ^= 1;
	void (*old)(int);
	console_to_buffer(&old);
	KT_EXPECT_EQ(rf_paritymap_rewrite(pm), 0);
	v_putc = old;
	KT_EXPECT(!row_parity_holds(4, 64));
	KT_EXPECT(row_parity_holds(4, 72));
	KT_EXPECT(row_parity_holds(4, 79));
	KT_EXPECT_EQ(disk_map(0)[1], 0);
	rf_paritymap_destroy(pm, 1);
	kmem_free(pm, sizeof(*pm));
}
