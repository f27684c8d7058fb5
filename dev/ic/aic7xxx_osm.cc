// The aic7xxx driver's glue to the SCSI midlayer: requests turned into
// SCBs and handed to the sequencer, requests completed with their
// residual, status and sense, and events reported on the channel a target
// sits on.

#include "sys/types.h"
#include "sys/systm.h"
#include "dev/ic/aic7xxxvar.h"
#include "dev/scsipi/scsipiconf.h"
#include "sys/callout.h"
#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/scsiio.h"
#include "sys/timevar.h"
#include "machine/intr.h"
#include "kern/kern_physio.h"
#include "sys/device.h"
#include "sys/pmf.h"
#include "dev/scsipi/scsiconf.h"

void
ahc_send_async(struct ahc_softc *ahc, char channel, u_int target, u_int lun, int code)
{
	(void)lun;
	struct scsipi_channel *chan = channel == 'B' ? &ahc->sc_channel_b : &ahc->sc_channel;
	switch (code) {
	case AC_TRANSFER_NEG: {
		struct ahc_tmode_tstate *tstate;
		const u_int our_id = channel == 'B' ? ahc->our_id_b : ahc->our_id;
		struct ahc_initiator_tinfo *tinfo =
		    ahc_fetch_transinfo(ahc, channel, our_id, target, &tstate);
		const struct ahc_transinfo &c = tinfo->curr, &g = tinfo->goal;
		// Only a settled agreement is news to the midlayer.
		if (c.period != g.period || c.width != g.width || c.offset != g.offset ||
		    c.ppr_options != g.ppr_options)
			return;
		const u_int mask = 1u << (target + (channel == 'B' ? 8 : 0));
		struct scsipi_mode_report xm;
		xm.mr_target = (int)target;
		xm.mr_mode = 0;
		if (c.width == MSG_EXT_WDTR_BUS_16_BIT)
			xm.mr_mode |= CAP_WIDE16;
		if (c.period != 0)
			xm.mr_mode |= CAP_SYNC;
		if (tstate->tagenable & mask)
			xm.mr_mode |= CAP_TAGGED;
		if (c.ppr_options & MSG_EXT_PPR_DT_REQ)
			xm.mr_mode |= CAP_DT;
		xm.mr_period = c.period;
		xm.mr_offset = c.offset;
		scsipi_async_event(chan, SCSIPI_EV_XFER_MODE, &xm);
		break;
	}
	case AC_BUS_RESET:
		scsipi_async_event(chan, SCSIPI_EV_RESET, nullptr);
		break;
	default:
		break;
	}
}

void
ahc_done(struct ahc_softc *ahc, struct scb *scb)
{
	LIST_REMOVE(scb, pending_links);
	if (scb->flags & SCB_UNTAGGEDQ) {
		const u_int target_offset = (scb->hscb->scsiid >> 4) & 0xf;
		struct scb_tailq *q = &ahc->untagged_queues[target_offset];
		TAILQ_REMOVE(q, scb, links.tqe);
		scb->flags &= ~SCB_UNTAGGEDQ;
		ahc_run_untagged_queue(ahc, q);
	}
	struct scsipi_xfer *xs = scb->xs;
	callout_stop(&xs->xs_timer);
	if (xs->xs_buflen != 0 && scb->dmamap != nullptr) {
		bus_dmamap_sync(ahc->parent_dmat, scb->dmamap, 0, scb->dmamap->dm_mapsize,
		    (xs->xs_ctl & XS_CTL_IN) ? BUS_DMASYNC_POSTREAD : BUS_DMASYNC_POSTWRITE);
		bus_dmamap_unload(ahc->parent_dmat, scb->dmamap);
	}
	if (scb->flags & SCB_RECOVERY_SCB)
		ahc_recovery_done(ahc, scb);
	if (xs->xs_result == XS_R_OK && (scb->flags & SCB_SENSE)) {
		const size_t index = (size_t)(scb - ahc->scb_data->scbarray);
		memset(xs->xs_sensebuf, 0, sizeof(xs->xs_sensebuf));
		memcpy(xs->xs_sensebuf, ahc->scb_data->sense + index * AHC_SENSE_BUFSIZE,
		    AHC_SENSE_BUFSIZE);
		xs->xs_result = XS_R_HAVE_SENSE;
	}
	if (scb->flags & SCB_FREEZE_QUEUE) {
		scsipi_periph_thaw(xs->xs_owner, 1);
		scb->flags &= ~SCB_FREEZE_QUEUE;
	}
	ahc_free_scb(ahc, scb);
	scsipi_done(xs);
}

namespace {

struct ahc_softc *
chan_softc(struct scsipi_channel *chan)
{
	// The channels live in the adapter record.
	const size_t off = chan->chn_number == 1 ? __builtin_offsetof(struct ahc_softc, sc_channel_b)
						 : __builtin_offsetof(struct ahc_softc, sc_channel);
	return (struct ahc_softc *)((char *)chan - off);
}

void
ahc_run_xfer(struct ahc_softc *ahc, struct scsipi_channel *chan, struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_owner;
	const u_int target = (u_int)periph->periph_tgt, lun = (u_int)periph->periph_lunno;
	const u_int our_id = chan->chn_number == 1 ? ahc->our_id_b : ahc->our_id;
	struct scb *scb = ahc_get_scb(ahc);
	if (scb == nullptr) {
		xs->xs_result = XS_R_NORESOURCE;
		scsipi_done(xs);
		return;
	}
	scb->xs = xs;
	struct hardware_scb *h = scb->hscb;
	h->control = 0;
	h->scsiid = (uint8_t)(our_id | target << 4 | (chan->chn_number == 1 ? 0x80 : 0));
	h->lun = (uint8_t)lun;
	if (xs->xs_ctl & XS_CTL_DEV_RESET) {
		h->cdb_len = 0;
		scb->flags |= SCB_DEVICE_RESET;
		h->control |= SCB_MK_MESSAGE;
		ahc_execute_scb(scb, nullptr, 0);
		return;
	}
	h->cdb_len = (uint8_t)xs->xs_cdblen;
	xs->xs_status_byte = 0;
	xs->xs_leftover = 0;
	if (xs->xs_cdblen > 32) {
		xs->xs_result = XS_R_DRVFAIL;
		ahc_free_scb(ahc, scb);
		scsipi_done(xs);
		return;
	}
	if (xs->xs_cdblen <= 12) {
		memcpy(h->shared_data.cdb, xs->xs_cdb, (size_t)xs->xs_cdblen);
	} else {
		memcpy(h->cdb32, xs->xs_cdb, (size_t)xs->xs_cdblen);
		scb->flags |= SCB_CDB32_PTR;
	}
	if (xs->xs_buflen == 0) {
		ahc_execute_scb(scb, nullptr, 0);
		return;
	}
	const int error = bus_dmamap_load(ahc->parent_dmat, scb->dmamap, xs->xs_databuf,
	    (bus_size_t)xs->xs_buflen, nullptr,
	    (xs->xs_ctl & XS_CTL_NOWAIT) ? BUS_DMA_NOWAIT : BUS_DMA_WAITOK);
	if (error != 0) {
		xs->xs_result = XS_R_NORESOURCE;
		ahc_free_scb(ahc, scb);
		scsipi_done(xs);
		return;
	}
	ahc_execute_scb(scb, scb->dmamap->dm_segs, scb->dmamap->dm_nsegs);
}

void
ahc_set_mode(struct ahc_softc *ahc, struct scsipi_channel *chan, struct scsipi_mode_report *m)
{
	struct ahc_devinfo d;
	const char channel = chan->chn_number == 1 ? 'B' : 'A';
	const u_int our_id = channel == 'B' ? ahc->our_id_b : ahc->our_id;
	ahc_compile_devinfo(&d, our_id, (u_int)m->mr_target, 0, channel, ROLE_INITIATOR);
	struct ahc_tmode_tstate *tstate;
	struct ahc_initiator_tinfo *tinfo =
	    ahc_fetch_transinfo(ahc, channel, our_id, d.target, &tstate);
	const uint16_t old_autoneg = tstate->auto_negotiate;
	const bool first = !ahc->inited_target[d.target_offset];
	if (first) {
		tinfo->goal.period = tinfo->user.period;
		tinfo->goal.offset = tinfo->user.offset;
		tinfo->goal.ppr_options = tinfo->user.ppr_options;
		tinfo->goal.width = tinfo->user.width;
		tstate->tagenable |= ahc->user_tagenable & d.target_mask;
		tstate->discenable |= ahc->user_discenable & d.target_mask;
		ahc->inited_target[d.target_offset] = 1;
	}
	u_int width = (m->mr_mode & (CAP_WIDE16 | CAP_DT)) ? MSG_EXT_WDTR_BUS_16_BIT
							     : MSG_EXT_WDTR_BUS_8_BIT;
	ahc_validate_width(ahc, nullptr, &width, ROLE_UNKNOWN);
	if (width > tinfo->user.width)
		width = tinfo->user.width;
	ahc_set_width(ahc, &d, width, AHC_TRANS_GOAL, 0);
	u_int period, offset, ppr_options;
	if (!(m->mr_mode & (CAP_SYNC | CAP_DT))) {
		period = offset = ppr_options = 0;
	} else {
		period = tinfo->goal.period;
		offset = tinfo->goal.offset;
		ppr_options = tinfo->goal.ppr_options;
	}
	if (!(m->mr_mode & CAP_DT) || !(ppr_options & MSG_EXT_PPR_DT_REQ))
		ppr_options &= ~MSG_EXT_PPR_DT_REQ;
	if ((tstate->discenable & tstate->tagenable & d.target_mask) != d.target_mask)
		ppr_options &= ~MSG_EXT_PPR_IU_REQ;
	if ((m->mr_mode & CAP_TAGGED) && (ahc->user_tagenable & d.target_mask))
		tstate->tagenable |= d.target_mask;
	else
		tstate->tagenable &= (uint16_t)~d.target_mask;
	const struct ahc_syncrate *rate =
	    ahc_find_syncrate(ahc, &period, &ppr_options, AHC_SYNCRATE_DT);
	ahc_validate_offset(ahc, nullptr, rate, &offset, (int)width, ROLE_UNKNOWN);
	if (offset == 0) {
		period = 0;
		ppr_options = 0;
	}
	if (ppr_options != 0 && tinfo->user.transport_version >= 3) {
		tinfo->goal.transport_version = tinfo->user.transport_version;
		tinfo->curr.transport_version = tinfo->user.transport_version;
	}
	ahc_set_syncrate(ahc, &d, rate, period, offset, ppr_options, AHC_TRANS_GOAL, 0);
	if (first && old_autoneg == tstate->auto_negotiate) {
		struct scsipi_mode_report xm;
		xm.mr_target = (int)d.target;
		xm.mr_mode = 0;
		if (tinfo->curr.width == MSG_EXT_WDTR_BUS_16_BIT)
			xm.mr_mode |= CAP_WIDE16;
		if (tinfo->curr.period != 0)
			xm.mr_mode |= CAP_SYNC;
		if (tstate->tagenable & d.target_mask)
			xm.mr_mode |= CAP_TAGGED;
		if (tinfo->curr.ppr_options & MSG_EXT_PPR_DT_REQ)
			xm.mr_mode |= CAP_DT;
		xm.mr_period = tinfo->curr.period;
		xm.mr_offset = tinfo->curr.offset;
		scsipi_async_event(chan, SCSIPI_EV_XFER_MODE, &xm);
	}
}

} // namespace

void
ahc_action(struct scsipi_channel *chan, enum scsipi_adapter_req req, void *arg)
{
	struct ahc_softc *ahc = chan_softc(chan);
	switch (req) {
	case SCSIPI_REQ_RUN:
		ahc_run_xfer(ahc, chan, (struct scsipi_xfer *)arg);
		break;
	case SCSIPI_REQ_GROW:
		ahc->sc_adapter.hba_slots += ahc_alloc_scbs(ahc);
		if (ahc->scb_data->numscbs >= AHC_SCB_MAX_ALLOC)
			chan->chn_opts &= ~CHN_F_EXPANDABLE;
		break;
	case SCSIPI_REQ_SETMODE:
		ahc_set_mode(ahc, chan, (struct scsipi_mode_report *)arg);
		break;
	}
}

namespace {

// The wait of a polled request: the interrupt work done inline until the
// request is done, each wait as long as its time-out.
void
ahc_poll(struct ahc_softc *ahc, struct scb *scb, struct scsipi_xfer *xs)
{
	for (;;) {
		int wait = xs->xs_time_ms - 1;
		while (wait > 0 && !(ahc_inb(ahc, INTSTAT) & 0x0f)) {
			delay(1000);
			wait--;
		}
		if (wait <= 0) {
			printf("%s: board is not responding\n", ahc->name);
			if (!(xs->xs_ctl & XS_CTL_QUIET))
				printf("cmd fail\n");
			ahc_timeout(scb);
			return;
		}
		if (ahc->pause & INTEN)
			(void)ahc_intr(ahc);
		if (xs->xs_state & XS_ST_DONE)
			return;
	}
}

} // namespace

int
ahc_ioctl(struct scsipi_channel *chan, u_long cmd, void *data, int flag, struct lwp *l)
{
	(void)data;
	(void)flag;
	(void)l;
	if (cmd != SCBUS_IOC_RESET)
		return ENOTTY;
	struct ahc_softc *ahc = chan_softc(chan);
	const int s = splbio();
	ahc_reset_channel(ahc, chan->chn_number == 1 ? 'B' : 'A', 1);
	splx(s);
	return 0;
}

namespace {

bool
ahc_pmf_suspend(device_t dev, const pmf_qual_t *)
{
	ahc_shutdown((struct ahc_softc *)device_private(dev));
	return true;
}

bool
ahc_pmf_resume(device_t, const pmf_qual_t *)
{
	return true;
}

bool
ahc_pmf_shutdown(device_t dev, int)
{
	ahc_shutdown((struct ahc_softc *)device_private(dev));
	return true;
}

void
channel_setup(struct ahc_softc *ahc, struct scsipi_channel *chan, int number, u_int our_id)
{
	memset(chan, 0, sizeof(*chan));
	chan->chn_hba = &ahc->sc_adapter;
	chan->chn_btype = &scsi_bustype;
	chan->chn_number = number;
	chan->chn_opts = CHN_F_EXPANDABLE;
	chan->chn_targets = (ahc->features & AHC_WIDE) ? 16 : 8;
	chan->chn_luns = 8;
	chan->chn_own_id = (int)our_id;
}

} // namespace

int
ahc_attach(struct ahc_softc *ahc)
{
	const int s = splbio();
	LIST_INIT(&ahc->pending_scbs);
	for (auto &q : ahc->untagged_queues)
		TAILQ_INIT(&q);
	struct scsipi_adapter *a = &ahc->sc_adapter;
	memset(a, 0, sizeof(*a));
	a->hba_dev = ahc->sc_dev;
	a->hba_nchan = (ahc->features & AHC_TWIN) ? 2 : 1;
	// One SCB always stays behind as the next-queued one.
	a->hba_slots = ahc->scb_data->numscbs - 1;
	a->hba_periph_max = 16;
	a->hba_request = ahc_action;
	a->hba_minphys = ahc_minphys;
	a->hba_ioctl = ahc_ioctl;
	channel_setup(ahc, &ahc->sc_channel, 0, ahc->our_id);
	if (ahc->features & AHC_TWIN)
		channel_setup(ahc, &ahc->sc_channel_b, 1, ahc->our_id_b);

	char info[128];
	ahc_controller_info(ahc, info, sizeof(info));
	printf("%s: %s\n", ahc->name, info);
	if (ahc->sc_dev != nullptr) {
		config_found_ia(ahc->sc_dev, "scsi", &ahc->sc_channel, scsiprint);
		if (ahc->features & AHC_TWIN)
			config_found_ia(ahc->sc_dev, "scsi", &ahc->sc_channel_b, scsiprint);
	}
	ahc_intr_enable(ahc, 1);
	if (ahc->flags & AHC_RESET_BUS_A)
		ahc_reset_channel(ahc, 'A', 1);
	if ((ahc->features & AHC_TWIN) && (ahc->flags & AHC_RESET_BUS_B))
		ahc_reset_channel(ahc, 'B', 1);
	if (ahc->sc_dev != nullptr &&
	    !pmf_device_register1(ahc->sc_dev, ahc_pmf_suspend, ahc_pmf_resume, ahc_pmf_shutdown))
		aprint_error_dev(ahc->sc_dev, "couldn't establish power handler\n");
	splx(s);
	return 1;
}

int
ahc_detach(struct ahc_softc *ahc, int flags)
{
	ahc_intr_enable(ahc, 0);
	if (ahc->sc_dev != nullptr) {
		const int rv = config_detach_children(ahc->sc_dev, flags);
		if (rv != 0)
			return rv;
		pmf_device_deregister(ahc->sc_dev);
	}
	ahc_free(ahc);
	return 0;
}

void
ahc_minphys(struct buf *bp)
{
	if (bp->b_bcount > AHC_MAXTRANSFER_SIZE)
		bp->b_bcount = AHC_MAXTRANSFER_SIZE;
	minphys(bp);
}

void
ahc_execute_scb(void *arg, bus_dma_segment_t *segs, int nsegs)
{
	struct scb *scb = (struct scb *)arg;
	struct scsipi_xfer *xs = scb->xs;
	struct ahc_softc *ahc = scb->ahc_softc;
	struct hardware_scb *h = scb->hscb;
	xs->xs_result = XS_R_OK;
	xs->xs_status_byte = 0;
	xs->xs_state &= ~XS_ST_DONE;
	if (nsegs != 0) {
		for (int i = 0; i < nsegs; i++) {
			scb->sg_list[i].addr = (uint32_t)segs[i].ds_addr;
			scb->sg_list[i].len = (uint32_t)segs[i].ds_len & AHC_SG_LEN_MASK;
		}
		scb->sg_list[nsegs - 1].len |= AHC_DMA_LAST_SEG;
		h->sgptr = (uint32_t)scb->sg_list_phys | SG_FULL_RESID;
		bus_dmamap_sync(ahc->parent_dmat, scb->dmamap, 0, scb->dmamap->dm_mapsize,
		    (xs->xs_ctl & XS_CTL_IN) ? BUS_DMASYNC_PREREAD : BUS_DMASYNC_PREWRITE);
		h->dataptr = scb->sg_list[0].addr;
		h->datacnt = scb->sg_list[0].len;
	} else {
		h->sgptr = SG_LIST_NULL;
		h->dataptr = 0;
		h->datacnt = 0;
	}
	scb->sg_count = (u_int)nsegs;

	if (xs->xs_state & XS_ST_DONE) {
		if (nsegs != 0)
			bus_dmamap_unload(ahc->parent_dmat, scb->dmamap);
		ahc_free_scb(ahc, scb);
		scsipi_done(xs);
		return;
	}
	struct ahc_devinfo d;
	const uint8_t id = h->scsiid;
	const char channel = ((ahc->features & AHC_TWIN) && (id & 0x80)) ? 'B' : 'A';
	const u_int target = (ahc->features & AHC_TWIN) ? (id >> 4) & 0x7 : (id >> 4) & 0xf;
	ahc_compile_devinfo(&d, id & 0x0f, target, h->lun, channel, ROLE_INITIATOR);
	struct ahc_tmode_tstate *tstate;
	struct ahc_initiator_tinfo *tinfo =
	    ahc_fetch_transinfo(ahc, channel, d.our_scsiid, d.target, &tstate);
	h->scsirate = tinfo->scsirate;
	h->scsioffset = tinfo->curr.offset;
	if (tstate->ultraenb & d.target_mask)
		h->control |= SCB_ULTRAENB;
	if (tstate->discenable & d.target_mask)
		h->control |= SCB_DISCENB;
	if (xs->xs_ctl & XS_CTL_TAGMASK)
		h->control |= xs->xs_tagmsg;
	if ((xs->xs_ctl & XS_CTL_PROBING) && tinfo->goal.width == 0 && tinfo->goal.offset == 0 &&
	    tinfo->goal.ppr_options == 0) {
		scb->flags |= SCB_NEGOTIATE;
		h->control |= SCB_MK_MESSAGE;
	} else if (tstate->auto_negotiate & d.target_mask) {
		scb->flags |= SCB_AUTO_NEGOTIATE;
		h->control |= SCB_MK_MESSAGE;
	}
	LIST_INSERT_HEAD(&ahc->pending_scbs, scb, pending_links);
	ahc->scb_data->scbindex[h->tag] = scb;
	if (!(xs->xs_ctl & XS_CTL_POLLED)) {
		const int ms = xs->xs_time_ms;
		callout_reset(&xs->xs_timer, ms > 1000000 ? (ms / 1000) * hz : ms * hz / 1000,
		    ahc_timeout, scb);
	}
	if (!(h->control & (SCB_TAG_ENB | SCB_STATUS_RCVD)) && !(ahc->flags & AHC_SCB_BTT)) {
		struct scb_tailq *q = &ahc->untagged_queues[d.target_offset];
		TAILQ_INSERT_TAIL(q, scb, links.tqe);
		scb->flags |= SCB_UNTAGGEDQ;
		if (TAILQ_FIRST(q) != scb)
			return;
	}
	scb->flags |= SCB_ACTIVE;
	ahc_queue_scb(ahc, scb);
	if (xs->xs_ctl & XS_CTL_POLLED)
		ahc_poll(ahc, scb, xs);
}
