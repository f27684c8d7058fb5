// The aic7xxx driver's glue to the SCSI midlayer: requests completed with
// their residual, status and sense, and events reported on the channel a
// target sits on.

#include "sys/types.h"
#include "sys/systm.h"
#include "dev/ic/aic7xxxvar.h"
#include "dev/scsipi/scsipiconf.h"
#include "sys/callout.h"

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
