// ATAPI over task-file controllers: the channel's ATAPI bus and adapter,
// the drive probe (soft reset, IDENTIFY PACKET DEVICE), and the PACKET
// command's phases that run one scsipi transfer as an ATA transfer on the
// channel queue.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/buf.h"
#include "sys/timevar.h"
#include "sys/proc.h"
#include "kern/kern_physio.h"
#include "lib/libkern/libkern.h"
#include "dev/ata/atareg.h"
#include "dev/ata/atavar.h"
#include "dev/ic/wdcvar.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/scsipi/atapiconf.h"

// scsipi commands arrive at wdc_atapi_scsipi_request, which wraps each runnable one in an ata_xfer
// for the channel queue. wdc_atapi_start sets up the drive's modes when drv_state is 0 and sends
// the PACKET command; wdc_atapi_intr then reads the drive's phase on each call and moves the
// command bytes, the data or the final status. Endings pass through wdc_atapi_phase_complete or
// wdc_atapi_reset into wdc_atapi_done, which frees the transfer, reports to scsipi and starts the
// next one. Aborts take wdc_atapi_kill_xfer instead. A reset puts drv_state back to 0, so the
// modes are set again.
int wdcdebug_atapi_mask;

namespace {

constexpr uint8_t ATAPI_PKT_CMD = 0xa0;
constexpr uint8_t ATAPI_SOFT_RESET = 0x08;
// A phase is the low two bits of the reason register joined with the DRQ status bit, 0x8: reason 1
// with DRQ up is 0x9, the drive asking for the command packet.
constexpr int PHASE_CMDOUT = 0x9, PHASE_DATAOUT = 0x8, PHASE_DATAIN = 0xa;
// Both reason codes with DRQ clear mean the command has ended.
constexpr int PHASE_COMPLETED = 0x3, PHASE_COMPLETED_NOIO = 0x0;

inline uint8_t
rd(struct ata_channel *chp, int reg)
{
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	return bus_space_read_1(wr->cmd_iot, wr->cmd_iohs[reg], 0);
}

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

void wdc_atapi_start(struct ata_channel *, struct ata_xfer *);
int wdc_atapi_intr(struct ata_channel *, struct ata_xfer *, int);
void wdc_atapi_kill_xfer(struct ata_channel *, struct ata_xfer *, int);
void wdc_atapi_phase_complete(struct ata_xfer *);
void wdc_atapi_done(struct ata_channel *, struct ata_xfer *);
void wdc_atapi_reset(struct ata_channel *, struct ata_xfer *);
void wdc_atapi_kill_pending(struct scsipi_periph *);

// Steps back from the embedded member to the structure around it. This holds only for a
// scsipi_channel that is the ch_scsipi_chan of an ata_channel; another pointer would give a wild
// address.
struct ata_channel *
scsipi_to_ata(struct scsipi_channel *chan)
{
	return (struct ata_channel *)((char *)chan - offsetof(struct ata_channel, ch_scsipi_chan));
}

}  // namespace

const struct scsipi_bustype wdc_atapi_bustype = {0x001, atapi_scsipi_cmd, atapi_interpret_sense,
	atapi_print_addr, wdc_atapi_kill_pending};

void wdc_atapi_scsipi_request(struct scsipi_channel *, enum scsipi_adapter_req, void *);
void wdc_atapi_minphys(struct buf *);
void wdc_atapi_probe_device(struct atapibus_softc *, int);

// The adapter belongs to the controller and is shared by its channels, so each attach fills in the
// same values without clearing it; the scsipi channel is this channel's own and is zeroed first.
device_t
wdc_atapibus_attach(struct atabus_unit *ata_sc)
{
	struct ata_channel *chp = ata_sc->au_chan;
	struct atac *atac = chp->ch_ctlr;
	struct scsipi_adapter *adapt = &atac->ac_atapi_adapter;
	adapt->hba_dev = atac->ac_dev;
	adapt->hba_nchan = atac->ac_channel_count;
	adapt->hba_request = wdc_atapi_scsipi_request;
	adapt->hba_minphys = wdc_atapi_minphys;
	if (atac->ac_caps & AC_POLL_ONLY)
		adapt->hba_opts |= HBA_F_NO_INTR;
	atac->ac_atapi_probe_device = wdc_atapi_probe_device;

	struct scsipi_channel *chan = &chp->ch_scsipi_chan;
	memset(chan, 0, sizeof(*chan));
	chan->chn_btype = &wdc_atapi_bustype;
	chan->chn_number = chp->ch_number;
	// Two drives per channel, one unit each, and a single command at a time for the whole channel.
	chan->chn_targets = 2;
	chan->chn_luns = 1;
	chan->chn_opts = CHN_F_OWN_SLOTS;
	chan->chn_slots = 1;
	chan->chn_max_per_periph = 1;
	chan->chn_hba = adapt;
	chp->atapibus = config_found_ia(ata_sc->au_dev, "atapi", chan, atapiprint);
	return chp->atapibus;
}

// Caps a request at 65536 bytes, then lets the system's minphys lower it further: 131072 bytes
// become 65536 or less.
void
wdc_atapi_minphys(struct buf *bp)
{
	if (bp->b_bcount > 65536)
		bp->b_bcount = 65536;
	minphys(bp);
}

// Resets the drive, identifies it and offers it to the bus. A target that already has a periph is
// left alone. When the reset, the identify or the attach fails, DRV_ATAPI is cleared, so a later
// probe stops at the flag test.
void
wdc_atapi_probe_device(struct atapibus_softc *sc, int target)
{
	struct scsipi_channel *chan = sc->sc_channel;
	struct ata_channel *chp = scsipi_to_ata(chan);
	struct ata_drive *drvp = &chp->ch_drive[target];
	if (scsipi_lookup_periph(chan, target, 0) != nullptr)
		return;
	// The completion path changes drv_flags too, so the read and write back are done at splbio;
	// otherwise a bit changed in between could be lost.
	auto clear_atapi = [drvp] {
		int s = splbio();
		drvp->drv_flags &= (uint16_t)~DRV_ATAPI;
		splx(s);
	};
	if (!(drvp->drv_flags & DRV_ATAPI)) {
		if (wdcdebug_atapi_mask & 0x10)
			printf("wdc_atapi_get_params: drive %d not present\n", target);
		clear_atapi();
		return;
	}
	struct ata_cmdreq req;
	memset(&req, 0, sizeof(req));
	req.command = ATAPI_SOFT_RESET;
	req.rq_flags = ATREQ_SLEEP | ATREQ_POLL;
	req.timeout_ms = 31000;
	if (chp->ch_ctlr->ac_ata_bustype->ata_exec_command(drvp, &req) != ATACMD_DONE) {
		printf("wdc_atapi_get_params: ATAPI_SOFT_RESET failed for drive %s:%d:%d: driver "
		    "failed\n", ctlr_name(chp), chp->ch_number, target);
		panic("wdc_atapi_get_params");
	}
	if (req.rq_flags & (ATREQ_ERROR | ATREQ_TIMEOUT | ATREQ_FAULT)) {
		if (wdcdebug_atapi_mask & 0x10)
			printf("wdc_atapi_get_params: ATAPI_SOFT_RESET failed for drive %s:%d:%d: "
			    "error 0x%x\n", ctlr_name(chp), chp->ch_number, target, req.features);
		clear_atapi();
		return;
	}
	// The soft reset may have dropped the transfer modes, so the next packet command has to run
	// wdc_atapi_setup.
	drvp->drv_state = 0;
	(void)rd(chp, wd_status);
	delay(5000);
	// Holds the 256 identify words. Each way out from here has to free it with the same size, 512.
	auto *id = (uint16_t *)kmem_zalloc(512, KM_SLEEP);
	if (ata_get_params(drvp, ATREQ_SLEEP, id) != ATAPARAM_OK) {
		if (wdcdebug_atapi_mask & 0x10)
			printf("wdc_atapi_get_params: ATAPI_IDENTIFY_DEVICE failed for drive "
			    "%s:%d:%d: error 0x%x\n", ctlr_name(chp), chp->ch_number, target, 0);
		clear_atapi();
		kmem_free(id, 512);
		return;
	}
	struct scsipi_periph *periph = scsipi_alloc_periph(KM_NOSLEEP);
	if (periph == nullptr) {
		aprint_error_dev(sc->sc_dev, "unable to allocate periph for drive %d\n", target);
		kmem_free(id, 512);
		return;
	}
	periph->periph_drvsw = &atapi_probe_periphsw;
	periph->periph_quirkbits = QUIRK_BIG_CMDS_ONLY;
	periph->periph_bus = chan;
	periph->periph_tgt = target;
	periph->periph_lunno = 0;
	// Word 0 describes the drive. A value of 0x8580 means removable (0x80 set) and device type 5
	// (bits 8 to 12), with no 16-byte packets as the low two bits are 0.
	uint16_t w0 = id[0];
	if (w0 & 0x80)
		periph->periph_state |= PSTATE_REMOVABLE;
	periph->periph_devtype = (uint8_t)((w0 >> 8) & 0x1f);
	// Type 1 drives get DRV_POLL_DSC, which makes wdc_atapi_phase_complete wait for the DSC status
	// bit before it ends a command.
	if (periph->periph_devtype == 1) {
		int s = splbio();
		drvp->drv_flags |= DRV_POLL_DSC;
		splx(s);
	}
	if ((w0 & 0x3) == 1)
		periph->periph_caps |= CAP_PACKET16;
	// The two capability flags use the same bit positions as word 0, so they are copied without a
	// translation.
	periph->periph_caps |= w0 & (CAP_DRQ_INTR | CAP_DRQ_FAST);

	// The identify strings, printable (ata_get_params put them in order).
	static char model[41], serial[21], rev[9];
	// The model takes words 27 to 46, the serial number words 10 to 19 and the revision words 23
	// to 26; each buffer has one byte more for the ending NUL. The buffers are static, so the next
	// probe overwrites them.
	scsipi_strvis(model, sizeof(model), (const char *)&id[27], 40);
	scsipi_strvis(serial, sizeof(serial), (const char *)&id[10], 20);
	scsipi_strvis(rev, sizeof(rev), (const char *)&id[23], 8);
	struct scsipi_attach_info sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_periph = periph;
	sa.sa_inqpat.sm_type = periph->periph_devtype;
	sa.sa_inqpat.sm_removable = (w0 & 0x80) ? 1 : 0;
	sa.sa_inqpat.sm_vendor = model;
	sa.sa_inqpat.sm_product = serial;
	sa.sa_inqpat.sm_revision = rev;
	// The words can go now: all that is needed from them has been copied into the strings, the
	// periph and w0.
	kmem_free(id, 512);
	drvp->drv_softc = atapi_probe_device(sc, target, periph, &sa);
	if (drvp->drv_softc != nullptr)
		ata_probe_caps(drvp);
	else
		clear_atapi();
}

// Only SCSIPI_REQ_RUN does anything. When the controller is inactive or no transfer can be had,
// the command is ended here with its result, so the caller hears of it through scsipi_done in
// those cases as well.
void
wdc_atapi_scsipi_request(struct scsipi_channel *chan, enum scsipi_adapter_req req, void *arg)
{
	if (req != SCSIPI_REQ_RUN)
		return;
	auto *sc_xfer = (struct scsipi_xfer *)arg;
	struct ata_channel *chp = scsipi_to_ata(chan);
	struct atac *atac = chp->ch_ctlr;
	struct wdc_ctlr *wdc = CHAN_TO_WDC(chp);
	int drive = sc_xfer->xs_owner->periph_tgt;
	struct ata_drive *drvp = &chp->ch_drive[drive];
	if (!device_is_active(atac->ac_dev)) {
		sc_xfer->xs_result = XS_R_DRVFAIL;
		scsipi_done(sc_xfer);
		return;
	}
	struct ata_xfer *xfer = ata_get_xfer(1);
	if (xfer == nullptr) {
		sc_xfer->xs_result = XS_R_NORESOURCE;
		scsipi_done(sc_xfer);
		return;
	}
	xfer->c_flags = C_PACKET;
	if (sc_xfer->xs_ctl & XS_CTL_POLLED)
		xfer->c_flags |= C_POLL;
	// DMA needs a buffer that starts on a 4-byte boundary and a length that is a multiple of 4:
	// 2048 bytes qualify, 18 bytes go by PIO as 18 & 3 is 2. The three opcodes tested here stay on
	// PIO whatever their buffer.
	uint8_t op = sc_xfer->xs_cdb[0];
	// DMA only where the controller has a task-file DMA engine.
	if ((drvp->drv_flags & (DRV_DMA | DRV_UDMA)) && sc_xfer->xs_buflen > 0 &&
	    wdc->dma_init != nullptr && op != 0xa3 && op != 0xa4 && op != 0xad &&
	    ((uintptr_t)sc_xfer->xs_databuf & 3) == 0 && sc_xfer->xs_buflen >= 4 &&
	    (sc_xfer->xs_buflen & 3) == 0)
		xfer->c_flags |= C_USEDMA;
	xfer->c_unit = drive;
	xfer->c_req = sc_xfer;
	xfer->c_data = sc_xfer->xs_databuf;
	xfer->c_bcount = sc_xfer->xs_buflen;
	xfer->c_begin = wdc_atapi_start;
	xfer->c_intr = wdc_atapi_intr;
	xfer->c_abort = wdc_atapi_kill_xfer;
	// Counts the waits for DSC in wdc_atapi_phase_complete and has to begin at 0 for each command.
	xfer->c_seek_polls = 0;
	int s = splbio();
	ata_exec_xfer(chp, xfer);
	splx(s);
}

namespace {

// Long times are divided first so that the product stays within an int, at the cost of the part
// below a second. With hz 100, 31000 ms give 3100 ticks, and 200500 ms give 20000.
int
ms_to_ticks(int ms)
{
	return ms >= 131072 ? ms / 1000 * hz : ms * hz / 1000;
}

void
wdc_atapi_kill_pending(struct scsipi_periph *periph)
{
	struct ata_channel *chp = scsipi_to_ata(periph->periph_bus);
	ata_kill_pending(&chp->ch_drive[periph->periph_tgt]);
}

// The drive's transfer modes, set once after every reset; false when the
// transfer has been ended.
bool
wdc_atapi_setup(struct ata_channel *chp, struct ata_xfer *xfer, int wflags)
{
	struct scsipi_xfer *sc_xfer = (struct scsipi_xfer *)xfer->c_req;
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	struct ata_drive *drvp = &chp->ch_drive[xfer->c_unit];
	struct atac *atac = chp->ch_ctlr;
	int drive = xfer->c_unit;
	// Names the step under way for the messages at timeout and error; it has to be changed before
	// each command.
	const char *step = "unbusy";
	// Interrupts of the drive stay masked while the modes are set, as each step is waited for
	// here. All three ways out unmask them again.
	wdc_write_ctl(wr, WDCTL_4BIT | WDCTL_IDS);
	select_drive(chp, drive);
	if (atac->ac_apply_modes != nullptr && (drvp->drv_flags & DRV_MODE_SET)) {
		if (wdcwait(chp, WDCS_BSY, 0, 10, wflags) != 0)
			goto timeout;
		step = "piomode";
		wdccommand(chp, (uint8_t)drive, WDCC_SETFEATURES, 0, 0, 0,
		    (uint8_t)(0x08 | drvp->drv_pio_mode), WDSF_SET_MODE);
		if (wdcwait(chp, WDCS_BSY, 0, 1000, wflags) != 0)
			goto timeout;
		if (chp->ch_last_status & WDCS_ERR) {
			// An abort means that the drive refuses the mode, which is not fatal. The stored mode
			// is lowered to 3 at most (4 becomes 3, 2 stays 2) and set-up goes on without sending
			// the command again. Another error ends the transfer.
			if (chp->ch_last_error == WDCE_ABRT) {
				printf("%s:%d:%d: PIO mode %d rejected, falling back to PIO mode 3\n",
				    ctlr_name(chp), chp->ch_number, drive, drvp->drv_pio_mode);
				if (drvp->drv_pio_mode > 3)
					drvp->drv_pio_mode = 3;
			} else
				goto error;
		}
		uint8_t mode = 0;
		if (drvp->drv_flags & DRV_UDMA)
			mode = (uint8_t)(0x40 | drvp->drv_udma_mode);
		else if (drvp->drv_flags & DRV_DMA)
			mode = (uint8_t)(0x20 | drvp->drv_dma_mode);
		if (mode != 0) {
			step = "dmamode";
			wdccommand(chp, (uint8_t)drive, WDCC_SETFEATURES, 0, 0, 0, mode,
			    WDSF_SET_MODE);
			if (wdcwait(chp, WDCS_BSY, 0, 1000, wflags) != 0)
				goto timeout;
			if (chp->ch_last_status & WDCS_ERR) {
				// A refused DMA mode is recorded as 0 in the same way, but a refused Ultra DMA
				// mode ends the transfer.
				if (chp->ch_last_error == WDCE_ABRT && !(drvp->drv_flags & DRV_UDMA)) {
					printf("%s:%d:%d: DMA mode %d rejected, falling back to DMA "
					    "mode 0\n", ctlr_name(chp), chp->ch_number, drive,
					    drvp->drv_dma_mode);
					drvp->drv_dma_mode = 0;
				} else
					goto error;
			}
		}
	}
	// Reached only when no step failed; wdc_atapi_intr panics if it finds the state still 0.
	drvp->drv_state = 1;
	wdc_write_ctl(wr, WDCTL_4BIT);
	delay(10);
	return true;
// Both failure exits unmask the interrupt and then call wdc_atapi_reset, which also completes and
// frees the transfer. The caller may not touch xfer after a false return.
timeout:
	printf("%s:%d:%d: %s timed out\n", ctlr_name(chp), chp->ch_number, drive, step);
	sc_xfer->xs_result = XS_R_TIMED_OUT;
	wdc_write_ctl(wr, WDCTL_4BIT);
	delay(10);
	wdc_atapi_reset(chp, xfer);
	return false;
error:
	printf("%s:%d:%d: %s ", ctlr_name(chp), chp->ch_number, drive, step);
	printf("error (0x%x)\n", chp->ch_last_error);
	sc_xfer->xs_result = XS_R_ERRREG;
	memset(sc_xfer->xs_sensebuf, 0, 4);
	sc_xfer->xs_sensebuf[0] = chp->ch_last_error;
	wdc_write_ctl(wr, WDCTL_4BIT);
	delay(10);
	wdc_atapi_reset(chp, xfer);
	return false;
}

// Sends the PACKET command and, unless the drive signals by interrupt that it wants the packet,
// calls wdc_atapi_intr directly for the first phase. A polled transfer stays here until it is
// done.
void
wdc_atapi_start(struct ata_channel *chp, struct ata_xfer *xfer)
{
	struct scsipi_xfer *sc_xfer = (struct scsipi_xfer *)xfer->c_req;
	struct ata_drive *drvp = &chp->ch_drive[xfer->c_unit];
	bool poll = xfer->c_flags & C_POLL;
	int wflags = poll ? ATREQ_POLL : 0;

	if ((xfer->c_flags & C_USEDMA) && drvp->drv_xfer_count < 4001)
		drvp->drv_xfer_count++;
	if (drvp->drv_state == 0) {
		// The set-up may sleep, so outside the channel thread it is left to that thread. The
		// transfer's state is as it was, and the hook can run again.
		if (!poll && !(chp->ch_opflags & CHF_THREAD_AWAKE)) {
			chp->ch_queue->queue_freeze++;
			wakeup(&chp->ch_kthread);
			return;
		}
		if (!wdc_atapi_setup(chp, xfer, wflags))
			return;
	}
	// Armed after the set-up, so the command's time does not include it. Polled transfers have no
	// timer and rely on the limits of their waits.
	if (!poll)
		callout_reset(&chp->ch_timer, ms_to_ticks(sc_xfer->xs_time_ms), wdctimeout, chp);
	select_drive(chp, xfer->c_unit);
	// A new command may go out only when the drive is neither busy nor still asking for data from
	// an earlier one.
	switch (wdcwait(chp, WDCS_BSY | WDCS_DRQ, 0, 10, wflags)) {
	case WDCWAIT_OK:
		break;
	case WDCWAIT_TOUT:
		printf("wdc_atapi_start: not ready, st = %02x\n", chp->ch_last_status);
		sc_xfer->xs_result = XS_R_TIMED_OUT;
		wdc_atapi_reset(chp, xfer);
		return;
	case WDCWAIT_THR:
		return;
	}
	// The limit on bytes per data phase travels in the two cylinder registers, so it has to fit 16
	// bits: 2048 goes out as low 0x00 and high 0x08, and 65536 is cut to 0xffff.
	int limit = xfer->c_bcount < 0xffff ? xfer->c_bcount : 0xffff;
	wdccommand(chp, (uint8_t)xfer->c_unit, ATAPI_PKT_CMD, (uint16_t)limit, 0, 0, 0,
	    (xfer->c_flags & C_USEDMA) ? 0x01 : 0);
	// A drive with CAP_DRQ_INTR interrupts when it is ready for the packet, so there is nothing to
	// do until then.
	if ((sc_xfer->xs_owner->periph_caps & CAP_DRQ_INTR) && !poll) {
		chp->ch_opflags |= CHF_IRQ_WAIT;
		return;
	}
	delay(1);
	if (wdc_atapi_intr(chp, xfer, 0) == 0)
		return;
	if (!poll)
		return;
	// Each call handles one phase, so the loop goes on until the command is marked done. The test
	// reads sc_xfer because xfer has been freed by then.
	while ((sc_xfer->xs_state & XS_ST_DONE) == 0) {
		if (chp->ch_opflags & CHF_DMA_WAIT) {
			(void)wdc_dmawait(chp, xfer, sc_xfer->xs_time_ms);
			chp->ch_opflags &= ~CHF_DMA_WAIT;
		}
		delay(1);
		wdc_atapi_intr(chp, xfer, 0);
	}
}

// Phase machine for interrupts and polling alike: the drive, not the driver, chooses what comes
// next, and each call serves one phase. Returns 0 when the interrupt is not for this transfer,
// otherwise 1.
int
wdc_atapi_intr(struct ata_channel *chp, struct ata_xfer *xfer, int irq)
{
	struct wdc_ctlr *wdc = CHAN_TO_WDC(chp);
	struct ata_drive *drvp = &chp->ch_drive[xfer->c_unit];
	struct scsipi_xfer *sc_xfer = (struct scsipi_xfer *)xfer->c_req;
	bool dma = xfer->c_flags & C_USEDMA;
	bool poll = xfer->c_flags & C_POLL;

	if (wdcdebug_atapi_mask & 0x1)
		printf("wdc_atapi_intr %s:%d:%d\n", ctlr_name(chp), chp->ch_number, xfer->c_unit);
	if (drvp->drv_state == 0) {
		printf("%s:%d:%d: bad state %d in wdc_atapi_intr\n", ctlr_name(chp), chp->ch_number,
		    xfer->c_unit, drvp->drv_state);
		panic("wdc_atapi_intr: bad state");
	}
	// A late PIO transfer is given up at once. A late DMA transfer first has the drive's state
	// checked and the interrupt acknowledged, and is then ended further down with a DMA error
	// noted.
	if ((xfer->c_flags & C_TIMEDOUT) && !dma) {
		sc_xfer->xs_result = XS_R_TIMED_OUT;
		wdc_atapi_reset(chp, xfer);
		return 1;
	}
	select_drive(chp, xfer->c_unit);
	// An interrupt gets one look at the status, while a direct call may wait for the command's
	// full time. ATREQ_POLL keeps the wait from sleeping, which interrupt context forbids.
	if (wdcwait(chp, WDCS_BSY, 0, irq ? 0 : sc_xfer->xs_time_ms, ATREQ_POLL) != 0) {
		if (irq && !(xfer->c_flags & C_TIMEDOUT))
			return 0;
		printf("%s:%d:%d: device timeout, c_bcount=%d, c_skip=%d\n", ctlr_name(chp),
		    chp->ch_number, xfer->c_unit, xfer->c_bcount, xfer->c_skip);
		if (dma)
			ata_dmaerr(drvp, poll ? ATREQ_POLL : 0);
		sc_xfer->xs_result = XS_R_TIMED_OUT;
		wdc_atapi_reset(chp, xfer);
		return 1;
	}
	if (wdc->irqack != nullptr)
		wdc->irqack(chp);
	if ((xfer->c_flags & C_TIMEDOUT) && dma) {
		ata_dmaerr(drvp, poll ? ATREQ_POLL : 0);
		sc_xfer->xs_result = XS_R_BUS_RESET;
		wdc_atapi_reset(chp, xfer);
		return 1;
	}

	for (int tries = 0;; tries++) {
		// The registers that carried the limit now hold the size of this phase: low 0x00 and high
		// 0x08 mean 2048 bytes.
		int len = rd(chp, wd_cyl_lo) + 256 * rd(chp, wd_cyl_hi);
		int ire = rd(chp, wd_seccnt);
		int phase = (ire & 3) | (chp->ch_last_status & WDCS_DRQ);
		switch (phase) {
		case PHASE_CMDOUT: {
			if (wdcdebug_atapi_mask & 0x1)
				printf("PHASE_CMDOUT\n");
			uint8_t cmd[16];
			memset(cmd, 0, sizeof(cmd));
			memcpy(cmd, sc_xfer->xs_cdb, (size_t)(sc_xfer->xs_cdblen < 16 ?
			    sc_xfer->xs_cdblen : 16));
			// The engine is loaded before the packet and started after it, as the drive may ask
			// for data once it has the command. Later tests read c_flags, not the local dma,
			// because EINVAL clears C_USEDMA here.
			if (dma) {
				int error = wdc->dma_init(wdc->dma_arg, chp->ch_number, xfer->c_unit,
				    xfer->c_data, (size_t)xfer->c_bcount,
				    (sc_xfer->xs_ctl & XS_CTL_IN) ? 1 : 0);
				if (error == EINVAL)
					xfer->c_flags &= ~C_USEDMA;
				else if (error != 0) {
					sc_xfer->xs_result = XS_R_DRVFAIL;
					wdc_atapi_done(chp, xfer);
					return 1;
				}
			}
			wdc->dataout_pio(chp, drvp->drv_flags, cmd, (size_t)sc_xfer->xs_cdblen);
			if (xfer->c_flags & C_USEDMA) {
				wdc->dma_start(wdc->dma_arg, chp->ch_number, xfer->c_unit);
				chp->ch_opflags |= CHF_DMA_WAIT;
			}
			if (!poll)
				chp->ch_opflags |= CHF_IRQ_WAIT;
			return 1;
		}
		case PHASE_DATAOUT: {
			if (wdcdebug_atapi_mask & 0x1)
				printf("PHASE_DATAOUT\n");
			if (!(sc_xfer->xs_ctl & XS_CTL_OUT) || (xfer->c_flags & C_USEDMA)) {
				printf("wdc_atapi_intr: bad data phase DATAOUT\n");
				if (xfer->c_flags & C_USEDMA)
					ata_dmaerr(drvp, poll ? ATREQ_POLL : 0);
				sc_xfer->xs_result = XS_R_TIMED_OUT;
				wdc_atapi_reset(chp, xfer);
				return 1;
			}
			// The drive must get as many bytes as it announced. If it asks for 2048 with 2000
			// left, those 2000 are sent and the excess of 48 is filled with 24 zero words.
			xfer->c_excess = len - xfer->c_bcount;
			if (xfer->c_excess > 0) {
				printf("wdc_atapi_intr: warning: write only %d of %d requested bytes\n",
				    xfer->c_bcount, len);
				len = xfer->c_bcount;
			} else
				xfer->c_excess = 0;
			wdc->dataout_pio(chp, drvp->drv_flags, (char *)xfer->c_data + xfer->c_skip,
			    (size_t)len);
			for (int i = xfer->c_excess; i > 0; i -= 2) {
				uint16_t zero = 0;
				wdc->dataout_pio(chp, 0, &zero, 2);
			}
			xfer->c_skip += len;
			xfer->c_bcount -= len;
			if (!poll)
				chp->ch_opflags |= CHF_IRQ_WAIT;
			return 1;
		}
		case PHASE_DATAIN: {
			if (wdcdebug_atapi_mask & 0x1)
				printf("PHASE_DATAIN\n");
			if (!(sc_xfer->xs_ctl & XS_CTL_IN) || (xfer->c_flags & C_USEDMA)) {
				printf("wdc_atapi_intr: bad data phase DATAIN\n");
				if (xfer->c_flags & C_USEDMA)
					ata_dmaerr(drvp, poll ? ATREQ_POLL : 0);
				sc_xfer->xs_result = XS_R_TIMED_OUT;
				wdc_atapi_reset(chp, xfer);
				return 1;
			}
			// As with writing, the announced length is used up: of 2048 bytes with room for 2000,
			// the last 48 are read and thrown away, so they neither overrun the buffer nor stay in
			// the drive.
			xfer->c_excess = len - xfer->c_bcount;
			if (xfer->c_excess > 0) {
				printf("wdc_atapi_intr: warning: reading only %d of %d bytes\n",
				    xfer->c_bcount, len);
				len = xfer->c_bcount;
			} else
				xfer->c_excess = 0;
			wdc->datain_pio(chp, drvp->drv_flags, (char *)xfer->c_data + xfer->c_skip,
			    (size_t)len);
			if (xfer->c_excess > 0)
				wdcbit_bucket(chp, xfer->c_excess);
			xfer->c_skip += len;
			xfer->c_bcount -= len;
			if (!poll)
				chp->ch_opflags |= CHF_IRQ_WAIT;
			return 1;
		}
		case PHASE_COMPLETED:
		case PHASE_COMPLETED_NOIO:
			if (wdcdebug_atapi_mask & 0x1)
				printf("PHASE_COMPLETED\n");
			// DMA moves data without touching c_bcount, so it still equals the buffer length and
			// the leftover comes out as 0. With PIO it has been counted down phase by phase.
			if (xfer->c_flags & C_USEDMA)
				xfer->c_bcount -= sc_xfer->xs_buflen;
			sc_xfer->xs_leftover = xfer->c_bcount;
			wdc_atapi_phase_complete(xfer);
			return 1;
		default:
			// Status and reason may not have settled yet, so both are read again up to 500 times,
			// 100 microseconds apart, about 50 ms in all.
			if (tries < 500) {
				delay(100);
				chp->ch_last_status = rd(chp, wd_status);
				chp->ch_last_error = rd(chp, wd_error);
				continue;
			}
			printf("wdc_atapi_intr: unknown phase 0x%x\n", phase);
			// With ERR set the drive has explained itself and the command ends with the error
			// register as its sense; without it the drive's state is unknown and a reset is
			// needed.
			if (chp->ch_last_status & WDCS_ERR) {
				sc_xfer->xs_result = XS_R_ERRREG;
				memset(sc_xfer->xs_sensebuf, 0, 4);
				sc_xfer->xs_sensebuf[0] = chp->ch_last_error;
				wdc_atapi_done(chp, xfer);
				return 1;
			}
			if (xfer->c_flags & C_USEDMA)
				ata_dmaerr(drvp, poll ? ATREQ_POLL : 0);
			sc_xfer->xs_result = XS_R_BUS_RESET;
			wdc_atapi_reset(chp, xfer);
			return 1;
		}
	}
}

// Timer entry. It raises splbio itself, because wdc_atapi_phase_complete works on channel state
// that interrupts also change.
void
wdc_atapi_polldsc(void *arg)
{
	int s = splbio();
	wdc_atapi_phase_complete((struct ata_xfer *)arg);
	splx(s);
}

// Ends a command whose phases are over, either at once or, for drives with DRV_POLL_DSC, after DSC
// comes up. It may therefore run many times for one transfer.
void
wdc_atapi_phase_complete(struct ata_xfer *xfer)
{
	struct ata_channel *chp = xfer->c_chan;
	struct scsipi_xfer *sc_xfer = (struct scsipi_xfer *)xfer->c_req;
	struct ata_drive *drvp = &chp->ch_drive[xfer->c_unit];
	struct wdc_ctlr *wdc = CHAN_TO_WDC(chp);

	if (drvp->drv_flags & DRV_POLL_DSC) {
		if (cold)
			panic("wdc_atapi_phase_complete: cold");
		if (wdcwait(chp, WDCS_DSC, WDCS_DSC, 10, ATREQ_POLL) != 0) {
			// One try is made per tick, so the count is compared with the command's time in ticks:
			// 60000 ms at hz 100 allow about 6000 tries. The channel timer is reused for this and
			// no longer runs wdctimeout, which leaves the count as the only limit.
			if (xfer->c_seek_polls++ <= ms_to_ticks(sc_xfer->xs_time_ms)) {
				callout_reset(&chp->ch_timer, 1, wdc_atapi_polldsc, xfer);
				return;
			}
			printf("%s:%d:%d: wait_for_dsc failed\n", ctlr_name(chp), chp->ch_number,
			    xfer->c_unit);
			sc_xfer->xs_result = XS_R_TIMED_OUT;
			wdc_atapi_reset(chp, xfer);
			return;
		}
	}
	// Opcode 0x03 that moved at least some data counts as done even with ERR set: 18 bytes asked
	// for and 0 left over is a success.
	if ((chp->ch_last_status & WDCS_ERR) &&
	    !(sc_xfer->xs_cdb[0] == 0x03 && sc_xfer->xs_leftover < sc_xfer->xs_buflen)) {
		sc_xfer->xs_result = XS_R_ERRREG;
		memset(sc_xfer->xs_sensebuf, 0, 4);
		sc_xfer->xs_sensebuf[0] = chp->ch_last_error;
		// Without the quirk the command is reported as busy with a check status; with it the error
		// register saved in the first sense byte is the answer, unless the DMA engine also reports
		// trouble.
		if (!(sc_xfer->xs_owner->periph_quirkbits & QUIRK_ERRREG_SENSE)) {
			sc_xfer->xs_result = XS_R_TARGET_BUSY;
			sc_xfer->xs_status_byte = SCSI_CHECK;
		} else if ((xfer->c_flags & C_USEDMA) && (wdc->dma_status & 0x3)) {
			ata_dmaerr(drvp, (xfer->c_flags & C_POLL) ? ATREQ_POLL : 0);
			sc_xfer->xs_result = XS_R_BUS_RESET;
			wdc_atapi_reset(chp, xfer);
			return;
		}
	}
	wdc_atapi_done(chp, xfer);
}

// Common end of a transfer. sc_xfer and drvp are fetched before xfer is freed, and queue_active is
// cleared before atastart looks for the next transfer.
void
wdc_atapi_done(struct ata_channel *chp, struct ata_xfer *xfer)
{
	struct scsipi_xfer *sc_xfer = (struct scsipi_xfer *)xfer->c_req;
	struct ata_drive *drvp = &chp->ch_drive[xfer->c_unit];
	callout_stop(&chp->ch_timer);
	chp->ch_queue->queue_active = nullptr;
	ata_free_xfer(chp, xfer);
	// Someone is waiting for the drive to drain: the flag is dropped, the command is reported as
	// failed whatever its result was, and the sleeper on queue_active is woken.
	if (drvp->drv_flags & DRV_DRAINING) {
		drvp->drv_flags &= (uint16_t)~DRV_DRAINING;
		sc_xfer->xs_result = XS_R_DRVFAIL;
		wakeup(&chp->ch_queue->queue_active);
	}
	scsipi_done(sc_xfer);
	atastart(chp);
}

// Resets only this drive, not the channel, and then completes the transfer. The caller sets
// xs_result beforehand; it is replaced by XS_R_NOTARGET if the drive is still busy after 31
// seconds.
void
wdc_atapi_reset(struct ata_channel *chp, struct ata_xfer *xfer)
{
	struct scsipi_xfer *sc_xfer = (struct scsipi_xfer *)xfer->c_req;
	struct ata_drive *drvp = &chp->ch_drive[xfer->c_unit];
	wdccommandshort(chp, xfer->c_unit, ATAPI_SOFT_RESET);
	drvp->drv_state = 0;
	if (wdcwait(chp, WDCS_BSY, 0, 31000, ATREQ_POLL) != 0) {
		printf("%s:%d:%d: reset failed\n", ctlr_name(chp), chp->ch_number, xfer->c_unit);
		sc_xfer->xs_result = XS_R_NOTARGET;
	}
	wdc_atapi_done(chp, xfer);
}

// Abort hook. Unlike wdc_atapi_done it leaves the timer and queue_active alone and does not start
// the next transfer, so that remains with whoever aborts. The result is set before scsipi_done
// reports it.
void
wdc_atapi_kill_xfer(struct ata_channel *chp, struct ata_xfer *xfer, int reason)
{
	struct scsipi_xfer *sc_xfer = (struct scsipi_xfer *)xfer->c_req;
	switch (reason) {
	case XFER_ABORT_GONE:
		sc_xfer->xs_result = XS_R_DRVFAIL;
		break;
	case XFER_ABORT_RESET:
		sc_xfer->xs_result = XS_R_BUS_RESET;
		break;
	default:
		printf("wdc_ata_bio_kill_xfer: unknown reason %d\n", reason);
		panic("wdc_ata_bio_kill_xfer");
	}
	ata_free_xfer(chp, xfer);
	scsipi_done(sc_xfer);
}

}  // namespace
