// Generic disk-driver routines over a driver's own open, close, strategy
// and start routines.

#include "dev/dkvar.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "sys/lwp.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "machine/cpu.h"
#include "machine/intr.h"
#include "lib/libkern/libkern.h"

namespace {

// The low three bits of the minor number are the partition and the rest is the unit, so minor 19
// is partition 3 of unit 2.
int
dkpart(dev_t dev)
{
	return (int)(minor(dev) & 7);
}

// Names in fixed fields: NUL-padded, not terminated when full.
void
copy_padded(char *dst, size_t n, const char *src)
{
	size_t len = strlen(src);
	memset(dst, 0, n);
	memcpy(dst, src, len < n ? len : n);
}

// Same unit, raw partition: minor 19 keeps its 16 and takes RAW_PART in the low bits. Label reads
// and writes use this device because dk_strategy adds no partition offset for it.
dev_t
dkraw(dev_t dev)
{
	return makedev(major(dev), (minor(dev) & ~7u) | RAW_PART);
}
}

int dk_dumping;

// Wipes the whole record, so a driver sets its flags, size, geometry and queue after this call.
// dk_name is left pointing into sc_unitname of the same record, which therefore must not be moved
// afterwards.
void
dk_sc_init(struct dk_unitstate *dksc, void *osc, const char *xname)
{
	memset(dksc, 0, sizeof(*dksc));
	dksc->sc_device = osc;
	// The byte held back stays NUL from the memset and terminates the name: "disk123456" is kept
	// as "disk1234".
	copy_padded(dksc->sc_unitname, sizeof(dksc->sc_unitname) - 1, xname);
	dksc->sc_dkdev.dk_name = dksc->sc_unitname;
}

// Runs under dk_openlock, which dkwedge_add also takes on the parent. While wedges exist,
// partitions other than the raw one are refused with EBUSY, just as dkwedge_add refuses a wedge
// while such a partition is open.
int
dk_open(const struct dk_intf *di, struct dk_unitstate *dksc, dev_t dev, int flags, int fmt,
    struct lwp *l)
{
	(void)flags;
	(void)l;
	struct disk *dk = &dksc->sc_dkdev;
	struct disklabel *lp = dk->dk_label;
	int part = dkpart(dev), error = 0;
	mutex_enter(&dk->dk_openlock);
	if (dk->dk_nwedges != 0 && part != RAW_PART) {
		error = EBUSY;
		goto done;
	}
	// With no partition open yet the label is read afresh; later openers share that copy. It has
	// to happen before the partition test below, which relies on the label.
	if ((dksc->sc_flags & DK_CONFIGURED) && dk->dk_openmask == 0)
		dk_getdisklabel(di, dksc, dev);
	// The raw partition skips this test, so it opens even on an unconfigured unit or one without a
	// usable label.
	if (part != RAW_PART && (!(dksc->sc_flags & DK_CONFIGURED) || part >= lp->d_npartitions ||
	    lp->d_partitions[part].p_fstype == FS_UNUSED)) {
		error = ENXIO;
		goto done;
	}
	disk_set_openmask(dk, part, fmt, true);
done:
	mutex_exit(&dk->dk_openlock);
	return error;
}

int
dk_close(const struct dk_intf *di, struct dk_unitstate *dksc, dev_t dev, int flags, int fmt,
    struct lwp *l)
{
	(void)di;
	(void)flags;
	(void)l;
	struct disk *dk = &dksc->sc_dkdev;
	mutex_enter(&dk->dk_openlock);
	disk_set_openmask(dk, dkpart(dev), fmt, false);
	mutex_exit(&dk->dk_openlock);
	return 0;
}

// Checks a request, turns its partition block into a unit block and queues it. Each refused or
// empty request is completed here with biodone, so the caller gets its completion whichever way it
// goes.
void
dk_strategy(const struct dk_intf *di, struct dk_unitstate *dksc, struct buf *bp)
{
	if (!(dksc->sc_flags & DK_CONFIGURED)) {
		bp->b_error = ENXIO;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	bp->b_resid = bp->b_bcount;
	if (bp->b_bcount == 0) {
		biodone(bp);
		return;
	}
	int part = dkpart(bp->b_dev);
	if (part != RAW_PART) {
		// Writes over the label area are let through when DIOCWLABEL has allowed them or while
		// dk_ioctl is installing a label.
		int wlabel = (dksc->sc_flags & (DK_LABELWRITABLE | DK_LABELSETTING)) != 0;
		if (bounds_check_with_label(&dksc->sc_dkdev, bp, wlabel) <= 0) {
			biodone(bp);
			return;
		}
	}
	// b_blkno stays relative to the partition and b_rawblkno is relative to the unit: block 16 of
	// a partition at offset 63 becomes raw block 79.
	bp->b_rawblkno = bp->b_blkno;
	if (part != RAW_PART)
		bp->b_rawblkno += dksc->sc_dkdev.dk_label->d_partitions[part].p_offset;
	// The queue is also worked on from I/O completion, so block interrupts stay out while it is
	// changed.
	int s = splbio();
	bufq_put(dksc->sc_queue, bp);
	dk_start(di, dksc);
	splx(s);
}

// Feeds the driver until the queue is empty or di_diskstart returns nonzero, which means it cannot
// take the request now. The request then goes back on the queue and waits for the next dk_strategy
// or dk_iodone, so a driver that refuses must call dk_iodone once it has room. Callers hold
// splbio.
void
dk_start(const struct dk_intf *di, struct dk_unitstate *dksc)
{
	struct buf *bp;
	while ((bp = bufq_get(dksc->sc_queue)) != nullptr) {
		if (di->di_diskstart(dksc, bp) != 0) {
			bufq_put(dksc->sc_queue, bp);
			break;
		}
	}
}

// Called by the driver when a transfer ends, to restart the queue. It does not raise the interrupt
// level itself, so the driver must already be at splbio.
void
dk_iodone(const struct dk_intf *di, struct dk_unitstate *dksc)
{
	dk_start(di, dksc);
}

// Gives the size of a swap partition in 512-byte blocks, or -1 for other partition types and on
// failure. A partition that is not open is opened for the duration, since the label is read at
// open time.
int
dk_size(const struct dk_intf *di, struct dk_unitstate *dksc, dev_t dev)
{
	if (!(dksc->sc_flags & DK_CONFIGURED))
		return -1;
	int part = dkpart(dev);
	bool opened = false;
	if (!(dksc->sc_dkdev.dk_openmask & (1 << part))) {
		if (di->di_open(dev, 0, S_IFBLK, curlwp) != 0)
			return -1;
		opened = true;
	}
	struct disklabel *lp = dksc->sc_dkdev.dk_label;
	int size = -1;
	// p_size counts label sectors: 1000 sectors of 2048 bytes give 4000 blocks.
	if (part < lp->d_npartitions && lp->d_partitions[part].p_fstype == FS_SWAP)
		size = (int)(lp->d_partitions[part].p_size * (lp->d_secsize / 512));
	if (opened && di->di_close(dev, 0, S_IFBLK, curlwp) != 0)
		return -1;
	return size;
}

int
dk_dump(const struct dk_intf *di, struct dk_unitstate *dksc, dev_t dev, daddr_t blkno,
    void *va, size_t size)
{
	(void)di;
	(void)dev;
	(void)blkno;
	(void)va;
	(void)size;
	if ((dksc->sc_flags & (DK_CONFIGURED | DK_DUMPABLE)) != (DK_CONFIGURED | DK_DUMPABLE))
		return ENXIO;
	if (dk_dumping)
		return EFAULT;
	dk_dumping = 1;
	// Crash dumps are not written through these routines.
	dk_dumping = 0;
	return ENXIO;
}

// Builds a label from the unit's geometry alone. The raw partition spans the unit, and the
// partitions before it stay zeroed from the memset.
void
dk_getdefaultlabel(const struct dk_intf *di, struct dk_unitstate *dksc, struct disklabel *lp)
{
	memset(lp, 0, sizeof(*lp));
	lp->d_magic = lp->d_magic2 = DISKMAGIC;
	lp->d_type = (uint16_t)di->di_dtype;
	copy_padded(lp->d_typename, sizeof(lp->d_typename), di->di_dkname);
	copy_padded(lp->d_packname, sizeof(lp->d_packname), "fictitious");
	lp->d_secsize = dksc->sc_geom.pdg_secsize;
	lp->d_nsectors = dksc->sc_geom.pdg_nsectors;
	lp->d_ntracks = dksc->sc_geom.pdg_ntracks;
	lp->d_ncylinders = dksc->sc_geom.pdg_ncylinders;
	lp->d_secpercyl = lp->d_ntracks * lp->d_nsectors;
	lp->d_secperunit = dksc->sc_size;
	lp->d_rpm = 3600;
	lp->d_interleave = 1;
	lp->d_flags = 0;
	lp->d_npartitions = RAW_PART + 1;
	lp->d_partitions[RAW_PART].p_offset = 0;
	lp->d_partitions[RAW_PART].p_size = dksc->sc_size;
	lp->d_partitions[RAW_PART].p_fstype = FS_UNUSED;
	// Computed last because it covers the fields set above.
	lp->d_checksum = dkcksum(lp);
}

// Fills in the default label first, so that readdisklabel has a valid one to work with and a
// usable one remains if the disk holds none. Called by dk_open with dk_openlock held.
void
dk_getdisklabel(const struct dk_intf *di, struct dk_unitstate *dksc, dev_t dev)
{
	struct disklabel *lp = dksc->sc_dkdev.dk_label;
	struct cpu_disklabel *clp = dksc->sc_dkdev.dk_cpulabel;
	memset(clp, 0, sizeof(*clp));
	dk_getdefaultlabel(di, dksc, lp);
	const char *errstring = readdisklabel(dkraw(dev), di->di_strategy, lp, clp);
	if (errstring != nullptr) {
		lp->d_partitions[RAW_PART].p_fstype = FS_FFS;
		copy_padded(lp->d_packname, sizeof(lp->d_packname), "default label");
		// The sum runs over the checksum field too, so the old value must be cleared before it is
		// computed again.
		lp->d_checksum = 0;
		lp->d_checksum = dkcksum(lp);
		if (dksc->sc_flags & DK_LABELWARN)
			printf("%s: %s\n", dksc->sc_unitname, errstring);
		return;
	}
	// The checks below just print warnings; a label that disagrees with the unit stays in use.
	if (!(dksc->sc_flags & DK_LABELCHECK))
		return;
	if (lp->d_secperunit != dksc->sc_size)
		printf("WARNING: %s: total sector size in disklabel (%d) != the size of %s (%lu)\n",
		    dksc->sc_unitname, (int)lp->d_secperunit, di->di_dkname,
		    (unsigned long)dksc->sc_size);
	for (int i = 0; i < lp->d_npartitions && i < MAXPARTITIONS; i++) {
		struct partition *pp = &lp->d_partitions[i];
		// Added in 64 bits because a 32-bit sum could wrap: offset 4294967280 plus size 32 would
		// come out as 16 and pass.
		if ((uint64_t)pp->p_offset + pp->p_size > dksc->sc_size)
			printf("WARNING: %s: end of partition `%c' exceeds the size of %s (%lu)\n",
			    dksc->sc_unitname, 'a' + i, di->di_dkname, (unsigned long)dksc->sc_size);
	}
}

// Write permission is tested first, then configuration, then the command is carried out. A label
// write through a read-only descriptor thus gets EBADF even on an unconfigured unit.
int
dk_ioctl(const struct dk_intf *di, struct dk_unitstate *dksc, dev_t dev, u_long cmd, void *data,
    int flag, struct lwp *l)
{
	struct disk *dk = &dksc->sc_dkdev;
	switch (cmd) {
	case DIOCWLABEL:
	case DIOCSDINFO:
	case DIOCWDINFO:
		if ((flag & FWRITE) == 0)
			return EBADF;
	}
	switch (cmd) {
	case DIOCGDINFO:
	case DIOCGDEFAULTLABEL:
	case DIOCWLABEL:
	case DIOCGPARTREF:
	case DIOCSDINFO:
	case DIOCWDINFO:
		if (!(dksc->sc_flags & DK_CONFIGURED))
			return ENXIO;
	}

	switch (cmd) {
	case DIOCGBUFQSTRATEGY: {
		struct disk_bufq_req *dbr = (struct disk_bufq_req *)data;
		int s = splbio();
		strlcpy(dbr->dbr_name, bufq_getstrategyname(dksc->sc_queue), sizeof(dbr->dbr_name));
		dbr->dbr_paramlen = 0;
		splx(s);
		return 0;
	}
	case DIOCSBUFQSTRATEGY: {
		struct disk_bufq_req *dbr = (struct disk_bufq_req *)data;
		if ((flag & FWRITE) == 0)
			return EBADF;
		if (dbr->dbr_param != 0)
			return EINVAL;
		// The name comes from the caller and may lack its terminator.
		dbr->dbr_name[sizeof(dbr->dbr_name) - 1] = '\0';
		struct bufq_state *nq;
		// Allocated before the interrupt level is raised, and a failure leaves the old queue in
		// service.
		int error = bufq_alloc(&nq, dbr->dbr_name, BUFQ_EXACT | BUFQ_SORT_RAWBLOCK);
		if (error)
			return error;
		int s = splbio();
		struct bufq_state *oq = dksc->sc_queue;
		// Waiting requests move to the new queue before it is installed, all at splbio, so none is
		// lost and dk_start sees one complete queue. The old one is empty when freed.
		bufq_move(nq, oq);
		dksc->sc_queue = nq;
		splx(s);
		bufq_free(oq);
		return 0;
	}
	case DIOCGDINFO:
		memcpy(data, dk->dk_label, sizeof(struct disklabel));
		return 0;
	case DIOCGDEFAULTLABEL:
		dk_getdefaultlabel(di, dksc, (struct disklabel *)data);
		return 0;
	case DIOCWLABEL:
		if (*(int *)data != 0)
			dksc->sc_flags |= DK_LABELWRITABLE;
		else
			dksc->sc_flags &= ~DK_LABELWRITABLE;
		return 0;
	// Hands out pointers into the live label, not a copy, so later label changes show through
	// them.
	case DIOCGPARTREF: {
		struct partinfo *pi = (struct partinfo *)data;
		pi->disklab = dk->dk_label;
		pi->part = &dk->dk_label->d_partitions[dkpart(dev)];
		return 0;
	}
	case DIOCSDINFO:
	case DIOCWDINFO: {
		mutex_enter(&dk->dk_openlock);
		// Makes dk_strategy accept writes to the label area for the time of the update; it is
		// cleared again on success and failure alike.
		dksc->sc_flags |= DK_LABELSETTING;
		int error = setdisklabel(dk->dk_label, (struct disklabel *)data, 0, dk->dk_cpulabel);
		// DIOCSDINFO stops at the label in memory. DIOCWDINFO also writes it out, by which time
		// the label in memory has already been replaced.
		if (error == 0 && cmd == DIOCWDINFO)
			error = writedisklabel(dkraw(dev), di->di_strategy, dk->dk_label,
			    dk->dk_cpulabel);
		dksc->sc_flags &= ~DK_LABELSETTING;
		mutex_exit(&dk->dk_openlock);
		return error;
	}
	case DIOCADDWEDGE:
	case DIOCDELWEDGE: {
		if ((flag & FWRITE) == 0)
			return EBADF;
		struct dkwedge_desc *dkw = (struct dkwedge_desc *)data;
		// Overwrites whatever parent the caller named, so a wedge can be added to or deleted from
		// this disk alone.
		strlcpy(dkw->dkw_parent, dk->dk_name, sizeof(dkw->dkw_parent));
		return cmd == DIOCADDWEDGE ? dkwedge_add(dkw) : dkwedge_del(dkw);
	}
	case DIOCLISTWEDGES:
		return dkwedge_list(dk, (struct dkwedge_listreq *)data, l);
	default:
		return ENOTTY;
	}
}
