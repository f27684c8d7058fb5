// The parity map: regions of the array that may have writes in flight,
// marked on every component before the first write into them, so an
// unclean stop only needs the parity of those regions rewritten.

#include "dev/raidframe/rf_raid.h"
#include "dev/raidframe/rf_paritymap.h"
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/dkio.h"
#include "sys/fcntl.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"

// Tracks which regions may have parity out of step with their data, so that only those need a
// rewrite after an unclean stop. Attach loads the stored bitmaps into boot; begin marks a region
// on the components before its writes go out, and end starts a cooldown that the ticker and
// checkwork count down until the mark can go. The stored image is rebuilt as boot marks plus
// nonzero states under pm->lock, while flags_lock guards the ticker flags shared with the callout.
// Each begin needs an end over the same range, or the region stays dirty.
enum : int {
	RF_PMSTAT_TICKER = 1,
	RF_PMSTAT_PENDING = 2,
};

static inline bool
rf_pm_live(RaidArray *r, u_int c)
{
	return r->Disks[c].status == RF_COMP_OPTIMAL;
}

// Covers optimal columns and the spares now in use in place of one. A failed flush does not end
// the loop, so later components are still asked to flush.
int
rf_sync_component_caches(RaidArray *r)
{
	int first = 0;
	for (u_int i = 0; i < r->numColumns + r->numSpares; i++) {
		bool use = i < r->numColumns ? r->Disks[i].status == RF_COMP_OPTIMAL :
		    r->Disks[i].status == RF_COMP_USED_SPARE;
		if (!use || r->raid_cinfo[i].vnode == nullptr)
			continue;
		const struct bdevsw *bdev = bdevsw_lookup(r->Disks[i].dev);
		if (bdev == nullptr || bdev->d_ioctl == nullptr)
			continue;
		int force = 1;
		int e = bdev->d_ioctl(r->Disks[i].dev, DIOCSYNCCACHE, &force, FWRITE, nullptr);
		// Disks without a write cache say so; that is no failure.
		if (e != 0 && e != ENODEV && e != ENOTTY)
			printf("raid%d: cache flush to component %s failed.\n", r->raidid,
			    r->Disks[i].devname);
		if (first == 0 && e != ENOTTY)
			first = e;
	}
	return first;
}

// ORs src into dst, so a region dirty in either stays dirty: 0x05 merged with 0x03 gives 0x07.
// Returns 1 if the two maps differed in either direction before the merge.
int
rf_paritymap_merge(uint8_t *dst, const uint8_t *src)
{
	int differ = 0;
	for (int i = 0; i < RF_PARITYMAP_NBYTE; i++) {
		if (dst[i] != src[i])
			differ = 1;
		dst[i] |= src[i];
	}
	return differ;
}

// Builds the union of the maps on the live columns, since a mark found on even one of them has to
// count. With no live column to ask, every region comes back dirty.
void
rf_paritymap_kern_read(RaidArray *r, uint8_t *map)
{
	size_t asize = (size_t)rf_parity_map_size(r->bytesPerSector);
	uint8_t tmp[RF_PARITYMAP_NBYTE];
	bool first = true;
	for (u_int c = 0; c < r->numColumns; c++) {
		if (!rf_pm_live(r, c))
			continue;
		// An area that cannot be read says nothing about its regions:
		// they all count as dirty.
		if (raidread_component_area(r->Disks[c].dev, r->raid_cinfo[c].vnode, tmp,
		    sizeof(tmp), rf_parity_map_offset(r->bytesPerSector), asize) != 0)
			memset(tmp, 0xff, sizeof(tmp));
		if (first)
			memcpy(map, tmp, sizeof(tmp));
		else
			(void)rf_paritymap_merge(map, tmp);
		first = false;
	}
	if (first)
		memset(map, 0xff, RF_PARITYMAP_NBYTE);
}

void
rf_paritymap_kern_write(RaidArray *r, const uint8_t *map)
{
	size_t asize = (size_t)rf_parity_map_size(r->bytesPerSector);
	uint8_t tmp[RF_PARITYMAP_NBYTE];
	memcpy(tmp, map, sizeof(tmp));
	for (u_int c = 0; c < r->numColumns; c++)
		if (rf_pm_live(r, c))
			(void)raidwrite_component_area(r->Disks[c].dev, r->raid_cinfo[c].vnode, tmp,
			    sizeof(tmp), rf_parity_map_offset(r->bytesPerSector), asize);
}

// Picks one region per 26214400 bytes of a component, kept within 1 and RF_PARITYMAP_NREG. A
// component of 2097152 sectors of 512 bytes holds 1073741824 bytes, which gives 40 regions.
u_int
rf_paritymap_nreg(uint64_t sectorsPerDisk, u_int logBytesPerSector)
{
	uint64_t n = (sectorsPerDisk << logBytesPerSector) / 26214400;
	if (n < 1)
		n = 1;
	if (n > RF_PARITYMAP_NREG)
		n = RF_PARITYMAP_NREG;
	return (u_int)n;
}

// Long times divide before multiplying so that ms * hz cannot overflow an int, at the price of the
// odd milliseconds: with hz at 100, 200500 ms becomes 20000 ticks. The result is at least one
// tick, so the callout is put off even when the division gives zero.
static int
rf_pm_ticks(int ms)
{
	int t = ms >= 131072 ? ms / 1000 * hz : ms * hz / 1000;
	return t > 0 ? t : 1;
}

// A zero field in p keeps the current value. All checks come before the first store, so a rejected
// set leaves pm->params as it was. A negative region count turns into a huge unsigned one and
// fails the upper limit.
static int
rf_pm_apply(ParityMap *pm, const ParityMapParams *p)
{
	RaidArray *r = pm->raid;
	int cooldown = p->cooldown ? p->cooldown : pm->params.cooldown;
	int tickms = p->tickms ? p->tickms : pm->params.tickms;
	u_int regions = p->regions ? (u_int)p->regions : (u_int)pm->params.regions;
	if (cooldown < 1 || cooldown > 128) {
		printf("raid%d: cooldown %d out of range\n", r->raidid, cooldown);
		return -1;
	}
	if (tickms < 10) {
		printf("raid%d: tick time %dms out of range\n", r->raidid, tickms);
		return -1;
	}
	if (regions > RF_PARITYMAP_NREG) {
		printf("raid%d: region count %u too large (more than %u)\n", r->raidid, regions,
		    (u_int)RF_PARITYMAP_NREG);
		return -1;
	}
	if (regions == 0)
		regions = rf_paritymap_nreg(r->sectorsPerDisk, r->logBytesPerSector);
	// The count is taken only while none is set, as in init: region_size and the meaning of each
	// map bit depend on it, so a running map cannot switch.
	if (pm->params.regions == 0)
		pm->params.regions = (int32_t)regions;
	pm->params.cooldown = cooldown;
	pm->params.tickms = tickms;
	pm->nwrites = pm->ncachesync = pm->nclears = 0;
	return 0;
}

static void
rf_pm_set_label(RaidArray *r, ComponentLabel *cl, const ParityMapParams *p)
{
	cl->parityMapTickMs = p->tickms;
	cl->parityMapCooldown = p->cooldown;
	cl->parityMapRegions = p->regions;
}

// Applies cooldown and tick time to the running map at once and, if todisk is set, saves all three
// values in the labels of live columns and used spares. Returns -1 with nothing changed when a
// value is out of range.
int
rf_paritymap_set_params(ParityMap *pm, const ParityMapParams *p, int todisk)
{
	ParityMapParams want = *p;
	if (rf_pm_apply(pm, p) != 0)
		return -1;
	RaidArray *r = pm->raid;
	// A changed count goes to the labels; it takes effect at the next attach.
	if (want.regions == 0)
		want.regions = pm->params.regions;
	want.cooldown = pm->params.cooldown;
	want.tickms = pm->params.tickms;
	if (!todisk)
		return 0;
	for (u_int c = 0; c < r->numColumns; c++) {
		if (!rf_pm_live(r, c))
			continue;
		ComponentLabel *cl = raidget_component_label(r, (int)c);
		if (cl->status == RF_COMP_SPARED)
			continue;
		rf_pm_set_label(r, cl, &want);
		(void)raidflush_component_label(r, (int)c);
	}
	for (u_int s = 0; s < r->numSpares; s++) {
		int sc = (int)(r->numColumns + s);
		if (r->Disks[sc].status != RF_COMP_USED_SPARE)
			continue;
		rf_pm_set_label(r, raidget_component_label(r, sc), &want);
		(void)raidflush_component_label(r, sc);
	}
	return 0;
}

// Recomputes the whole image and writes it to the live columns. The caller holds pm->lock across
// the component I/O, so no state can change between the scan and the write.
void
rf_paritymap_write_locked(ParityMap *pm)
{
	KASSERT(mutex_owned(&pm->lock));
	bool cleared = false, dirtied = false;
	for (int i = 0; i < RF_PARITYMAP_NBYTE; i++) {
		// Region i * 8 + j lives in bit j of byte i, so region 9 is bit 1 of byte 1. Cooling
		// regions have a negative state and therefore stay marked.
		uint8_t b = pm->boot[i];
		for (int j = 0; j < 8; j++)
			if (pm->state[i * 8 + j] != 0)
				b |= (uint8_t)(1u << j);
		// With an old byte of 0x03 and a new one of 0x06, bit 0 was cleared and bit 2 dirtied, so
		// both flushes are needed, one on each side of the map write.
		if (pm->disk[i] & ~b)
			cleared = true;
		if (b & ~pm->disk[i])
			dirtied = true;
		pm->disk[i] = b;
	}
	pm->ncachesync += (cleared ? 1 : 0) + (dirtied ? 1 : 0);
	pm->nclears += cleared ? 1 : 0;
	// Data and parity of cleared regions must be stable before they are
	// called clean; dirty marks before the writes they announce.
	if (cleared)
		(void)rf_sync_component_caches(pm->raid);
	rf_paritymap_kern_write(pm->raid, pm->disk);
	if (dirtied)
		(void)rf_sync_component_caches(pm->raid);
}

void
rf_paritymap_write(ParityMap *pm)
{
	mutex_enter(&pm->lock);
	rf_paritymap_write_locked(pm);
	mutex_exit(&pm->lock);
}

// Marks every region as awaiting a rewrite, in memory only; rf_paritymap_write has to follow for
// the components to show it.
void
rf_paritymap_invalidate(ParityMap *pm)
{
	mutex_enter(&pm->lock);
	memset(pm->boot, 0xff, RF_PARITYMAP_NBYTE);
	mutex_exit(&pm->lock);
}

// Drops the boot marks in memory only. Regions with writes active or cooling are still marked at
// the next map write, because their state is untouched.
void
rf_paritymap_forceclean(ParityMap *pm)
{
	mutex_enter(&pm->lock);
	memset(pm->boot, 0, RF_PARITYMAP_NBYTE);
	mutex_exit(&pm->lock);
}

// Starts the ticker unless it is already running. RF_PMSTAT_TICKER stays set across reschedules,
// until checkwork finds no region cooling.
static void
rf_pm_schedule(ParityMap *pm)
{
	mutex_spin_enter(&pm->flags_lock);
	if (!(pm->flags & RF_PMSTAT_TICKER)) {
		pm->flags |= RF_PMSTAT_TICKER;
		callout_schedule(&pm->ticker, rf_pm_ticks(pm->params.tickms));
	}
	mutex_spin_exit(&pm->flags_lock);
}

// Runs from the callout, where sleeping for component I/O is not possible, so it only leaves a
// flag and wakes a thread waiting on iodone_cv; checkwork does the real work later.
void
rf_paritymap_tick(void *arg)
{
	ParityMap *pm = (ParityMap *)arg;
	mutex_spin_enter(&pm->flags_lock);
	pm->flags |= RF_PMSTAT_PENDING;
	mutex_spin_exit(&pm->flags_lock);
	mutex_enter(&pm->raid->iodone_lock);
	cv_signal(&pm->raid->iodone_cv);
	mutex_exit(&pm->raid->iodone_lock);
}

// Does one tick's work if the callout left any, and returns at once otherwise. It may write the
// map, so it needs a thread that can sleep.
void
rf_paritymap_checkwork(ParityMap *pm)
{
	mutex_spin_enter(&pm->flags_lock);
	bool todo = pm->flags & RF_PMSTAT_PENDING;
	pm->flags &= ~RF_PMSTAT_PENDING;
	mutex_spin_exit(&pm->flags_lock);
	if (!todo)
		return;
	bool cooling = false, done = false;
	mutex_enter(&pm->lock);
	for (int i = 0; i < RF_PARITYMAP_NREG; i++) {
		if (pm->state[i] >= 0)
			continue;
		// A cooling region moves one step towards zero per tick. With a cooldown of 8 it goes from
		// -8 to 0 in eight ticks, and its mark can then be cleared.
		pm->state[i]++;
		if (pm->state[i] == 0)
			done = true;
		else
			cooling = true;
	}
	// Decided while pm->lock is still held: a region that rf_paritymap_end sets cooling after this
	// scan finds the ticker flag already settled, and restarts the ticker if it was cleared here.
	mutex_spin_enter(&pm->flags_lock);
	if (cooling)
		callout_schedule(&pm->ticker, rf_pm_ticks(pm->params.tickms));
	else
		pm->flags &= ~RF_PMSTAT_TICKER;
	mutex_spin_exit(&pm->flags_lock);
	if (done)
		rf_paritymap_write_locked(pm);
	mutex_exit(&pm->lock);
}

// Call before the writes are issued: on return every region touched is marked in the stored image.
// It may sleep for map I/O.
void
rf_paritymap_begin(ParityMap *pm, uint64_t start, uint64_t count)
{
	if (count == 0)
		return;
	// Subtracting one keeps a range that ends on a region boundary out of the next region. With a
	// region_size of 3328, start 3000 and count 328 touch region 0 only, while count 500 touches
	// regions 0 and 1.
	for (uint64_t i = start / pm->region_size; i <= (start + count - 1) / pm->region_size;
	    i++) {
		KASSERT(i < RF_PARITYMAP_NREG);
		pm->nwrites++;
		mutex_enter(&pm->lock);
		// A write during the cooldown cancels it. The disk bit is still set then, so a region
		// written again and again costs no further map I/O.
		if (pm->state[i] < 0)
			pm->state[i] = 0;
		// The state is an int8_t, so one region can count at most 127 overlapping writes.
		KASSERT(pm->state[i] < 127);
		pm->state[i]++;
		if (!(pm->disk[i / 8] & (1u << (i % 8))))
			rf_paritymap_write_locked(pm);
		mutex_exit(&pm->lock);
	}
}

// Takes the same range as the matching begin, once its writes have completed. The last write out
// of a region starts the cooldown rather than clearing the mark.
void
rf_paritymap_end(ParityMap *pm, uint64_t start, uint64_t count)
{
	if (count == 0)
		return;
	for (uint64_t i = start / pm->region_size; i <= (start + count - 1) / pm->region_size;
	    i++) {
		mutex_enter(&pm->lock);
		KASSERT(pm->state[i] > 0);
		pm->state[i]--;
		bool idle = pm->state[i] == 0;
		// The cooldown is at most 128, so its negative still fits the int8_t.
		if (idle)
			pm->state[i] = (int8_t)-pm->params.cooldown;
		mutex_exit(&pm->lock);
		if (idle)
			rf_pm_schedule(pm);
	}
}

// Tells whether the sector's region still awaits its rewrite since attach. Marks due only to
// current writes are not reported, as just boot is consulted. The sector must lie within the
// array.
int
rf_paritymap_test(ParityMap *pm, uint64_t sector)
{
	uint64_t i = sector / pm->region_size;
	mutex_enter(&pm->lock);
	int dirty = (pm->boot[i / 8] >> (i % 8)) & 1;
	mutex_exit(&pm->lock);
	return dirty;
}

// Rewrites parity region by region for the boot marks. The lock is dropped during each rewrite so
// that user writes can go on. Shutdown ends it early with 1, leaving the marks not yet reached.
int
rf_paritymap_rewrite(ParityMap *pm)
{
	RaidArray *r = pm->raid;
	int failed = 0;
	for (uint64_t i = 0; i < (uint64_t)pm->params.regions; i++) {
		mutex_enter(&pm->lock);
		bool dirty = (pm->boot[i / 8] >> (i % 8)) & 1;
		mutex_exit(&pm->lock);
		if (!dirty)
			continue;
		uint64_t a = i * pm->region_size;
		uint64_t e = a + pm->region_size;
		if (e > r->totalSectors)
			e = r->totalSectors;
		// Rounding the region size up can leave trailing regions wholly past the end of the array.
		// With 1001 stripes, 40 regions and 26 stripes each, region 39 would start at stripe 1014;
		// there is nothing to rewrite, so its mark just goes.
		if (a >= e || rf_RewriteParityRange(r, a, e - a) != 0) {
			if (a >= e)
				goto clean;
			if (r->waitShutdown)
				return 1;
			failed = 1;
			continue;
		}
		// A pass cut short by shutdown leaves the region's mark.
		if (r->waitShutdown)
			return 1;
	clean:
		mutex_enter(&pm->lock);
		// Only the boot mark goes; if writes are active or cooling in the region, its state keeps
		// the disk bit set.
		pm->boot[i / 8] &= (uint8_t)~(1u << (i % 8));
		rf_paritymap_write_locked(pm);
		mutex_exit(&pm->lock);
	}
	mutex_enter(&pm->lock);
	memset(pm->boot, 0, RF_PARITYMAP_NBYTE);
	rf_paritymap_write_locked(pm);
	mutex_exit(&pm->lock);
	return failed;
}

// Returns -1 before any callout or lock is set up, so the caller can simply free the memory then.
// No other thread may see pm until this returns.
int
rf_paritymap_init(ParityMap *pm, RaidArray *r, const ParityMapParams *p)
{
	pm->raid = r;
	pm->params = {8, 40000, 0};
	// Values out of range, for instance from a label, fall back to the defaults, with a region
	// count worked out from the component size.
	if (rf_pm_apply(pm, p) != 0) {
		ParityMapParams def = {8, 40000, 0};
		if (rf_pm_apply(pm, &def) != 0)
			return -1;
	}
	uint64_t n = (uint64_t)pm->params.regions;
	// Rounds up to whole stripes so that n regions cover the array: 1001 stripes in 40 regions
	// give 26 stripes each, or 3328 sectors at 128 data sectors per stripe.
	pm->region_size = (r->layout.totalStripes + n - 1) / n * r->layout.dataSectorsPerStripe;
	if (pm->region_size == 0)
		pm->region_size = 1;
	callout_init(&pm->ticker, CALLOUT_MPSAFE);
	callout_setfunc(&pm->ticker, rf_paritymap_tick, pm);
	pm->flags = 0;
	memset(pm->state, 0, sizeof(pm->state));
	rf_paritymap_kern_read(r, pm->boot);
	// The image starts equal to what was read, so the first map write can tell which bits it
	// clears and which it sets.
	memcpy(pm->disk, pm->boot, RF_PARITYMAP_NBYTE);
	mutex_init(&pm->lock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&pm->flags_lock, MUTEX_DEFAULT, IPL_SOFTCLOCK);
	return 0;
}

void
rf_paritymap_destroy(ParityMap *pm, int force)
{
	// Waits for a running tick, which takes iodone_lock; the caller must not hold that lock here.
	callout_halt(&pm->ticker, nullptr);
	callout_destroy(&pm->ticker);
	if (!force) {
		mutex_enter(&pm->lock);
		// Ends the cooldowns early so that an orderly stop leaves idle regions clean. Boot marks
		// and regions with active writes stay dirty on the components.
		for (int i = 0; i < RF_PARITYMAP_NREG; i++)
			if (pm->state[i] < 0)
				pm->state[i] = 0;
		rf_paritymap_write_locked(pm);
		mutex_exit(&pm->lock);
	}
	mutex_destroy(&pm->lock);
	mutex_destroy(&pm->flags_lock);
}

int
rf_paritymap_ineligible(RaidArray *r)
{
	return r->layout.map->faultsTolerated == 0;
}

// Takes parameters and validity from the labels of the live columns, sets up the map unless one of
// them disables it, then writes the outcome back to those labels. With force the labels are
// ignored and all regions start dirty.
void
rf_paritymap_attach(RaidArray *r, int force)
{
	if (rf_paritymap_ineligible(r))
		return;
	ParityMapParams p = {8, 40000, 0};
	bool enabled = true, valid = !force;
	if (!force) {
		for (u_int c = 0; c < r->numColumns; c++) {
			if (!rf_pm_live(r, c))
				continue;
			ComponentLabel *cl = raidget_component_label(r, (int)c);
			uint32_t flags = cl->parityMapFlags;
			// A differing modification count means the label was updated without the map being
			// kept in step, so the stored map is treated as not in use.
			if (cl->parityMapModCount != cl->modCounter)
				flags &= ~RF_PMFLAG_USED;
			if (!(flags & RF_PMFLAG_SET)) {
				valid = false;
				continue;
			}
			p.tickms = cl->parityMapTickMs;
			p.cooldown = cl->parityMapCooldown;
			if (p.regions == 0)
				p.regions = cl->parityMapRegions;
			else if (cl->parityMapRegions != 0 && cl->parityMapRegions != p.regions)
				valid = false;
			if (flags & RF_PMFLAG_DISABLED)
				enabled = false;
			if (!(flags & RF_PMFLAG_USED))
				valid = false;
		}
	}
	if (enabled) {
		ParityMap *pm = (ParityMap *)kmem_zalloc(sizeof(*pm), KM_SLEEP);
		if (rf_paritymap_init(pm, r, &p) != 0) {
			kmem_free(pm, sizeof(*pm));
			return;
		}
		p = pm->params;
		// Without a usable stored map, known good parity lets all regions start clean; otherwise
		// all start dirty and wait for a rewrite.
		if (!valid) {
			if (!force && r->parityGood)
				rf_paritymap_forceclean(pm);
			else
				rf_paritymap_invalidate(pm);
			rf_paritymap_write(pm);
		}
		r->parityMap = pm;
	}
	for (u_int c = 0; c < r->numColumns; c++) {
		if (!rf_pm_live(r, c))
			continue;
		ComponentLabel *cl = raidget_component_label(r, (int)c);
		cl->parityMapFlags = enabled ? RF_PMFLAG_SET | RF_PMFLAG_USED :
		    RF_PMFLAG_SET | RF_PMFLAG_DISABLED;
		rf_pm_set_label(r, cl, &p);
		(void)raidflush_component_label(r, (int)c);
	}
}

// The pointer is cleared under iodone_lock first, so a reader holding that lock finds null rather
// than a freed map. The lock is released before the destroy, which may wait for a tick that needs
// it.
void
rf_paritymap_detach(RaidArray *r)
{
	mutex_enter(&r->iodone_lock);
	ParityMap *pm = r->parityMap;
	r->parityMap = nullptr;
	mutex_exit(&r->iodone_lock);
	if (pm == nullptr)
		return;
	rf_paritymap_destroy(pm, 0);
	kmem_free(pm, sizeof(*pm));
}

// A null map gives an all-zero status, with enabled at 0. The dirty bits are the stored image, so
// they include cooling regions.
void
rf_paritymap_status(ParityMap *pm, ParityMapStatus *st)
{
	memset(st, 0, sizeof(*st));
	if (pm == nullptr)
		return;
	st->enabled = 1;
	st->region_size = pm->region_size;
	mutex_enter(&pm->lock);
	st->params = pm->params;
	memcpy(st->dirty, pm->disk, RF_PARITYMAP_NBYTE);
	st->ctrs[0] = pm->nwrites;
	st->ctrs[1] = pm->ncachesync;
	st->ctrs[2] = pm->nclears;
	mutex_exit(&pm->lock);
}

// Fills in the map fields of a label in memory; writing it out is left to the caller. Without a
// map the label is left alone.
void
rf_paritymap_init_label(ParityMap *pm, ComponentLabel *cl)
{
	if (pm == nullptr)
		return;
	cl->parityMapFlags = RF_PMFLAG_SET | RF_PMFLAG_USED;
	rf_pm_set_label(pm->raid, cl, &pm->params);
}

int
rf_paritymap_get_disable(RaidArray *r)
{
	for (u_int i = 0; i < r->numColumns + r->numSpares; i++) {
		bool use = i < r->numColumns ? r->Disks[i].status == RF_COMP_OPTIMAL :
		    r->Disks[i].status == RF_COMP_USED_SPARE;
		if (use && (raidget_component_label(r, (int)i)->parityMapFlags & RF_PMFLAG_DISABLED))
			return 1;
	}
	return 0;
}

// Changes only the labels; a running map carries on, and the next attach acts on the flag. After a
// disabled attach the used flag is absent, so enabling again makes attach start a fresh map.
void
rf_paritymap_set_disable(RaidArray *r, int disable)
{
	for (u_int i = 0; i < r->numColumns + r->numSpares; i++) {
		bool use = i < r->numColumns ? r->Disks[i].status == RF_COMP_OPTIMAL :
		    r->Disks[i].status == RF_COMP_USED_SPARE;
		if (!use)
			continue;
		ComponentLabel *cl = raidget_component_label(r, (int)i);
		if (disable)
			cl->parityMapFlags |= RF_PMFLAG_DISABLED;
		else
			cl->parityMapFlags &= ~RF_PMFLAG_DISABLED;
		(void)raidflush_component_label(r, (int)i);
	}
}
