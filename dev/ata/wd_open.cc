// The ATA disk driver's control side: opening and closing partitions with
// the disk label, the ioctls, the swap size and the device switches.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/poll.h"
#include "sys/conf.h"
#include "sys/param.h"
#include "sys/buf.h"
#include "sys/disk.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "sys/bufq.h"
#include "lib/libkern/libkern.h"
#include "dev/ata/atareg.h"
#include "dev/ata/atavar.h"
#include "dev/ata/wdvar.h"
#include "kern/kern_physio.h"
#include "sys/ataio.h"
#include "sys/kmem.h"
#include "sys/proc.h"
#include "sys/uio.h"


// Wedges, where the image has them.
#pragma weak dkwedge_add
#pragma weak dkwedge_del
#pragma weak dkwedge_list

namespace {

// One raw command of WD_IOC_ATACMD in flight: the buffer physio hands to
// wdioctlstrategy leads back to it.
struct wd_ioctl {
	LIST_ENTRY(wd_ioctl) wi_list;
	// The key of the lookup: wi_find compares this address and nothing else.
	struct buf	*wi_bp;
	struct uio	 wi_uio;
	struct iovec	 wi_iov;
	struct atareq	 wi_atareq;
	struct wd_softc	*wi_softc;
};

LIST_HEAD(, wd_ioctl) wi_head = LIST_HEAD_INITIALIZER(wi_head);

// Both allocations may sleep, so this needs thread context and does not return null. The record is
// filled in before it joins the list.
struct wd_ioctl *
wi_get(struct wd_softc *wd)
{
	auto *wi = (struct wd_ioctl *)kmem_zalloc(sizeof(struct wd_ioctl), KM_SLEEP);
	wi->wi_bp = getiobuf(nullptr, true);
	wi->wi_softc = wd;
	int s = splbio();
	LIST_INSERT_HEAD(&wi_head, wi, wi_list);
	splx(s);
	return wi;
}

void
wi_free(struct wd_ioctl *wi)
{
	int s = splbio();
	LIST_REMOVE(wi, wi_list);
	splx(s);
	putiobuf(wi->wi_bp);
	kmem_free(wi, sizeof(*wi));
}

// Gives null when the loop runs off the end of the list. A record found stays valid after splx
// because wd_ioc_atacmd frees it only once the transfer has returned.
struct wd_ioctl *
wi_find(struct buf *bp)
{
	int s = splbio();
	struct wd_ioctl *wi;
	LIST_FOREACH(wi, &wi_head, wi_list)
		if (bp == wi->wi_bp)
			break;
	splx(s);
	return wi;
}

} // namespace

// Runs the command synchronously: each path ends in biodone, with b_resid at the full count on a
// refusal and 0 once the command ran. It is reached through physio, or directly for a short
// IDENTIFY and for commands without data.
void
wdioctlstrategy(struct buf *bp)
{
	struct wd_ioctl *wi = wi_find(bp);
	if (wi == nullptr) {
		printf("wdioctlstrategy: No matching ioctl request found in queue\n");
		bp->b_error = EINVAL;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	struct atareq *atareq = &wi->wi_atareq;
	// physio cuts up a transfer that wdminphys finds too large. Part of a raw command cannot be
	// sent, so the buffer must hold the whole datalen.
	if ((uint32_t)bp->b_bcount != atareq->datalen) {
		printf("physio split wd ioctl request... cannot proceed\n");
		bp->b_error = EIO;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	// Whole sectors, at most 255 of them: 130560 bytes pass, 131072 do not. A count of zero
	// passes, for commands that move no data.
	if (bp->b_bcount % 512 != 0 || bp->b_bcount / 512 > 255 || atareq->timeout == 0) {
		bp->b_error = EINVAL;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	// Device errors go into the record only.
	wd_atacmd_run(wi->wi_softc, atareq, bp->b_data);
	bp->b_error = 0;
	bp->b_resid = 0;
	biodone(bp);
}

namespace {

// WD_IOC_ATACMD: the user's record in, the result and registers out.
int
wd_ioc_atacmd(struct wd_softc *wd, dev_t dev, struct atareq *atareq, bool writing)
{
	// Deliberately narrower than "read flag means a reader may": from a
	// read-only descriptor only commands that change nothing on the drive.
	if (!writing && !wd_atacmd_readonly_ok(atareq))
		return EBADF;
	struct wd_ioctl *wi = wi_get(wd);
	wi->wi_atareq = *atareq;
	struct buf *bp = wi->wi_bp;
	int error = 0;
	// A length without a direction flag counts as no data; the last branch then offers b_bcount 0
	// against a nonzero datalen and the strategy answers EIO.
	bool data = atareq->datalen != 0 && (atareq->flags & (ATACMD_READ | ATACMD_WRITE));
	if (data && atareq->command == WDCC_IDENTIFY && atareq->datalen < 512) {
		// A short IDENTIFY reads all 512 bytes in the kernel and hands
		// back the start.
		uint8_t *bounce = (uint8_t *)kmem_zalloc(512, KM_SLEEP);
		uint32_t want = atareq->datalen;
		// The strategy compares b_bcount with this field, so it says 512 during the command and
		// returns to the user's length, say 100, before the record goes back.
		wi->wi_atareq.datalen = 512;
		bp->b_data = bounce;
		bp->b_bcount = bp->b_bufsize = 512;
		bp->b_dev = dev;
		bp->b_proc = curproc;
		bp->b_oflags = 0;
		bp->b_flags = (atareq->flags & ATACMD_READ) ? B_READ : B_WRITE;
		wdioctlstrategy(bp);
		error = bp->b_error;
		wi->wi_atareq.datalen = want;
		if (error == 0 && wi->wi_atareq.retsts == ATACMD_OK)
			error = copyout(bounce, (void *)(uintptr_t)atareq->databuf, want);
		kmem_free(bounce, 512);
	} else if (data) {
		wi->wi_iov.iov_base = (void *)(uintptr_t)atareq->databuf;
		wi->wi_iov.iov_len = atareq->datalen;
		wi->wi_uio.uio_iov = &wi->wi_iov;
		wi->wi_uio.uio_iovcnt = 1;
		wi->wi_uio.uio_offset = 0;
		wi->wi_uio.uio_resid = (int)atareq->datalen;
		wi->wi_uio.uio_rw = (atareq->flags & ATACMD_READ) ? UIO_READ : UIO_WRITE;
		wi->wi_uio.uio_vmspace = curproc->p_vmspace;
		// The buffer is handed in because wi_find recognises a request by that pointer alone; one
		// allocated by physio would not be found.
		error = physio(wdioctlstrategy, bp, dev,
		    (atareq->flags & ATACMD_READ) ? B_READ : B_WRITE, wdminphys, &wi->wi_uio);
	} else {
		bp->b_data = nullptr;
		bp->b_bcount = bp->b_bufsize = 0;
		bp->b_dev = dev;
		bp->b_proc = curproc;
		bp->b_oflags = 0;
		bp->b_flags = 0;
		wdioctlstrategy(bp);
		error = bp->b_error;
	}
	*atareq = wi->wi_atareq;
	wi_free(wi);
	return error;
}

// The drive is set up again before its next command: a label read may
// follow a reset that forgot the transfer modes.
void
wd_needs_setup(struct wd_softc *wd)
{
	if (wd->drvp->drv_state != 0) {
		int s = splbio();
		wd->drvp->drv_flags |= DRV_NEEDS_SETUP;
		splx(s);
	}
}

// The default label goes in first, so that the raw partition can be read before the real label is
// known. A failed read is tried once more after another setup request; a second failure is printed
// and leaves the bad-sector list empty.
void
wdgetdisklabel(struct wd_softc *wd)
{
	struct disklabel *lp = wd->sc_dk.dk_label;
	memset(wd->sc_dk.dk_cpulabel, 0, sizeof(*wd->sc_dk.dk_cpulabel));
	wdgetdefaultlabel(wd, lp);
	wd->sc_wdc_bio.bad_blocks[0] = -1;
	dev_t rawdev = makedev(0, (uint32_t)(device_unit(wd->sc_dev) * 8 + RAW_PART));
	wd_needs_setup(wd);
	const char *errstring = readdisklabel(rawdev, wdstrategy, lp, wd->sc_dk.dk_cpulabel);
	if (errstring != nullptr) {
		wd_needs_setup(wd);
		errstring = readdisklabel(rawdev, wdstrategy, lp, wd->sc_dk.dk_cpulabel);
	}
	if (errstring != nullptr) {
		aprint_error_dev(wd->sc_dev, "%s\n", errstring);
		return;
	}
	wd_needs_setup(wd);
	if (lp->d_flags & D_BADSECT)
		bad144intern(wd);
}

} // namespace

// Flushes while the reference on the drive is still held, then drops it. Clearing WD_PARAMS_LOADED
// makes the next first open read parameters and label again, unless WD_KEEP_LABEL is set.
int
wdlastclose(device_t self)
{
	struct wd_softc *wd = (struct wd_softc *)device_private(self);
	wd_flushcache(wd, ATREQ_SLEEP);
	if (!(wd->sc_flags & WD_KEEP_LABEL))
		wd->sc_flags &= ~WD_PARAMS_LOADED;
	wd->atabus->ata_delref(wd->drvp);
	return 0;
}

namespace {

// Keeps one bit per partition and kind of node, not a count. With partition 2 open both ways,
// closing the block node leaves dk_copenmask and dk_openmask at 0x4. Both callers hold
// dk_openlock.
void
wd_set_openmask(struct disk *dk, int part, int fmt, bool open)
{
	int bit = 1 << part;
	int *mask = fmt == S_IFCHR ? &dk->dk_copenmask : &dk->dk_bopenmask;
	if (open)
		*mask |= bit;
	else
		*mask &= ~bit;
	dk->dk_openmask = dk->dk_copenmask | dk->dk_bopenmask;
}

int
wdpoll(dev_t, int events, struct lwp *)
{
	return events & (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM);
}

} // namespace

// The first open takes a reference on the drive; later ones share it. dk_openlock covers the whole
// sequence, so two first opens cannot both take one. The open bit is set last, which leaves
// dk_openmask as it was for the error path to test.
int
wdopen(dev_t dev, int flag, int fmt, struct lwp *)
{
	(void)flag;
	struct wd_softc *wd = (struct wd_softc *)device_lookup_private(&wd_cd, WDUNIT(dev));
	if (wd == nullptr)
		return ENXIO;
	if (!device_is_active(wd->sc_dev))
		return ENODEV;
	int part = WDPART(dev);
	int error = 0;
	mutex_enter(&wd->sc_dk.dk_openlock);
	if (wd->sc_dk.dk_nwedges != 0 && part != RAW_PART) {
		error = EBUSY;
		goto out;
	}
	if (wd->sc_dk.dk_openmask == 0) {
		error = wd->atabus->ata_addref(wd->drvp);
		if (error != 0)
			goto out;
	}
	if (wd->sc_dk.dk_openmask != 0) {
		if (!(wd->sc_flags & WD_PARAMS_LOADED)) {
			error = EIO;
			goto bad;
		}
	} else if (!(wd->sc_flags & WD_PARAMS_LOADED)) {
		wd->sc_flags |= WD_PARAMS_LOADED;
		wd_get_params(wd, ATREQ_SLEEP, wd->sc_params);
		wdgetdisklabel(wd);
	}
	if (part != RAW_PART &&
	    (part >= wd->sc_dk.dk_label->d_npartitions ||
		wd->sc_dk.dk_label->d_partitions[part].p_fstype == FS_UNUSED)) {
		error = ENXIO;
		goto bad;
	}
	wd_set_openmask(&wd->sc_dk, part, fmt, true);
	mutex_exit(&wd->sc_dk.dk_openlock);
	return 0;
bad:
	// A zero mask means this call took the reference and must give it back; otherwise it belongs
	// to the earlier opens.
	if (wd->sc_dk.dk_openmask == 0)
		wd->atabus->ata_delref(wd->drvp);
out:
	mutex_exit(&wd->sc_dk.dk_openlock);
	return error;
}

int
wdclose(dev_t dev, int, int fmt, struct lwp *)
{
	struct wd_softc *wd = (struct wd_softc *)device_lookup_private(&wd_cd, WDUNIT(dev));
	if (wd == nullptr)
		return ENXIO;
	mutex_enter(&wd->sc_dk.dk_openlock);
	wd_set_openmask(&wd->sc_dk, WDPART(dev), fmt, false);
	if (wd->sc_dk.dk_openmask == 0)
		wdlastclose(wd->sc_dev);
	mutex_exit(&wd->sc_dk.dk_openlock);
	return 0;
}

// Only EPASSTHROUGH from disk_ioctl brings a command to the switch; any other result, success or
// error, is final.
int
wdioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct wd_softc *wd = (struct wd_softc *)device_lookup_private(&wd_cd, WDUNIT(dev));
	if (wd == nullptr)
		return ENXIO;
	if (!(wd->sc_flags & WD_PARAMS_LOADED))
		return EIO;
	int error = disk_ioctl(&wd->sc_dk, cmd, data, flag, l);
	if (error != EPASSTHROUGH)
		return error;
	bool writing = (flag & FWRITE) != 0;
	switch (cmd) {
	case DIOCGCACHEMODE:
		return wd_getcache(wd, (int *)data);
	case DIOCSCACHEMODE:
		return wd_setcache(wd, *(int *)data);
	case DIOCSYNCCACHE:
		return wd_flushcache(wd, ATREQ_SLEEP);
	case WD_IOC_ATACMD:
		return wd_ioc_atacmd(wd, dev, (struct atareq *)data, writing);
	case DIOCKEEPLABEL:
		if (*(int *)data)
			wd->sc_flags |= WD_KEEP_LABEL;
		else
			wd->sc_flags &= ~WD_KEEP_LABEL;
		return 0;
	case DIOCGDINFO:
		*(struct disklabel *)data = *wd->sc_dk.dk_label;
		return 0;
	case DIOCGDEFAULTLABEL:
		wdgetdefaultlabel(wd, (struct disklabel *)data);
		return 0;
	case DIOCWLABEL:
		if (!writing)
			return EBADF;
		if (*(int *)data)
			wd->sc_flags |= WD_LABEL_WRITABLE;
		else
			wd->sc_flags &= ~WD_LABEL_WRITABLE;
		return 0;
	case DIOCSDINFO:
	case DIOCWDINFO: {
		if (!writing)
			return EBADF;
		mutex_enter(&wd->sc_dk.dk_openlock);
		wd->sc_flags |= WD_SETTING_LABEL;
		error = setdisklabel(wd->sc_dk.dk_label, (struct disklabel *)data, 0,
		    wd->sc_dk.dk_cpulabel);
		if (error == 0) {
			wd_needs_setup(wd);
			if (cmd == DIOCWDINFO)
				error = writedisklabel(makedev(major(dev), (uint32_t)(WDUNIT(dev) * 8 +
				    RAW_PART)), wdstrategy, wd->sc_dk.dk_label, wd->sc_dk.dk_cpulabel);
		}
		wd->sc_flags &= ~WD_SETTING_LABEL;
		mutex_exit(&wd->sc_dk.dk_openlock);
		return error;
	}
	case DIOCGPARTREF: {
		struct partinfo *pi = (struct partinfo *)data;
		// These are pointers into the live label, not a copy, so later label changes show through
		// them.
		pi->disklab = wd->sc_dk.dk_label;
		pi->part = &wd->sc_dk.dk_label->d_partitions[WDPART(dev)];
		return 0;
	}
	case DIOCGBUFQSTRATEGY: {
		return disk_bufq_get(wd->sc_q, (struct disk_bufq_req *)data);
	}
	case DIOCSBUFQSTRATEGY: {
		if (!writing)
			return EBADF;
		// Passed by address, unlike in the query above, so that the call can put another queue in
		// sc_q.
		return disk_bufq_set(&wd->sc_q, (struct disk_bufq_req *)data);
	}
	case DIOCADDWEDGE:
	case DIOCDELWEDGE: {
		if (!writing)
			return EBADF;
		struct dkwedge_desc *dkw = (struct dkwedge_desc *)data;
		if (dkwedge_add == nullptr)
			return ENOTTY;
		// Overwrites the caller's parent name, so the request names the disk the ioctl was sent to
		// and no other.
		strlcpy(dkw->dkw_parent, device_xname(wd->sc_dev), sizeof(dkw->dkw_parent));
		return cmd == DIOCADDWEDGE ? dkwedge_add(dkw) : dkwedge_del(dkw);
	}
	case DIOCLISTWEDGES:
		if (dkwedge_list == nullptr)
			return ENOTTY;
		return dkwedge_list(&wd->sc_dk, (struct dkwedge_listreq *)data, l);
	case WD_DIOCSETBADSECT:
		if (!writing)
			return EBADF;
		memcpy(&wd->sc_dk.dk_cpulabel->bad, data, sizeof(struct dkbad));
		wd->sc_dk.dk_label->d_flags |= D_BADSECT;
		bad144intern(wd);
		return 0;
	default:
		return ENOTTY;
	}
}

// Returns the size of a swap partition in DEV_BSIZE blocks, -1 for anything else. With 4096-byte
// sectors and DEV_BSIZE 512, 1000 sectors become 8000.
int
wdsize(dev_t dev)
{
	struct wd_softc *wd = (struct wd_softc *)device_lookup_private(&wd_cd, WDUNIT(dev));
	if (wd == nullptr)
		return -1;
	int part = WDPART(dev);
	bool opened_here = false;
	// Opening gets a label loaded. A partition already open is left alone: closing it at the end
	// would clear the bit of its real user.
	if (!(wd->sc_dk.dk_openmask & (1 << part))) {
		if (wdopen(dev, 0, S_IFBLK, nullptr) != 0)
			return -1;
		opened_here = true;
	}
	const struct disklabel *lp = wd->sc_dk.dk_label;
	int size = -1;
	if (part < lp->d_npartitions && lp->d_partitions[part].p_fstype == FS_SWAP)
		size = (int)(lp->d_partitions[part].p_size * (lp->d_secsize / DEV_BSIZE));
	if (opened_here && wdclose(dev, 0, S_IFBLK, nullptr) != 0)
		return -1;
	return size;
}

namespace {

bool wddoingadump;
bool wddumprecalibrated;

} // namespace

// Writes one piece of a crash dump by polling, without buffer or queue. The position arrives in
// DEV_BSIZE blocks, is turned into sectors, checked against the partition and then made absolute:
// block 80 with 4096-byte sectors is sector 10 of the partition.
int
wddump(dev_t dev, daddr_t blkno, void *va, size_t size)
{
	if (wddoingadump)
		return EFAULT;
	wddoingadump = true;
	struct wd_softc *wd = (struct wd_softc *)device_lookup_private(&wd_cd, WDUNIT(dev));
	if (wd == nullptr)
		return ENXIO;
	int part = WDPART(dev);
	const struct disklabel *lp = wd->sc_dk.dk_label;
	uint32_t secsize = lp->d_secsize;
	if (size % secsize != 0)
		return EFAULT;
	int64_t nblks = (int64_t)(size / secsize);
	blkno = blkno / (daddr_t)(secsize / DEV_BSIZE);
	if (blkno < 0 || blkno + nblks > (int64_t)lp->d_partitions[part].p_size)
		return EINVAL;
	blkno += lp->d_partitions[part].p_offset;
	// The first piece resets the drive, whatever it was doing before, and zeroes drv_state; later
	// pieces skip this.
	if (!wddumprecalibrated) {
		wddumprecalibrated = true;
		wd->atabus->ata_reset_drive(wd->drvp, ATREQ_POLL | ATRST_EMERGENCY);
		wd->drvp->drv_state = 0;
	}
	struct ata_bio *ab = &wd->sc_wdc_bio;
	wd->sc_bp = nullptr;
	ab->flags = ATA_POLLED;
	// The end of the piece decides, not its start: one ending exactly at sc_capacity28 does
	// without the LBA48 flag, one sector more sets it.
	if ((wd->sc_flags & WD_USE_LBA48) && (uint64_t)(blkno + nblks) > wd->sc_capacity28)
		ab->flags |= ATA_LBA48_ADDR;
	if (wd->sc_flags & WD_USE_LBA)
		ab->flags |= ATA_LBA28;
	ab->start_block = blkno;
	ab->blocks_done = 0;
	ab->byte_count = (int)(nblks * secsize);
	ab->buffer = va;
	switch (int rv = wd->atabus->ata_bio(wd->drvp, ab)) {
	case ATACMD_DONE:
		break;
	case ATACMD_PENDING:
		panic("wddump: polled command has been queued");
	case ATACMD_RETRY:
		panic("wddump: try again");
	default:
		panic("wddump: unknown atacmd code %d", rv);
	}
	switch (ab->result) {
	case ATABIO_OK:
		wddoingadump = false;
		return 0;
	case ATABIO_ERROR:
		printf("wddump: ");
		wdperror(wd);
		break;
	case ATABIO_FAULT:
		printf("wddump: drive fault");
		break;
	case ATABIO_DMA_ERROR:
		printf("wddump: DMA error");
		break;
	case ATABIO_TIMEOUT:
		printf("wddump: device timed out");
		break;
	default:
		panic("wddump: unknown error type %d", ab->result);
	}
	printf("\n");
	return EIO;
}

// Raw transfers: straight between the drive and the caller's memory.
int
wdread(dev_t dev, struct uio *uio, int)
{
	return physio(wdstrategy, nullptr, dev, B_READ, wdminphys, uio);
}

int
wdwrite(dev_t dev, struct uio *uio, int)
{
	return physio(wdstrategy, nullptr, dev, B_WRITE, wdminphys, uio);
}

const struct bdevsw wd_bdevsw = {wdopen, wdclose, wdstrategy, wdioctl, wddump, wdsize, D_DISK};
// Entries are positional and must follow the member order of the switch structure; the null ones
// have no handler here.
const struct cdevsw wd_cdevsw = {wdopen, wdclose, wdread, wdwrite, wdioctl, nullptr, nullptr,
	wdpoll, nullptr, nullptr, D_DISK};
DEVSW_RECORD(wd, &wd_bdevsw, &wd_cdevsw);
