// The access engine: an array access is cut into stripes and each stripe
// is served from its live columns (reads rebuilt from the survivors and
// parity when a column is dead, writes keeping parity or the mirror right),
// with component requests going to the component disks as bufs. Rebuilds,
// parity rewrites and copyback work row by row on the same components.

#include "dev/raidframe/rf_dag.h"
#include "dev/raidframe/rf_diskqueue.h"
#include "dev/raidframe/rf_recon.h"
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/disk.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/namei.h"
#include "sys/time.h"
#include "sys/lwp.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"

namespace {

// Changes of the set and background rows: one at a time among themselves,
// and with no access running.
void
rf_hold_accesses(RaidArray *r)
{
	mutex_enter(&r->accessLock);
	(void)rf_SuspendNewRequestsAndWait(r);
}

void
rf_release_accesses(RaidArray *r)
{
	rf_ResumeNewRequests(r);
	mutex_exit(&r->accessLock);
}

// The end of a component buf: the transfer record goes back at once, the
// request to the array's completions.
void
rf_KernelWakeupFunc(struct buf *bp)
{
	auto *req = (DiskQueueData *)bp->b_private;
	int error = bp->b_error;
	if (error == 0 && bp->b_resid != 0)
		error = EIO;
	req->bp = nullptr;
	putiobuf(bp);
	rf_DiskIODone(req, error);
}

void
rf_disk_dispatch(RaidArray *r, DiskQueueData *req)
{
	ComponentInfo *ci = &r->raid_cinfo[req->queue->column];
	if (ci->vnode == nullptr) {
		rf_DiskIODone(req, ENXIO);
		return;
	}
	struct buf *bp = getiobuf(nullptr, true);
	bp->b_dev = ci->dev;
	bp->b_flags = req->type == 'r' ? B_READ : B_WRITE;
	bp->b_cflags = BC_BUSY;
	bp->b_oflags = 0;
	bp->b_error = 0;
	bp->b_data = req->buffer;
	bp->b_bufsize = bp->b_bcount = bp->b_resid = (int)(req->numSectors << r->logBytesPerSector);
	bp->b_blkno = (daddr_t)(((req->sectorOffset + (uint64_t)rf_protectedSectors)
	    << r->logBytesPerSector) / DEV_BSIZE);
	bp->b_rawblkno = bp->b_blkno;
	bp->b_iodone = rf_KernelWakeupFunc;
	bp->b_private = req;
	req->bp = bp;
	bdev_strategy(bp);
}

// A synchronous request without the queues (nothing is queued before the
// array runs, or where the queues are gone).
int
rf_disk_io_direct(RaidArray *r, int idx, bool write, uint64_t sec, uint64_t nsec, void *data)
{
	ComponentInfo *ci = &r->raid_cinfo[idx];
	if (ci->vnode == nullptr)
		return ENXIO;
	if (sec >= r->sectorsPerDisk)
		return 0;
	if (sec + nsec > r->sectorsPerDisk)
		nsec = r->sectorsPerDisk - sec;
	struct buf *bp = getiobuf(nullptr, true);
	bp->b_dev = ci->dev;
	bp->b_flags = write ? B_WRITE : B_READ;
	bp->b_cflags = BC_BUSY;
	bp->b_data = data;
	bp->b_bufsize = bp->b_bcount = bp->b_resid = (int)(nsec << r->logBytesPerSector);
	bp->b_blkno = (daddr_t)(((sec + (uint64_t)rf_protectedSectors) << r->logBytesPerSector) /
	    DEV_BSIZE);
	bp->b_rawblkno = bp->b_blkno;
	bdev_strategy(bp);
	int error = biowait(bp);
	putiobuf(bp);
	return error;
}

} // namespace

void
rf_close_component(RaidArray *, struct vnode *vp, int autoConfigured)
{
	if (vp == nullptr)
		return;
	if (autoConfigured) {
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		(void)VOP_CLOSE(vp, FREAD | FWRITE, NOCRED);
		vput(vp);
	} else
		(void)vn_close(vp, FREAD | FWRITE, NOCRED);
}

int
rf_open_component(RaidArray *r, int idx, const char *name)
{
	struct vnode *vp;
	int error;
	// A component found at boot comes open already.
	dev_t adev = NODEV;
	vp = rf_autoconfig_take(name, &adev);
	r->Disks[idx].auto_configured = vp != nullptr ? 1 : 0;
	if (vp == nullptr) {
		struct pathbuf *pb = pathbuf_create(name);
		if (pb == nullptr)
			return ENOMEM;
		error = dk_lookup(pb, curlwp, &vp);
		pathbuf_destroy(pb);
		if (error)
			return error;
	}
	int ac = r->Disks[idx].auto_configured;
	uint64_t nsec;
	unsigned secsize;
	error = getdisksize(vp, &nsec, &secsize);
	if (error) {
		rf_close_component(r, vp, ac);
		return error;
	}
	// A device vnode made at boot has no attributes; it knows its device.
	struct vattr va;
	va.va_rdev = adev;
	if (!ac) {
		vn_lock(vp, LK_SHARED | LK_RETRY);
		error = VOP_GETATTR(vp, &va, NOCRED);
		VOP_UNLOCK(vp);
		if (error) {
			rf_close_component(r, vp, ac);
			return error;
		}
	}
	RaidDisk *d = &r->Disks[idx];
	d->blockSize = (int32_t)secsize;
	d->partitionSize = nsec;
	d->numBlocks = nsec > (uint64_t)rf_protectedSectors ? nsec - (uint64_t)rf_protectedSectors : 0;
	if (rf_sizePercentage > 0 && rf_sizePercentage < 100)
		d->numBlocks = d->numBlocks * (uint64_t)rf_sizePercentage / 100;
	d->dev = va.va_rdev;
	r->raid_cinfo[idx].vnode = vp;
	r->raid_cinfo[idx].dev = va.va_rdev;
	r->componentIO = rf_disk_io_direct;
	r->componentDispatch = rf_disk_dispatch;
	return 0;
}

int
rf_FailDisk(RaidArray *r, int col, int initRecon)
{
	rf_hold_accesses(r);
	mutex_enter(&r->mutex);
	if (r->Disks[col].status != RF_COMP_FAILED) {
		r->numFailures++;
		r->Disks[col].status = RF_COMP_FAILED;
		r->status = RF_ARRAY_DEGRADED;
	}
	mutex_exit(&r->mutex);
	rf_update_component_labels(r, 0);
	struct vnode *vp = r->raid_cinfo[col].vnode;
	r->raid_cinfo[col].vnode = nullptr;
	rf_close_component(r, vp, r->Disks[col].auto_configured);
	r->Disks[col].auto_configured = 0;
	rf_release_accesses(r);
	if (initRecon)
		(void)rf_ReconstructFailedDisk(r, col);
	return 0;
}

namespace {

void
rf_fresh_label(RaidArray *r, int idx, int col)
{
	ComponentLabel *cl = raidget_component_label(r, idx);
	memset(cl, 0, sizeof(*cl));
	raid_init_component_label(r, cl);
	cl->row = 0;
	cl->column = col;
	cl->partitionSize = (uint32_t)r->Disks[idx].partitionSize;
	cl->partitionSizeHi = (uint32_t)(r->Disks[idx].partitionSize >> 32);
}

// Runs of one array one after the other.
void
rf_recon_enter(RaidArray *r)
{
	while (r->reconInProgress != 0)
		cv_wait(&r->work_cv, &r->mutex);
	r->reconInProgress++;
}

void
rf_recon_exit(RaidArray *r)
{
	r->reconInProgress--;
	cv_broadcast(&r->work_cv);
}

// A reconstruction's start, the array's mutex held after it; false for a
// layout that tolerates no failure.
bool
rf_recon_begin(RaidArray *r)
{
	mutex_enter(&r->mutex);
	if (r->layout.map->faultsTolerated == 0) {
		printf("RECON: no way to reconstruct failed disk for arch %c\n",
		    r->layout.map->parityConfig);
		cv_broadcast(&r->work_cv);
		mutex_exit(&r->mutex);
		return false;
	}
	rf_recon_enter(r);
	return true;
}

int
rf_recon_run(RaidArray *r, int col, int target)
{
	ReconDescriptor *desc = rf_AllocRaidReconDesc(r, col, &r->Disks[target], 0, target);
	int rc = rf_ContinueReconstructFailedDisk(desc);
	rf_FreeReconDesc(desc);
	return rc;
}

} // namespace

int
rf_ReconstructFailedDisk(RaidArray *r, int col)
{
	if (!rf_recon_begin(r))
		return EIO;
	int spare = -1;
	for (u_int s = 0; s < r->numSpares; s++)
		if (r->Disks[r->numColumns + s].status == RF_COMP_SPARE) {
			spare = (int)(r->numColumns + s);
			break;
		}
	if (spare < 0) {
		rf_recon_exit(r);
		mutex_exit(&r->mutex);
		printf("Unable to reconstruct disk at col %d because no spares are available\n",
		    col);
		return ENOSPC;
	}
	r->Disks[spare].status = RF_COMP_USED_SPARE;
	mutex_exit(&r->mutex);
	printf("RECON: initiating reconstruction on col %d -> spare at col %d\n", col, spare);
	int failed = rf_recon_run(r, col, spare);
	if (failed == 0) {
		rf_fresh_label(r, spare, col);
		raidget_component_label(r, spare)->clean = 0;
		raidget_component_label(r, spare)->status = RF_COMP_OPTIMAL;
		mutex_enter(&r->mutex);
		r->parityGood = 1;
		mutex_exit(&r->mutex);
		(void)raidflush_component_label(r, spare);
	} else {
		mutex_enter(&r->mutex);
		r->Disks[col].status = RF_COMP_FAILED;
		r->Disks[spare].status = RF_COMP_SPARE;
		mutex_exit(&r->mutex);
	}
	rf_update_component_labels(r, 0);
	mutex_enter(&r->mutex);
	rf_recon_exit(r);
	mutex_exit(&r->mutex);
	return failed ? EIO : 0;
}

int
rf_ReconstructInPlace(RaidArray *r, int col)
{
	if (!rf_recon_begin(r))
		return EIO;
	mutex_exit(&r->mutex);
	// The column changes, and its component is closed and opened again,
	// with no access running.
	rf_hold_accesses(r);
	bool relabel = false;
	mutex_enter(&r->mutex);
	if (r->Disks[col].status != RF_COMP_FAILED) {
		// Rebuilding a live column takes it out of service first.
		r->numFailures++;
		r->Disks[col].status = RF_COMP_FAILED;
		r->status = RF_ARRAY_DEGRADED;
		relabel = true;
	}
	mutex_exit(&r->mutex);
	if (relabel)
		rf_update_component_labels(r, 0);
	struct vnode *vp = r->raid_cinfo[col].vnode;
	r->raid_cinfo[col].vnode = nullptr;
	rf_close_component(r, vp, r->Disks[col].auto_configured);
	r->Disks[col].auto_configured = 0;
	char name[sizeof(r->Disks[col].devname)];
	memcpy(name, r->Disks[col].devname, sizeof(name));
	name[sizeof(name) - 1] = '\0';
	int32_t status = r->Disks[col].status;
	int error = rf_open_component(r, col, name);
	r->Disks[col].status = status;
	if (error == 0 && r->Disks[col].numBlocks < r->sectorsPerDisk)
		error = EINVAL;
	r->Disks[col].numBlocks = error == 0 ? r->sectorsPerDisk : r->Disks[col].numBlocks;
	rf_release_accesses(r);
	if (error != 0) {
		printf("raid%d: rebuilding: dk_lookup on device: %s failed: %d!\n", r->raidid, name,
		    error);
		mutex_enter(&r->mutex);
		rf_recon_exit(r);
		mutex_exit(&r->mutex);
		return error;
	}
	mutex_enter(&r->mutex);
	r->Disks[col].status = RF_COMP_USED_SPARE;
	mutex_exit(&r->mutex);
	printf("raid%d: initiating in-place reconstruction on column %d\n", r->raidid, col);
	int failed = rf_recon_run(r, col, col);
	if (failed == 0) {
		mutex_enter(&r->mutex);
		r->Disks[col].status = RF_COMP_OPTIMAL;
		r->Disks[col].spareCol = 0;
		r->status = r->numFailures > 0 ? RF_ARRAY_DEGRADED : RF_ARRAY_OPTIMAL;
		r->parityGood = 1;
		mutex_exit(&r->mutex);
		rf_fresh_label(r, col, col);
		(void)raidflush_component_label(r, col);
	} else {
		mutex_enter(&r->mutex);
		r->Disks[col].status = RF_COMP_FAILED;
		mutex_exit(&r->mutex);
	}
	rf_update_component_labels(r, 0);
	mutex_enter(&r->mutex);
	rf_recon_exit(r);
	mutex_exit(&r->mutex);
	return failed ? EIO : 0;
}

// One run copies the lowest spared column back, stripe by stripe: each
// stripe's unit on the column comes from the spare at the same sector.
int
rf_CopybackReconstructedData(RaidArray *r)
{
	int col = rf_FirstSparedColumn(r);
	if (col < 0) {
		printf("raid%d: no disks need copyback\n", r->raidid);
		return 0;
	}
	int spare = r->Disks[col].spareCol;
	char name[sizeof(r->Disks[col].devname)];
	memcpy(name, r->Disks[col].devname, sizeof(name));
	name[sizeof(name) - 1] = '\0';
	// Accesses are held off for the whole copy: a write between two
	// stripes would reach only the spare, and a copied unit would be stale
	// on the column once it serves again.
	rf_hold_accesses(r);
	struct vnode *old = r->raid_cinfo[col].vnode;
	r->raid_cinfo[col].vnode = nullptr;
	if (old != nullptr)
		printf("Closed the open device: %s\n", name);
	rf_close_component(r, old, r->Disks[col].auto_configured);
	printf("About to (re-)open the device: %s\n", name);
	int32_t status = r->Disks[col].status;
	RaidDisk keep = r->Disks[col];
	int error = rf_open_component(r, col, name);
	r->Disks[col].status = status;
	r->Disks[col].spareCol = keep.spareCol;
	if (error != 0) {
		rf_release_accesses(r);
		printf("raid%d: copyback: dk_lookup on device: %s failed: %d!\n", r->raidid, name,
		    error);
		return error;
	}
	r->Disks[col].numBlocks = r->sectorsPerDisk;
	error = rf_CopybackStripes(r, col, spare);
	if (error != 0) {
		// The column keeps being served by its spare: the copy is partial.
		rf_release_accesses(r);
		printf("raid%d: Copyback failure.  Status: %d\n", r->raidid, 1);
		rf_update_component_labels(r, 0);
		return error;
	}
	mutex_enter(&r->mutex);
	r->Disks[col].status = RF_COMP_OPTIMAL;
	if (r->layout.SpareTable != nullptr)
		rf_FreeSpareTable(r);
	else
		r->Disks[spare].status = RF_COMP_SPARE;
	r->Disks[col].spareCol = 0;
	mutex_exit(&r->mutex);
	rf_release_accesses(r);
	rf_fresh_label(r, col, col);
	(void)raidflush_component_label(r, col);
	printf("raid%d: Copyback of col %d completed\n", r->raidid, col);
	rf_update_component_labels(r, 0);
	return 0;
}
