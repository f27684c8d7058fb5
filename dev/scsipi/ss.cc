// SCSI image scanners: one scan window of a known size read as a stream;
// the parameters and the commands that start and read a scan belong to the
// scanner's make (ss_mustek.cc, ss_scanjet.cc).

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/fcntl.h"
#include "sys/conf.h"
#include "sys/param.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/uio.h"
#include "sys/select.h"
#include "sys/event.h"
#include "sys/vnode.h"
#include "sys/proc.h"
#include "kern/kern_physio.h"
#include "lib/libkern/libkern.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/scsipi/ssvar.h"

// Turns reads of a scanner device into a stream of scan data. The first read starts the scan;
// ssread then passes pieces through physio to ssstrategy, which queues them, ssstart hands the
// head of the queue to the make's read routine, and ssdone finishes the buffer when its transfer
// ends. What differs between makes is reached through ss->special, which may be null.
// SSF_TRIGGERED tells whether a scan has been started, and scan_window_size limits how much a
// request may still ask for.
extern struct cfdriver ss_cd;
// Declared ahead because ssdetach looks up the major number before the table is defined, and
// extern because a const object would otherwise be local to the file.
extern const struct cdevsw ss_cdevsw;

namespace {

// Sixteen minors per unit, with the open mode in the low two bits: minor 0x21 is unit 2 in mode 1.
// ssdetach relies on the same split.
constexpr int SSUNIT(dev_t dev) { return (int)(minor(dev) >> 4); }
constexpr int SSMODE(dev_t dev) { return (int)(minor(dev) & 0x3); }

const struct scsipi_match_pattern ss_patterns[] = {
	{6, 0, "", "", ""},
	{6, 1, "", "", ""},
	{3, 0, "HP      ", "C1130A          ", ""},
	{3, 0, "HP      ", "C1750A          ", ""},
	{3, 0, "HP      ", "C2500A          ", ""},
	{3, 0, "HP      ", "C2520A          ", ""},
	{3, 0, "HP      ", "C5110A          ", ""},
	{3, 0, "HP      ", "C7670A          ", ""},
	{3, 0, "HP      ", "", ""},
};

struct ss_softc *
ss_lookup(dev_t dev)
{
	return (struct ss_softc *)device_lookup_private(&ss_cd, SSUNIT(dev));
}

void ssstart(struct scsipi_periph *);
void ssdone(struct scsipi_xfer *, int);
const struct periphsw ss_switch = {nullptr, ssstart, nullptr, ssdone};

void
ss_fail(struct buf *bp, int error)
{
	bp->b_error = error;
	bp->b_resid = bp->b_bcount;
	biodone(bp);
}

}  // namespace

int
ssmatch(device_t, cfdata_t, void *aux)
{
	auto *sa = (struct scsipi_attach_info *)aux;
	int prio;
	(void)scsipi_inqmatch(&sa->sa_inqpat, ss_patterns, sizeof(ss_patterns) /
	    sizeof(ss_patterns[0]), sizeof(ss_patterns[0]), &prio);
	return prio;
}

void
ssattach(device_t, device_t self, void *aux)
{
	auto *ss = (struct ss_softc *)device_private(self);
	auto *sa = (struct scsipi_attach_info *)aux;
	ss->flags |= SSF_AUTOCONF;
	ss->sc_dev = self;
	ss->sc_periph = sa->sa_periph;
	ss->sc_periph->periph_dev = self;
	ss->sc_periph->periph_drvsw = &ss_switch;
	aprint_naive("\n");
	aprint_normal("\n");
	bufq_alloc(&ss->buf_queue, "fcfs", 0);
	callout_init(&ss->sc_callout, 0);
	const char *vendor = sa->sa_inqpat.sm_vendor, *product = sa->sa_inqpat.sm_product;
	if (memcmp(vendor, "MUSTEK", 6) == 0)
		mustek_attach(ss, sa);
	else if (memcmp(vendor, "HP      ", 8) == 0 && memcmp(product, "ScanJet 5300C", 13) != 0)
		scanjet_attach(ss, sa);
	ss->flags &= ~SSF_AUTOCONF;
}

int
ssdetach(device_t self, int)
{
	auto *ss = (struct ss_softc *)device_private(self);
	// Stopped first, as ssrestart would start buffers from the queue that is freed below.
	callout_stop(&ss->sc_callout);
	int s = splbio();
	bufq_drain(ss->buf_queue);
	bufq_free(ss->buf_queue);
	scsipi_kill_pending(ss->sc_periph);
	splx(s);
	int cmaj = cdevsw_lookup_major(&ss_cdevsw);
	int mn = device_unit(self) << 4;
	vdevgone(cmaj, mn, mn + 15, VCHR);
	return 0;
}

int
ssopen(dev_t dev, int, int, struct lwp *)
{
	struct ss_softc *ss = ss_lookup(dev);
	if (ss == nullptr)
		return ENXIO;
	if (!device_is_active(ss->sc_dev))
		return ENODEV;
	struct scsipi_periph *periph = ss->sc_periph;
	if (periph->periph_state & PSTATE_IN_USE) {
		aprint_error_dev(ss->sc_dev, "already open\n");
		return EBUSY;
	}
	struct scsipi_adapter *hba = periph->periph_bus->chn_hba;
	// The reference is kept for as long as the device is open, so a failure after this point has
	// to drop it again.
	int error = scsipi_adapter_addref(hba);
	if (error != 0)
		return error;
	int flags = XS_CTL_OK_ILLREQ | XS_CTL_OK_MEDIACHG;
	if (SSMODE(dev) == SSMODE_CONTROL)
		flags |= XS_CTL_OK_NOTREADY;
	error = scsipi_test_unit_ready(periph, flags);
	if (error != 0) {
		scsipi_adapter_delref(hba);
		return error;
	}
	periph->periph_state |= PSTATE_IN_USE;
	return 0;
}

int
ssclose(dev_t dev, int, int, struct lwp *)
{
	struct ss_softc *ss = ss_lookup(dev);
	struct scsipi_periph *periph = ss->sc_periph;
	if (SSMODE(dev) == SSMODE_REWIND) {
		if (ss->special != nullptr && ss->special->rewind_scanner != nullptr) {
			int error = ss->special->rewind_scanner(ss);
			if (error != 0)
				return error;
		}
		// A rewinding close forgets the scan, so the next read triggers a new one. Other modes
		// keep the flag and the count, and the next open reads on where this one stopped.
		ss->sio.scan_window_size = 0;
		ss->flags &= ~SSF_TRIGGERED;
	}
	scsipi_wait_drain(periph);
	scsipi_adapter_delref(periph->periph_bus->chn_hba);
	periph->periph_state &= ~PSTATE_IN_USE;
	return 0;
}

namespace {

// The adapter cuts first and the make second: a make such as Mustek rounds down to whole lines,
// and a later cut by the adapter could split a line again.
void
ssminphys(struct buf *bp)
{
	struct ss_softc *ss = ss_lookup(bp->b_dev);
	ss->sc_periph->periph_bus->chn_hba->hba_minphys(bp);
	if (ss->special != nullptr && ss->special->minphys != nullptr)
		ss->special->minphys(ss, bp);
}

}  // namespace

void
ssstrategy(struct buf *bp)
{
	struct ss_softc *ss = ss_lookup(bp->b_dev);
	struct scsipi_periph *periph = ss->sc_periph;
	if (!device_is_active(ss->sc_dev)) {
		ss_fail(bp, (periph->periph_state & PSTATE_IN_USE) ? EIO : ENODEV);
		return;
	}
	if (bp->b_blkno < 0) {
		ss_fail(bp, EINVAL);
		return;
	}
	// A request past the end of the window is cut to what is left. Once that is 0 the buffer
	// completes with nothing moved, which the reader sees as end of data.
	if ((uint32_t)bp->b_bcount > ss->sio.scan_window_size)
		bp->b_bcount = (int)ss->sio.scan_window_size;
	if (bp->b_bcount == 0) {
		bp->b_resid = 0;
		biodone(bp);
		return;
	}
	int s = splbio();
	bufq_put(ss->buf_queue, bp);
	ssstart(periph);
	splx(s);
}

int
ssread(dev_t dev, struct uio *uio, int)
{
	struct ss_softc *ss = ss_lookup(dev);
	if (!device_is_active(ss->sc_dev))
		return ENODEV;
	if ((ss->flags & SSF_TRIGGERED) == 0) {
		if (ss->special != nullptr && ss->special->trigger_scanner != nullptr) {
			int error = ss->special->trigger_scanner(ss);
			if (error != 0)
				return error;
		}
		ss->flags |= SSF_TRIGGERED;
	}
	// A scan is a stream: where a read stands in it is no block address.
	// Each piece is one the make's trimming leaves whole, so no piece is
	// trimmed to nothing; a read too short for a whole piece returns short.
	int error = 0;
	while (uio->uio_resid > 0 && error == 0) {
		struct iovec *iov = uio->uio_iov;
		// Empty entries are skipped, since a length of 0 would look like a piece trimmed to
		// nothing and end the read early.
		while (uio->uio_iovcnt > 0 && iov->iov_len == 0) {
			uio->uio_iov = ++iov;
			uio->uio_iovcnt--;
		}
		if (uio->uio_iovcnt == 0)
			break;
		// A scratch buffer that is never queued: it asks ssminphys how much one transfer may take,
		// so that physio is given just that. With Mustek lines of 100 bytes, a 250-byte read moves
		// 200 and then stops, as the last 50 are trimmed to 0.
		struct buf probe;
		memset(&probe, 0, sizeof(probe));
		probe.b_dev = dev;
		size_t want = iov->iov_len < (size_t)MAXPHYS ? iov->iov_len : (size_t)MAXPHYS;
		probe.b_bcount = (int)want;
		ssminphys(&probe);
		if (probe.b_bcount <= 0)
			break;
		struct iovec one = {iov->iov_base, (size_t)probe.b_bcount};
		struct uio piece = *uio;
		piece.uio_iov = &one;
		piece.uio_iovcnt = 1;
		piece.uio_resid = probe.b_bcount;
		// Keeps the block number physio derives from the offset at 0, however far the stream has
		// come.
		piece.uio_offset = 0;
		error = physio(ssstrategy, nullptr, dev, B_READ, ssminphys, &piece);
		int moved = probe.b_bcount - piece.uio_resid;
		iov->iov_base = (char *)iov->iov_base + moved;
		iov->iov_len -= (size_t)moved;
		uio->uio_resid -= moved;
		uio->uio_offset += moved;
		if (moved < probe.b_bcount)
			break;
	}
	return error;
}

namespace {

// Runs at splbio, which ssstrategy and ssrestart raise first. A sleeper waiting for a transfer
// record goes before the queue: it is woken and the loop ends.
void
ssstart(struct scsipi_periph *periph)
{
	auto *ss = (struct ss_softc *)device_private(periph->periph_dev);
	while (periph->periph_inuse < periph->periph_slots) {
		if (periph->periph_state & PSTATE_WAIT_XS) {
			periph->periph_state &= ~PSTATE_WAIT_XS;
			wakeup(periph);
			return;
		}
		struct buf *bp = bufq_peek(ss->buf_queue);
		if (bp == nullptr || ss->special == nullptr || ss->special->read == nullptr)
			return;
		struct buf *before = bp;
		ss->special->read(ss, bp);
		// The read left the buffer queued: it waits for a transfer record.
		if (bufq_peek(ss->buf_queue) == before)
			return;
	}
}

void
ssdone(struct scsipi_xfer *xs, int error)
{
	struct buf *bp = xs->xs_iobuf;
	if (bp == nullptr)
		return;
	bp->b_error = error;
	// A leftover that is negative or larger than the request counts as nothing moved, which keeps
	// b_resid between 0 and b_bcount.
	bp->b_resid = xs->xs_leftover < 0 || xs->xs_leftover > bp->b_bcount ? bp->b_bcount :
	    xs->xs_leftover;
	biodone(bp);
}

}  // namespace

void
ssrestart(void *v)
{
	auto *periph = (struct scsipi_periph *)v;
	int s = splbio();
	ssstart(periph);
	splx(s);
}

int
ssioctl(dev_t dev, u_long cmd, void *addr, int flag, struct lwp *l)
{
	struct ss_softc *ss = ss_lookup(dev);
	if (!device_is_active(ss->sc_dev))
		return ENODEV;
	int error;
	switch (cmd) {
	case SS_GET_PARAMS:
		if (ss->special == nullptr || ss->special->get_params == nullptr)
			return EOPNOTSUPP;
		if ((error = ss->special->get_params(ss)) != 0)
			return error;
		memcpy(addr, &ss->sio, sizeof(ss->sio));
		return 0;
	case SS_SET_PARAMS:
		if (ss->special == nullptr || ss->special->set_params == nullptr)
			return EOPNOTSUPP;
		return ss->special->set_params(ss, (struct scan_io *)addr);
	case SS_RESTART:
		if (ss->special == nullptr || ss->special->rewind_scanner == nullptr)
			return EOPNOTSUPP;
		// The flag falls after the rewind has succeeded; the next read then triggers a new scan.
		if ((error = ss->special->rewind_scanner(ss)) != 0)
			return error;
		ss->flags &= ~SSF_TRIGGERED;
		return 0;
	default:
		return scsipi_do_ioctl(ss->sc_periph, dev, cmd, addr, flag, l);
	}
}

namespace {
int ss_nowrite(dev_t, struct uio *, int) { return ENODEV; }
}  // namespace

// DVF_PRIV_ALLOC has autoconf allocate the softc at the size given, so ssattach just fetches it.
struct cfattach ss_ca = {"ss", {}, sizeof(struct ss_softc), DVF_PRIV_ALLOC, ssmatch, ssattach,
	ssdetach, nullptr, nullptr, nullptr};

const struct cdevsw ss_cdevsw = {ssopen, ssclose, ssread, ss_nowrite, ssioctl, nullptr, nullptr,
	seltrue, nullptr, seltrue_kqfilter, 0};
DEVSW_RECORD(ss, nullptr, &ss_cdevsw);
