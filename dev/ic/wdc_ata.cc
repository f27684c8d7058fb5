// The block-request engine of task-file controllers: a disk's ata_bio
// becomes READ/WRITE (MULTIPLE, DMA) commands, with the drive set up after
// a reset, PIO data moved chunk by chunk on each interrupt (or poll), and
// the request completed to the disk driver.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/proc.h"
#include "sys/bus.h"
#include "sys/disklabel.h"
#include "dev/ata/atareg.h"
#include "dev/ata/atavar.h"
#include "dev/ata/wdvar.h"
#include "dev/ic/wdcvar.h"

// A request is wrapped in an ata_xfer whose begin, interrupt and abort hooks all lead back here.
// The begin hook sets the drive up while drv_state is 0, then passes on to _wdc_ata_bio_start,
// which issues a command or moves the next written chunk. wdc_ata_bio_intr judges the drive's
// status, fetches read data, advances the counters and goes round again until c_bcount reaches 0.
// Finished and failed requests leave through wdc_ata_bio_done, aborted ones through
// wdc_ata_bio_kill_xfer. Waits and judgement share ch_last_status and ch_last_error, so a wait has
// to come before each call of wdc_ata_err.
extern int hz;

namespace {

// Verdicts on a step: WDC_ATA_ERR ends the request early. A corrected read is told by
// ATA_CORRECTED in the request's flags.
constexpr int WDC_ATA_NOERR = 0;
constexpr int WDC_ATA_RECOV = 1;
constexpr int WDC_ATA_ERR = 2;

// Runs the controller's hook, where one is set, before the drive bit goes into the select
// register: drive 1 adds 0x10 to WDSD_IBM, drive 0 adds nothing.
void
select_drive(struct ata_channel *chp, int drive)
{
	struct wdc_ctlr *wdc = CHAN_TO_WDC(chp);
	if (wdc->select != nullptr)
		wdc->select(chp, drive);
	wdc_write_reg(CHAN_TO_WDC_REGS(chp), wd_sdh, (uint8_t)(WDSD_IBM | drive << 4));
}

const char *
ctlr_name(struct ata_channel *chp)
{
	return device_xname(chp->ch_ctlr->ac_dev);
}

void	_wdc_ata_bio_start(struct ata_channel *, struct ata_xfer *);
void	wdc_ata_bio_done(struct ata_channel *, struct ata_xfer *);

} // namespace

// Knows just the six commands that _wdc_ata_bio_start can form. Another value panics, an EXT
// command included, so the mapping must be applied once and a new command needs a case here.
uint8_t
wdc_atacmd_to48(uint8_t cmd32)
{
	switch (cmd32) {
	case WDCC_READ: return WDCC_READ_EXT;
	case WDCC_WRITE: return WDCC_WRITE_EXT;
	case WDCC_READMULTI: return WDCC_READMULTI_EXT;
	case WDCC_WRITEMULTI: return WDCC_WRITEMULTI_EXT;
	case WDCC_READDMA: return WDCC_READDMA_EXT;
	case WDCC_WRITEDMA: return WDCC_WRITEDMA_EXT;
	default:
		panic("atacmd_to48: illegal 32-bit command: %d", cmd32);
	}
}

// The order of the tests matters: while BSY is set the other status bits mean nothing, and a drive
// fault outranks ERR. result is overwritten on each call, so a caller that gets no WDC_ATA_ERR but
// still has to fail the request must set result afterwards.
int
wdc_ata_err(struct ata_channel *chp, struct ata_bio *ata_bio)
{
	ata_bio->result = ATABIO_OK;
	uint8_t st = chp->ch_last_status;
	if (st & WDCS_BSY) {
		ata_bio->result = ATABIO_TIMEOUT;
		return WDC_ATA_ERR;
	}
	if (st & WDCS_DWF) {
		ata_bio->result = ATABIO_FAULT;
		return WDC_ATA_ERR;
	}
	if (st & WDCS_ERR) {
		ata_bio->result = ATABIO_ERROR;
		ata_bio->reg_error = chp->ch_last_error;
		// Media-change news alone is no failure of the transfer.
		if (ata_bio->reg_error & ~(WDCE_MC | WDCE_MCR))
			return WDC_ATA_ERR;
		// result stays ATABIO_ERROR here although the verdict is no error; wdc_ata_bio_intr puts
		// ATABIO_OK back once the last chunk is through.
		return WDC_ATA_NOERR;
	}
	if (st & WDCS_CORR)
		ata_bio->flags |= ATA_CORRECTED;
	return WDC_ATA_NOERR;
}

int
wdc_ata_addref(struct ata_drive *drvp)
{
	return ata_addref(drvp->drv_chan);
}

void
wdc_ata_delref(struct ata_drive *drvp)
{
	ata_delref(drvp->drv_chan);
}

// ATACMD_RETRY means that nothing was queued. Otherwise the answer tells whether the request had
// already ended when ata_exec_xfer returned, as a polled one can.
int
wdc_ata_bio(struct ata_drive *drvp, struct ata_bio *ata_bio)
{
	struct ata_channel *chp = drvp->drv_chan;
	struct ata_xfer *xfer = ata_bio_xfer(drvp, ata_bio);
	if (xfer == nullptr)
		return ATACMD_RETRY;
	xfer->c_begin = wdc_ata_bio_start;
	xfer->c_intr = wdc_ata_bio_intr;
	xfer->c_abort = wdc_ata_bio_kill_xfer;
	int s = splbio();
	ata_exec_xfer(chp, xfer);
	// Read before splx: with interrupts let in first, the request could finish between the start
	// and this test.
	int rv = (ata_bio->flags & ATA_FINISHED) ? ATACMD_DONE : ATACMD_PENDING;
	splx(s);
	return rv;
}

// Begin hook. The set-up steps run in a fixed order, each followed by a wait for DRDY and, from
// the recalibration on, a look at ERR and DWF. The first failure prints the step's name and ends
// the request without any data moved.
void
wdc_ata_bio_start(struct ata_channel *chp, struct ata_xfer *xfer)
{
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	struct ata_bio *ata_bio = (struct ata_bio *)xfer->c_req;
	struct ata_drive *drvp = &chp->ch_drive[xfer->c_unit];
	struct atac *atac = chp->ch_ctlr;
	const struct disklabel *lp = ata_bio->label;
	int drive = xfer->c_unit;
	bool poll = xfer->c_flags & C_POLL;
	int wflags = poll ? ATREQ_POLL : 0;
	const char *step;

	if (drvp->drv_state != 0) {
		_wdc_ata_bio_start(chp, xfer);
		return;
	}
	// The set-up waits may sleep: outside the channel thread they run
	// there.
	if (!poll && !(chp->ch_opflags & CHF_THREAD_AWAKE)) {
		// Nothing of the transfer has changed and drv_state is still 0, so the hook can be called
		// anew from the thread and will take the same path.
		chp->ch_queue->queue_freeze++;
		wakeup(&chp->ch_kthread);
		return;
	}
	// The set-up watches the status register, so the drive's interrupt is masked with WDCTL_IDS
	// until the last step is done.
	wdc_write_ctl(wr, WDCTL_4BIT | WDCTL_IDS);
	select_drive(chp, drive);
	delay(10);
	step = "wait";
	if (wdcwait(chp, WDCS_DRDY, WDCS_DRDY, 10000, wflags) != 0)
		goto timedout;
	step = "recal";
	wdccommandshort(chp, drive, WDCC_RECAL);
	delay(1);
	if (wdcwait(chp, WDCS_DRDY, WDCS_DRDY, 10000, wflags) != 0)
		goto timedout;
	if (chp->ch_last_status & (WDCS_ERR | WDCS_DWF))
		goto failed;
	// The mode byte holds the kind of transfer above the mode number: PIO mode 4 goes out as 0x0c,
	// DMA mode 2 as 0x22, Ultra DMA mode 5 as 0x45. Ultra DMA wins when both flags are set.
	if (atac->ac_apply_modes != nullptr && (drvp->drv_flags & DRV_MODE_SET)) {
		step = "piomode";
		wdccommand(chp, (uint8_t)drive, WDCC_SETFEATURES, 0, 0, 0,
		    (uint8_t)(drvp->drv_pio_mode | 0x08), WDSF_SET_MODE);
		if (wdcwait(chp, WDCS_DRDY, WDCS_DRDY, 10000, wflags) != 0)
			goto timedout;
		if (chp->ch_last_status & (WDCS_ERR | WDCS_DWF))
			goto failed;
		uint8_t mode = 0;
		if (drvp->drv_flags & DRV_UDMA)
			mode = (uint8_t)(drvp->drv_udma_mode | 0x40);
		else if (drvp->drv_flags & DRV_DMA)
			mode = (uint8_t)(drvp->drv_dma_mode | 0x20);
		if (mode != 0) {
			step = "dmamode";
			wdccommand(chp, (uint8_t)drive, WDCC_SETFEATURES, 0, 0, 0, mode, WDSF_SET_MODE);
			if (wdcwait(chp, WDCS_DRDY, WDCS_DRDY, 10000, wflags) != 0)
				goto timedout;
			if (chp->ch_last_status & (WDCS_ERR | WDCS_DWF))
				goto failed;
		}
	}
	// For cylinder, head and sector addresses the drive must divide the disk as the label does, or
	// the later arithmetic would reach other blocks. The head field takes the highest head number,
	// so 16 tracks are sent as 15.
	if (!(ata_bio->flags & ATA_LBA28)) {
		step = "geometry";
		wdccommand(chp, (uint8_t)drive, WDCC_IDP, (uint16_t)lp->d_ncylinders,
		    (uint8_t)(lp->d_ntracks - 1), 0, (uint8_t)lp->d_nsectors,
		    (uint8_t)(lp->d_type == WD_DTYPE_ST506 ? lp->d_drivedata[0] / 4 : 0));
		if (wdcwait(chp, WDCS_DRDY, WDCS_DRDY, 10000, wflags) != 0)
			goto timedout;
		if (chp->ch_last_status & (WDCS_ERR | WDCS_DWF))
			goto failed;
	}
	// READ and WRITE MULTIPLE need this first: it fixes how many blocks the drive passes per DRQ,
	// which the chunk size in _wdc_ata_bio_start relies on. With a count of 1 the plain commands
	// are used.
	if (ata_bio->multi_count != 1) {
		step = "setmulti";
		wdccommand(chp, (uint8_t)drive, WDCC_SETMULTI, 0, 0, 0, (uint8_t)ata_bio->multi_count,
		    0);
		if (wdcwait(chp, WDCS_DRDY, WDCS_DRDY, 10000, wflags) != 0)
			goto timedout;
		if (chp->ch_last_status & (WDCS_ERR | WDCS_DWF))
			goto failed;
	}
	// Set only after all steps have passed, since wdc_ata_bio_intr panics on state 0. The drive's
	// interrupt is unmasked before the first data command, which may finish by one.
	drvp->drv_state = 1;
	wdc_write_ctl(wr, WDCTL_4BIT);
	delay(10);
	_wdc_ata_bio_start(chp, xfer);
	return;

timedout:
	printf("%s:%d:%d: %s timed out\n", ctlr_name(chp), chp->ch_number, drive, step);
	ata_bio->result = ATABIO_TIMEOUT;
	goto end;
failed:
	printf("%s:%d:%d: %s ", ctlr_name(chp), chp->ch_number, drive, step);
	if (chp->ch_last_status & WDCS_DWF) {
		printf("drive fault\n");
		ata_bio->result = ATABIO_FAULT;
	} else {
		printf("error (%x)\n", chp->ch_last_error);
		ata_bio->reg_error = chp->ch_last_error;
		ata_bio->result = ATABIO_ERROR;
	}
end:
	// State 0 makes the next request repeat the whole set-up, even when only a late step failed.
	drvp->drv_state = 0;
	wdc_ata_bio_done(chp, xfer);
	wdc_write_ctl(wr, WDCTL_4BIT);
}

namespace {

// Does one step and returns to wait for the interrupt. With C_POLL it calls wdc_ata_bio_intr
// itself and loops until ATA_FINISHED is set; that is why the interrupt routine does not call back
// here for polled transfers.
void
_wdc_ata_bio_start(struct ata_channel *chp, struct ata_xfer *xfer)
{
	struct wdc_ctlr *wdc = CHAN_TO_WDC(chp);
	struct ata_bio *ata_bio = (struct ata_bio *)xfer->c_req;
	struct ata_drive *drvp = &chp->ch_drive[xfer->c_unit];
	const struct disklabel *lp = ata_bio->label;
	const int secsize = (int)lp->d_secsize;
	const int drive = xfer->c_unit;
	const bool poll = xfer->c_flags & C_POLL;
	const int wflags = poll ? ATREQ_POLL : 0;
	const bool reading = ata_bio->flags & ATA_READING;
	int dma_flags = 0;

	if (xfer->c_flags & (C_USEDMA | C_DMA_LIKE)) {
		// The count stops at 4001, so it cannot wrap on a long-lived drive.
		if (drvp->drv_xfer_count <= 4000)
			drvp->drv_xfer_count++;
		dma_flags = (reading ? 0x1 : 0) | ((ata_bio->flags & ATA_LBA48_ADDR) ? 0x4 : 0);
	}
again:
	// A command is due on the first pass and, in single-block mode, for each block. On other
	// passes a PIO command is still running in the drive and only its next chunk is to be moved.
	if (xfer->c_skip == 0 || (ata_bio->flags & ATA_SINGLE)) {
		int64_t nblks = (ata_bio->flags & ATA_SINGLE) ? 1 : xfer->c_bcount / secsize;
		uint64_t blkno = (uint64_t)ata_bio->start_block;
		// The list ends at -1 or after 127 entries and must ascend, as the first entry not below
		// start decides. With start 100, 8 blocks and bad block 103, the request turns to single
		// blocks: 100 to 102 go as they are, and 103 is redirected. For entry 2 of a disk with
		// 1000000 sectors, 63 per track, the replacement is 1000000 - 63 - 2 - 1 = 999934.
		if (lp->d_flags & D_BADSECT) {
			int32_t start = (int32_t)ata_bio->start_block;
			for (int i = 0; i < 127 && ata_bio->bad_blocks[i] != -1; i++) {
				int32_t bad = (int32_t)ata_bio->bad_blocks[i];
				if (bad < start)
					continue;
				if (bad == start)
					blkno = lp->d_secperunit - lp->d_nsectors - (uint32_t)i - 1;
				if (bad < start + nblks) {
					ata_bio->flags |= ATA_SINGLE;
					nblks = 1;
				}
				break;
			}
		}
		// LBA28 spreads the block over the registers: 0x1234567 gives sect 0x67, cyl 0x2345 and
		// head 1 plus WDSD_LBA. Otherwise, with 63 sectors and 16 tracks, block 10000 becomes
		// sector 47 (sectors count from 1), head 14, cylinder 9. LBA48 passes blkno whole.
		uint16_t cyl;
		uint8_t head, sect;
		if (ata_bio->flags & ATA_LBA48_ADDR) {
			cyl = 0, head = 0, sect = 0;
		} else if (ata_bio->flags & ATA_LBA28) {
			sect = (uint8_t)blkno;
			cyl = (uint16_t)(blkno >> 8);
			head = (uint8_t)(((blkno >> 24) & 0x0f) | WDSD_LBA);
		} else {
			sect = (uint8_t)(blkno % lp->d_nsectors + 1);
			head = (uint8_t)((blkno / lp->d_nsectors) % lp->d_ntracks);
			cyl = (uint16_t)(blkno / lp->d_nsectors / lp->d_ntracks);
		}
		const bool lba48 = ata_bio->flags & ATA_LBA48_ADDR;
		if (xfer->c_flags & C_USEDMA) {
			ata_bio->chunk_blocks = nblks;
			ata_bio->chunk_bytes = xfer->c_bcount;
			// The engine is loaded before the command goes out and started after it. A controller
			// without dma_init counts as EINVAL and falls to the PIO code below, which works out
			// the chunk sizes anew.
			int error = wdc->dma_init == nullptr ? EINVAL :
			    wdc->dma_init(wdc->dma_arg, chp->ch_number, drive,
				(char *)xfer->c_data + xfer->c_skip, (size_t)xfer->c_bcount, dma_flags);
			if (error == EINVAL) {
				// This buffer cannot go by DMA: PIO it is.
				xfer->c_flags &= ~C_USEDMA;
			} else if (error != 0) {
				ata_bio->result = ATABIO_DMA_ERROR;
				ata_bio->reg_error = 0;
				wdc_ata_bio_done(chp, xfer);
				return;
			} else {
				select_drive(chp, drive);
				switch (wdcwait(chp, WDCS_DRDY, WDCS_DRDY, 10000, wflags)) {
				case WDCWAIT_OK:
					break;
				case WDCWAIT_TOUT:
					goto notready;
				// The transfer is neither failed nor completed on this answer, and no command has
				// been sent.
				case WDCWAIT_THR:
					return;
				}
				// A full count wraps to 0 in its register, which ATA reads as the maximum: 256
				// blocks in the 8-bit field, 65536 in the 16-bit one.
				uint8_t cmd = reading ? WDCC_READDMA : WDCC_WRITEDMA;
				if (lba48)
					wdccommandext(chp, (uint8_t)drive, wdc_atacmd_to48(cmd), blkno,
					    (uint16_t)nblks, 0);
				else
					wdccommand(chp, (uint8_t)drive, cmd, cyl, head, sect, (uint8_t)nblks,
					    0);
				wdc->dma_start(wdc->dma_arg, chp->ch_number, drive);
				chp->ch_opflags |= CHF_DMA_WAIT;
				if (!poll)
					callout_reset(&chp->ch_timer, 10 * hz, wdctimeout, chp);
				goto intr;
			}
		}
		// With 20 blocks and a multi_count of 16, one command for 20 blocks is sent and the first
		// chunk is 16 blocks.
		int64_t chunk = nblks < ata_bio->multi_count ? nblks : ata_bio->multi_count;
		ata_bio->chunk_blocks = chunk;
		ata_bio->chunk_bytes = (int)chunk * secsize;
		uint8_t cmd = chunk > 1 ? (reading ? WDCC_READMULTI : WDCC_WRITEMULTI) :
		    (reading ? WDCC_READ : WDCC_WRITE);
		select_drive(chp, drive);
		switch (wdcwait(chp, WDCS_DRDY, WDCS_DRDY, 10000, wflags)) {
		case WDCWAIT_OK:
			break;
		case WDCWAIT_TOUT:
			goto notready;
		case WDCWAIT_THR:
			return;
		}
		// The count is that of the whole command, not of the chunk.
		if (lba48)
			wdccommandext(chp, (uint8_t)drive, wdc_atacmd_to48(cmd), blkno, (uint16_t)nblks, 0);
		else
			wdccommand(chp, (uint8_t)drive, cmd, cyl, head, sect, (uint8_t)nblks,
			    (uint8_t)(lp->d_type == WD_DTYPE_ST506 ? lp->d_drivedata[0] / 4 : 0));
		if (!poll)
			callout_reset(&chp->ch_timer, 10 * hz, wdctimeout, chp);
	} else if (ata_bio->chunk_blocks > 1) {
		// Shrinks the last chunk to what is left, 4 blocks in the case of 20 by 16, so that the
		// copy does not run past the buffer.
		int64_t left = xfer->c_bcount / secsize;
		if (left < ata_bio->chunk_blocks) {
			ata_bio->chunk_blocks = left;
			ata_bio->chunk_bytes = xfer->c_bcount;
		}
	}
	// Written data follows as soon as DRQ is up, while read data waits for wdc_ata_bio_intr.
	// C_USEDMA is tested again because the EINVAL path clears it.
	if (!reading && !(xfer->c_flags & C_USEDMA)) {
		if (__wdcwait(chp, WDCS_DRQ, WDCS_DRQ, 10000) != 0) {
			printf("%s:%d:%d: timeout waiting for DRQ, st=0x%02x, err=0x%02x\n",
			    ctlr_name(chp), chp->ch_number, drive, chp->ch_last_status,
			    chp->ch_last_error);
			// wdc_ata_err leaves ATABIO_OK behind when the status shows no error, so the timeout
			// has to be filled in after it.
			if (wdc_ata_err(chp, ata_bio) != WDC_ATA_ERR)
				ata_bio->result = ATABIO_TIMEOUT;
			wdc_ata_bio_done(chp, xfer);
			return;
		}
		if (wdc_ata_err(chp, ata_bio) == WDC_ATA_ERR) {
			wdc_ata_bio_done(chp, xfer);
			return;
		}
		wdc->dataout_pio(chp, drvp->drv_flags, (char *)xfer->c_data + xfer->c_skip,
		    (size_t)ata_bio->chunk_bytes);
	}
intr:
	if (!poll) {
		chp->ch_opflags |= CHF_IRQ_WAIT;
		return;
	}
	delay(1);
	// A polled transfer has to wait for the engine by hand before the completion code looks at
	// dma_status.
	if (chp->ch_opflags & CHF_DMA_WAIT) {
		wdc_dmawait(chp, xfer, 10000);
		chp->ch_opflags &= ~CHF_DMA_WAIT;
	}
	wdc_ata_bio_intr(chp, xfer, 0);
	if (ata_bio->flags & ATA_FINISHED)
		return;
	goto again;

notready:
	printf("%s:%d:%d: not ready, st=0x%02x, err=0x%02x\n", ctlr_name(chp), chp->ch_number, drive,
	    chp->ch_last_status, chp->ch_last_error);
	if (wdc_ata_err(chp, ata_bio) != WDC_ATA_ERR)
		ata_bio->result = ATABIO_TIMEOUT;
	wdc_ata_bio_done(chp, xfer);
}

// The timer is stopped first, so that it does not run on for a transfer that is being finished.
void
wdc_ata_bio_done(struct ata_channel *chp, struct ata_xfer *xfer)
{
	callout_stop(&chp->ch_timer);
	ata_bio_finish(chp, xfer);
}

} // namespace

// Returns 0 when the interrupt is not for this transfer, otherwise 1. A polled caller passes irq 0
// and so gets a real wait instead of a single look at the status.
int
wdc_ata_bio_intr(struct ata_channel *chp, struct ata_xfer *xfer, int irq)
{
	struct wdc_ctlr *wdc = CHAN_TO_WDC(chp);
	struct ata_bio *ata_bio = (struct ata_bio *)xfer->c_req;
	struct ata_drive *drvp = &chp->ch_drive[xfer->c_unit];
	const int drive = xfer->c_unit;

	if (drvp->drv_state == 0) {
		printf("%s:%d:%d: bad state %d in wdc_ata_bio_intr\n", ctlr_name(chp), chp->ch_number,
		    drive, drvp->drv_state);
		panic("wdc_ata_bio_intr: bad state");
	}
	// A PIO transfer that timed out ends at once; a DMA one goes on, so that the drive and the
	// engine are still asked for their status.
	if ((xfer->c_flags & C_TIMEDOUT) && !(xfer->c_flags & C_USEDMA)) {
		ata_bio->result = ATABIO_TIMEOUT;
		wdc_ata_bio_done(chp, xfer);
		return 1;
	}
	if (__wdcwait(chp, 0, 0, irq ? 0 : 10000) != 0) {
		if (irq && !(xfer->c_flags & C_TIMEDOUT))
			return 0;
		printf("%s:%d:%d: device timeout, c_bcount=%d, c_skip%d\n", ctlr_name(chp),
		    chp->ch_number, drive, xfer->c_bcount, xfer->c_skip);
		ata_bio->result = ATABIO_TIMEOUT;
		wdc_ata_bio_done(chp, xfer);
		return 1;
	}
	if (wdc->irqack != nullptr)
		wdc->irqack(chp);
	int drv_err = wdc_ata_err(chp, ata_bio);

	if (xfer->c_flags & C_USEDMA) {
		if (xfer->c_flags & C_POLL) {
			if (__wdcwait(chp, WDCS_DRDY | WDCS_DRQ, WDCS_DRDY, 10000) != 0) {
				printf("%s:%d:%d: polled transfer timed out (st=0x%x)\n", ctlr_name(chp),
				    chp->ch_number, drive, chp->ch_last_status);
				ata_bio->result = ATABIO_TIMEOUT;
				drv_err = WDC_ATA_ERR;
			}
		}
		// This and the DRQ test apply only while no error is known, so the drive's own error is
		// not covered up by a later finding.
		if (wdc->dma_status != 0 && drv_err != WDC_ATA_ERR) {
			ata_bio->result = ATABIO_DMA_ERROR;
			drv_err = WDC_ATA_ERR;
		}
		if ((chp->ch_last_status & WDCS_DRQ) && drv_err != WDC_ATA_ERR) {
			printf("%s:%d:%d: intr with DRQ (st=0x%x)\n", ctlr_name(chp), chp->ch_number,
			    drive, chp->ch_last_status);
			ata_bio->result = ATABIO_TIMEOUT;
			drv_err = WDC_ATA_ERR;
		}
		if (drv_err == WDC_ATA_ERR) {
			if ((ata_bio->reg_error & WDCE_BBK) || ata_bio->result == ATABIO_DMA_ERROR)
				ata_dmaerr(drvp, (xfer->c_flags & C_POLL) ? ATREQ_POLL : 0);
			wdc_ata_bio_done(chp, xfer);
			return 1;
		}
	} else {
		if (drv_err == WDC_ATA_ERR) {
			wdc_ata_bio_done(chp, xfer);
			return 1;
		}
		if (ata_bio->flags & ATA_READING) {
			if (!(chp->ch_last_status & WDCS_DRQ)) {
				printf("%s:%d:%d: read intr before drq\n", ctlr_name(chp), chp->ch_number,
				    drive);
				ata_bio->result = ATABIO_TIMEOUT;
				wdc_ata_bio_done(chp, xfer);
				return 1;
			}
			wdc->datain_pio(chp, drvp->drv_flags, (char *)xfer->c_data + xfer->c_skip,
			    (size_t)ata_bio->chunk_bytes);
		}
	}
	// The next step takes its address, buffer offset and remaining length from these fields, so
	// they must move before _wdc_ata_bio_start is called. A chunk of 16 blocks of 512 bytes adds
	// 16 to start_block and 8192 to c_skip.
	ata_bio->start_block += ata_bio->chunk_blocks;
	ata_bio->blocks_done += ata_bio->chunk_blocks;
	xfer->c_skip += ata_bio->chunk_bytes;
	xfer->c_bcount -= ata_bio->chunk_bytes;
	if (xfer->c_bcount > 0) {
		if (!(xfer->c_flags & C_POLL))
			_wdc_ata_bio_start(chp, xfer);
		return 1;
	}
	ata_bio->result = ATABIO_OK;
	wdc_ata_bio_done(chp, xfer);
	return 1;
}

// Abort hook. The request and drive pointers are taken from xfer before it is freed. The request
// is marked finished with its result set before drv_complete tells the disk driver; an unknown
// reason panics.
void
wdc_ata_bio_kill_xfer(struct ata_channel *chp, struct ata_xfer *xfer, int reason)
{
	struct ata_bio *ata_bio = (struct ata_bio *)xfer->c_req;
	struct ata_drive *drvp = &chp->ch_drive[xfer->c_unit];
	ata_free_xfer(chp, xfer);
	ata_bio->flags |= ATA_FINISHED;
	switch (reason) {
	case XFER_ABORT_GONE:
		ata_bio->result = ATABIO_NO_DEVICE;
		break;
	case XFER_ABORT_RESET:
		ata_bio->result = ATABIO_RESET;
		break;
	default:
		printf("wdc_ata_bio_kill_xfer: unknown reason %d\n", reason);
		panic("wdc_ata_bio_kill_xfer");
	}
	ata_bio->reg_error = WDCE_ABRT;
	if (drvp->drv_complete != nullptr)
		drvp->drv_complete(drvp->drv_softc);
}
