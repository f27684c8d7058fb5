// The Fusion-MPT kernel glue: the interrupt handler that matches replies
// to requests and answers the IOC's events, and the scsipi adapter that
// turns transfers into SCSI I/O requests with their scatter/gather lists,
// sets and reports transfer modes and recovers from time-outs.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/callout.h"
#include "sys/buf.h"
#include "sys/timevar.h"
#include "machine/intr.h"
#include "kern/kern_physio.h"
#include "dev/ic/mptvar.h"
#include "dev/scsipi/scsiconf.h"

namespace {

// The adapter record holds its channel.
struct mpt_softc *
chan_softc(struct scsipi_channel *chan)
{
	// This works because sc_channel is stored by value inside the softc, so stepping back by its
	// offset lands on the record's start. A channel held anywhere else would give a wild pointer.
	return (struct mpt_softc *)((char *)chan - __builtin_offsetof(struct mpt_softc, sc_channel));
}

// Rows of four words are printed while four remain, so a remainder of one to three words is left
// out. done passes 12, which gives three full rows.
void
print_frame_words(struct mpt_softc *mpt, const uint32_t *w, int n)
{
	for (int i = 0; i + 3 < n; i += 4)
		mpt_prt(mpt, "%08x %08x %08x %08x", w[i], w[i + 1], w[i + 2], w[i + 3]);
}

void
print_logdata(struct mpt_softc *mpt, const struct mpt_event_notify_reply *r)
{
	mpt_prt(mpt, "EvtLogData: IOCLogInfo: 0x%08x", r->IOCLogInfo);
	mpt_prt(mpt, "EvtLogData: Event Data:");
	const char *name = mpt->sc_dev != nullptr ? device_xname(mpt->sc_dev) : "mpt";
	// The frame ends where the data would run past it.
	const int max = (int)(MPT_REPLY_SIZE - 28) / 4;
	// EventDataLength counts 32-bit words and comes from the chip, so it is clamped to the frame.
	// Data starts at byte 28 of the 128-byte frame, which leaves (128 - 28) / 4 = 25 words.
	const int n = r->EventDataLength < max ? r->EventDataLength : max;
	int i;
	for (i = 0; i < n; i++) {
		// A row is put together from several printf calls, so the device name is printed by hand
		// at its start. Six words give one full row and one row of two.
		if ((i % 4) == 0)
			printf("%s:\t", name);
		printf("0x%08x%c", r->Data[i], (i % 4) == 3 ? '\n' : ' ');
	}
	// A full row ended with its own newline; a partial last row still needs one.
	if ((i % 4) != 0)
		printf("\n");
}

// Answers an event that asked for acknowledgement. The request taken here is not released here:
// ctlop frees it when the reply to the acknowledgement arrives.
void
event_ack(struct mpt_softc *mpt, const struct mpt_event_notify_reply *r)
{
	request_t *req = mpt_get_request(mpt);
	// With the pool empty the acknowledgement is dropped after a message; nothing queues it for
	// later.
	if (req == nullptr) {
		mpt_prt(mpt, "no request for event acknowledgement");
		return;
	}
	struct mpt_event_ack *a = (struct mpt_event_ack *)req->req_vbuf;
	memset(a, 0, sizeof(*a));
	a->Function = MPI_FUNCTION_EVENT_ACK;
	// Bit 31 marks a control message. done hands a reply with this bit to ctlop, which masks it
	// off to recover the index: request 5 travels as 0x80000005.
	a->MsgContext = req->index | 0x80000000u;
	a->Event = r->Event;
	a->EventContext = r->EventContext;
	mpt_check_doorbell(mpt);
	mpt_send_cmd(mpt, req);
}

// Prints what the IOC reported and then acknowledges it if asked. It reads the reply frame
// throughout, so ctlop gives the frame back only after this returns.
void
event_notify_reply(struct mpt_softc *mpt, const struct mpt_event_notify_reply *r)
{
	// The event data is viewed as bytes here and as words in some cases below. On a little-endian
	// CPU d[0] is the low byte of Data[0].
	const uint8_t *d = (const uint8_t *)r->Data;
	switch (r->Event) {
	case 0x01:
		print_logdata(mpt, r);
		break;
	case 0x03:
		mpt_prt(mpt, "Unit Attn: Bus 0x%02x Target 0x%02x", d[1], d[0]);
		break;
	case 0x04:
		mpt_prt(mpt, "IOC Bus Reset Port %d", d[1]);
		break;
	case 0x05:
		mpt_prt(mpt, "External Bus Reset");
		break;
	case 0x06:
		mpt_prt(mpt, "Rescan Port %d", d[1]);
		break;
	case 0x07:
		mpt_prt(mpt, "Port %d: Link state %s", d[5], d[0] == 0 ? "Failed" : "Active");
		break;
	case 0x08:
		switch (d[2]) {
		case 1:
			mpt_prt(mpt, "Port %d: FC Link Event: LIP(%02x,%02x) (Loop Initialization)", d[5],
			    d[1], d[0]);
			// d[1] selects the kind of loop initialization and d[0] names the device, with 0xf7 in
			// d[0] standing for one that has no loop address yet.
			if (d[1] == 0xf7) {
				if (d[0] == 0xf7)
					mpt_prt(mpt, "\tDevice needs AL_PA");
				else
					mpt_prt(mpt, "\tDevice %02x doesn't like FC performance", d[0]);
			} else if (d[1] == 0xf8) {
				if (d[0] == 0xf7)
					mpt_prt(mpt, "\tDevice detected loop failure before acquiring AL_PA");
				else
					mpt_prt(mpt, "\tDevice %02x detected loop failure", d[0]);
			} else {
				mpt_prt(mpt, "\tDevice %02x requests that device %02x reset itself", d[0],
				    d[1]);
			}
			break;
		case 2:
			mpt_prt(mpt, "Port %d: FC Link Event: LPE(%02x,%02x) (Loop Port Enable)", d[5],
			    d[1], d[0]);
			break;
		case 3:
			mpt_prt(mpt, "Port %d: FC Link Event: LPB(%02x,%02x) (Loop Port Bypass)", d[5],
			    d[1], d[0]);
			break;
		default:
			mpt_prt(mpt, "Port %d: FC Link Event: Unknown event (%02x %02x %02x)", d[5], d[2],
			    d[1], d[0]);
			break;
		}
		break;
	case 0x09:
		mpt_prt(mpt, "Port %d: FC Logout: N_PortID: %02x", d[5], r->Data[0]);
		break;
	// These events are accepted without a message, but they still reach the acknowledgement check
	// after the switch.
	case 0x0a:
	case 0x0f:
	case 0x16:
		break;
	case 0x0e:
		if (mpt->debug >= 1)
			mpt_prt(mpt, "Queue Full Event");
		break;
	// The phy number is in bits 0-7 and the link state in bits 12-15. For example 0x00009003 gives
	// phy 3 and state 9, printed as 3.0 Gbps.
	case 0x12: {
		const uint32_t w = r->Data[0];
		const int phy = (int)(w & 0xff);
		switch ((w >> 12) & 0xf) {
		case 0:
			mpt_prt(mpt, "Phy %d: Link Status Unknown", phy);
			break;
		case 1:
			mpt_prt(mpt, "Phy %d: Link Disabled", phy);
			break;
		case 2:
			mpt_prt(mpt, "Phy %d: Failed Speed Negotiation", phy);
			break;
		case 3:
			mpt_prt(mpt, "Phy %d: SATA OOB Complete", phy);
			break;
		case 8:
			mpt_prt(mpt, "Phy %d: Link Rate 1.5 Gbps", phy);
			break;
		case 9:
			mpt_prt(mpt, "Phy %d: Link Rate 3.0 Gbps", phy);
			break;
		default:
			mpt_prt(mpt, "Phy %d: SAS Phy Link Status Event: Unknown event (%0x)", phy,
			    (w >> 8) & 0xff);
			break;
		}
		break;
	}
	default:
		mpt_prt(mpt, "Unknown async event: 0x%x", r->Event);
		break;
	}
	// This sits after the switch so that unknown events are acknowledged too when the IOC requires
	// it.
	if (r->AckRequired)
		event_ack(mpt, r);
}

// Handles replies whose context has bit 31 set. It takes over the reply frame from done: the frame
// goes back to the chip here, except for a configuration reply with a waiting request, which keeps
// it.
void
ctlop(struct mpt_softc *mpt, uint8_t *reply, uint32_t desc)
{
	const struct mpt_reply_header *h = (const struct mpt_reply_header *)reply;
	const uint32_t index = h->MsgContext & 0x7fffffff;
	// Only a request on the chip that sent this very message is waited
	// for; a reply naming any other is no one's news.
	request_t *req = index < MPT_MAX_REQUESTS ? &mpt->request_pool[index] : nullptr;
	// Byte 3 of a request frame is its Function, so comparing it with the reply's Function catches
	// a reply that names a slot since reused for another message.
	if (req != nullptr && (req->debug != REQ_ON_CHIP ||
	    ((const uint8_t *)req->req_vbuf)[3] != h->Function))
		req = nullptr;
	switch (h->Function) {
	case MPI_FUNCTION_CONFIG:
		if (req != nullptr) {
			// The descriptor is stored before the state changes, so whoever sees REQ_DONE finds
			// reply_desc filled in. The frame stays out until that waiter has read it.
			req->reply_desc = desc;
			req->debug = REQ_DONE;
		} else {
			// An address descriptor is the frame's bus address shifted right by one with bit 31
			// set. Shifting left drops the flag and restores the address: 0x80000840 becomes
			// 0x00001080.
			mpt_free_reply(mpt, desc << 1);
		}
		break;
	case MPI_FUNCTION_PORT_ENABLE:
		if (mpt->debug >= 2)
			mpt_prt(mpt, "enable port reply index %d", (int)index);
		// The request is marked done but not freed here, and the reply's contents are not kept for
		// the waiter.
		if (req != nullptr)
			req->debug = REQ_DONE;
		mpt_free_reply(mpt, desc << 1);
		break;
	// The frame is released after the event has been handled, whether or not a request matched.
	// The request itself is left untouched, since it is not what the event completes.
	case MPI_FUNCTION_EVENT_NOTIFICATION:
		event_notify_reply(mpt, (const struct mpt_event_notify_reply *)reply);
		mpt_free_reply(mpt, desc << 1);
		break;
	case MPI_FUNCTION_EVENT_ACK:
		// The acknowledgement's request comes back with its reply.
		if (req != nullptr)
			mpt_free_request(mpt, req);
		mpt_free_reply(mpt, desc << 1);
		break;
	default:
		mpt_prt(mpt, "unknown ctlop: 0x%x", h->Function);
		mpt_free_reply(mpt, desc << 1);
		break;
	}
}

// The transfer's error from the target's status byte; 0 good, else the
// transfer is failed.
void
by_scsi_status(struct mpt_softc *mpt, struct scsipi_xfer *xs, uint8_t status, bool *report)
{
	switch (status) {
	// Setting report tells done that the command ended well, which is its cue to fetch a transfer
	// mode still waiting to be reported.
	case 0x00:
		*report = true;
		xs->xs_leftover = 0;
		break;
	case 0x02:
		// Status 0x02 is CHECK CONDITION. The sense bytes themselves are copied by done after this
		// returns, or the result is replaced there if autosense failed.
		xs->xs_result = XS_R_HAVE_SENSE;
		break;
	// 0x08 is BUSY and 0x28 is TASK SET FULL; both mean the target cannot take the command now, so
	// they share one result.
	case 0x08:
	case 0x28:
		xs->xs_result = XS_R_TARGET_BUSY;
		break;
	default:
		(void)mpt;
		scsipi_printaddr(xs->xs_owner);
		printf("invalid status code %d\n", status);
		xs->xs_result = XS_R_DRVFAIL;
		break;
	}
}

// Completes one descriptor from the reply queue. With bit 31 clear the descriptor is itself the
// request's context and means plain success; with bit 31 set it names a reply frame that must be
// examined and then given back to the chip.
void
done(struct mpt_softc *mpt, uint32_t desc)
{
	uint8_t *reply = nullptr;
	uint32_t index;
	if (desc & 0x80000000u) {
		// A null result means the descriptor names no frame of the reply area, so there is nothing
		// to give back.
		reply = (uint8_t *)mpt_reply_ptr(mpt, desc);
		if (reply == nullptr) {
			mpt_prt(mpt, "mpt_done: invalid index (0x%x) in reply", desc);
			return;
		}
		// The sync has to come before the first read of the frame, so that the CPU sees what the
		// chip wrote by DMA.
		bus_dmamap_sync(mpt->sc_dmat, mpt->reply_dmap, 0, 4096, BUS_DMASYNC_POSTREAD);
	}
	if (mpt->debug >= 2) {
		if (reply == nullptr) {
			mpt_prt(mpt, "context %u reply OK", desc);
		} else {
			mpt_print_reply(reply);
			mpt_prt(mpt, "Address Reply (index %u):",
			    ((const struct mpt_reply_header *)reply)->MsgContext & 0xffff);
			print_frame_words(mpt, (const uint32_t *)reply, 12);
		}
	}
	if (reply == nullptr) {
		index = desc & 0x1fffffff;
	} else {
		const uint32_t ctx = ((const struct mpt_reply_header *)reply)->MsgContext;
		// ctlop deals with both the request and the frame, so returning at once avoids releasing
		// either a second time.
		if (ctx & 0x80000000u) {
			ctlop(mpt, reply, desc);
			return;
		}
		// The context is used unmasked, so a stray high bit makes the index fail the range check
		// below.
		index = ctx;
	}
	// A frame skipped as invalid still goes back, or the IOC runs out.
	if (index >= MPT_MAX_REQUESTS) {
		mpt_prt(mpt, "mpt_done: invalid index (0x%x) in reply", index);
		if (reply != nullptr)
			mpt_free_reply(mpt, desc << 1);
		return;
	}
	request_t *req = &mpt->request_pool[index];
	// Each record carries its own slot number. A mismatch means the record was overwritten, and
	// its pointers are not followed.
	if (req->index != index) {
		mpt_prt(mpt, "mpt_done: corrupted request_t (0x%x)", index);
		if (reply != nullptr)
			mpt_free_reply(mpt, desc << 1);
		return;
	}
	// A reply naming a request in the pool would free it twice and loop
	// the free list.
	if (req->debug == REQ_FREE) {
		mpt_prt(mpt, "mpt_done: reply for free request 0x%x", index);
		if (reply != nullptr)
			mpt_free_reply(mpt, desc << 1);
		return;
	}
	// The sync covers this request's 512-byte slot, including the sense bytes at its end, which
	// are copied out further down.
	bus_dmamap_sync(mpt->sc_dmat, mpt->request_dmap, req->req_pbuf - mpt->request_phys,
	    MPT_REQUEST_AREA, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
	// The function is taken from the request the driver built, because a context reply has no
	// frame to read it from.
	const uint8_t func = ((const uint8_t *)req->req_vbuf)[3];
	struct scsipi_xfer *xs = nullptr;
	if (func == MPI_FUNCTION_SCSI_IO_REQUEST) {
		xs = req->xfer;
		// No transfer is attached, so there is nobody to notify. The request is printed and
		// released: at once for a context reply, or through the common end when a reply frame must
		// go back as well.
		if (xs == nullptr) {
			mpt_prt(mpt, "mpt_done: no scsipi_xfer, index = 0x%x, seq = 0x%08x", index,
			    req->sequence);
			mpt_prt(mpt, "request state: %s", mpt_req_state(req->debug));
			printf("mpt_request:\n");
			mpt_print_scsi_io_request(req->req_vbuf);
			if (reply == nullptr) {
				printf("context reply: 0x%08x\n", desc);
				mpt_free_request(mpt, req);
				return;
			}
			printf("mpt_reply:\n");
			mpt_print_reply(reply);
		} else {
			// The timer is stopped before the request returns to the pool. Otherwise it could fire
			// later on a request that already carries another transfer.
			callout_stop(&xs->xs_timer);
			// run_xfer loads the map only for a non-zero length, so only then is there something
			// to sync and unload.
			if (xs->xs_buflen != 0) {
				bus_dmamap_sync(mpt->sc_dmat, req->dmap, 0, req->dmap->dm_mapsize,
				    (xs->xs_ctl & XS_CTL_IN) ? BUS_DMASYNC_POSTREAD : BUS_DMASYNC_POSTWRITE);
				bus_dmamap_unload(mpt->sc_dmat, req->dmap);
			}
			const int tgt = xs->xs_owner->periph_tgt;
			if (reply == nullptr) {
				// The mode mask has 16 bits, so the target is range-checked before it is used as a
				// shift count.
				if (tgt < 16 && (mpt->mpt_report_xfer_mode & (1u << tgt)))
					mpt_get_xfer_mode(mpt, xs->xs_owner);
				xs->xs_result = XS_R_OK;
				xs->xs_status_byte = 0;
				xs->xs_leftover = 0;
				// The request goes back before scsipi_done runs, so a transfer started from that
				// call can use it.
				mpt_free_request(mpt, req);
				scsipi_done(xs);
				return;
			}
			const struct mpt_scsi_io_reply *r = (const struct mpt_scsi_io_reply *)reply;
			xs->xs_status_byte = r->SCSIStatus;
			bool report = false;
			switch (r->IOCStatus) {
			case MPI_IOCSTATUS_SUCCESS:
			case MPI_IOCSTATUS_SCSI_RECOVERED_ERROR:
				xs->xs_result = XS_R_OK;
				by_scsi_status(mpt, xs, r->SCSIStatus, &report);
				break;
			case MPI_IOCSTATUS_SCSI_DATA_UNDERRUN:
				xs->xs_result = XS_R_OK;
				// A count past the length moved nothing more than asked.
				xs->xs_leftover = r->TransferCount < (uint32_t)xs->xs_buflen ?
				    xs->xs_buflen - (int)r->TransferCount : 0;
				// Without a SCSI status the status byte has no meaning, so the transfer fails
				// instead of being judged by it.
				if (r->SCSIState & MPI_SCSI_STATE_NO_SCSI_STATUS)
					xs->xs_result = XS_R_DRVFAIL;
				else
					by_scsi_status(mpt, xs, r->SCSIStatus, &report);
				break;
			case MPI_IOCSTATUS_SCSI_TASK_TERMINATED:
				break;
			// The shortage is in the controller, not the target, so it gets the same result as an
			// empty request pool in run_xfer.
			case MPI_IOCSTATUS_BUSY:
			case MPI_IOCSTATUS_INSUFFICIENT_RESOURCES:
				xs->xs_result = XS_R_NORESOURCE;
				break;
			case MPI_IOCSTATUS_SCSI_INVALID_BUS:
			case MPI_IOCSTATUS_SCSI_INVALID_TARGETID:
			case MPI_IOCSTATUS_SCSI_DEVICE_NOT_THERE:
				xs->xs_result = XS_R_NOTARGET;
				break;
			default:
				xs->xs_result = XS_R_DRVFAIL;
				break;
			}
			if (report && tgt < 16 && (mpt->mpt_report_xfer_mode & (1u << tgt)))
				mpt_get_xfer_mode(mpt, xs->xs_owner);
			// The sense data lies in the request's own slot and must be copied before the request
			// is freed and its slot reused. If autosense failed on a CHECK CONDITION there is
			// nothing to copy, so the result becomes busy in place of a claim to hold sense.
			if (r->SCSIState & MPI_SCSI_STATE_AUTOSENSE_VALID)
				memcpy(xs->xs_sensebuf, req->sense_vbuf, sizeof(xs->xs_sensebuf));
			else if ((r->SCSIState & MPI_SCSI_STATE_AUTOSENSE_FAILED) && r->SCSIStatus == 0x02)
				xs->xs_result = XS_R_TARGET_BUSY;
		}
	} else if (func == MPI_FUNCTION_SCSI_TASK_MGMT) {
		if (mpt->debug >= 2)
			mpt_prt(mpt, "mpt_done: TASK MGMT");
	} else if (func != MPI_FUNCTION_PORT_ENABLE) {
		if (mpt->debug >= 2)
			mpt_prt(mpt, "mpt_done: unknown Function 0x%x (0x%x)", func, index);
	}
	// The common end.
	if (reply != nullptr) {
		// A continuation reply means more replies will follow for this request, so the request
		// stays allocated. The reply frame goes back either way.
		if (!(((const struct mpt_reply_header *)reply)->MsgFlags & MPI_MSGFLAGS_CONTINUATION_REPLY))
			mpt_free_request(mpt, req);
		mpt_free_reply(mpt, desc << 1);
	} else {
		mpt_free_request(mpt, req);
	}
	if (xs != nullptr && reply != nullptr &&
	    !(((const struct mpt_reply_header *)reply)->MsgFlags & MPI_MSGFLAGS_CONTINUATION_REPLY))
		scsipi_done(xs);
}

} // namespace

int
mpt_intr(void *arg)
{
	struct mpt_softc *mpt = (struct mpt_softc *)arg;
	// Without the reply bit the interrupt is not claimed. Returning 0 also tells run_xfer's
	// polling and mpt_timeout that no reply was handled.
	if (!(mpt_read(mpt, MPT_OFFSET_INTR_STATUS) & MPT_INTR_REPLY_READY))
		return 0;
	uint32_t desc = mpt_pop_reply_queue(mpt);
	// The status bit can be set while the queue is already empty, so this case too is reported as
	// not handled.
	if (desc == MPT_REPLY_EMPTY)
		return 0;
	// The queue holds at most one descriptor per request and frame; a
	// queue that never runs dry is a broken IOC.
	for (int n = 0; desc != MPT_REPLY_EMPTY && n < 4 * MPT_MAX_REQUESTS; n++) {
		// The limit of 4 * 256 allows 1024 descriptors in one call; replies beyond that wait for
		// the next call.
		done(mpt, desc);
		desc = mpt_pop_reply_queue(mpt);
	}
	return 1;
}

// The scsipi adapter.

void
mpt_scsipi_attach(struct mpt_softc *mpt)
{
	struct scsipi_adapter *a = &mpt->sc_adapter;
	struct scsipi_channel *c = &mpt->sc_channel;
	// Two fewer than the smaller limit, which leaves requests for control messages such as event
	// acknowledgements while the SCSI layer uses its full share. With 128 credits the result is
	// 126.
	const int openings = (MPT_MAX_REQUESTS < mpt->mpt_global_credits ? MPT_MAX_REQUESTS
									  : mpt->mpt_global_credits) - 2;
	memset(a, 0, sizeof(*a));
	a->hba_dev = mpt->sc_dev;
	a->hba_nchan = 1;
	a->hba_slots = openings;
	a->hba_periph_max = openings;
	a->hba_request = mpt_scsipi_request;
	a->hba_minphys = mpt_minphys;
	memset(c, 0, sizeof(*c));
	c->chn_hba = a;
	// The bus type is chosen with SAS tested first, then Fibre Channel; a controller with neither
	// flag is treated as parallel SCSI.
	c->chn_btype = mpt->is_sas ? &scsi_sas_bustype : mpt->is_fc ? &scsi_fc_bustype : &scsi_bustype;
	c->chn_number = 0;
	c->chn_targets = mpt->mpt_max_devices;
	c->chn_luns = 8;
	c->chn_own_id = mpt->mpt_ini_id;
	mpt->bus = 0;
	// Attaching the bus comes last, because devices found below it may send requests through the
	// adapter and channel at once.
	if (mpt->sc_dev != nullptr)
		config_found_ia(mpt->sc_dev, "scsi", c, scsiprint);
}

void
mpt_minphys(struct buf *bp)
{
	// Larger transfers are cut to 0x30000 bytes, which keeps the segment list within what a
	// request slot can hold. The system's own limit is then applied on top.
	if (bp->b_bcount > (int)MPT_MAXPHYS)
		bp->b_bcount = (int)MPT_MAXPHYS;
	minphys(bp);
}

int
mpt_timeout_ticks(int ms)
{
	// Below 131072 ms the product ms * hz fits a 32-bit int for hz under 16384, so the exact form
	// is used. Longer times divide first and lose the part-second: 200500 ms at hz 100 gives 20000
	// ticks.
	if (ms < 131072)
		return ms * hz / 1000;
	return (ms / 1000) * hz;
}

namespace {

// Elements in the frame, chain segments after it in the request's slot.
void
build_sgl(struct mpt_softc *mpt, request_t *req, struct scsipi_xfer *xs)
{
	struct mpt_scsi_io_request *io = (struct mpt_scsi_io_request *)req->req_vbuf;
	const bus_dma_segment_t *seg = req->dmap->dm_segs;
	const int nseg = req->dmap->dm_nsegs;
	const uint32_t frame_bytes = (uint32_t)mpt->request_frame_size * 4;
	// F is the number of elements placed in the frame and S the number that fit in a chain
	// segment. With 32-word frames, frame_bytes is 128, so F = 7 and S = 16.
	const int F = (int)(frame_bytes - 72) / 8;
	const int S = (int)frame_bytes / 8;
	// The direction bit is seen from the controller: it is set when data goes from host memory to
	// the IOC and left clear for a read.
	const uint32_t D = (xs->xs_ctl & XS_CTL_IN) ? MPI_SGE_FLAGS_SIMPLE
						   : MPI_SGE_FLAGS_SIMPLE | MPI_SGE_FLAGS_HOST_TO_IOC;
	uint8_t *base = (uint8_t *)req->req_vbuf;
	uint32_t *se = (uint32_t *)(base + sizeof(*io));
	auto put = [&](uint32_t *e, const bus_dma_segment_t *s, uint32_t flags) {
		// Flags fill the top byte and the length the lower 24 bits, and the address is a single
		// 32-bit word. A DMA segment must therefore be under 16 MB and lie below 4 GB.
		e[0] = flags << 24 | ((uint32_t)s->ds_len & 0x00ffffff);
		e[1] = (uint32_t)s->ds_addr;
	};
	// A short list fits whole. Its final element carries 0xc1, meaning last element, end of buffer
	// and end of list.
	if (nseg <= F) {
		for (int i = 0; i < nseg; i++)
			put(se + 2 * i, &seg[i], i == nseg - 1 ? D | 0xc1 : D);
		return;
	}
	// One of the F places is given to the chain element, so F - 1 data elements go in the frame.
	// The last of them has 0x80 to show that the chain element comes next.
	int i = 0;
	for (; i < F - 1; i++)
		put(se + 2 * i, &seg[i], i == F - 2 ? D | 0x80 : D);
	uint32_t *ce = se + 2 * i;
	// The offset is counted in 32-bit words from the frame's start. With F = 7 the six elements
	// end at byte 48 + 48 = 96, so the value is 24.
	io->ChainOffset = (uint8_t)(((uint8_t *)ce - base) / 4);
	// Each pass writes a chain element and the segment directly behind it. With 49 segments and F
	// = 7, S = 16, the frame takes 6 and the chain segments take 15, 15 and 13. The last ends at
	// byte 464, below the sense area at 480.
	while (i < nseg) {
		const int rem = nseg - i;
		uint32_t *seg_start = ce + 2;
		// The segment lies in the same slot as the frame, so its bus address is the slot's bus
		// address plus the same byte offset.
		const uint32_t seg_bus = (uint32_t)req->req_pbuf + (uint32_t)((uint8_t *)seg_start - base);
		int take;
		uint8_t next;
		if (rem > S) {
			// When more than S elements remain, the segment's last place holds the next chain
			// element. For 128-byte frames that is 15 data elements plus one chain element, found
			// at word (128 - 8) / 4 = 30 of the segment, and the length counts both.
			take = S - 1;
			next = (uint8_t)((frame_bytes - 8) / 4);
			ce[0] = (uint32_t)MPI_SGE_FLAGS_CHAIN << 24 | (uint32_t)next << 16 |
			    (uint32_t)(mpt->request_frame_size / 2 * 8);
		} else {
			take = rem;
			next = 0;
			ce[0] = (uint32_t)MPI_SGE_FLAGS_CHAIN << 24 | (uint32_t)(rem * 8);
		}
		ce[1] = seg_bus;
		uint32_t *e = seg_start;
		for (int k = 0; k < take; k++, i++) {
			const bool last = k == take - 1;
			// The last element of the whole list ends the buffer and the list; the last one of an
			// earlier segment only announces the chain element after it.
			put(e + 2 * k, &seg[i], !last ? D : (i == nseg - 1 ? D | 0xc1 : D | 0x80));
		}
		ce = e + 2 * take;
	}
}

// Builds and sends one SCSI command. Failures before sending finish the transfer here; after that
// it is finished by done or by mpt_timeout.
void
run_xfer(struct mpt_softc *mpt, struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_owner;
	// The free list is shared with the interrupt handler, so it is touched with block interrupts
	// held off.
	int s = splbio();
	request_t *req = mpt_get_request(mpt);
	splx(s);
	if (req == nullptr) {
		xs->xs_result = XS_R_NORESOURCE;
		scsipi_done(xs);
		return;
	}
	// done and mpt_timeout find their way from the request back to the transfer through this
	// pointer.
	req->xfer = xs;
	uint8_t *frame = (uint8_t *)req->req_vbuf;
	// This clears the 48-byte header and the first 12 bytes of the list, so fields not set below
	// are zero in a reused slot.
	memset(frame, 0, 60);
	struct mpt_scsi_io_request *io = (struct mpt_scsi_io_request *)frame;
	io->Function = MPI_FUNCTION_SCSI_IO_REQUEST;
	io->SenseBufferLength = MPT_SENSE_SIZE;
	io->Bus = 0;
	// Bit 31 stays clear, so done treats the reply as an I/O completion and not as a control
	// message.
	io->MsgContext = req->index;
	io->TargetID = (uint8_t)periph->periph_tgt;
	io->LUN[1] = (uint8_t)periph->periph_lunno;
	if (xs->xs_ctl & XS_CTL_IN)
		io->Control = MPI_SCSIIO_CONTROL_READ;
	else if (xs->xs_ctl & XS_CTL_OUT)
		io->Control = MPI_SCSIIO_CONTROL_WRITE;
	else
		io->Control = MPI_SCSIIO_CONTROL_NODATATRANSFER;
	const int tgt = periph->periph_tgt;
	// Targets from 16 up have no bit in the masks. On parallel SCSI the zero bit makes both tests
	// below treat them as untagged and without disconnection.
	const uint32_t tbit = tgt < 16 ? 1u << tgt : 0;
	uint32_t attr;
	if (mpt->is_scsi && !(mpt->mpt_tag_enable & tbit))
		attr = MPI_SCSIIO_CONTROL_UNTAGGED;
	else if (xs->xs_ctl & XS_CTL_TAG_ORDERED)
		attr = MPI_SCSIIO_CONTROL_ORDEREDQ;
	else if (xs->xs_ctl & XS_CTL_TAG_HEAD)
		attr = MPI_SCSIIO_CONTROL_HEADOFQ;
	else if (xs->xs_ctl & XS_CTL_TAG_SIMPLE)
		attr = MPI_SCSIIO_CONTROL_SIMPLEQ;
	else
		attr = mpt->is_scsi ? MPI_SCSIIO_CONTROL_UNTAGGED : MPI_SCSIIO_CONTROL_SIMPLEQ;
	// The attribute is replaced, not combined with a tag type, because these values share one
	// field: 0x200 | 0x500 would already read as 0x700.
	if (mpt->is_scsi && !(mpt->mpt_disc_enable & tbit))
		attr = MPI_SCSIIO_CONTROL_NO_DISCONNECT;
	io->Control |= attr;
	const int cdblen = xs->xs_cdblen < 16 ? xs->xs_cdblen : 16;
	memcpy(io->CDB, xs->xs_cdb, (size_t)cdblen);
	io->CDBLength = (uint8_t)cdblen;
	io->DataLength = (uint32_t)xs->xs_buflen;
	io->SenseBufferLowAddr = (uint32_t)req->sense_pbuf;

	if (xs->xs_buflen != 0) {
		const int error = bus_dmamap_load(mpt->sc_dmat, req->dmap, xs->xs_databuf,
		    (bus_size_t)xs->xs_buflen, nullptr,
		    (xs->xs_ctl & XS_CTL_NOWAIT) ? BUS_DMA_NOWAIT : BUS_DMA_WAITOK);
		if (error != 0) {
			// These two errors are temporary shortages and get the resource result; other errors
			// fail the transfer and are logged.
			if (error == EAGAIN || error == ENOMEM) {
				xs->xs_result = XS_R_NORESOURCE;
			} else {
				xs->xs_result = XS_R_DRVFAIL;
				mpt_prt(mpt, "error %d loading DMA map", error);
			}
			s = splbio();
			mpt_free_request(mpt, req);
			scsipi_done(xs);
			splx(s);
			return;
		}
		// The list is built after the load, which fills in the segments, and the sync follows
		// before the chip can start its DMA.
		build_sgl(mpt, req, xs);
		bus_dmamap_sync(mpt->sc_dmat, req->dmap, 0, req->dmap->dm_mapsize,
		    (xs->xs_ctl & XS_CTL_IN) ? BUS_DMASYNC_PREREAD : BUS_DMASYNC_PREWRITE);
	} else {
		// A command without data still needs a list: one zero-length element flagged as the end.
		uint32_t *se = (uint32_t *)(frame + sizeof(*io));
		se[0] = MPI_SGE_NO_DATA;
		se[1] = 0;
	}
	if (mpt->debug >= 2)
		mpt_print_scsi_io_request(frame);
	// The done mark is cleared before sending, since the polling loop below takes it as the sign
	// of completion.
	xs->xs_state &= ~XS_ST_DONE;
	// Arming the timer and sending happen with interrupts blocked. A reply can then not be handled
	// before the timer exists, which would leave it running after the transfer had ended.
	s = splbio();
	if (!(xs->xs_ctl & XS_CTL_POLLED))
		callout_reset(&xs->xs_timer, mpt_timeout_ticks(xs->xs_time_ms), mpt_timeout, req);
	mpt_send_cmd(mpt, req);
	splx(s);
	if (!(xs->xs_ctl & XS_CTL_POLLED))
		return;
	// A polled transfer calls the interrupt handler itself about once a millisecond. This also
	// completes other requests whose replies are queued.
	for (int ms = 0; ms < xs->xs_time_ms; ms++) {
		mpt_intr(mpt);
		if (xs->xs_state & XS_ST_DONE)
			return;
		delay(1000);
	}
	// No timer was armed for a polled transfer, so the time-out routine is called directly.
	mpt_timeout(req);
}

// Applies the transfer mode chosen for one target. The tag and disconnect masks take effect for
// later commands in run_xfer; on parallel SCSI the negotiation settings are also written to the
// controller.
void
set_xfer_mode(struct mpt_softc *mpt, struct scsipi_mode_report *m)
{
	const int t = m->mr_target;
	if (t < 0 || t >= 16)
		return;
	const uint16_t bit = (uint16_t)(1u << t);
	mpt->mpt_disc_enable |= bit;
	if (m->mr_mode & CAP_TAGGED)
		mpt->mpt_tag_enable |= bit;
	else
		mpt->mpt_tag_enable &= (uint16_t)~bit;
	if (mpt->is_scsi) {
		// Changes are made on a copy, and the stored page is replaced only once the write and the
		// read-back have both worked.
		struct mpt_spi_dev1 p = mpt->mpt_dev_page1[t];
		if (m->mr_mode & CAP_WIDE16)
			p.RequestedParameters |= MPI_SCSIDEVPAGE1_RP_WIDE;
		else
			p.RequestedParameters &= ~MPI_SCSIDEVPAGE1_RP_WIDE;
		// The three option bits and the period and offset bytes are cleared first, so asking for
		// no synchronous mode leaves them zero.
		p.RequestedParameters &= ~(0x7u | 0x00ffff00u);
		if (m->mr_mode & CAP_SYNC) {
			const uint32_t cap = mpt->mpt_port_page0.Capabilities;
			// The period factor is in bits 8-15 and the offset in bits 16-23. A period of 8 with
			// offset 0x7f adds 0x007f0807, with all three options; a period of 9 adds only DT, and
			// slower ones add none.
			const uint32_t P = (cap >> 8) & 0xff, O = (cap >> 16) & 0xff;
			const uint32_t opts = P <= 8 ? 7 : P == 9 ? 2 : 0;
			p.RequestedParameters |= P << 8 | O << 16 | opts;
		}
		if (mpt_write_cfg_page(mpt, t, &p.Header) != 0) {
			mpt_prt(mpt, "unable to write Device Page 1");
			return;
		}
		if (mpt_read_cfg_page(mpt, t, &p.Header) != 0) {
			mpt_prt(mpt, "unable to read back Device Page 1");
			return;
		}
		mpt->mpt_dev_page1[t] = p;
		if (mpt->debug >= 2)
			mpt_prt(mpt, "SPI Target %d Page 1: RequestedParameters %x Config %x", t,
			    p.RequestedParameters, p.Configuration);
	}
	// This asks for a report. The next command to this target that ends with good status makes
	// done call mpt_get_xfer_mode.
	mpt->mpt_report_xfer_mode |= bit;
}

} // namespace

void
mpt_scsipi_request(struct scsipi_channel *chan, enum scsipi_adapter_req req, void *arg)
{
	struct mpt_softc *mpt = chan_softc(chan);
	switch (req) {
	// The type behind arg depends on the request: a transfer for RUN, a mode report for SETMODE.
	// GROW does nothing.
	case SCSIPI_REQ_RUN:
		run_xfer(mpt, (struct scsipi_xfer *)arg);
		break;
	case SCSIPI_REQ_GROW:
		break;
	case SCSIPI_REQ_SETMODE:
		set_xfer_mode(mpt, (struct scsipi_mode_report *)arg);
		break;
	}
}

// Reads what was actually negotiated with the target and passes it to the SCSI layer as an event.
void
mpt_get_xfer_mode(struct mpt_softc *mpt, struct scsipi_periph *periph)
{
	const int t = periph->periph_tgt;
	if (t < 0 || t >= 16)
		return;
	struct mpt_spi_dev0 p = mpt->mpt_dev_page0[t];
	// A failed read returns with the report bit still set, so a later good completion tries again.
	if (mpt_read_cfg_page(mpt, t, &p.Header) != 0) {
		mpt_prt(mpt, "unable to read Device Page 0");
		return;
	}
	mpt->mpt_dev_page0[t] = p;
	if (mpt->debug >= 2)
		mpt_prt(mpt, "SPI Tgt %d Page 0: NParms %x Information %x", t, p.NegotiatedParameters,
		    p.Information);
	struct scsipi_mode_report xm;
	xm.mr_target = t;
	xm.mr_mode = 0;
	xm.mr_period = xm.mr_offset = 0;
	if (p.NegotiatedParameters & MPI_SCSIDEVPAGE1_RP_WIDE)
		xm.mr_mode |= CAP_WIDE16;
	// An offset of zero means asynchronous transfer, so the period is reported only with a
	// non-zero offset. For example 0x207f0800 reads as wide, period 8 and offset 127.
	const uint32_t off = (p.NegotiatedParameters >> 16) & 0xff;
	if (off != 0) {
		xm.mr_mode |= CAP_SYNC;
		xm.mr_period = (int)((p.NegotiatedParameters >> 8) & 0xff);
		xm.mr_offset = (int)off;
	}
	// Tagging is not taken from the page; it comes from the mask kept by set_xfer_mode.
	if (mpt->mpt_tag_enable & (1u << t))
		xm.mr_mode |= CAP_TAGGED;
	// The bit is cleared before the event is sent, so one mode change gives one report.
	mpt->mpt_report_xfer_mode &= (uint16_t)~(1u << t);
	scsipi_async_event(&mpt->sc_channel, SCSIPI_EV_XFER_MODE, &xm);
}

// Called by the transfer's timer, or directly by run_xfer when polling runs out. It first looks
// for a reply still waiting in the queue, then gives up on the command.
void
mpt_timeout(void *arg)
{
	request_t *req = (request_t *)arg;
	struct scsipi_xfer *xs = req->xfer;
	// Without a transfer the request has nothing left to time out.
	if (xs == nullptr)
		return;
	struct mpt_softc *mpt = chan_softc(xs->xs_owner->periph_bus);
	scsipi_printaddr(xs->xs_owner);
	printf("command timeout\n");
	const int s = splbio();
	// The sequence number is noted before the queue is drained. If it or the transfer differs
	// afterwards, the request was completed and reused, and must be left alone.
	const uint32_t seq = req->sequence;
	if (mpt_intr(mpt) && (req->sequence != seq || req->xfer != xs)) {
		mpt_prt(mpt, "recovered from command timeout");
		splx(s);
		return;
	}
	mpt_prt(mpt, "timeout on request index = 0x%x, seq = 0x%08x", req->index, req->sequence);
	mpt_check_doorbell(mpt);
	mpt_prt(mpt, "Status 0x%08x, Mask 0x%08x, Doorbell 0x%08x",
	    mpt_read(mpt, MPT_OFFSET_INTR_STATUS), mpt_read(mpt, MPT_OFFSET_INTR_MASK),
	    mpt_read(mpt, MPT_OFFSET_DOORBELL));
	mpt_prt(mpt, "request state: %s", mpt_req_state(req->debug));
	if (mpt->debug >= 2)
		mpt_print_scsi_io_request(req->req_vbuf);
	if (xs->xs_buflen != 0)
		bus_dmamap_unload(mpt->sc_dmat, req->dmap);
	// The pointer is cleared so that a further time-out call on this request returns at its first
	// check.
	req->xfer = nullptr;
	mpt_free_request(mpt, req);
	xs->xs_result = XS_R_TIMED_OUT;
	scsipi_done(xs);
	splx(s);
}
