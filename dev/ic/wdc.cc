// The generic task-file controller core: channel and SATA link probing,
// resets, status waits, 28- and 48-bit task files, raw commands through the
// transfer queue, PIO data, the channel interrupt and the command timeout.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/proc.h"
#include "sys/bus.h"
#include "dev/ata/atareg.h"
#include "dev/ata/atavar.h"
#include "dev/ic/wdcvar.h"

extern int hz;

namespace {

void __wdccommand_done(struct ata_channel *, struct ata_xfer *);

inline uint8_t
rd(struct wdc_regset *wr, int reg)
{
	return bus_space_read_1(wr->cmd_iot, wr->cmd_iohs[reg], 0);
}

void
wdc_select(struct ata_channel *chp, int drive)
{
	struct wdc_ctlr *wdc = CHAN_TO_WDC(chp);
	if (wdc->select != nullptr)
		wdc->select(chp, drive);
}

const char *const sata_speedtab[16] = {
	"no negotiated speed", "1.5Gb/s", "3.0Gb/s", "6.0Gb/s",
	"<unknown 4>", "<unknown 5>", "<unknown 6>", "<unknown 7>",
	"<unknown 8>", "<unknown 9>", "<unknown 10>", "<unknown 11>",
	"<unknown 12>", "<unknown 13>", "<unknown 14>", "<unknown 15>",
};

// Pauses for ms milliseconds: a tick-sleep where allowed, else busy.
void
ata_pause(int ms, bool sleep, const char *wmesg)
{
	if (sleep) {
		int t = ata_timeout_ticks(ms);
		tsleep(&t, 0, wmesg, t);
	} else {
		delay((unsigned)ms * 1000);
	}
}

} // namespace

const struct ata_bustype wdc_ata_bustype = {
	ATABUS_TYPE_ATA, wdc_ata_bio, wdc_reset_drive, wdc_reset_channel, wdc_exec_command,
	ata_get_params, wdc_ata_addref, wdc_ata_delref, ata_kill_pending,
};

const char *
sata_speed(uint32_t sstatus)
{
	return sata_speedtab[(sstatus >> 4) & 0xf];
}

void
wdc_allocate_regs(struct wdc_ctlr *wdc)
{
	wdc->regs = (struct wdc_regset *)kmem_alloc(
	    sizeof(struct wdc_regset) * (size_t)wdc->sc_atac.ac_channel_count, KM_SLEEP);
}

void
wdc_init_shadow_regs(struct ata_channel *chp)
{
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	wr->cmd_iohs[wd_status] = wr->cmd_iohs[wd_command];
	wr->cmd_iohs[wd_features] = wr->cmd_iohs[wd_error];
}

int
wdcdetach(device_t self, int flags)
{
	struct atac *atac = (struct atac *)device_private(self);
	for (int i = 0; i < atac->ac_channel_count; i++) {
		struct ata_channel *chp = atac->ac_channel_list[i];
		if (chp == nullptr || chp->atabus_dev == nullptr)
			continue;
		const int error = config_detach(chp->atabus_dev, flags);
		if (error != 0)
			return error;
		chp->atabus_dev = nullptr;
	}
	return atac->ac_adapter_refcnt != 0 ? EBUSY : 0;
}

void
wdcattach(struct ata_channel *chp)
{
	struct wdc_ctlr *wdc = CHAN_TO_WDC(chp);
	KASSERT(chp->ch_ndrive > 0 && chp->ch_ndrive < 3);
	if (wdc->datain_pio == nullptr)
		wdc->datain_pio = wdc_datain_pio;
	if (wdc->dataout_pio == nullptr)
		wdc->dataout_pio = wdc_dataout_pio;
	if (wdc->reset == nullptr)
		wdc->reset = wdc_do_reset;
	if (wdc->sc_atac.ac_ata_bustype == nullptr)
		wdc->sc_atac.ac_ata_bustype = &wdc_ata_bustype;
	if (wdc->sc_atac.ac_probe_drives == nullptr)
		wdc->sc_atac.ac_probe_drives = wdc_drvprobe;
	if (wdc->sc_atac.ac_attach_atapibus == nullptr)
		wdc->sc_atac.ac_attach_atapibus = wdc_atapibus_attach;
	ata_channel_attach(chp);
}

int
sata_reset_interface(struct ata_channel *chp, bus_space_tag_t t, bus_space_handle_t scontrol,
    bus_space_handle_t sstatus)
{
	device_t dev = chp->ch_ctlr->ac_dev;
	bus_space_write_4(t, scontrol, 0, 0);
	bus_space_write_4(t, scontrol, 0, 0x301);
	ata_pause(50, true, "sataup");
	bus_space_write_4(t, scontrol, 0, 0x300);
	ata_pause(50, true, "sataup");
	uint32_t st = 0;
	for (int i = 0; i < 100; i++) {
		st = bus_space_read_4(t, sstatus, 0);
		if ((st & 0xf) == 3) {
			aprint_normal("%s port %d: device present, speed: %s\n", device_xname(dev),
			    chp->ch_number, sata_speed(st));
			return 3;
		}
		ata_pause(10, true, "sataup");
	}
	switch (st & 0xf) {
	case 0:
		break;
	case 1:
		aprint_error("%s port %d: device connected, but communication not established\n",
		    device_xname(dev), chp->ch_number);
		break;
	case 4:
		aprint_error("%s port %d: PHY offline\n", device_xname(dev), chp->ch_number);
		break;
	default:
		aprint_error("%s port %d: unknown SStatus: 0x%08x\n", device_xname(dev),
		    chp->ch_number, st);
		break;
	}
	return (int)(st & 0xf);
}

void
wdc_sataprobe(struct ata_channel *chp)
{
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	for (int i = 0; i < chp->ch_ndrive; i++) {
		chp->ch_drive[i].drv_unit = (uint8_t)i;
		chp->ch_drive[i].drv_chan = chp;
	}
	if (sata_reset_interface(chp, wr->sata_iot, wr->sata_control, wr->sata_status) != 3)
		return;
	uint8_t st = 0;
	int i;
	for (i = 0; i < 5 * hz; i++) {
		wdc_select(chp, 0);
		wdc_write_reg(wr, wd_sdh, WDSD_IBM);
		delay(10);
		st = rd(wr, wd_status);
		if (!(st & WDCS_BSY))
			break;
		tsleep(&st, 0, "sataprb", 1);
	}
	if (st & WDCS_BSY)
		aprint_error_dev(chp->ch_ctlr->ac_dev, "BSY never cleared, status 0x%02x\n", st);
	(void)rd(wr, wd_seccnt);
	(void)rd(wr, wd_sector);
	uint8_t cl = rd(wr, wd_cyl_lo), ch = rd(wr, wd_cyl_hi);
	int s = splbio();
	if (cl == 0x14 && ch == 0xeb)
		chp->ch_drive[0].drv_flags |= DRV_ATAPI;
	else
		chp->ch_drive[0].drv_flags |= DRV_ATA;
	splx(s);
	if (wdcreset(chp, 0) != 0) {
		s = splbio();
		chp->ch_drive[0].drv_flags = 0;
		splx(s);
	}
}

void
wdc_do_reset(struct ata_channel *chp, int poll)
{
	struct wdc_ctlr *wdc = CHAN_TO_WDC(chp);
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	int s = 0;
	if (poll)
		s = splbio();
	wdc_select(chp, 0);
	wdc_write_reg(wr, wd_sdh, WDSD_IBM);
	delay(10);
	wdc_write_ctl(wr, WDCTL_RST | WDCTL_IDS | WDCTL_4BIT);
	delay(2000);
	(void)rd(wr, wd_error);
	wdc_write_ctl(wr, WDCTL_IDS | WDCTL_4BIT);
	delay(10);
	if (poll) {
		if (wdc->irqack != nullptr)
			wdc->irqack(chp);
		splx(s);
	}
}

int
__wdcwait_reset(struct ata_channel *chp, int drv_mask, int poll)
{
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	uint8_t st0 = 0, st1 = 0;
	int passes = poll ? 310000 : hz * 31;
	for (int n = 0; n < passes; n++) {
		if (drv_mask & 1) {
			wdc_select(chp, 0);
			wdc_write_reg(wr, wd_sdh, WDSD_IBM);
			delay(10);
			st0 = rd(wr, wd_status);
		}
		if (drv_mask & 2) {
			wdc_select(chp, 1);
			wdc_write_reg(wr, wd_sdh, WDSD_IBM | 0x10);
			delay(10);
			st1 = rd(wr, wd_status);
		}
		if (!((drv_mask & 1) && (st0 & WDCS_BSY)) && !((drv_mask & 2) && (st1 & WDCS_BSY)))
			break;
		if (poll)
			delay(100);
		else
			tsleep(&st0, 0, "atarst", 1);
	}
	if (st0 & WDCS_BSY)
		drv_mask &= ~1;
	if (st1 & WDCS_BSY)
		drv_mask &= ~2;
	return drv_mask;
}

int
wdcreset(struct ata_channel *chp, int poll)
{
	struct wdc_ctlr *wdc = CHAN_TO_WDC(chp);
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	wdc->reset(chp, poll);
	int mask = 0;
	for (int d = 0; d < chp->ch_ndrive; d++)
		if (chp->ch_drive[d].drv_flags & (DRV_ATA | DRV_ATAPI | DRV_LEGACY))
			mask |= 1 << d;
	int ready = __wdcwait_reset(chp, mask, poll);
	int failed = mask & ~ready;
	if (failed) {
		printf("%s channel %d: reset failed for", device_xname(chp->ch_ctlr->ac_dev),
		    chp->ch_number);
		if (failed & 1)
			printf(" drive 0");
		if (failed & 2)
			printf(" drive 1");
		printf("\n");
	}
	wdc_write_ctl(wr, WDCTL_4BIT);
	return failed ? 1 : 0;
}

int
wdcprobe1(struct ata_channel *chp, int poll)
{
	struct wdc_ctlr *wdc = CHAN_TO_WDC(chp);
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	int s = splbio();
	int mask = 3;
	if (!(wdc->cap & WC_SKIP_PRESENCE_TEST)) {
		uint8_t st0 = 0, st1 = 0;
		wdc_select(chp, 0);
		wdc_write_reg(wr, wd_sdh, WDSD_IBM);
		delay(10);
		st0 = rd(wr, wd_status);
		wdc_select(chp, 1);
		wdc_write_reg(wr, wd_sdh, WDSD_IBM | 0x10);
		delay(10);
		st1 = rd(wr, wd_status);
		if (st0 == 0xff || st0 == WDSD_IBM)
			mask &= ~1;
		if (st1 == 0xff || st1 == (WDSD_IBM | 0x10))
			mask &= ~2;
		for (int d = 0; d < 2; d++) {
			if (!(mask & (1 << d)))
				continue;
			wdc_select(chp, d);
			wdc_write_reg(wr, wd_sdh, (uint8_t)(WDSD_IBM | d << 4));
			delay(10);
			wdc_write_reg(wr, wd_cyl_lo, 0x02);
			bool ok = rd(wr, wd_cyl_lo) == 0x02;
			wdc_write_reg(wr, wd_sector, 0x01);
			ok = ok && rd(wr, wd_sector) == 0x01;
			wdc_write_reg(wr, wd_sector, 0x02);
			ok = ok && rd(wr, wd_sector) == 0x02;
			wdc_write_reg(wr, wd_cyl_lo, 0x01);
			ok = ok && rd(wr, wd_cyl_lo) == 0x01;
			if (!ok)
				mask &= ~(1 << d);
		}
		if (mask == 0) {
			splx(s);
			return 0;
		}
	}
	wdc->reset(chp, poll);
	delay(2000);
	(void)rd(wr, wd_error);
	wdc_write_ctl(wr, WDCTL_4BIT);
	splx(s);
	mask = __wdcwait_reset(chp, mask, poll);
	if (mask == 0)
		return 0;
	for (int d = 0; d < 2; d++) {
		if (!(mask & (1 << d)))
			continue;
		wdc_select(chp, d);
		wdc_write_reg(wr, wd_sdh, (uint8_t)(WDSD_IBM | d << 4));
		delay(10);
		(void)rd(wr, wd_seccnt);
		(void)rd(wr, wd_sector);
		uint8_t cl = rd(wr, wd_cyl_lo), ch = rd(wr, wd_cyl_hi);
		if (d < chp->ch_ndrive) {
			if (cl == 0x14 && ch == 0xeb) {
				chp->ch_drive[d].drv_flags |= DRV_ATAPI;
			} else {
				chp->ch_drive[d].drv_flags |= DRV_ATA;
				if (wdc->cap & WC_LEGACY_DRIVES)
					chp->ch_drive[d].drv_flags |= DRV_LEGACY;
			}
		}
	}
	if (mask & 1) {
		wdc_select(chp, 0);
		wdc_write_reg(wr, wd_sdh, WDSD_IBM);
		delay(10);
		(void)rd(wr, wd_status);
	}
	return mask;
}

void
wdc_drvprobe(struct ata_channel *chp)
{
	if (wdcprobe1(chp, 0) == 0)
		return;
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	int s = splbio();
	for (int i = 0; i < 3 * hz; i++) {
		bool all = true;
		for (int d = chp->ch_ndrive - 1; d >= 0; d--) {
			if (!(chp->ch_drive[d].drv_flags & (DRV_ATA | DRV_LEGACY)))
				continue;
			wdc_select(chp, d);
			wdc_write_reg(wr, wd_sdh, (uint8_t)(WDSD_IBM | d << 4));
			delay(10);
			if (!(rd(wr, wd_status) & WDCS_DRDY))
				all = false;
		}
		if (all)
			break;
		tsleep(&s, 0, "atadrdy", 1);
	}
	for (int d = 0; d < chp->ch_ndrive; d++) {
		if (!(chp->ch_drive[d].drv_flags & (DRV_ATA | DRV_LEGACY)))
			continue;
		wdc_select(chp, d);
		wdc_write_reg(wr, wd_sdh, (uint8_t)(WDSD_IBM | d << 4));
		delay(10);
		if (!(rd(wr, wd_status) & WDCS_DRDY))
			chp->ch_drive[d].drv_flags &= (uint16_t)~(DRV_ATA | DRV_LEGACY);
	}
	splx(s);
	delay(5000);
	uint8_t *params = (uint8_t *)kmem_zalloc(512, KM_SLEEP);
	for (int d = 0; d < chp->ch_ndrive; d++) {
		struct ata_drive *drvp = &chp->ch_drive[d];
		drvp->drv_chan = chp;
		drvp->drv_unit = (uint8_t)d;
		drvp->drv_dma_errors = 3;
		struct atac *atac = chp->ch_ctlr;
		if ((atac->ac_caps & (AC_DATA16 | AC_DATA32)) == AC_DATA32)
			drvp->drv_flags |= DRV_DATA32;
		if (!(drvp->drv_flags & (DRV_ATA | DRV_ATAPI | DRV_LEGACY)))
			continue;
		if (chp->ch_opflags & CHF_SHUTDOWN)
			break;
		int r = ata_get_params(drvp, ATREQ_SLEEP | ATREQ_POLL, params);
		if (r != ATAPARAM_OK) {
			tsleep(params, 0, "atacnf", hz);
			if (chp->ch_opflags & CHF_SHUTDOWN)
				break;
			r = ata_get_params(drvp, ATREQ_SLEEP | ATREQ_POLL, params);
		}
		s = splbio();
		if (r == ATAPARAM_OK) {
			for (int i = 0; i < chp->ch_ndrive; i++)
				chp->ch_drive[i].drv_flags &= (uint16_t)~DRV_LEGACY;
		} else {
			drvp->drv_flags &= (uint16_t)~(DRV_ATA | DRV_ATAPI);
			if (drvp->drv_flags & DRV_LEGACY) {
				wdc_select(chp, d);
				wdc_write_reg(wr, wd_sdh, (uint8_t)(WDSD_IBM | d << 4));
				delay(10);
				wdc_write_reg(wr, wd_features, 0x58);
				wdc_write_reg(wr, wd_cyl_lo, 0xa5);
				bool dead = rd(wr, wd_error) == 0x58 || rd(wr, wd_cyl_lo) != 0xa5 ||
				    __wdcwait(chp, WDCS_DRDY, WDCS_DRDY, 10000) != 0;
				if (!dead) {
					wdccommandshort(chp, d, WDCC_RECAL);
					delay(10);
					dead = __wdcwait(chp, WDCS_DRDY, WDCS_DRDY, 10000) != 0;
				}
				if (dead) {
					drvp->drv_flags &= (uint16_t)~DRV_LEGACY;
				} else {
					for (int i = 0; i < chp->ch_ndrive; i++)
						chp->ch_drive[i].drv_flags &= (uint16_t)~(DRV_ATA | DRV_ATAPI);
				}
			}
		}
		splx(s);
	}
	kmem_free(params, 512);
}

int
__wdcwait(struct ata_channel *chp, int mask, int bits, int timeout)
{
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	chp->ch_last_error = 0;
	for (long n = 0;; n++) {
		uint8_t st = rd(wr, wd_status);
		chp->ch_last_status = st;
		if ((st & (mask | WDCS_BSY)) == bits)
			break;
		if (n > (long)timeout * 10)
			return WDCWAIT_TOUT;
		delay(100);
	}
	if (chp->ch_last_status & WDCS_ERR)
		chp->ch_last_error = rd(wr, wd_error);
	return WDCWAIT_OK;
}

int
wdcwait(struct ata_channel *chp, int mask, int bits, int timeout, int flags)
{
	int ticks = timeout >= 0x20000 ? timeout / 1000 * hz : timeout * hz / 1000;
	if (ticks == 0 || (flags & (ATREQ_POLL | ATREQ_SLEEP)) == ATREQ_POLL)
		return __wdcwait(chp, mask, bits, timeout);
	if (__wdcwait(chp, mask, bits, 1) == 0)
		return WDCWAIT_OK;
	if ((chp->ch_opflags & CHF_THREAD_AWAKE) || (flags & ATREQ_SLEEP)) {
		for (int i = 0; i < ticks; i++) {
			if (__wdcwait(chp, mask, bits, 1) == 0)
				return WDCWAIT_OK;
			tsleep(&chp, 0, "atapoll", 1);
		}
		return WDCWAIT_TOUT;
	}
	chp->ch_queue->queue_freeze++;
	wakeup(&chp->ch_kthread);
	return WDCWAIT_THR;
}

void
wdccommand(struct ata_channel *chp, uint8_t drive, uint8_t command, uint16_t cylin,
    uint8_t head, uint8_t sector, uint8_t count, uint8_t features)
{
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	wdc_select(chp, drive);
	wdc_write_reg(wr, wd_sdh, (uint8_t)(WDSD_IBM | drive << 4 | head));
	wdc_write_reg(wr, wd_features, features);
	wdc_write_reg(wr, wd_seccnt, count);
	wdc_write_reg(wr, wd_sector, sector);
	wdc_write_reg(wr, wd_cyl_lo, (uint8_t)cylin);
	wdc_write_reg(wr, wd_cyl_hi, (uint8_t)(cylin >> 8));
	wdc_write_reg(wr, wd_command, command);
}

void
wdccommandext(struct ata_channel *chp, uint8_t drive, uint8_t command, uint64_t blkno,
    uint16_t count, uint16_t features)
{
	struct wdc_ctlr *wdc = CHAN_TO_WDC(chp);
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	wdc_select(chp, drive);
	wdc_write_reg(wr, wd_sdh, (uint8_t)(WDSD_LBA | drive << 4));
	if (wdc->cap & WC_WIDE_REGS) {
		bus_space_write_2(wr->cmd_iot, wr->cmd_iohs[wd_features], 0, features);
		bus_space_write_2(wr->cmd_iot, wr->cmd_iohs[wd_seccnt], 0, count);
		bus_space_write_2(wr->cmd_iot, wr->cmd_iohs[wd_sector], 0,
		    (uint16_t)(((blkno >> 16) & 0xff00) | (blkno & 0xff)));
		bus_space_write_2(wr->cmd_iot, wr->cmd_iohs[wd_cyl_lo], 0,
		    (uint16_t)(((blkno >> 24) & 0xff00) | ((blkno >> 8) & 0xff)));
		bus_space_write_2(wr->cmd_iot, wr->cmd_iohs[wd_cyl_hi], 0,
		    (uint16_t)(((blkno >> 32) & 0xff00) | ((blkno >> 16) & 0xff)));
	} else {
		wdc_write_reg(wr, wd_features, (uint8_t)(features >> 8));
		wdc_write_reg(wr, wd_seccnt, (uint8_t)(count >> 8));
		wdc_write_reg(wr, wd_sector, (uint8_t)(blkno >> 24));
		wdc_write_reg(wr, wd_cyl_lo, (uint8_t)(blkno >> 32));
		wdc_write_reg(wr, wd_cyl_hi, (uint8_t)(blkno >> 40));
		wdc_write_reg(wr, wd_features, (uint8_t)features);
		wdc_write_reg(wr, wd_seccnt, (uint8_t)count);
		wdc_write_reg(wr, wd_sector, (uint8_t)blkno);
		wdc_write_reg(wr, wd_cyl_lo, (uint8_t)(blkno >> 8));
		wdc_write_reg(wr, wd_cyl_hi, (uint8_t)(blkno >> 16));
	}
	wdc_write_reg(wr, wd_command, command);
}

void
wdccommandshort(struct ata_channel *chp, int drive, int command)
{
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	wdc_select(chp, drive);
	wdc_write_reg(wr, wd_sdh, (uint8_t)(WDSD_IBM | drive << 4));
	wdc_write_reg(wr, wd_command, (uint8_t)command);
}

// Queues a raw command with the controller's start and abort routines
// and, for a sleeping caller, waits for it to complete.
int
wdc_exec_cmdreq(struct ata_drive *drvp, struct ata_cmdreq *req,
    void (*begin)(struct ata_channel *, struct ata_xfer *),
    void (*kill)(struct ata_channel *, struct ata_xfer *, int), const char *wmesg)
{
	struct ata_channel *chp = drvp->drv_chan;
	struct ata_xfer *xfer = ata_get_xfer((req->rq_flags & ATREQ_SLEEP) ? 0 : 1);
	if (xfer == nullptr)
		return ATACMD_RETRY;
	if (req->rq_flags & ATREQ_POLL)
		xfer->c_flags |= C_POLL;
	if (req->rq_flags & ATREQ_SLEEP)
		xfer->c_flags |= C_SLEEPOK;
	xfer->c_unit = drvp->drv_unit;
	xfer->c_data = req->rq_data;
	xfer->c_bcount = req->length;
	xfer->c_req = req;
	xfer->c_begin = begin;
	xfer->c_intr = __wdccommand_intr;
	xfer->c_abort = kill;
	int s = splbio();
	ata_exec_xfer(chp, xfer);
	int rv;
	if (req->rq_flags & ATREQ_DONE) {
		rv = ATACMD_DONE;
	} else if (req->rq_flags & ATREQ_SLEEP) {
		while (!(req->rq_flags & ATREQ_DONE))
			tsleep(req, 0, wmesg, 0);
		rv = ATACMD_DONE;
	} else {
		rv = ATACMD_PENDING;
	}
	splx(s);
	return rv;
}

int
wdc_exec_command(struct ata_drive *drvp, struct ata_cmdreq *req)
{
	if (drvp->drv_chan->ch_ctlr->ac_caps & AC_POLL_ONLY)
		req->rq_flags |= ATREQ_POLL;
	return wdc_exec_cmdreq(drvp, req, __wdccommand_start, __wdccommand_kill_xfer, "wdccmd");
}

void
__wdccommand_start(struct ata_channel *chp, struct ata_xfer *xfer)
{
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	struct ata_cmdreq *req = (struct ata_cmdreq *)xfer->c_req;
	int drive = xfer->c_unit;

	wdc_select(chp, drive);
	wdc_write_reg(wr, wd_sdh, (uint8_t)(WDSD_IBM | drive << 4));
	switch (wdcwait(chp, req->ready_mask | WDCS_DRQ, req->ready_mask, req->timeout_ms,
	    (xfer->c_flags & C_POLL) ? ATREQ_POLL : 0)) {
	case WDCWAIT_OK:
		break;
	case WDCWAIT_TOUT:
		req->rq_flags |= ATREQ_TIMEOUT;
		__wdccommand_done(chp, xfer);
		return;
	case WDCWAIT_THR:
		return;
	}
	if (xfer->c_flags & C_POLL)
		wdc_write_ctl(wr, WDCTL_4BIT | WDCTL_IDS);
	if (req->rq_flags & ATREQ_LBA48) {
		wdccommandext(chp, (uint8_t)drive, req->command, req->lba, req->count, req->features);
	} else {
		wdccommand(chp, (uint8_t)drive, req->command, (uint16_t)((req->lba >> 8) & 0xffff),
		    (uint8_t)(((req->rq_flags & ATREQ_LBA) ? WDSD_LBA : 0) | ((req->lba >> 24) & 0x0f)),
		    (uint8_t)req->lba, (uint8_t)req->count, (uint8_t)req->features);
	}
	if (xfer->c_flags & C_POLL) {
		delay(10);
		__wdccommand_intr(chp, xfer, 0);
	} else {
		chp->ch_opflags |= CHF_IRQ_WAIT;
		callout_reset(&chp->ch_timer, ata_timeout_ticks(req->timeout_ms), wdctimeout, chp);
	}
}

int
__wdccommand_intr(struct ata_channel *chp, struct ata_xfer *xfer, int irq)
{
	struct wdc_ctlr *wdc = CHAN_TO_WDC(chp);
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	struct ata_cmdreq *req = (struct ata_cmdreq *)xfer->c_req;
	int drv_flags = chp->ch_drive[xfer->c_unit].drv_flags;
	if (req->command == WDCC_IDENTIFY || req->command == ATAPI_IDENTIFY_DEVICE)
		drv_flags |= DRV_NO_STREAM;
	int wflags = (req->rq_flags & (ATREQ_SLEEP | ATREQ_POLL)) == (ATREQ_SLEEP | ATREQ_POLL) ?
	    ATREQ_SLEEP | ATREQ_POLL : ATREQ_POLL;
	int tmo = irq ? 0 : req->timeout_ms;

	for (;;) {
		if (xfer->c_flags & C_PACKET) {
			wdc_select(chp, xfer->c_unit);
			wdc_write_reg(wr, wd_sdh, (uint8_t)(WDSD_IBM | xfer->c_unit << 4));
		}
		if (req->rq_flags & ATREQ_XFERRED) {
			if (wdcwait(chp, req->ready_mask | WDCS_DRQ, req->ready_mask, tmo, wflags) != 0)
				goto timedout;
			__wdccommand_done(chp, xfer);
			return 1;
		}
		if (wdcwait(chp, req->data_mask, req->data_mask, tmo, wflags) != 0)
			goto timedout;
		if (wdc->irqack != nullptr)
			wdc->irqack(chp);
		if (req->rq_flags & ATREQ_READ) {
			if (chp->ch_last_status & WDCS_DRQ) {
				wdc->datain_pio(chp, drv_flags, req->rq_data, (size_t)req->length);
				req->rq_flags |= ATREQ_XFERRED;
			} else {
				req->rq_flags |= ATREQ_TIMEOUT;
			}
			__wdccommand_done(chp, xfer);
			return 1;
		}
		if (req->rq_flags & ATREQ_WRITE) {
			if (!(chp->ch_last_status & WDCS_DRQ)) {
				req->rq_flags |= ATREQ_TIMEOUT;
				__wdccommand_done(chp, xfer);
				return 1;
			}
			wdc->dataout_pio(chp, drv_flags, req->rq_data, (size_t)req->length);
			req->rq_flags |= ATREQ_XFERRED;
			if (xfer->c_flags & C_POLL)
				continue;
			chp->ch_opflags |= CHF_IRQ_WAIT;
			callout_reset(&chp->ch_timer, ata_timeout_ticks(req->timeout_ms), wdctimeout, chp);
			return 1;
		}
		__wdccommand_done(chp, xfer);
		return 1;
	}
timedout:
	if (irq && !(xfer->c_flags & C_TIMEDOUT))
		return 0;
	req->rq_flags |= ATREQ_TIMEOUT;
	__wdccommand_done(chp, xfer);
	return 1;
}

namespace {

void
__wdccommand_done(struct ata_channel *chp, struct ata_xfer *xfer)
{
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	struct ata_cmdreq *req = (struct ata_cmdreq *)xfer->c_req;
	bool poll = xfer->c_flags & C_POLL;

	if (chp->ch_last_status & WDCS_DWF)
		req->rq_flags |= ATREQ_FAULT;
	if (chp->ch_last_status & WDCS_ERR) {
		req->rq_flags |= ATREQ_ERROR;
		req->features = chp->ch_last_error;
	}
	if ((req->rq_flags & ATREQ_READBACK) && device_is_active(chp->ch_ctlr->ac_dev) &&
	    !(req->rq_flags & (ATREQ_ERROR | ATREQ_FAULT))) {
		req->command = rd(wr, wd_status);
		req->features = rd(wr, wd_error);
		req->count = rd(wr, wd_seccnt);
		req->lba = (uint64_t)rd(wr, wd_sector) | (uint64_t)rd(wr, wd_cyl_lo) << 8 |
		    (uint64_t)rd(wr, wd_cyl_hi) << 16;
		req->device = rd(wr, wd_sdh);
		if (req->rq_flags & ATREQ_LBA48) {
			wdc_write_ctl(wr, poll ? (WDCTL_HOB | WDCTL_4BIT | WDCTL_IDS) : (WDCTL_HOB | WDCTL_4BIT));
			req->count = (uint16_t)(req->count | rd(wr, wd_seccnt) << 8);
			req->lba |= (uint64_t)rd(wr, wd_sector) << 24 | (uint64_t)rd(wr, wd_cyl_lo) << 32 |
			    (uint64_t)rd(wr, wd_cyl_hi) << 40;
			wdc_write_ctl(wr, poll ? (WDCTL_4BIT | WDCTL_IDS) : WDCTL_4BIT);
		} else {
			req->lba |= (uint64_t)(req->device & 0x0f) << 24;
		}
		req->device &= 0xf0;
	}
	callout_stop(&chp->ch_timer);
	chp->ch_queue->queue_active = nullptr;
	if (poll) {
		wdc_write_ctl(wr, WDCTL_4BIT);
		delay(10);
	}
	struct ata_drive *drvp = &chp->ch_drive[xfer->c_unit];
	if (drvp->drv_flags & DRV_DRAINING) {
		__wdccommand_kill_xfer(chp, xfer, XFER_ABORT_GONE);
		drvp->drv_flags &= (uint16_t)~DRV_DRAINING;
		wakeup(&chp->ch_queue->queue_active);
		return;
	}
	struct wdc_ctlr *wdc = CHAN_TO_WDC(chp);
	if (wdc->cmd_done_end != nullptr)
		wdc->cmd_done_end(chp, xfer);
	else
		__wdccommand_done_end(chp, xfer);
}

} // namespace

void
__wdccommand_done_end(struct ata_channel *chp, struct ata_xfer *xfer)
{
	struct ata_cmdreq *req = (struct ata_cmdreq *)xfer->c_req;
	req->rq_flags |= ATREQ_DONE;
	ata_free_xfer(chp, xfer);
	if (req->rq_flags & ATREQ_SLEEP)
		wakeup(req);
	else if (req->done_cb != nullptr)
		req->done_cb(req->done_arg);
	atastart(chp);
}

void
__wdccommand_kill_xfer(struct ata_channel *chp, struct ata_xfer *xfer, int reason)
{
	struct ata_cmdreq *req = (struct ata_cmdreq *)xfer->c_req;
	switch (reason) {
	case XFER_ABORT_GONE:
		req->rq_flags |= ATREQ_GONE;
		break;
	case XFER_ABORT_RESET:
		req->rq_flags |= ATREQ_RESET;
		break;
	default:
		printf("__wdccommand_kill_xfer: unknown reason %d\n", reason);
		panic("__wdccommand_kill_xfer");
	}
	__wdccommand_done_end(chp, xfer);
}

void
wdc_reset_drive(struct ata_drive *drvp, int flags)
{
	ata_reset_channel(drvp->drv_chan, flags);
}

void
wdc_reset_channel(struct ata_channel *chp, int flags)
{
	struct wdc_ctlr *wdc = CHAN_TO_WDC(chp);
	struct ata_xferq *q = chp->ch_queue;
	bool sleep = flags & ATREQ_SLEEP;
	chp->ch_opflags &= ~CHF_IRQ_WAIT;
	struct ata_xfer *xfer = q->queue_active;
	if (xfer != nullptr && xfer->c_chan == chp && (xfer->c_flags & C_PACKET)) {
		wdccommandshort(chp, xfer->c_unit, 0x08);
		ata_pause(1, sleep, "atardl");
	}
	wdcreset(chp, sleep ? 0 : 1);
	ata_pause(1, sleep, "atardl");
	if (flags & ATRST_KEEP_QUEUE)
		return;
	TAILQ_HEAD(, ata_xfer) reset_xfer;
	TAILQ_INIT(&reset_xfer);
	struct ata_xfer *next;
	for (xfer = TAILQ_FIRST(&q->queue_list); xfer != nullptr; xfer = next) {
		next = TAILQ_NEXT(xfer, c_link);
		if (xfer->c_chan != chp)
			continue;
		TAILQ_REMOVE(&q->queue_list, xfer, c_link);
		TAILQ_INSERT_TAIL(&reset_xfer, xfer, c_link);
	}
	xfer = q->queue_active;
	if (xfer != nullptr) {
		if (xfer->c_chan != chp) {
			ata_reset_channel(xfer->c_chan, flags);
		} else {
			callout_stop(&chp->ch_timer);
			if (chp->ch_opflags & CHF_DMA_WAIT) {
				wdc->dma_finish(wdc->dma_arg, chp->ch_number, xfer->c_unit, 2);
				chp->ch_opflags &= ~CHF_DMA_WAIT;
			}
			q->queue_active = nullptr;
			if (!(flags & ATRST_EMERGENCY))
				xfer->c_abort(chp, xfer, XFER_ABORT_RESET);
		}
	}
	while ((xfer = TAILQ_FIRST(&reset_xfer)) != nullptr) {
		TAILQ_REMOVE(&reset_xfer, xfer, c_link);
		if (!(flags & ATRST_EMERGENCY))
			xfer->c_abort(chp, xfer, XFER_ABORT_RESET);
	}
}

int
wdcintr(void *arg)
{
	struct ata_channel *chp = (struct ata_channel *)arg;
	struct wdc_ctlr *wdc = CHAN_TO_WDC(chp);
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	if (!device_is_active(chp->ch_ctlr->ac_dev))
		return 0;
	if (!(chp->ch_opflags & CHF_IRQ_WAIT)) {
		(void)rd(wr, wd_status);
		return 0;
	}
	struct ata_xfer *xfer = chp->ch_queue->queue_active;
	KASSERT(xfer != nullptr && xfer->c_chan == chp);
	if (chp->ch_opflags & CHF_DMA_WAIT) {
		wdc->dma_status = wdc->dma_finish(wdc->dma_arg, chp->ch_number, xfer->c_unit, 0);
		if (wdc->dma_status & 0x1)
			return 0;
		chp->ch_opflags &= ~CHF_DMA_WAIT;
	}
	chp->ch_opflags &= ~CHF_IRQ_WAIT;
	int ret = xfer->c_intr(chp, xfer, 1);
	if (ret == 0)
		chp->ch_opflags |= CHF_IRQ_WAIT;
	return ret;
}

int
wdc_dmawait(struct ata_channel *chp, struct ata_xfer *xfer, int ms)
{
	struct wdc_ctlr *wdc = CHAN_TO_WDC(chp);
	for (int i = 0; i < ms * 10; i++) {
		wdc->dma_status = wdc->dma_finish(wdc->dma_arg, chp->ch_number, xfer->c_unit, 0);
		if (!(wdc->dma_status & 0x1))
			return 0;
		delay(100);
	}
	wdc->dma_status = wdc->dma_finish(wdc->dma_arg, chp->ch_number, xfer->c_unit, 1);
	return 1;
}

void
__wdcerror(struct ata_channel *chp, const char *msg)
{
	struct ata_xfer *xfer = chp->ch_queue->queue_active;
	if (xfer == nullptr)
		printf("%s:%d: %s\n", device_xname(chp->ch_ctlr->ac_dev), chp->ch_number, msg);
	else
		printf("%s:%d:%d: %s\n", device_xname(chp->ch_ctlr->ac_dev), chp->ch_number,
		    xfer->c_unit, msg);
}

void
wdctimeout(void *arg)
{
	struct ata_channel *chp = (struct ata_channel *)arg;
	struct wdc_ctlr *wdc = CHAN_TO_WDC(chp);
	int s = splbio();
	struct ata_xfer *xfer = chp->ch_queue->queue_active;
	if (chp->ch_opflags & CHF_IRQ_WAIT) {
		__wdcerror(chp, "lost interrupt");
		printf("\ttype: %s tc_bcount: %d tc_skip: %d\n",
		    (xfer->c_flags & C_PACKET) ? "atapi" : "ata", xfer->c_bcount, xfer->c_skip);
		if (chp->ch_opflags & CHF_DMA_WAIT) {
			wdc->dma_status = wdc->dma_finish(wdc->dma_arg, chp->ch_number, xfer->c_unit, 1);
			chp->ch_opflags &= ~CHF_DMA_WAIT;
		}
		callout_reset(&chp->ch_timer, hz, wdctimeout, chp);
		xfer->c_flags |= C_TIMEDOUT;
		chp->ch_opflags &= ~CHF_IRQ_WAIT;
		KASSERT(xfer->c_intr != nullptr);
		xfer->c_intr(chp, xfer, 1);
	} else {
		__wdcerror(chp, "missing untimeout");
	}
	splx(s);
}

void
wdcrestart(void *arg)
{
	struct ata_channel *chp = (struct ata_channel *)arg;
	int s = splbio();
	atastart(chp);
	splx(s);
}

void
wdc_datain_pio(struct ata_channel *chp, int flags, void *bf, size_t len)
{
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	uint8_t *p = (uint8_t *)bf;
	for (size_t i = 0; i + 1 < len; i += 2) {
		uint16_t w = bus_space_read_2(wr->cmd_iot, wr->cmd_iohs[wd_data], 0);
		memcpy(p + i, &w, 2);
	}
	(void)flags;
}

void
wdc_dataout_pio(struct ata_channel *chp, int flags, void *bf, size_t len)
{
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	uint8_t *p = (uint8_t *)bf;
	for (size_t i = 0; i + 1 < len; i += 2) {
		uint16_t w;
		memcpy(&w, p + i, 2);
		bus_space_write_2(wr->cmd_iot, wr->cmd_iohs[wd_data], 0, w);
	}
	(void)flags;
}

void
wdcbit_bucket(struct ata_channel *chp, int size)
{
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	for (; size >= 2; size -= 2)
		(void)bus_space_read_2(wr->cmd_iot, wr->cmd_iohs[wd_data], 0);
	if (size)
		(void)bus_space_read_1(wr->cmd_iot, wr->cmd_iohs[wd_data], 0);
}
