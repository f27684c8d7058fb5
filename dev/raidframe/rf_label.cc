// Component labels and the reserved area at the start of every component:
// reading and writing areas, label stamping, clean and dirty passes, and
// the plausibility test of a label found on a disk.

#include "dev/raidframe/rf_raid.h"
#include "dev/raidframe/rf_paritymap.h"
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "lib/libkern/libkern.h"

// Places the component label and the parity map in the reserved area of a component, moves such
// areas to and from the disk, and keeps the labels of an array in step with its state. Reads and
// writes meet in rf_component_area_io, which goes straight to the block driver and waits for the
// end. The label in raid_cinfo is the working copy: the passes over columns and spares change it
// and flush it. A pass raises mod_counter once at its start, so the labels it writes carry one
// common count.
int
rf_component_info_size(unsigned secsize)
{
	return (int)(secsize > 1024 ? secsize : 1024);
}

// The map area follows the label area directly, so its place moves with the sector size: 512-byte
// sectors leave 1024 bytes for the label, 4096-byte sectors leave 4096.
int
rf_parity_map_offset(unsigned secsize)
{
	return RF_COMPONENT_INFO_OFFSET + rf_component_info_size(secsize);
}

int
rf_parity_map_size(unsigned secsize)
{
	return (int)(secsize > 512 ? secsize : 512);
}

// Transfers asize bytes, a whole number of sectors, although the caller's structure has just len
// bytes; len must not exceed asize. The result is 0 or an errno value.
static int
rf_component_area_io(dev_t dev, struct vnode *vp, void *data, size_t len, off_t offset,
    size_t asize, bool write)
{
	if (vp == nullptr)
		return EINVAL;
	const struct bdevsw *bdev = bdevsw_lookup(dev);
	if (bdev == nullptr)
		return ENXIO;
	struct buf *bp = geteblk((int)asize);
	bp->b_dev = dev;
	bp->b_blkno = offset / DEV_BSIZE;
	bp->b_rawblkno = bp->b_blkno;
	bp->b_bcount = (int)asize;
	bp->b_resid = (int)asize;
	bp->b_error = 0;
	// With no completion callback, the end of the transfer wakes the biowait below.
	bp->b_iodone = nullptr;
	if (write) {
		// The bytes behind the structure go to disk as zeros rather than as whatever the buffer
		// held before.
		memset(bp->b_data, 0, asize);
		memcpy(bp->b_data, data, len);
		bp->b_flags = B_WRITE;
	} else
		bp->b_flags = B_READ;
	bp->b_oflags &= ~BO_DONE;
	bdev->d_strategy(bp);
	int error = biowait(bp);
	// A failed read leaves the caller's data as it was. The copy has to come before brelse gives
	// the buffer up.
	if (error == 0 && !write)
		memcpy(data, bp->b_data, len);
	brelse(bp, 0);
	if (error != 0 && write)
		printf("Failed to write RAID component info!\n");
	return error;
}

int
raidread_component_area(dev_t dev, struct vnode *vp, void *data, size_t len, off_t offset,
    size_t asize)
{
	return rf_component_area_io(dev, vp, data, len, offset, asize, false);
}

int
raidwrite_component_area(dev_t dev, struct vnode *vp, void *data, size_t len, off_t offset,
    size_t asize)
{
	return rf_component_area_io(dev, vp, data, len, offset, asize, true);
}

int
raidfetch_component_label(RaidArray *raidPtr, int col)
{
	ComponentInfo *ci = &raidPtr->raid_cinfo[col];
	return raidread_component_area(raidPtr->Disks[col].dev, ci->vnode, &ci->label,
	    sizeof(ComponentLabel), RF_COMPONENT_INFO_OFFSET,
	    (size_t)rf_component_info_size(raidPtr->bytesPerSector));
}

ComponentLabel *
raidget_component_label(RaidArray *raidPtr, int col)
{
	return &raidPtr->raid_cinfo[col].label;
}

int
raidflush_component_label(RaidArray *raidPtr, int col)
{
	ComponentInfo *ci = &raidPtr->raid_cinfo[col];
	// The counts are stamped at the moment of writing, so a caller that wants a new count on disk
	// must raise mod_counter before it flushes.
	ci->label.modCounter = raidPtr->mod_counter;
	ci->label.parityMapModCount = raidPtr->mod_counter;
	return raidwrite_component_area(raidPtr->Disks[col].dev, ci->vnode, &ci->label,
	    sizeof(ComponentLabel), RF_COMPONENT_INFO_OFFSET,
	    (size_t)rf_component_info_size(raidPtr->bytesPerSector));
}

void
raidmarkclean(RaidArray *raidPtr, int col)
{
	raidPtr->raid_cinfo[col].label.clean = 1;
	(void)raidflush_component_label(raidPtr, col);
}

void
raidmarkdirty(RaidArray *raidPtr, int col)
{
	raidPtr->raid_cinfo[col].label.clean = 0;
	(void)raidflush_component_label(raidPtr, col);
}

// Fills in what is common to the whole array. Row, column and partition size belong to one
// component and are left to the caller. layout.map must be set by then, since the parity letter
// comes from it.
void
raid_init_component_label(RaidArray *raidPtr, ComponentLabel *cl)
{
	cl->version = 2;
	cl->serialNumber = raidPtr->serialNumber;
	cl->modCounter = raidPtr->mod_counter;
	cl->numRows = 1;
	cl->numColumns = (int32_t)raidPtr->numColumns;
	cl->clean = 0;
	cl->status = RF_COMP_OPTIMAL;
	cl->sectorsPerStripeUnit = (int32_t)raidPtr->layout.sectorsPerStripeUnit;
	cl->stripeUnitsPerParityUnit = (int32_t)raidPtr->layout.stripeUnitsPerParityUnit;
	cl->stripeUnitsPerReconUnit = (int32_t)raidPtr->layout.stripeUnitsPerReconUnit;
	cl->parityConfig = raidPtr->layout.map->parityConfig;
	cl->maxOutstanding = raidPtr->maxOutstanding;
	cl->blockSize = (int32_t)raidPtr->bytesPerSector;
	// Sector counts are split into two 32-bit halves: 5000000000 is stored as 705032704 low and 1
	// high.
	cl->numBlocks = (uint32_t)raidPtr->sectorsPerDisk;
	cl->numBlocksHi = (uint32_t)(raidPtr->sectorsPerDisk >> 32);
	cl->autoconfigure = raidPtr->autoconfigure;
	cl->rootPartition = raidPtr->root_partition;
	cl->lastUnit = raidPtr->raidid;
	cl->configOrder = raidPtr->config_order;
	rf_paritymap_init_label(raidPtr->parityMap, cl);
}

// The column served by spare slot index sparecol, or -1.
static int
rf_spare_served(RaidArray *raidPtr, int sparecol)
{
	for (u_int c = 0; c < raidPtr->numColumns; c++)
		if (raidPtr->Disks[c].spareCol == sparecol &&
		    raidPtr->Disks[c].status == RF_COMP_SPARED)
			return (int)c;
	return -1;
}

static void
rf_fresh_spare_label(RaidArray *raidPtr, int sparecol, int col)
{
	ComponentLabel *cl = raidget_component_label(raidPtr, sparecol);
	raid_init_component_label(raidPtr, cl);
	cl->row = 0;
	cl->column = col;
	cl->status = RF_COMP_OPTIMAL;
	cl->lastUnit = raidPtr->raidid;
	cl->partitionSize = (uint32_t)raidPtr->Disks[sparecol].partitionSize;
	cl->partitionSizeHi = (uint32_t)(raidPtr->Disks[sparecol].partitionSize >> 32);
}

void
rf_update_component_labels(RaidArray *raidPtr, int final)
{
	// A column skipped below keeps its older count on disk, which sets its label apart from those
	// written now.
	raidPtr->mod_counter++;
	for (u_int c = 0; c < raidPtr->numColumns; c++) {
		if (raidPtr->Disks[c].status != RF_COMP_OPTIMAL)
			continue;
		ComponentLabel *cl = raidget_component_label(raidPtr, (int)c);
		cl->status = RF_COMP_OPTIMAL;
		cl->lastUnit = raidPtr->raidid;
		(void)raidflush_component_label(raidPtr, (int)c);
		// Clean is set by a second write, after the first has put the current label on disk, and
		// not while parity is in doubt.
		if (final == 1 && raidPtr->parityGood == 1)
			raidmarkclean(raidPtr, (int)c);
	}
	for (u_int s = 0; s < raidPtr->numSpares; s++) {
		int sparecol = (int)(raidPtr->numColumns + s);
		if (raidPtr->Disks[sparecol].status != RF_COMP_USED_SPARE)
			continue;
		int col = rf_spare_served(raidPtr, sparecol);
		// rf_ReconstructFailedDisk marks a spare used before the copying starts. As long as no
		// column is RF_COMP_SPARED to it, it stands for none and gets no label here.
		if (col < 0)
			continue;
		rf_fresh_spare_label(raidPtr, sparecol, col);
		(void)raidflush_component_label(raidPtr, sparecol);
		if (final == 1 && raidPtr->parityGood == 1)
			raidmarkclean(raidPtr, sparecol);
	}
}

void
rf_markalldirty(RaidArray *raidPtr)
{
	raidPtr->mod_counter++;
	for (u_int c = 0; c < raidPtr->numColumns; c++) {
		if (rf_dead_disk(raidPtr->Disks[c].status))
			continue;
		// This looks at the status inside the label, while the test above looked at the one in
		// Disks.
		if (raidget_component_label(raidPtr, (int)c)->status != RF_COMP_SPARED)
			raidmarkdirty(raidPtr, (int)c);
	}
	for (u_int s = 0; s < raidPtr->numSpares; s++) {
		int sparecol = (int)(raidPtr->numColumns + s);
		if (raidPtr->Disks[sparecol].status != RF_COMP_USED_SPARE)
			continue;
		int col = rf_spare_served(raidPtr, sparecol);
		if (col < 0)
			continue;
		// The spare's label is built anew so that it bears the number of the column it stands in
		// for, not its own slot.
		rf_fresh_spare_label(raidPtr, sparecol, col);
		raidmarkdirty(raidPtr, sparecol);
	}
}

