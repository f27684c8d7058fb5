// The raid pseudo-disk: units raid0.., their device entries and label, the
// control operations, and configuration and shutdown of the array behind
// each unit. Requests are queued by the strategy routine and served by the
// unit's "raidio%d" thread through the engine.

#include "dev/raidframe/rf_debug.h"
#include "dev/raidframe/rf_raid.h"
#include "dev/raidframe/rf_paritymap.h"
#include "dev/raidframe/rf_dag.h"
#include "dev/raidframe/rf_diskqueue.h"
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/disk.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "sys/kmem.h"
#include "sys/kthread.h"
#include "sys/lwp.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/namei.h"
#include "sys/vnode.h"
#include "sys/select.h"
#include "sys/event.h"
#include "kern/kern_physio.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"

// Serves each raid unit as a disk: raidstrategy checks a request and queues it, rf_RaidIOThread
// takes it while openings remain, raidstart_one starts it, and raid_access_done completes it and
// gives the opening back. The thread also drains component completions; it sleeps on iodone_cv
// under iodone_lock, which guards the queue and the openings. Control commands enter at raidioctl,
// which configures a unit through raid_configure_unit, shuts it down through raid_detach_unit, or
// starts a worker for longer jobs. raidattach must run first, since the entry points index its two
// tables by unit.
extern struct cfdriver raid_cd;

namespace {

// INITED is set once the unit's disk record is ready and cleared when its array is down; without
// it raidstrategy, raidread and raidwrite refuse with ENXIO. WLABEL is the user's setting from
// DIOCWLABEL, LABELLING holds for the time of one label update, and SHUTDOWN makes raidopen answer
// EBUSY.
enum : uint32_t {
	RAIDSC_INITED = 0x01,
	RAIDSC_WLABEL = 0x02,
	RAIDSC_LABELLING = 0x04,
	RAIDSC_SHUTDOWN = 0x08,
};

// The disk side of a unit, kept across configurations. raidattach makes its name, lock and queue
// once, while the disk record, sc_dev and sc_cf come and go with each array.
struct RaidSoftc {
	uint32_t sc_flags;
	uint64_t sc_size;
	char	sc_xname[20];
	struct disk sc_dkdev;
	// Guarded by the array's iodone_lock and not by sc_lock: raidstrategy fills it, the raidio
	// thread empties it, and DIOCSBUFQSTRATEGY replaces it.
	struct bufq_state *sc_bufq;
	kmutex_t sc_lock;	// the unit lock: open, close, label writes, shutdown
	device_t sc_dev;	// while configured: what root and boot choices name
	// Allocated by raid_spawn_device for sc_dev and owned here; raid_detach_unit frees it after
	// config_detach, as the device refers to it until then.
	cfdata_t sc_cf;
};

// Zero until raidattach has allocated both tables, so the range test on unit turns callers away
// before there is anything to index.
int numraid;
RaidArray **raidPtrs;
RaidSoftc *raid_softc;

// A minor number packs unit and partition: with 16 partitions to a unit, minor 35 is unit 35 / 16
// = 2, and raidpart gives 35 % 16 = 3.
int
raidunit(dev_t dev)
{
	return (int)(minor(dev) / MAXPARTITIONS);
}

int
raidpart(dev_t dev)
{
	return (int)(minor(dev) % MAXPARTITIONS);
}

void raidstrategy(struct buf *);

const struct dkdriver rf_dkdriver = {raidstrategy, minphys};

// Builds a label from the array's layout alone, for raidgetdisklabel to start from and for
// DIOCGDEFAULTLABEL. A track is the data of one stripe and a cylinder has four tracks per column:
// 128 data sectors and 3 columns give 12 tracks and 1536 sectors per cylinder.
void
raidgetdefaultlabel(RaidArray *r, RaidSoftc *, struct disklabel *lp)
{
	memset(lp, 0, sizeof(*lp));
	lp->d_secsize = r->bytesPerSector;
	lp->d_nsectors = (uint32_t)r->layout.dataSectorsPerStripe;
	lp->d_ntracks = 4 * r->numColumns;
	lp->d_secpercyl = lp->d_nsectors * lp->d_ntracks;
	lp->d_ncylinders = lp->d_secpercyl ? (uint32_t)(r->totalSectors / lp->d_secpercyl) : 0;
	lp->d_secperunit = (uint32_t)r->totalSectors;
	strncpy(lp->d_typename, "raid", sizeof(lp->d_typename));
	lp->d_type = 14;
	strncpy(lp->d_packname, "fictitious", sizeof(lp->d_packname));
	lp->d_rpm = 3600;
	lp->d_interleave = 1;
	lp->d_flags = 0;
	lp->d_partitions[RAW_PART].p_offset = 0;
	lp->d_partitions[RAW_PART].p_size = (uint32_t)r->totalSectors;
	lp->d_partitions[RAW_PART].p_fstype = FS_UNUSED;
	lp->d_npartitions = RAW_PART + 1;
	lp->d_magic = lp->d_magic2 = DISKMAGIC;
	// Comes after the other fields because the sum covers them; the memset left this field zero,
	// which the sum relies on.
	lp->d_checksum = dkcksum(lp);
}

// Fills the label in memory by reading the raw partition through raidstrategy, so the unit must be
// INITED and its raidio thread running. Sizes that do not match the array are reported, but the
// label found is kept.
void
raidgetdisklabel(dev_t dev, RaidSoftc *rs, RaidArray *r)
{
	struct disklabel *lp = rs->sc_dkdev.dk_label;
	memset(rs->sc_dkdev.dk_cpulabel, 0, sizeof(struct cpu_disklabel));
	raidgetdefaultlabel(r, rs, lp);
	const char *err = readdisklabel(makedev(major(dev),
	    (uint32_t)(raidunit(dev) * MAXPARTITIONS + RAW_PART)), raidstrategy, lp,
	    rs->sc_dkdev.dk_cpulabel);
	if (err != nullptr) {
		lp->d_partitions[RAW_PART].p_fstype = FS_FFS;
		memset(lp->d_packname, 0, sizeof(lp->d_packname));
		strncpy(lp->d_packname, "default label", sizeof(lp->d_packname));
		// dkcksum includes the checksum field in its sum, so the value left by the default label
		// has to be cleared before the new one is computed.
		lp->d_checksum = 0;
		lp->d_checksum = dkcksum(lp);
		return;
	}
	if (lp->d_secperunit != rs->sc_size)
		printf("raid%d: WARNING: %s: total sector size in disklabel (%u) != the size of "
		    "raid (%llu)\n", raidunit(dev), rs->sc_xname, lp->d_secperunit,
		    (unsigned long long)rs->sc_size);
	for (int i = 0; i < lp->d_npartitions && i < MAXPARTITIONS; i++) {
		struct partition *pp = &lp->d_partitions[i];
		// Widened to 64 bits before adding, because two 32-bit fields could wrap: offset
		// 4294967295 plus size 2 would come out as 1 and pass the test.
		if ((uint64_t)pp->p_offset + pp->p_size > rs->sc_size)
			printf("raid%d: WARNING: %s: end of partition `%c' exceeds the size of raid "
			    "(%llu)\n", raidunit(dev), rs->sc_xname, 'a' + i,
			    (unsigned long long)rs->sc_size);
	}
}

// Ends a request with an error and nothing transferred, so the residual equals the whole count.
// After biodone the buffer is back with its issuer and must not be touched.
void
rf_fail_buf(struct buf *bp, int error)
{
	bp->b_error = error;
	bp->b_resid = bp->b_bcount;
	biodone(bp);
}

void
raidstrategy(struct buf *bp)
{
	int unit = raidunit(bp->b_dev);
	if (unit >= numraid) {
		rf_fail_buf(bp, ENODEV);
		return;
	}
	RaidSoftc *rs = &raid_softc[unit];
	if (!(rs->sc_flags & RAIDSC_INITED)) {
		rf_fail_buf(bp, ENXIO);
		return;
	}
	RaidArray *r = raidPtrs[unit];
	if (r == nullptr || !r->valid) {
		rf_fail_buf(bp, ENODEV);
		return;
	}
	if (bp->b_bcount == 0) {
		bp->b_resid = 0;
		biodone(bp);
		return;
	}
	int part = raidpart(bp->b_dev);
	int wlabel = (rs->sc_flags & (RAIDSC_WLABEL | RAIDSC_LABELLING)) != 0;
	// The raw partition is bounded by the array's size converted to DEV_BSIZE blocks: 1000 sectors
	// of 4096 bytes are shifted by 12 - 9 = 3 to 8000. Other partitions are bounded by the label,
	// with wlabel telling whether the label's own sectors may be written.
	int ok = part == RAW_PART ? bounds_check_with_mediasize(bp, DEV_BSIZE,
	    r->totalSectors << (r->logBytesPerSector - DEV_BSHIFT)) :
	    bounds_check_with_label(&rs->sc_dkdev, bp, wlabel);
	// Zero or less means nothing is to be transferred, either at the end of the disk or after an
	// error that the check stored in the buffer, so b_error is left as it stands.
	if (ok <= 0) {
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	// The raidio thread looks at the queue under this same lock before it sleeps, so a request
	// cannot slip in unnoticed between its look and its wait.
	mutex_enter(&r->iodone_lock);
	bp->b_resid = 0;
	bufq_put(rs->sc_bufq, bp);
	cv_signal(&r->iodone_cv);
	mutex_exit(&r->iodone_lock);
}

// Travels with one access from raidstart_one to raid_access_done, which frees it. blk and num
// repeat the range given to rf_paritymap_begin, so that the matching end names the same range.
struct raid_access_ctx {
	RaidArray *r;
	RaidSoftc *rs;
	struct buf *bp;
	uint64_t blk, num;
};

// The end of an access of the unit (the engine thread, mostly): the
// request is done and its opening free for the next.
void
raid_access_done(void *arg, int error)
{
	auto *c = (raid_access_ctx *)arg;
	// The array and buffer pointers are copied out because the context is freed before the buffer
	// is completed.
	RaidArray *r = c->r;
	struct buf *bp = c->bp;
	bool rd = bp->b_flags & B_READ;
	if (!rd && r->parityMap != nullptr)
		rf_paritymap_end(r->parityMap, c->blk, c->num);
	disk_unbusy(&c->rs->sc_dkdev, error ? 0 : bp->b_bcount, rd);
	kmem_free(c, sizeof(*c));
	if (error)
		rf_fail_buf(bp, error);
	else {
		bp->b_resid = 0;
		biodone(bp);
	}
	// The broadcast is for two kinds of sleeper on this condition variable: the raidio thread,
	// which may lack an opening, and a shutdown waiting for that thread. A single signal might
	// wake the wrong one.
	mutex_enter(&r->iodone_lock);
	r->openings++;
	cv_broadcast(&r->iodone_cv);
	mutex_exit(&r->iodone_lock);
}

// Starts one request of the unit; false when it ended at once without
// taking its opening.
bool
raidstart_one(RaidArray *r, RaidSoftc *rs, struct buf *bp)
{
	// Converts DEV_BSIZE blocks to array sectors: block 80 with 4096-byte sectors is 80 * 512 >>
	// 12 = 10, and a partition offset of 100 makes it 110. The raw partition starts at zero and
	// adds nothing.
	uint64_t blk = ((uint64_t)bp->b_blkno * DEV_BSIZE) >> r->logBytesPerSector;
	int part = raidpart(bp->b_dev);
	if (part != RAW_PART)
		blk += rs->sc_dkdev.dk_label->d_partitions[part].p_offset;
	uint64_t num = (uint64_t)bp->b_bcount >> r->logBytesPerSector;
	// A trailing partial sector counts as one more for the range test; a request that fits but is
	// not a whole number of sectors is then refused with EINVAL.
	uint64_t pb = (bp->b_bcount & r->sectorMask) ? 1 : 0;
	uint64_t sum = blk + num + pb;
	// The comparisons with blk, num and pb catch a sum that wrapped around 64 bits, which would
	// otherwise look small enough to fit.
	if (sum > r->totalSectors || sum < blk || sum < num || sum < pb) {
		rf_fail_buf(bp, ENOSPC);
		return false;
	}
	if (bp->b_bcount & r->sectorMask) {
		rf_fail_buf(bp, EINVAL);
		return false;
	}
	disk_busy(&rs->sc_dkdev);
	bool rd = bp->b_flags & B_READ;
	if (rf_debugKernelAccess)
		rf_debug_printf("raid%d: %s block %llu count %llu\n", r->raidid,
		    rd ? "read" : "write", (unsigned long long)blk, (unsigned long long)num);
	// Only this thread sets up the map's regions; accesses end them.
	ParityMap *pm = r->parityMap;
	// Has to precede rf_StartAccess, whose completion may call rf_paritymap_end from the engine
	// thread at once.
	if (!rd && pm != nullptr)
		rf_paritymap_begin(pm, blk, num);
	auto *c = (raid_access_ctx *)kmem_alloc(sizeof(raid_access_ctx), KM_SLEEP);
	*c = {r, rs, bp, blk, num};
	int error = rf_StartAccess(r, rd ? 'r' : 'w', blk, num, (uint8_t *)bp->b_data,
	    RF_ACC_NONBLOCKING, raid_access_done, c);
	// The completion is run here for an access that did not start, to undo the busy count, the map
	// entry and the context. The result is still true, because on false the raidio thread would
	// return the opening a second time.
	if (error)
		raid_access_done(c, error);	// gives the opening back
	return true;
}

void
rf_RaidIOThread(void *arg)
{
	RaidArray *r = (RaidArray *)arg;
	RaidSoftc *rs = &raid_softc[r->raidid];
	mutex_enter(&r->iodone_lock);
	// A pass does one piece of work and starts over with the lock retaken, so finished component
	// requests go before label updates, and both before new buffers. The lock is dropped around
	// the work, which may sleep and which other threads must not be held up by when they queue or
	// complete requests.
	for (;;) {
		if (r->iodoneHead != nullptr) {
			mutex_exit(&r->iodone_lock);
			(void)rf_DrainIODone(r);
			mutex_enter(&r->iodone_lock);
			continue;
		}
		if (r->numNewFailures > 0) {
			// Counted down before the labels are written, so a failure reported during the write
			// raises the count again and brings another pass.
			r->numNewFailures--;
			mutex_exit(&r->iodone_lock);
			rf_update_component_labels(r, 0);
			mutex_enter(&r->iodone_lock);
			continue;
		}
		// Each started request holds an opening until its access ends.
		struct buf *bp = r->openings > 0 ? bufq_get(rs->sc_bufq) : nullptr;
		if (bp != nullptr) {
			r->openings--;
			mutex_exit(&r->iodone_lock);
			bool started = raidstart_one(r, rs, bp);
			mutex_enter(&r->iodone_lock);
			if (!started)
				r->openings++;
			continue;
		}
		// Stopping waits for the queue and for every access started.
		if (r->shutdown_raidio && r->accessesOutstanding == 0 &&
		    bufq_peek(rs->sc_bufq) == nullptr)
			break;
		// Reached by a pass that found nothing to do and held the lock throughout, so no wakeup is
		// lost. The parity map gets its look after each wakeup, with the lock dropped.
		cv_wait(&r->iodone_cv, &r->iodone_lock);
		if (r->parityMap != nullptr) {
			ParityMap *pm = r->parityMap;
			mutex_exit(&r->iodone_lock);
			rf_paritymap_checkwork(pm);
			mutex_enter(&r->iodone_lock);
		}
	}
	// Tells rf_Shutdown or rf_shutdown_raidio that the thread is done with the array. It may be
	// torn down as soon as the lock is released, so nothing after the unlock may use r.
	r->raidio_running = false;
	cv_broadcast(&r->iodone_cv);
	mutex_exit(&r->iodone_lock);
	kthread_exit(0);
}

// The engine thread "raid%d": continues DAGs after their requests end.
void
rf_DAGExecutionThread(void *arg)
{
	rf_EngineLoop((RaidArray *)arg);
	kthread_exit(0);
}

// Goes through the columns and all spare slots, used or not, and clears the pointers, because
// rf_undo_configuration calls it again after a step that failed and cleaned up here already. Disks
// is read for the auto_configured flag, so the components are to be closed before the tables are
// freed.
void
rf_UnconfigureVnodes(RaidArray *r)
{
	if (r->raid_cinfo == nullptr)
		return;
	for (u_int i = 0; i < r->numColumns + RF_MAXSPARE; i++) {
		rf_close_component(r, r->raid_cinfo[i].vnode,
		    r->Disks != nullptr ? r->Disks[i].auto_configured : 0);
		r->raid_cinfo[i].vnode = nullptr;
	}
}

// The sizes are computed from numColumns as in rf_ConfigureDisks, so that value must not change
// while the tables exist. Clearing the pointers makes a repeated call do nothing.
void
rf_FreeDisks(RaidArray *r)
{
	size_t n = r->numColumns + RF_MAXSPARE;
	if (r->Disks != nullptr)
		kmem_free(r->Disks, n * sizeof(RaidDisk));
	if (r->raid_cinfo != nullptr)
		kmem_free(r->raid_cinfo, n * sizeof(ComponentInfo));
	r->Disks = nullptr;
	r->raid_cinfo = nullptr;
}

// Opens one column or spare slot; a missing component is not an error.
int
rf_ConfigureDisk(RaidArray *r, const char *bf, int idx)
{
	RaidDisk *d = &r->Disks[idx];
	// Leading blanks and one trailing newline are dropped from the name, as it may have been cut
	// from a line of text.
	while (*bf == ' ' || *bf == '\t')
		bf++;
	char name[RF_NAMELEN + 1];
	strlcpy(name, bf, sizeof(name));
	size_t l = strlen(name);
	if (l > 0 && name[l - 1] == '\n')
		name[l - 1] = '\0';
	strlcpy(d->devname, name, sizeof(d->devname));
	d->status = RF_COMP_OPTIMAL;
	r->raid_cinfo[idx].vnode = nullptr;
	r->raid_cinfo[idx].dev = 0;
	// The name "absent" stands for a column left out on purpose: the slot is marked failed under a
	// made-up name such as component1, and the caller sees success.
	if (strcmp(name, "absent") == 0) {
		printf("Ignoring missing component at column %d\n", idx);
		snprintf(d->devname, sizeof(d->devname), "component%d", idx);
		d->status = RF_COMP_FAILED;
		return 0;
	}
	int error = rf_open_component(r, idx, name);
	if (error) {
		printf("dk_lookup on device: %s failed!\n", name);
		// ENXIO is taken as a component that is not there and leaves a failed slot behind; other
		// errors stop the configuration.
		if (error == ENXIO) {
			d->status = RF_COMP_FAILED;
			return 0;
		}
		return error;
	}
	if (r->bytesPerSector == 0)
		r->bytesPerSector = (u_int)d->blockSize;
	return 0;
}

// Serial numbers and modification counters of the optimal columns: the
// majority wins, one odd column is failed; returns 1 when fatal.
int
rf_CheckLabels(RaidArray *r, const RaidConfig *cfg)
{
	// Each pair holds up to two distinct values and how many columns carry each. A third distinct
	// value leaves no vote between two sides and is fatal.
	int ser[2] = {0, 0}, sercnt[2] = {0, 0}, nser = 0;
	int mod[2] = {0, 0}, modcnt[2] = {0, 0}, nmod = 0;
	bool fatal = false;
	for (u_int c = 0; c < r->numColumns && !fatal; c++) {
		if (r->Disks[c].status != RF_COMP_OPTIMAL)
			continue;
		ComponentLabel *cl = raidget_component_label(r, (int)c);
		int i;
		for (i = 0; i < nser && ser[i] != cl->serialNumber; i++)
			;
		if (i == nser) {
			if (nser == 2) {
				printf("raid%d: Too many different serial numbers!\n", r->raidid);
				fatal = true;
				break;
			}
			ser[nser++] = cl->serialNumber;
		}
		sercnt[i]++;
		for (i = 0; i < nmod && mod[i] != cl->modCounter; i++)
			;
		if (i == nmod) {
			if (nmod == 2) {
				printf("raid%d: Too many different mod counters!\n", r->raidid);
				fatal = true;
				break;
			}
			mod[nmod++] = cl->modCounter;
		}
		modcnt[i]++;
	}
	if (fatal)
		return 1;
	// On the way from rf_Configure the layout is not set up yet, so the level comes from the
	// configuration record. Level 0 has no redundancy, so no column can be voted out of it.
	bool level0 = r->layout.map == nullptr ? cfg->parityConfig == '0' :
	    r->layout.map->parityConfig == '0';
	int serial = ser[0], counter = mod[0], hosed = -1;
	if (nser == 2) {
		if (level0 || (sercnt[0] != 1 && sercnt[1] != 1))
			return 1;
		// Picks the value held by a single column as the odd one: counts 3 and 1 give index 1,
		// counts 1 and 3 give index 0. A tie of 1 and 1 gives index 1, so the value met first
		// wins.
		int odd = sercnt[1] == 1 && sercnt[0] != 1 ? 1 : (sercnt[0] == 1 && sercnt[1] != 1 ?
		    0 : 1);
		serial = ser[odd ^ 1];
		for (u_int c = 0; c < r->numColumns; c++)
			if (r->Disks[c].status == RF_COMP_OPTIMAL &&
			    raidget_component_label(r, (int)c)->serialNumber == ser[odd]) {
				hosed = (int)c;
				break;
			}
	}
	if (nmod == 2) {
		if (level0 || (modcnt[0] != 1 && modcnt[1] != 1))
			return 1;
		// The larger group wins, and in a tie the higher counter does: counts 1 and 1 with
		// counters 7 and 9 choose 9 and drop the column at 7.
		int big = modcnt[0] > modcnt[1] ? 0 : (modcnt[1] > modcnt[0] ? 1 :
		    (mod[0] > mod[1] ? 0 : 1));
		counter = mod[big];
		for (u_int c = 0; c < r->numColumns; c++) {
			if (r->Disks[c].status != RF_COMP_OPTIMAL ||
			    raidget_component_label(r, (int)c)->modCounter == counter ||
			    (int)c == hosed)
				continue;
			// The serial numbers have already singled out a different column, and losing two is
			// more than this vote can settle.
			if (hosed >= 0)
				return 1;
			hosed = (int)c;
		}
	}
	r->serialNumber = serial;
	r->mod_counter = counter;
	if (hosed >= 0) {
		printf("Hosed component: %s\n", r->Disks[hosed].devname);
		// With force set, the odd column keeps its optimal status and no failure is counted for
		// it.
		if (!cfg->force) {
			r->Disks[hosed].status = RF_COMP_FAILED;
			r->numFailures++;
			r->status = RF_ARRAY_DEGRADED;
		}
	}
	int ignored = hosed;
	for (u_int c = 0; c < r->numColumns; c++)
		if (r->Disks[c].status != RF_COMP_OPTIMAL) {
			ignored = (int)c;
			break;
		}
	bool parityGood = true, bad = false;
	for (u_int c = 0; c < r->numColumns; c++) {
		const char *dn = r->Disks[c].devname;
		if ((int)c == ignored) {
			printf("raid%d: Ignoring %s\n", r->raidid, dn);
			continue;
		}
		// Columns without a label read have nothing to check.
		if (r->Disks[c].status != RF_COMP_OPTIMAL)
			continue;
		ComponentLabel *cl = raidget_component_label(r, (int)c);
		printf("raid%d: Component %s being configured at col: %d\n", r->raidid, dn, (int)c);
		printf("         Column: %d Num Columns: %d\n", cl->column, cl->numColumns);
		printf("         Version: %d Serial Number: %d Mod Counter: %d\n", cl->version,
		    cl->serialNumber, cl->modCounter);
		printf("         Clean: %s Status: %d\n", cl->clean ? "Yes" : "No", cl->status);
		if (cl->serialNumber != serial) {
			printf("%s has a different serial number: %d %d\n", dn, cl->serialNumber,
			    serial);
			bad = true;
		}
		// A differing counter is only reported, while a wrong serial number, row, column or number
		// of columns makes the result fatal.
		if (cl->modCounter != counter)
			printf("%s has a different modification count: %d %d\n", dn, cl->modCounter,
			    counter);
		if (cl->row != 0) {
			printf("Row out of alignment for: %s\n", dn);
			bad = true;
		}
		if (cl->column != (int)c) {
			printf("Column out of alignment for: %s\n", dn);
			bad = true;
		}
		if (cl->numColumns != (int)r->numColumns) {
			printf("Number of columns do not match for: %s\n", dn);
			bad = true;
		}
		if (cl->clean == 0)
			printf("%s is not clean!\n", dn);
		// A component that was not shut down cleanly does not stop the configuration, but it
		// leaves parityGood at 0, which RFIOC_CHECK_PARITY reports until a parity rewrite
		// succeeds.
		if (cl->clean != 1)
			parityGood = false;
	}
	r->parityGood = (!bad && parityGood) ? 1 : 0;
	return bad ? 1 : 0;
}

// Opens the columns, reads their labels and settles the sector size and the usable size per disk.
// An absent component, or one with an unreasonable label and no force, counts as a failure and not
// as an error. On error the components are closed here, while the tables stay for
// rf_shutdown_disks to free.
int
rf_ConfigureDisks(RaidArray *r, const RaidConfig *cfg)
{
	size_t n = r->numColumns + RF_MAXSPARE;
	r->Disks = (RaidDisk *)kmem_zalloc(n * sizeof(RaidDisk), KM_SLEEP);
	r->raid_cinfo = (ComponentInfo *)kmem_zalloc(n * sizeof(ComponentInfo), KM_SLEEP);
	uint64_t min_numblks = (1ull << 47) - 1;
	int error = 0;
	for (u_int c = 0; c < r->numColumns; c++) {
		error = rf_ConfigureDisk(r, cfg->devnames[0][c], (int)c);
		if (error)
			goto fail;
		RaidDisk *d = &r->Disks[c];
		if (d->status == RF_COMP_OPTIMAL) {
			error = raidfetch_component_label(r, (int)c);
			if (error)
				goto fail;
			if (!rf_reasonable_label(raidget_component_label(r, (int)c), 0) && !cfg->force)
				d->status = RF_COMP_FAILED;
		}
		if (d->status != RF_COMP_OPTIMAL)
			r->numFailures++;
		else {
			if (d->numBlocks < min_numblks)
				min_numblks = d->numBlocks;
			if (rf_diskDebug)
				printf("Disk at col %d: dev %s numBlocks %llu blockSize %d (%ld MB)\n",
				    (int)c, d->devname, (unsigned long long)d->numBlocks, d->blockSize,
				    (long)(d->numBlocks * (uint64_t)d->blockSize / 1024 / 1024));
		}
	}
	if (r->numFailures > 0)
		r->status = RF_ARRAY_DEGRADED;
	{
		u_int bs = 0;
		for (u_int c = 0; c < r->numColumns && bs == 0; c++)
			if (r->Disks[c].status == RF_COMP_OPTIMAL)
				bs = (u_int)r->Disks[c].blockSize;
		if (bs == 0) {
			printf("RAIDFRAME: Did not find any live disks in the array.\n");
			error = EINVAL;
			goto fail;
		}
		// A power of two shares no bit with its predecessor: 4096 & 4095 is 0, while 520 & 519 is
		// 512. The shift and mask stored below depend on this; for 4096 they are 12 and 4095.
		if ((bs & (bs - 1)) != 0) {
			printf("Error: block size on disks (%d) must be a power of 2\n", (int)bs);
			error = EINVAL;
			goto fail;
		}
		if (rf_CheckLabels(r, cfg)) {
			printf("raid%d: There were fatal errors\n", r->raidid);
			if (!cfg->force) {
				error = EINVAL;
				goto fail;
			}
			printf("raid%d: Fatal errors being ignored.\n", r->raidid);
		}
		for (u_int c = 0; c < r->numColumns; c++) {
			RaidDisk *d = &r->Disks[c];
			if (d->status != RF_COMP_OPTIMAL)
				continue;
			if ((u_int)d->blockSize != bs) {
				printf("Error: block size of disk at c %d different from disk at c 0\n",
				    (int)c);
				error = EINVAL;
				goto fail;
			}
			// The columns have to be equally long, so the smallest live one sets the size: 1000
			// and 900 blocks leave 900 in use on both.
			if (d->numBlocks != min_numblks) {
				printf("WARNING: truncating disk at c %d to %d blocks\n", (int)c,
				    (int)min_numblks);
				d->numBlocks = min_numblks;
			}
		}
		r->sectorsPerDisk = min_numblks;
		r->bytesPerSector = bs;
		r->logBytesPerSector = (u_int)__builtin_ctz(bs);
		r->sectorMask = bs - 1;
	}
	return 0;
fail:
	rf_UnconfigureVnodes(r);
	return error;
}

// Holds a spare to the sizes of the set, so logBytesPerSector and sectorsPerDisk must be final,
// which rf_ConfigureDisks sees to. A larger spare is cut to size, but a smaller one could not take
// over a whole column.
int
rf_check_spare(RaidArray *r, int idx)
{
	RaidDisk *d = &r->Disks[idx];
	if ((u_int)d->blockSize != (1u << r->logBytesPerSector)) {
		printf("Block size of %d on spare disk %s is not the same as on other disks (%d)\n",
		    d->blockSize, d->devname, 1 << r->logBytesPerSector);
		return EINVAL;
	}
	if (d->numBlocks < r->sectorsPerDisk) {
		printf("Spare disk %s (%d blocks) is too small to serve as a spare (need %llu "
		    "blocks)\n", d->devname, (int)d->numBlocks,
		    (unsigned long long)r->sectorsPerDisk);
		return EINVAL;
	}
	if (d->numBlocks > r->sectorsPerDisk) {
		printf("Warning: truncating spare disk %s to %llu blocks (from %llu)\n", d->devname,
		    (unsigned long long)r->sectorsPerDisk, (unsigned long long)d->numBlocks);
		d->numBlocks = r->sectorsPerDisk;
	}
	return 0;
}

int
rf_ConfigureSpareDisks(RaidArray *r, const RaidConfig *cfg)
{
	for (u_int s = 0; s < r->numSpares; s++) {
		int idx = (int)(r->numColumns + s);
		int error = rf_ConfigureDisk(r, cfg->spare_names[s], idx);
		if (error) {
			rf_UnconfigureVnodes(r);
			return error;
		}
		RaidDisk *d = &r->Disks[idx];
		if (d->status != RF_COMP_OPTIMAL)
			printf("Warning: spare disk %s failed TUR\n", d->devname);
		else {
			// rf_ConfigureDisk leaves an opened component optimal, which elsewhere marks a live
			// column, so an idle spare needs a status of its own.
			d->status = RF_COMP_SPARE;
			if (rf_diskDebug)
				printf("Spare Disk %d: dev %s numBlocks %llu blockSize %d (%ld MB)\n",
				    (int)s, d->devname, (unsigned long long)d->numBlocks, d->blockSize,
				    (long)(d->numBlocks * (uint64_t)d->blockSize / 1024 / 1024));
		}
	}
	for (u_int s = 0; s < r->numSpares; s++) {
		int error = rf_check_spare(r, (int)(r->numColumns + s));
		if (error) {
			rf_UnconfigureVnodes(r);
			return error;
		}
	}
	return 0;
}

} // namespace

int
rf_add_hot_spare(RaidArray *r, SingleComponent *sc)
{
	if (r->numSpares >= RF_MAXSPARE) {
		printf("Too many spares: %d\n", (int)r->numSpares);
		return EINVAL;
	}
	char name[RF_NAMELEN];
	// The name passed in may fill its field without a terminator, so the copy is cut at its last
	// byte.
	memcpy(name, sc->component_name, sizeof(name));
	name[RF_NAMELEN - 1] = '\0';
	mutex_enter(&r->mutex);
	// Spares are added one at a time, because the new slot's index is taken from numSpares and two
	// callers would otherwise choose the same one.
	while (r->addingHotSpare)
		cv_wait(&r->addingHotSpareCond, &r->mutex);
	r->addingHotSpare = 1;
	mutex_exit(&r->mutex);
	// Rebuilds and copies choose their spare under the same lock.
	mutex_enter(&r->accessLock);
	const int idx = (int)(r->numColumns + r->numSpares);
	int error = rf_ConfigureDisk(r, name, idx);
	RaidDisk *d = &r->Disks[idx];
	if (error == 0 && d->status != RF_COMP_OPTIMAL) {
		printf("Warning: spare disk %s failed TUR\n", d->devname);
		error = EINVAL;
	} else if (error == 0) {
		d->status = RF_COMP_SPARE;
		if (rf_diskDebug)
			printf("Spare Disk %d: dev %s numBlocks %llu blockSize %d (%ld MB)\n",
			    (int)r->numSpares, d->devname, (unsigned long long)d->numBlocks,
			    d->blockSize, (long)(d->numBlocks * (uint64_t)d->blockSize / 1024 / 1024));
		error = rf_check_spare(r, idx);
	}
	// A component that opened but was turned down is closed again. numSpares has not been raised,
	// so the slot is free for the next attempt.
	if (error != 0 && r->raid_cinfo[idx].vnode != nullptr) {
		rf_close_component(r, r->raid_cinfo[idx].vnode, 0);
		r->raid_cinfo[idx].vnode = nullptr;
	}
	if (error == 0) {
		// The count grows last, when the slot has its status, size and queue, so that code going
		// through numSpares does not meet a half-made spare.
		error = rf_ConfigureDiskQueue(r, idx, r->raid_cinfo[idx].dev);
		if (error == 0) {
			mutex_enter(&r->mutex);
			r->numSpares++;
			mutex_exit(&r->mutex);
		}
	}
	mutex_exit(&r->accessLock);
	mutex_enter(&r->mutex);
	r->addingHotSpare = 0;
	// One signal is enough, as the caller it wakes signals the next one when it finishes.
	cv_signal(&r->addingHotSpareCond);
	mutex_exit(&r->mutex);
	return error;
}

int
rf_remove_hot_spare(RaidArray *r, SingleComponent *)
{
	if (r->numSpares == 0)
		printf("No spares to remove!\n");
	return EINVAL;
}

namespace {

// The undo steps of a configuration, pushed on the array's shutdown list
// as the steps are taken.
namespace {

// Pushed first by rf_Configure and needed last: rf_shutdown_raidio still sleeps on iodone_cv, so
// the list has to run from the newest step back to the oldest.
void
rf_shutdown_locks(void *arg)
{
	auto *r = (RaidArray *)arg;
	cv_destroy(&r->work_cv);
	cv_destroy(&r->addingHotSpareCond);
	cv_destroy(&r->iodone_cv);
	mutex_destroy(&r->iodone_lock);
	mutex_destroy(&r->accessLock);
	mutex_destroy(&r->mutex);
}

void
rf_shutdown_engine(void *arg)
{
	rf_DestroyEngine((RaidArray *)arg);
}

void
rf_shutdown_disks(void *arg)
{
	rf_FreeDisks((RaidArray *)arg);
}

void
rf_shutdown_layout(void *arg)
{
	rf_ShutdownLayout((RaidArray *)arg);
}

void
rf_shutdown_emerg(void *arg)
{
	rf_FreeEmergBuffers((RaidArray *)arg);
}

void
rf_shutdown_queues(void *arg)
{
	rf_ShutdownDiskQueues((RaidArray *)arg);
}

void
rf_shutdown_engine_thread(void *arg)
{
	auto *r = (RaidArray *)arg;
	if (r->engineThread != nullptr) {
		rf_StopEngine(r);
		r->engineThread = nullptr;
	}
}

void
rf_shutdown_raidio(void *arg)
{
	auto *r = (RaidArray *)arg;
	// After rf_Shutdown the pointer is already null and nothing is done here; the work is for a
	// configuration that fails after the thread was started. The fall of raidio_running, not the
	// pointer, tells that the thread has left.
	if (r->raidio_thread != nullptr) {
		mutex_enter(&r->iodone_lock);
		r->shutdown_raidio = 1;
		cv_broadcast(&r->iodone_cv);
		while (r->raidio_running)
			cv_wait(&r->iodone_cv, &r->iodone_lock);
		mutex_exit(&r->iodone_lock);
		r->raidio_thread = nullptr;
	}
}

} // namespace

void
rf_undo_configuration(RaidArray *r)
{
	// The components are closed first, because the list frees Disks and raid_cinfo, through which
	// their vnodes are found.
	rf_UnconfigureVnodes(r);
	rf_ShutdownList(&r->shutdownList);
}

// Brings the array up in the order locks, engine, disks, layout, queues, threads. Later steps run
// while error is zero, so that a failure falls through to one common undo. r must have been
// zeroed, which raid_configure_unit does, and the counts in cfg must have been checked.
int
rf_Configure(RaidArray *r, RaidConfig *cfg)
{
	mutex_init(&r->mutex, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&r->accessLock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&r->iodone_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&r->iodone_cv, "raidiow");
	cv_init(&r->work_cv, "raidwork");
	cv_init(&r->addingHotSpareCond, "raidhs");
	r->addingHotSpare = 0;
	r->shutdownList = nullptr;
	_rf_ShutdownCreate(&r->shutdownList, rf_shutdown_locks, r);
	rf_InitEngine(r);
	_rf_ShutdownCreate(&r->shutdownList, rf_shutdown_engine, r);
	// The tunables are global: only a first array resets and sets them.
	bool first = true;
	for (int u = 0; u < numraid; u++)
		if (raidPtrs[u] != r && raidPtrs[u]->valid)
			first = false;
	if (first) {
		rf_ResetDebugOptions();
		rf_ApplyDebugSettings(cfg->debugVars);
		rf_ConfigureNWayXor();
	}
	r->numColumns = (u_int)cfg->numColumns;
	r->numSpares = (u_int)cfg->numSpares;
	r->status = RF_ARRAY_OPTIMAL;
	r->reconTarget = -1;
	r->reconColumn = -1;
	// Each undo is pushed before its step: a step that fails halfway is
	// undone too, and the undo routines accept a step never taken.
	_rf_ShutdownCreate(&r->shutdownList, rf_shutdown_disks, r);
	int error = rf_ConfigureDisks(r, cfg);
	if (error == 0)
		error = rf_ConfigureSpareDisks(r, cfg);
	if (error == 0) {
		_rf_ShutdownCreate(&r->shutdownList, rf_shutdown_layout, r);
		error = rf_ConfigureLayout(r, cfg);
	}
	if (error == 0) {
		r->maxOutstanding = cfg->maxOutstandingDiskReqs;
		r->autoconfigure = 0;
		r->root_partition = 0;
		r->last_unit = r->raidid;
		r->config_order = 0;
		r->keepAccTotals = rf_keepAccTotals != 0;
		char qtype[sizeof(cfg->diskQueueType)];
		memcpy(qtype, cfg->diskQueueType, sizeof(qtype));
		qtype[sizeof(qtype) - 1] = '\0';
		// The buffers are allocated at the end of the function. Their undo goes on the list here,
		// beneath that of the threads, so that the threads are stopped before the buffers are
		// freed.
		_rf_ShutdownCreate(&r->shutdownList, rf_shutdown_emerg, r);
		_rf_ShutdownCreate(&r->shutdownList, rf_shutdown_queues, r);
		error = rf_ConfigureDiskQueues(r, qtype, cfg->maxOutstandingDiskReqs);
	}
	if (error == 0) {
		_rf_ShutdownCreate(&r->shutdownList, rf_shutdown_engine_thread, r);
		r->engineRunning = true;
		// Every access of the set waits on these two threads: they run at
		// the level of the block-I/O soft interrupts, above other threads.
		error = kthread_create(PRI_SOFTBIO, KTHREAD_MPSAFE, nullptr,
		    rf_DAGExecutionThread, r, &r->engineThread, "raid%d", r->raidid);
		if (error) {
			r->engineRunning = false;
			r->engineThread = nullptr;
			printf("raid%d: Unable to create engine thread\n", r->raidid);
			error = ENOMEM;
		}
	}
	if (error == 0) {
		_rf_ShutdownCreate(&r->shutdownList, rf_shutdown_raidio, r);
		// Set before the thread can run, since the thread itself clears it on leaving; setting it
		// afterwards could overwrite that and leave a shutdown waiting forever. A failed creation
		// takes it back.
		r->raidio_running = true;
		error = kthread_create(PRI_SOFTBIO, KTHREAD_MPSAFE, nullptr, rf_RaidIOThread,
		    r, &r->raidio_thread, "raidio%d", r->raidid);
		if (error) {
			r->raidio_running = false;
			r->raidio_thread = nullptr;
			printf("raid%d: Unable to create raidio thread\n", r->raidid);
			error = ENOMEM;
		}
	}
	if (error) {
		printf("RAIDFRAME: failed %s with %d\n", "configuration", error);
		rf_undo_configuration(r);
		return error;
	}
	if (rf_AllocEmergBuffers(r) != 0) {
		rf_undo_configuration(r);
		return 1;
	}
	r->valid = 1;
	rf_paritymap_attach(r, 0);
	printf("raid%d: %s\n", r->raidid, r->layout.map->configName);
	printf("raid%d: Components:", r->raidid);
	for (u_int c = 0; c < r->numColumns; c++) {
		printf(" %s", r->Disks[c].devname);
		if (rf_dead_disk(r->Disks[c].status))
			printf("[**FAILED**]");
	}
	printf("\n");
	// The megabytes are found by dividing before multiplying, which keeps the product small:
	// 2097152 sectors of 512 bytes are 2048 * 512 / 1024 = 1024 MB.
	printf("raid%d: Total Sectors: %llu (%llu MB)\n", r->raidid,
	    (unsigned long long)r->totalSectors,
	    (unsigned long long)((r->totalSectors / 1024) * r->bytesPerSector / 1024));
	return 0;
}

// Ends the array in a fixed order: background workers, queued requests, parity map, final labels,
// and then the undo list, which closes the components the labels went to. waitShutdown turns a
// second caller away with EBUSY and stays set until raid_configure_unit zeroes the array.
int
rf_Shutdown(RaidArray *r)
{
	if (!r->valid) {
		printf("Attempt to shut down unconfigured RAIDframe driver.  Aborting shutdown\n");
		return EINVAL;
	}
	mutex_enter(&r->mutex);
	if (r->waitShutdown) {
		mutex_exit(&r->mutex);
		return EBUSY;
	}
	r->waitShutdown = 1;
	if (rf_shutdownDebug)
		rf_debug_printf("raid%d: shutting down: waiting for background work\n", r->raidid);
	// The workers clear their flags and broadcast work_cv under this mutex. Several may be
	// running, so all three flags are tested again after each wakeup.
	while (r->parity_rewrite_in_progress || r->recon_in_progress ||
	    r->copyback_in_progress) {
		if (r->parity_rewrite_in_progress)
			printf("raid%d: Waiting for parity re-write to exit...\n", r->raidid);
		else if (r->recon_in_progress)
			printf("raid%d: Waiting for reconstruction to stop...\n", r->raidid);
		cv_wait(&r->work_cv, &r->mutex);
	}
	mutex_exit(&r->mutex);
	if (rf_shutdownDebug)
		rf_debug_printf("raid%d: shutting down: draining the queue\n", r->raidid);
	// Drain the queue before the labels are written for the last time.
	mutex_enter(&r->iodone_lock);
	// The thread leaves once its queue is empty and no access is outstanding, so this wait also
	// covers requests already accepted.
	r->shutdown_raidio = 1;
	cv_broadcast(&r->iodone_cv);
	while (r->raidio_running)
		cv_wait(&r->iodone_cv, &r->iodone_lock);
	mutex_exit(&r->iodone_lock);
	// Keeps rf_shutdown_raidio, which is still on the undo list, from stopping the thread again.
	r->raidio_thread = nullptr;
	if (rf_shutdownDebug)
		rf_debug_printf("raid%d: shutting down: parity map, labels\n", r->raidid);
	rf_paritymap_detach(r);
	r->valid = 0;
	rf_update_component_labels(r, 1);
	if (rf_shutdownDebug)
		rf_debug_printf("raid%d: shutting down: components, queues, engine, layout\n",
		    r->raidid);
	rf_undo_configuration(r);
	// The last array down ends the global part.
	bool last = true;
	for (int u = 0; u < numraid; u++)
		if (raidPtrs[u] != r && raidPtrs[u]->valid)
			last = false;
	if (last)
		rf_ShutdownNWayXor(nullptr);
	return 0;
}

// Worker threads started by the control operations.
struct rf_thread_req {
	RaidArray *r;
	int	col;
	int	flags;
	int	kind;
};

enum { RF_T_FAIL, RF_T_INPLACE, RF_T_COPYBACK, RF_T_PARITY };

// Runs one long job of a control command and then clears the flag that the command set, which lets
// rf_Shutdown go on and the command be given again. The request comes from rf_start_worker and is
// freed here once copied.
void
rf_worker(void *arg)
{
	rf_thread_req req = *(rf_thread_req *)arg;
	kmem_free(arg, sizeof(rf_thread_req));
	RaidArray *r = req.r;
	switch (req.kind) {
	case RF_T_FAIL:
		(void)rf_FailDisk(r, req.col, req.flags & RF_FDFLAGS_RECON);
		break;
	case RF_T_INPLACE:
		(void)rf_ReconstructInPlace(r, req.col);
		break;
	case RF_T_COPYBACK:
		(void)rf_CopybackReconstructedData(r);
		break;
	case RF_T_PARITY: {
		// With a map only its dirty regions need the work. A degraded set
		// cannot have its parity made good, dirty regions or not: the full
		// pass says so instead of a map with nothing marked saying success.
		int error = r->parityMap != nullptr && r->numFailures == 0 ?
		    (rf_paritymap_rewrite(r->parityMap) ? EIO : 0) : rf_RewriteParity(r);
		// A pass that ends without error while a shutdown is waiting does not set parityGood, so
		// it is not taken as proof of good parity.
		if (error)
			printf("raid%d: Error re-writing parity (%d)!\n", r->raidid, error);
		else if (!r->waitShutdown)
			r->parityGood = 1;
		break;
	}
	}
	// The last use of the array: once the flag has fallen and the mutex is released, a waiting
	// shutdown may tear it down.
	mutex_enter(&r->mutex);
	if (req.kind == RF_T_FAIL || req.kind == RF_T_INPLACE)
		r->recon_in_progress = 0;
	else if (req.kind == RF_T_COPYBACK)
		r->copyback_in_progress = 0;
	else
		r->parity_rewrite_in_progress = 0;
	cv_broadcast(&r->work_cv);
	mutex_exit(&r->mutex);
	kthread_exit(0);
}

// Called with r->mutex held and the matching in-progress flag already set.
int
rf_start_worker(RaidArray *r, int kind, int col, int flags, const char *name)
{
	rf_thread_req *req = (rf_thread_req *)kmem_zalloc(sizeof(*req), KM_SLEEP);
	*req = {r, col, flags, kind};
	struct lwp *l;
	int error = kthread_create(MAXPRI_KTHREAD - 16, KTHREAD_MPSAFE, nullptr, rf_worker, req,
	    &l, "%s", name);
	// A thread that was created owns the request and frees it, so it is freed here just when there
	// is no such thread.
	if (error)
		kmem_free(req, sizeof(*req));
	return error;
}

// Rounds down, so 199 of 200 gives 99 and 100 means complete. A total of zero gives 0 instead of a
// division by zero.
int
rf_percent(uint64_t done, uint64_t total)
{
	return total == 0 ? 0 : (int)(done * 100 / total);
}

int raid_config_checked(int unit, RaidConfig *cfg);

int
raid_config_ioctl(RaidArray *r, dev_t dev, void *data)
{
	int unit = raidunit(dev);
	if (r->valid) {
		printf("raid%d: Device already configured!\n", unit);
		return EINVAL;
	}
	RaidConfig *cfg = (RaidConfig *)kmem_zalloc(sizeof(RaidConfig), KM_SLEEP);
	// data holds the 32-bit user address of the record and not the record itself, so the record
	// has to be copied in separately.
	int error = copyin((const void *)(uintptr_t)*(uint32_t *)data, cfg, sizeof(*cfg));
	if (error == 0)
		error = raid_config_checked(unit, cfg);
	kmem_free(cfg, sizeof(RaidConfig));
	return error;
}

// The older record, widened into the current one and then configured alike.
int
rf_config50(RaidArray *r, dev_t dev, void *data)
{
	int unit = raidunit(dev);
	if (r->valid) {
		printf("raid%d: Device already configured!\n", unit);
		return EINVAL;
	}
	RaidConfig50 *old = (RaidConfig50 *)kmem_zalloc(sizeof(RaidConfig50), KM_SLEEP);
	int error = copyin((const void *)(uintptr_t)*(uint32_t *)data, old, sizeof(*old));
	if (error) {
		kmem_free(old, sizeof(*old));
		return error;
	}
	RaidConfig *cfg = (RaidConfig *)kmem_zalloc(sizeof(RaidConfig), KM_SLEEP);
	cfg->numRows = old->numRows;
	cfg->numColumns = old->numColumns;
	cfg->numSpares = old->numSpares;
	for (int i = 0; i < RF_MAXROW; i++)
		for (int j = 0; j < RF_MAXCOL; j++)
			cfg->devs[i][j] = (uint64_t)(int64_t)old->devs[i][j];
	memcpy(cfg->devnames, old->devnames, sizeof(cfg->devnames));
	for (int i = 0; i < RF_MAXSPARE; i++)
		cfg->spare_devs[i] = (uint64_t)(int64_t)old->spare_devs[i];
	memcpy(cfg->spare_names, old->spare_names, sizeof(cfg->spare_names));
	cfg->sectPerSU = old->sectPerSU;
	cfg->SUsPerPU = old->SUsPerPU;
	cfg->SUsPerRU = old->SUsPerRU;
	cfg->parityConfig = old->parityConfig;
	memcpy(cfg->diskQueueType, old->diskQueueType, sizeof(cfg->diskQueueType));
	cfg->maxOutstandingDiskReqs = old->maxOutstandingDiskReqs;
	memcpy(cfg->debugVars, old->debugVars, sizeof(cfg->debugVars));
	cfg->layoutSpecificSize = old->layoutSpecificSize;
	cfg->layoutSpecific = old->layoutSpecific;
	cfg->force = old->force;
	kmem_free(old, sizeof(*old));
	error = raid_config_checked(unit, cfg);
	kmem_free(cfg, sizeof(RaidConfig));
	return error;
}

// The common check for both record forms. The counts come from the caller and later size the disk
// tables and index the name arrays, so they are tested before anything is built: 0 columns, 41
// columns or 11 spares give EINVAL.
int
raid_config_checked(int unit, RaidConfig *cfg)
{
	int error = 0;
	if (cfg->layoutSpecificSize > RF_LAYOUT_DATA_MAX)
		error = EINVAL;
	// The name and disk tables hold 40 columns and 10 spares.
	if (error == 0 && (cfg->numColumns < 1 || cfg->numColumns > RF_MAXCOL ||
	    cfg->numSpares < 0 || cfg->numSpares > RF_MAXSPARE))
		error = EINVAL;
	if (error == 0) {
		// Names are cut at the 49 characters the table holds.
		for (int c = 0; c < RF_MAXCOL; c++)
			cfg->devnames[0][c][RF_NAMELEN - 1] = '\0';
		for (int s = 0; s < RF_MAXSPARE; s++)
			cfg->spare_names[s][RF_NAMELEN - 1] = '\0';
		error = raid_configure_unit(unit, cfg);
	}
	return error;
}

} // namespace

// Expects a unit from 0 up to but not including raid_num_units(); raid_array is the lookup that
// checks the range.
bool
raid_unit_valid(int unit)
{
	return raidPtrs[unit]->valid != 0;
}

RaidArray *
raid_array(int unit)
{
	return unit >= 0 && unit < numraid ? raidPtrs[unit] : nullptr;
}

namespace {

int
raid_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
raid_attach(device_t, device_t, void *)
{
}

// The unit's shutdown has done the work by the time its record goes.
int
raid_detach(device_t, int)
{
	return 0;
}

// A device record "raid%d" for a configured unit.
void
raid_spawn_device(RaidSoftc *rs, int unit)
{
	cfdata_t cf = (cfdata_t)kmem_zalloc(sizeof(*cf), KM_SLEEP);
	cf->cf_name = raid_cd.cd_name;
	cf->cf_atname = raid_cd.cd_name;
	cf->cf_unit = (short)unit;
	cf->cf_fstate = FSTATE_STARRED;
	rs->sc_dev = config_attach_pseudo(cf);
	// A unit without a device record still works as a disk: sc_dev stays null, and
	// raid_publish_geometry and raid_detach_unit leave out what needs it.
	if (rs->sc_dev == nullptr) {
		printf("raid%d: config_attach_pseudo failed\n", unit);
		kmem_free(cf, sizeof(*cf));
		return;
	}
	rs->sc_cf = cf;
}

// The geometry the default label is made of, as the disk's information
// record and the device's "disk-info" property.
void
raid_publish_geometry(RaidSoftc *rs, const RaidArray *r)
{
	// Follows the formulas of the default label: 128 data sectors per stripe and 2 columns give 8
	// tracks per cylinder, so 1000000 sectors make 1000000 / 1024 = 976 cylinders.
	uint64_t spt = r->layout.dataSectorsPerStripe, tpc = 4 * (uint64_t)r->numColumns;
	prop_dictionary_t geom = prop_dictionary_create();
	prop_dictionary_set_uint64(geom, "sectors-per-unit", r->totalSectors);
	prop_dictionary_set_uint32(geom, "sector-size", r->bytesPerSector);
	prop_dictionary_set_uint16(geom, "sectors-per-track", (uint16_t)spt);
	prop_dictionary_set_uint16(geom, "tracks-per-cylinder", (uint16_t)tpc);
	prop_dictionary_set_uint64(geom, "cylinders-per-unit",
	    spt * tpc != 0 ? r->totalSectors / (spt * tpc) : 0);
	prop_dictionary_t info = prop_dictionary_create();
	prop_dictionary_set(info, "geometry", geom);
	// info holds its own reference to geom, so the creating one is dropped. The creating reference
	// to info is kept and passes to dk_info at the end.
	prop_object_release(geom);
	if (rs->sc_dev != nullptr)
		prop_dictionary_set(device_properties(rs->sc_dev), "disk-info", info);
	if (rs->sc_dkdev.dk_info != nullptr)
		prop_object_release(rs->sc_dkdev.dk_info);
	rs->sc_dkdev.dk_info = info;
}

} // namespace

struct cfattach raid_ca = {"raid", {}, sizeof(RaidSoftc *), DVF_PRIV_ALLOC, raid_match, raid_attach, raid_detach, nullptr,
	nullptr, nullptr};

device_t
raid_device(int unit)
{
	return unit >= 0 && unit < numraid ? raid_softc[unit].sc_dev : nullptr;
}

// Configures unit from cfg and makes it a disk.
int
raid_configure_unit(int unit, RaidConfig *cfg)
{
	RaidArray *r = raidPtrs[unit];
	// Wipes the whole array, so the caller must have made sure that it is not configured. Flags
	// left by an earlier configuration, such as waitShutdown and shutdown_raidio, go with it.
	memset(r, 0, sizeof(*r));
	r->raidid = unit;
	int error = rf_Configure(r, cfg);
	if (error)
		return error;
	RaidSoftc *rs = &raid_softc[unit];
	// The raidio thread is already running but takes no buffer while openings is zero. From here
	// on, up to six accesses of the unit are in progress at a time.
	r->openings = 6;
	rs->sc_size = r->totalSectors;
	disk_init(&rs->sc_dkdev, rs->sc_xname, &rf_dkdriver);
	disk_attach(&rs->sc_dkdev);
	disk_blocksize(&rs->sc_dkdev, (int)r->bytesPerSector);
	raid_spawn_device(rs, unit);
	raid_publish_geometry(rs, r);
	// Set after the disk record and geometry are ready, since this flag lets raidstrategy and
	// raidopen use them.
	rs->sc_flags |= RAIDSC_INITED;
	rf_markalldirty(r);
	return 0;
}

int
raid_num_units(void)
{
	return numraid;
}

namespace {

// Called with sc_lock held. If rf_Shutdown refuses, the disk side is left as it was; otherwise the
// flags fall first, and then the wedges, the disk record and the device record go.
int
raid_detach_unit(RaidSoftc *rs, RaidArray *r)
{
	int error = rf_Shutdown(r);
	if (error)
		return error;
	rs->sc_flags &= ~(RAIDSC_INITED | RAIDSC_SHUTDOWN);
	dkwedge_delall(&rs->sc_dkdev);
	disk_detach(&rs->sc_dkdev);
	disk_destroy(&rs->sc_dkdev);
	if (rs->sc_dev != nullptr) {
		aprint_normal_dev(rs->sc_dev, "detached\n");
		(void)config_detach(rs->sc_dev, DETACH_QUIET);
		kmem_free(rs->sc_cf, sizeof(*rs->sc_cf));
		rs->sc_dev = nullptr;
		rs->sc_cf = nullptr;
	}
	return 0;
}

// Copies the progress out to the 32-bit user address held in data. An idle job reads as 100 of 100
// with nothing remaining, so a caller polling for the end sees it complete.
int
raid_progress_ext(void *data, bool running, uint64_t done, uint64_t total)
{
	ProgressInfo pi;
	if (running) {
		pi.total = total;
		pi.completed = done;
		pi.remaining = total - done;
	} else {
		pi.remaining = 0;
		pi.completed = 100;
		pi.total = 100;
	}
	return copyout(&pi, (void *)(uintptr_t)*(uint32_t *)data, sizeof(pi));
}

int
raid_rf_ioctl(RaidSoftc *rs, RaidArray *r, dev_t dev, u_long cmd, void *data, int flag)
{
	// valid is tested first because the layout map is set by configuration and is null before it.
	bool redundant = r->valid && r->layout.map->faultsTolerated > 0;
	switch (cmd) {
	case RFIOC_CONFIGURE:
		return raid_config_ioctl(r, dev, data);
	case RFIOC_CONFIGURE50:
		return rf_config50(r, dev, data);
	case RFIOC_SHUTDOWN: {
		int part = raidpart(dev), pmask = 1 << part;
		mutex_enter(&rs->sc_lock);
		struct disk *dk = &rs->sc_dkdev;
		// The caller has the unit open itself, so that one open is allowed. Busy means that
		// another partition is open, or this one as both block and character device: for partition
		// 3 the mask is 8, and an open mask of 9 leaves bit 0 and gives EBUSY.
		if ((dk->dk_openmask & ~pmask) ||
		    ((dk->dk_bopenmask & pmask) && (dk->dk_copenmask & pmask))) {
			mutex_exit(&rs->sc_lock);
			return EBUSY;
		}
		rs->sc_flags |= RAIDSC_SHUTDOWN;
		// Cleared on behalf of the caller, whose partition is still open while the unit goes. Its
		// later raidclose finds INITED off and writes no labels.
		dk->dk_copenmask &= ~pmask;
		dk->dk_bopenmask &= ~pmask;
		dk->dk_openmask &= ~pmask;
		int error = raid_detach_unit(rs, r);
		if (error)
			rs->sc_flags &= ~RAIDSC_SHUTDOWN;
		mutex_exit(&rs->sc_lock);
		return error;
	}
	case RFIOC_GET_COMPONENT_LABEL: {
		uint32_t uaddr = *(uint32_t *)data;
		ComponentLabel cl;
		int error = copyin((const void *)(uintptr_t)uaddr, &cl, sizeof(cl));
		if (error)
			return error;
		// The column arrives inside the caller's label and indexes the kernel's own labels, spare
		// slots included, so it is checked before use.
		int col = cl.column;
		if (col < 0 || col >= (int)(r->numColumns + r->numSpares))
			return EINVAL;
		return copyout(raidget_component_label(r, col), (void *)(uintptr_t)uaddr,
		    sizeof(cl));
	}
	case RFIOC_INIT_LABELS: {
		ComponentLabel *cl = (ComponentLabel *)data;
		// The live columns get fresh labels that share the caller's serial number, which
		// rf_CheckLabels compares at the next configuration. Spares are left alone.
		r->serialNumber = cl->serialNumber;
		for (u_int c = 0; c < r->numColumns; c++) {
			if (rf_dead_disk(r->Disks[c].status))
				continue;
			ComponentLabel *ci = raidget_component_label(r, (int)c);
			memset(ci, 0, sizeof(*ci));
			raid_init_component_label(r, ci);
			ci->serialNumber = r->serialNumber;
			ci->row = 0;
			ci->column = (int)c;
			ci->partitionSize = (uint32_t)r->Disks[c].partitionSize;
			ci->partitionSizeHi = (uint32_t)(r->Disks[c].partitionSize >> 32);
			(void)raidflush_component_label(r, (int)c);
		}
		return 0;
	}
	case RFIOC_SET_AUTOCONFIG:
	case RFIOC_SET_ROOT: {
		int v = *(int *)data;
		if (cmd == RFIOC_SET_AUTOCONFIG)
			r->autoconfigure = v;
		else
			r->root_partition = v;
		for (u_int c = 0; c < r->numColumns + r->numSpares; c++) {
			int s = r->Disks[c].status;
			// Picks the components in active use: columns that are optimal, and spares that stand
			// in for a column.
			if (c < r->numColumns ? s != RF_COMP_OPTIMAL : s != RF_COMP_USED_SPARE)
				continue;
			ComponentLabel *ci = raidget_component_label(r, (int)c);
			if (cmd == RFIOC_SET_AUTOCONFIG)
				ci->autoconfigure = v;
			else
				ci->rootPartition = v;
			(void)raidflush_component_label(r, (int)c);
		}
		printf(cmd == RFIOC_SET_AUTOCONFIG ? "raid%d: New autoconfig value is: %d\n" :
		    "raid%d: New rootpartition value is: %d\n", r->raidid, v);
		return 0;
	}
	case RFIOC_PARITYMAP_STATUS:
	case RFIOC_PARITYMAP_GET_DISABLE:
	case RFIOC_PARITYMAP_SET_DISABLE:
	case RFIOC_PARITYMAP_SET_PARAMS:
		if (!r->valid || rf_paritymap_ineligible(r))
			return EINVAL;
		if (cmd == RFIOC_PARITYMAP_STATUS)
			rf_paritymap_status(r->parityMap, (ParityMapStatus *)data);
		else if (cmd == RFIOC_PARITYMAP_GET_DISABLE)
			*(int *)data = rf_paritymap_get_disable(r);
		else if (cmd == RFIOC_PARITYMAP_SET_DISABLE)
			rf_paritymap_set_disable(r, *(int *)data);
		else if (r->parityMap == nullptr)
			return ENOENT;
		else if (rf_paritymap_set_params(r->parityMap, (ParityMapParams *)data, 1) != 0)
			return EINVAL;
		return 0;
	case RFIOC_GET_SIZE:
		*(int *)data = (int)r->totalSectors;
		return 0;
	case RFIOC_CHECK_PARITY:
		*(int *)data = r->parityGood;
		return 0;
	case RFIOC_FAIL_DISK: {
		if (!redundant)
			return EINVAL;
		ReconRequest *rr = (ReconRequest *)data;
		rr->row = 0;
		if (rr->col < 0 || rr->col >= (int)r->numColumns)
			return EINVAL;
		mutex_enter(&r->mutex);
		int s = r->Disks[rr->col].status;
		// An optimal column may not be failed while another is down. A column that has already
		// failed passes, so that its rebuild can be asked for, but one that a spare has replaced
		// is refused.
		if (r->status == RF_ARRAY_RECONSTRUCTING || r->recon_in_progress ||
		    (s == RF_COMP_OPTIMAL && r->numFailures > 0) || s == RF_COMP_SPARED) {
			mutex_exit(&r->mutex);
			return EINVAL;
		}
		// Claimed under the mutex and before the worker exists, so two commands cannot both pass
		// the test and rf_Shutdown knows that it has to wait. Without a thread to clear it, the
		// flag is taken back below.
		r->recon_in_progress = 1;
		mutex_exit(&r->mutex);
		if (rf_start_worker(r, RF_T_FAIL, rr->col, rr->flags, "raid_recon") != 0) {
			mutex_enter(&r->mutex);
			r->recon_in_progress = 0;
			mutex_exit(&r->mutex);
		}
		return 0;
	}
	case RFIOC_REBUILD_IN_PLACE: {
		if (!redundant)
			return EINVAL;
		SingleComponent *sc = (SingleComponent *)data;
		int col = sc->column;
		mutex_enter(&r->mutex);
		if (r->recon_in_progress) {
			mutex_exit(&r->mutex);
			return EINVAL;
		}
		if (col < 0 || col >= (int)r->numColumns) {
			mutex_exit(&r->mutex);
			return EINVAL;
		}
		int s = r->Disks[col].status;
		// An optimal column may be rebuilt in place too, but not with a failure already present,
		// as taking it out would be one too many.
		if (s == RF_COMP_OPTIMAL && r->numFailures > 0) {
			mutex_exit(&r->mutex);
			printf("raid%d: Unable to reconstruct to disk at:\n", r->raidid);
			printf("raid%d:     Col: %d   Too many failures.\n", r->raidid, col);
			return EINVAL;
		}
		if (s == RF_COMP_RECONSTRUCTING) {
			mutex_exit(&r->mutex);
			printf("raid%d: Unable to reconstruct to disk at:\n", r->raidid);
			printf("raid%d:    Col: %d   Reconstruction already occuring!\n", r->raidid,
			    col);
			return EINVAL;
		}
		if (s == RF_COMP_SPARED) {
			mutex_exit(&r->mutex);
			return EINVAL;
		}
		r->recon_in_progress = 1;
		mutex_exit(&r->mutex);
		int error = rf_start_worker(r, RF_T_INPLACE, col, 0, "raid_reconip");
		if (error) {
			mutex_enter(&r->mutex);
			r->recon_in_progress = 0;
			mutex_exit(&r->mutex);
		}
		return error;
	}
	case RFIOC_REWRITE_PARITY:
	case RFIOC_COPYBACK: {
		bool parity = cmd == RFIOC_REWRITE_PARITY;
		// A set without redundancy has no parity to rewrite, so its parity is simply noted as
		// good, while a copyback is refused.
		if (!redundant) {
			if (!parity)
				return EINVAL;
			r->parityGood = 1;
			return 0;
		}
		mutex_enter(&r->mutex);
		// The two commands differ in the flag they claim and the counter they restart. A second
		// rewrite is refused while one is running, but a copyback does not stand in its way here.
		int *flagp = parity ? &r->parity_rewrite_in_progress : &r->copyback_in_progress;
		if (*flagp) {
			mutex_exit(&r->mutex);
			return EINVAL;
		}
		*flagp = 1;
		if (parity)
			r->parity_rewrite_stripes_done = 0;
		else
			r->copyback_stripes_done = 0;
		mutex_exit(&r->mutex);
		int error = rf_start_worker(r, parity ? RF_T_PARITY : RF_T_COPYBACK, 0, 0,
		    parity ? "raid_parity" : "raid_copyback");
		if (error) {
			mutex_enter(&r->mutex);
			*flagp = 0;
			mutex_exit(&r->mutex);
		}
		return error;
	}
	// Reads as 100 when no rebuild is running, and for a set without redundancy, so 100 does not
	// tell a finished rebuild from one that was not started.
	case RFIOC_RECON_STATUS:
		*(int *)data = !redundant ? 100 : r->status == RF_ARRAY_RECONSTRUCTING ?
		    rf_percent(r->reconUnitsDone, r->reconUnitsTotal) : 100;
		return 0;
	case RFIOC_PARITYREWRITE_STATUS:
		*(int *)data = !redundant ? 100 : r->parity_rewrite_in_progress ?
		    rf_percent(r->parity_rewrite_stripes_done, r->layout.totalStripes) : 100;
		return 0;
	case RFIOC_COPYBACK_STATUS:
		*(int *)data = !redundant ? 100 : r->copyback_in_progress ?
		    rf_percent(r->copyback_stripes_done, r->layout.totalStripes) : 100;
		return 0;
	case RFIOC_RECON_STATUS_EXT:
		return raid_progress_ext(data, r->status == RF_ARRAY_RECONSTRUCTING,
		    r->reconUnitsDone, r->reconUnitsTotal);
	case RFIOC_PARITYREWRITE_STATUS_EXT:
		return raid_progress_ext(data, r->parity_rewrite_in_progress != 0,
		    r->parity_rewrite_stripes_done, r->layout.totalStripes);
	case RFIOC_COPYBACK_STATUS_EXT:
		return raid_progress_ext(data, r->copyback_in_progress != 0,
		    r->copyback_stripes_done, r->layout.totalStripes);
	case RFIOC_ADD_HOT_SPARE:
		return rf_add_hot_spare(r, (SingleComponent *)data);
	case RFIOC_REMOVE_HOT_SPARE:
		return 0;
	case RFIOC_DELETE_COMPONENT:
	case RFIOC_INCORPORATE_HOT_SPARE:
		return EINVAL;
	case RFIOC_GET_INFO: {
		DeviceConfig *dc = (DeviceConfig *)kmem_zalloc(sizeof(DeviceConfig), KM_SLEEP);
		dc->rows = 1;
		dc->cols = (int32_t)r->numColumns;
		dc->maxqdepth = r->maxQueueDepth;
		dc->ndevs = (int32_t)r->numColumns;
		for (u_int c = 0; c < r->numColumns; c++)
			dc->devs[c] = r->Disks[c];
		dc->nspares = (int32_t)r->numSpares;
		for (u_int s = 0; s < r->numSpares; s++)
			dc->spares[s] = r->Disks[r->numColumns + s];
		int error = copyout(dc, (void *)(uintptr_t)*(uint32_t *)data, sizeof(*dc));
		kmem_free(dc, sizeof(*dc));
		return error;
	}
	case RFIOC_RESET_ACCTOTALS:
		memset(&r->accTotals, 0, sizeof(r->accTotals));
		return 0;
	case RFIOC_GET_ACCTOTALS:
		memcpy(data, &r->accTotals, sizeof(r->accTotals));
		return 0;
	case RFIOC_KEEP_ACCTOTALS:
		r->keepAccTotals = *(int *)data;
		return 0;
	case RFIOC_GET_INFO50: {
		// raidioctl lets this command through on an unconfigured unit, so the check is made here
		// and answers ENODEV.
		if (!r->valid)
			return ENODEV;
		if (r->numColumns >= RF_MAX_DISKS || r->numSpares >= RF_MAX_DISKS)
			return ENOMEM;
		DeviceConfig50 *dc = (DeviceConfig50 *)kmem_zalloc(sizeof(DeviceConfig50), KM_SLEEP);
		dc->rows = 1;
		dc->cols = (int32_t)r->numColumns;
		dc->maxqdepth = r->maxQueueDepth;
		dc->ndevs = (int32_t)r->numColumns;
		for (u_int i = 0; i < r->numColumns + r->numSpares; i++) {
			const RaidDisk &d = r->Disks[i];
			// Disks lists the columns and then the spares, while the record has a table for each:
			// with 4 columns, index 5 becomes spares[1].
			RaidDisk50 &o = i < r->numColumns ? dc->devs[i] : dc->spares[i - r->numColumns];
			memcpy(o.devname, d.devname, sizeof(o.devname));
			o.status = d.status;
			o.spareRow = d.spareRow;
			o.spareCol = d.spareCol;
			o.numBlocks = d.numBlocks;
			o.blockSize = d.blockSize;
			o.partitionSize = d.partitionSize;
			o.auto_configured = d.auto_configured;
			o.dev = (uint32_t)d.dev;
		}
		dc->nspares = (int32_t)r->numSpares;
		int error = copyout(dc, (void *)(uintptr_t)*(uint32_t *)data, sizeof(*dc));
		kmem_free(dc, sizeof(*dc));
		return error;
	}
	}
	(void)flag;
	return ENOTTY;
}

// The unit's own commands; any other goes to the generic disk handler.
bool
raid_is_rf_cmd(u_long cmd)
{
	// The list decides the route as well as the INITED test in raidioctl: a command served by
	// raid_rf_ioctl but not named here would go to disk_ioctl and not reach its case.
	switch (cmd) {
	case RFIOC_CONFIGURE50:
	case RFIOC_SHUTDOWN:
	case RFIOC_FAIL_DISK:
	case RFIOC_RECON_STATUS:
	case RFIOC_REWRITE_PARITY:
	case RFIOC_COPYBACK:
	case RFIOC_GET_SIZE:
	case RFIOC_GET_INFO50:
	case RFIOC_RESET_ACCTOTALS:
	case RFIOC_GET_ACCTOTALS:
	case RFIOC_KEEP_ACCTOTALS:
	case RFIOC_GET_COMPONENT_LABEL:
	case RFIOC_INIT_LABELS:
	case RFIOC_ADD_HOT_SPARE:
	case RFIOC_REMOVE_HOT_SPARE:
	case RFIOC_REBUILD_IN_PLACE:
	case RFIOC_CHECK_PARITY:
	case RFIOC_PARITYREWRITE_STATUS:
	case RFIOC_COPYBACK_STATUS:
	case RFIOC_SET_AUTOCONFIG:
	case RFIOC_SET_ROOT:
	case RFIOC_DELETE_COMPONENT:
	case RFIOC_INCORPORATE_HOT_SPARE:
	case RFIOC_RECON_STATUS_EXT:
	case RFIOC_PARITYREWRITE_STATUS_EXT:
	case RFIOC_COPYBACK_STATUS_EXT:
	case RFIOC_CONFIGURE:
	case RFIOC_GET_INFO:
	case RFIOC_PARITYMAP_STATUS:
	case RFIOC_PARITYMAP_GET_DISABLE:
	case RFIOC_PARITYMAP_SET_DISABLE:
	case RFIOC_PARITYMAP_SET_PARAMS:
		return true;
	}
	return false;
}

// The disk commands the unit serves itself.
bool
raid_is_disk_cmd(u_long cmd)
{
	switch (cmd) {
	case DIOCGDINFO:
	case DIOCSDINFO:
	case DIOCWDINFO:
	case DIOCGPARTREF:
	case DIOCWLABEL:
	case DIOCGDEFAULTLABEL:
	case DIOCSYNCCACHE:
	case DIOCADDWEDGE:
	case DIOCDELWEDGE:
	case DIOCLISTWEDGES:
	case DIOCGBUFQSTRATEGY:
	case DIOCSBUFQSTRATEGY:
		return true;
	}
	return false;
}

int
raidioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	int unit = raidunit(dev);
	if (unit >= numraid)
		return ENXIO;
	RaidSoftc *rs = &raid_softc[unit];
	RaidArray *r = raidPtrs[unit];
	switch (cmd) {
	case DIOCSDINFO:
	case DIOCWDINFO:
	case DIOCWLABEL:
	case DIOCADDWEDGE:
	case DIOCDELWEDGE:
	case DIOCSBUFQSTRATEGY:
		if (!(flag & FWRITE))
			return EBADF;
	}
	// Both configuration commands have to work on a unit without an array, and RFIOC_GET_INFO50
	// makes its own check; the other listed commands need a configured unit.
	if ((raid_is_rf_cmd(cmd) || raid_is_disk_cmd(cmd)) && cmd != RFIOC_CONFIGURE &&
	    cmd != RFIOC_CONFIGURE50 && cmd != RFIOC_GET_INFO50 && !(rs->sc_flags & RAIDSC_INITED))
		return ENXIO;
	if (raid_is_rf_cmd(cmd))
		return raid_rf_ioctl(rs, r, dev, cmd, data, flag);
	if (!r->valid)
		return EINVAL;
	// The generic handler goes first; EPASSTHROUGH means that it left the command to the driver.
	int error = disk_ioctl(&rs->sc_dkdev, cmd, data, flag, l);
	if (error != EPASSTHROUGH)
		return error;
	switch (cmd) {
	case DIOCGDINFO:
		memcpy(data, rs->sc_dkdev.dk_label, sizeof(struct disklabel));
		return 0;
	case DIOCGPARTREF: {
		struct partinfo *pi = (struct partinfo *)data;
		pi->disklab = rs->sc_dkdev.dk_label;
		pi->part = &rs->sc_dkdev.dk_label->d_partitions[raidpart(dev)];
		return 0;
	}
	case DIOCWLABEL:
		if (*(int *)data != 0)
			rs->sc_flags |= RAIDSC_WLABEL;
		else
			rs->sc_flags &= ~RAIDSC_WLABEL;
		return 0;
	case DIOCGDEFAULTLABEL:
		raidgetdefaultlabel(r, rs, (struct disklabel *)data);
		return 0;
	case DIOCSDINFO:
	case DIOCWDINFO:
		mutex_enter(&rs->sc_lock);
		// For the time of the update raidstrategy treats the label's sectors as writable, just as
		// with WLABEL. sc_lock keeps out opens, which might reread the label meanwhile.
		rs->sc_flags |= RAIDSC_LABELLING;
		error = setdisklabel(rs->sc_dkdev.dk_label, (struct disklabel *)data, 0,
		    rs->sc_dkdev.dk_cpulabel);
		if (error == 0 && cmd == DIOCWDINFO)
			error = writedisklabel(makedev(major(dev), (uint32_t)(unit * MAXPARTITIONS +
			    RAW_PART)), raidstrategy, rs->sc_dkdev.dk_label, rs->sc_dkdev.dk_cpulabel);
		rs->sc_flags &= ~RAIDSC_LABELLING;
		mutex_exit(&rs->sc_lock);
		return error;
	case DIOCADDWEDGE:
	case DIOCDELWEDGE: {
		struct dkwedge_desc *dkw = (struct dkwedge_desc *)data;
		// The parent is set to this unit, whatever name the caller filled in.
		strlcpy((char *)dkw->dkw_parent, rs->sc_xname, sizeof(dkw->dkw_parent));
		return cmd == DIOCADDWEDGE ? dkwedge_add(dkw) : dkwedge_del(dkw);
	}
	case DIOCLISTWEDGES:
		return dkwedge_list(&rs->sc_dkdev, (struct dkwedge_listreq *)data, l);
	case DIOCSYNCCACHE:
		return rf_sync_component_caches(r);
	case DIOCGBUFQSTRATEGY: {
		struct disk_bufq_req *dbr = (struct disk_bufq_req *)data;
		mutex_enter(&r->iodone_lock);
		strlcpy(dbr->dbr_name, bufq_getstrategyname(rs->sc_bufq), sizeof(dbr->dbr_name));
		mutex_exit(&r->iodone_lock);
		dbr->dbr_paramlen = 0;
		return 0;
	}
	case DIOCSBUFQSTRATEGY: {
		struct disk_bufq_req *dbr = (struct disk_bufq_req *)data;
		if (dbr->dbr_param != 0)
			return EINVAL;
		dbr->dbr_name[sizeof(dbr->dbr_name) - 1] = '\0';
		struct bufq_state *nq;
		// Allocated before the old queue is touched, so an unknown name leaves that one in place.
		// BUFQ_EXACT asks for the named strategy and no substitute.
		error = bufq_alloc(&nq, dbr->dbr_name, BUFQ_EXACT | BUFQ_SORT_RAWBLOCK);
		if (error)
			return error;
		// The raidio thread takes from the queue under this lock.
		mutex_enter(&r->iodone_lock);
		struct bufq_state *oq = rs->sc_bufq;
		// Requests still waiting are carried over to the new queue. The old one is freed after the
		// lock is released, when it can no longer be reached through sc_bufq.
		bufq_move(nq, oq);
		rs->sc_bufq = nq;
		mutex_exit(&r->iodone_lock);
		bufq_free(oq);
		return 0;
	}
	}
	return ENOTTY;
}

int
raidopen(dev_t dev, int, int fmt, struct lwp *)
{
	int unit = raidunit(dev);
	if (unit >= numraid)
		return ENXIO;
	RaidSoftc *rs = &raid_softc[unit];
	RaidArray *r = raidPtrs[unit];
	int part = raidpart(dev), pmask = 1 << part, error = 0;
	mutex_enter(&rs->sc_lock);
	// On a unit with wedges, opens other than of the raw partition are refused, because the
	// label's partitions may cover the same sectors as the wedges.
	if ((rs->sc_flags & RAIDSC_SHUTDOWN) ||
	    (part != RAW_PART && (rs->sc_flags & RAIDSC_INITED) && rs->sc_dkdev.dk_nwedges != 0)) {
		mutex_exit(&rs->sc_lock);
		return EBUSY;
	}
	bool inited = (rs->sc_flags & RAIDSC_INITED) != 0;
	// The label is read on the first open. Later opens use the one in memory, so that an open does
	// not change it beneath a partition in use.
	if (inited && rs->sc_dkdev.dk_openmask == 0)
		raidgetdisklabel(dev, rs, r);
	struct disklabel *lp = rs->sc_dkdev.dk_label;
	// The raw partition opens even on an unconfigured unit, which is how the configuration command
	// gets in. For the others !inited is tested first, because lp must not be followed without a
	// disk record.
	if (part != RAW_PART && (!inited || part >= lp->d_npartitions ||
	    lp->d_partitions[part].p_fstype == FS_UNUSED))
		error = ENXIO;
	else {
		if (inited && rs->sc_dkdev.dk_openmask == 0)
			rf_markalldirty(r);
		if (fmt == S_IFCHR)
			rs->sc_dkdev.dk_copenmask |= pmask;
		else
			rs->sc_dkdev.dk_bopenmask |= pmask;
		rs->sc_dkdev.dk_openmask = rs->sc_dkdev.dk_copenmask | rs->sc_dkdev.dk_bopenmask;
	}
	mutex_exit(&rs->sc_lock);
	return error;
}

int
raidclose(dev_t dev, int, int fmt, struct lwp *)
{
	int unit = raidunit(dev);
	if (unit >= numraid)
		return ENXIO;
	RaidSoftc *rs = &raid_softc[unit];
	int pmask = 1 << raidpart(dev);
	mutex_enter(&rs->sc_lock);
	// Block and character opens are tracked apart, so the partition stays in dk_openmask while the
	// other kind still holds it.
	if (fmt == S_IFCHR)
		rs->sc_dkdev.dk_copenmask &= ~pmask;
	else
		rs->sc_dkdev.dk_bopenmask &= ~pmask;
	rs->sc_dkdev.dk_openmask = rs->sc_dkdev.dk_copenmask | rs->sc_dkdev.dk_bopenmask;
	// The last close writes the labels with the same argument as rf_Shutdown does; raidopen marks
	// the set dirty again when the unit is next opened.
	if (rs->sc_dkdev.dk_openmask == 0 && (rs->sc_flags & RAIDSC_INITED))
		rf_update_component_labels(raidPtrs[unit], 1);
	mutex_exit(&rs->sc_lock);
	return 0;
}

int
raidread(dev_t dev, struct uio *uio, int)
{
	int unit = raidunit(dev);
	if (unit >= numraid || !(raid_softc[unit].sc_flags & RAIDSC_INITED))
		return ENXIO;
	// physio hands the transfer to raidstrategy in pieces limited by minphys, so raw reads meet
	// the same checks as other requests.
	return physio(raidstrategy, nullptr, dev, B_READ, minphys, uio);
}

int
raidwrite(dev_t dev, struct uio *uio, int)
{
	int unit = raidunit(dev);
	if (unit >= numraid || !(raid_softc[unit].sc_flags & RAIDSC_INITED))
		return ENXIO;
	return physio(raidstrategy, nullptr, dev, B_WRITE, minphys, uio);
}

// Gives the size of a swap partition in DEV_BSIZE blocks, or -1 on failure or for another type:
// 1000 sectors of 4096 bytes give 8000. A partition that is not open is opened for the time of the
// call, so that the label has been read.
int
raidsize(dev_t dev)
{
	int unit = raidunit(dev);
	if (unit >= numraid || !(raid_softc[unit].sc_flags & RAIDSC_INITED))
		return -1;
	RaidSoftc *rs = &raid_softc[unit];
	int part = raidpart(dev);
	bool opened = false;
	if (!(rs->sc_dkdev.dk_openmask & (1 << part))) {
		if (raidopen(dev, 0, S_IFBLK, curlwp) != 0)
			return -1;
		opened = true;
	}
	struct disklabel *lp = rs->sc_dkdev.dk_label;
	int size = -1;
	if (part < lp->d_npartitions && lp->d_partitions[part].p_fstype == FS_SWAP)
		size = (int)(lp->d_partitions[part].p_size * (lp->d_secsize / DEV_BSIZE));
	if (opened && raidclose(dev, 0, S_IFBLK, curlwp) != 0)
		return -1;
	return size;
}

// Writes dump blocks straight to one component's driver, past the unit's queue and its threads.
// This needs one data and one parity column, where each component holds a full copy of the data.
int
raiddump(dev_t dev, daddr_t blkno, void *va, size_t size)
{
	int unit = raidunit(dev);
	if (unit >= numraid || !(raid_softc[unit].sc_flags & RAIDSC_INITED))
		return ENXIO;
	RaidArray *r = raidPtrs[unit];
	RaidSoftc *rs = &raid_softc[unit];
	if (r->layout.numDataColumns != 1 || r->layout.numParityColumns != 1)
		return EINVAL;
	if (size % DEV_BSIZE != 0)
		return EINVAL;
	if ((uint64_t)blkno + size / DEV_BSIZE > rs->sc_size) {
		printf("%s: blkno (%llu) + size / DEV_BSIZE (%zu) > sc->sc_size (%llu)\n", "raiddump",
		    (unsigned long long)blkno, size / DEV_BSIZE, (unsigned long long)rs->sc_size);
		return EINVAL;
	}
	blkno += rs->sc_dkdev.dk_label->d_partitions[raidpart(dev)].p_offset;
	// The first optimal column is the starting choice. A spare in use replaces it when it serves
	// column 0, or when no column was optimal: with column 0 spared to slot 2 and column 1
	// optimal, idx goes from 1 to 2.
	int idx = -1;
	for (u_int c = 0; c < r->numColumns && idx < 0; c++)
		if (r->Disks[c].status == RF_COMP_OPTIMAL)
			idx = (int)c;
	for (u_int s = 0; s < r->numSpares; s++) {
		int sc = (int)(r->numColumns + s);
		if (r->Disks[sc].status != RF_COMP_USED_SPARE)
			continue;
		int served = -1;
		for (u_int c = 0; c < r->numColumns; c++)
			if (r->Disks[c].spareCol == sc && r->Disks[c].status == RF_COMP_SPARED)
				served = (int)c;
		if (served == 0) {
			idx = sc;
			break;
		}
		if (idx < 0)
			idx = sc;
	}
	if (idx < 0)
		return EINVAL;
	const struct bdevsw *bdev = bdevsw_lookup(r->Disks[idx].dev);
	if (bdev == nullptr || bdev->d_dump == nullptr)
		return ENXIO;
	return bdev->d_dump(r->Disks[idx].dev, blkno + 64, va, size);
}

} // namespace

extern const struct bdevsw raid_bdevsw;
extern const struct cdevsw raid_cdevsw;
const struct bdevsw raid_bdevsw = {raidopen, raidclose, raidstrategy, raidioctl, raiddump,
	raidsize, D_DISK};
const struct cdevsw raid_cdevsw = {raidopen, raidclose, raidread, raidwrite, raidioctl, nullptr,
	nullptr, seltrue, nullptr, seltrue_kqfilter, D_DISK};
DEVSW_RECORD(raid, &raid_bdevsw, &raid_cdevsw);

void raidattach(int);

void
raidattach(int num)
{
	aprint_debug("raidattach: Asked for %d units\n", num);
	if (num <= 0)
		return;
	raidPtrs = (RaidArray **)kmem_zalloc((size_t)num * sizeof(RaidArray *), KM_SLEEP);
	rf_ConfigurePools();
	aprint_verbose("Kernelized RAIDframe activated\n");
	raid_softc = (RaidSoftc *)kmem_zalloc((size_t)num * sizeof(RaidSoftc), KM_SLEEP);
	if (raid_softc == nullptr) {
		printf("WARNING: no memory for RAIDframe driver\n");
		return;
	}
	// Raised after both tables exist, as the entry points test unit against it before they index
	// them.
	numraid = num;
	if (config_cfattach_attach(raid_cd.cd_name, &raid_ca) != 0)
		printf("raidattach: config_cfattach_attach failed?\n");
	for (int i = 0; i < num; i++) {
		RaidSoftc *rs = &raid_softc[i];
		snprintf(rs->sc_xname, sizeof(rs->sc_xname), "raid%d", i);
		mutex_init(&rs->sc_lock, MUTEX_DEFAULT, IPL_NONE);
		bufq_alloc(&rs->sc_bufq, "fcfs", 0);
		// The disk record is made at each configuration and destroyed at
		// shutdown; an unconfigured unit has none.
		raidPtrs[i] = (RaidArray *)kmem_zalloc(sizeof(RaidArray), KM_SLEEP);
	}
	// Sets marked for it come up once every disk is attached.
	if (config_finalize_register(nullptr, rf_autoconfig) != 0)
		printf("WARNING: unable to register RAIDframe finalizer\n");
}

// Its record among the pseudo-devices.
PSEUDO_DEVICE(raid);
