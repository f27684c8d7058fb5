// The ISP core's bookkeeping and command start on a register file of the
// test's own: handles and their sequence numbers, the reduced completion
// list's count, the request queue's last free slot, segments spread over
// continuations, entry types by CDB length, markers, time-outs.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "dev/ic/ispvar.h"
#include "dev/ic/ispmbox.h"
#include "dev/scsipi/scsiconf.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/support/tsup_dma.h"

namespace {

// The chip: registers as the driver last wrote them, the request-out
// index as the test sets it, and the request-in writes counted.
uint16_t regs[0x10000];
uint16_t req_out, resp_in;	// the chip's outgoing mailboxes 4 and 5
int req_in_writes;
int freezes[2];	// per channel, by the glue

uint32_t
rd(struct isp_adapter *isp, int reg)
{
	if (reg == isp->isp_rqstoutrp)
		return req_out;
	if (reg == isp->isp_respinrp)
		return resp_in;
	return regs[reg & 0xffff];
}

void
wr(struct isp_adapter *isp, int reg, uint32_t v)
{
	if (reg == isp->isp_rqstinrp)
		req_in_writes++;
	regs[reg & 0xffff] = (uint16_t)v;
}

int
no_isr(struct isp_adapter *, uint32_t *, uint16_t *, uint16_t *)
{
	return 0;
}

// Segments straight from the transfer's own list (the tests hand them in).
bus_dma_segment_t segs[32];
int nsegs;

int
setup(struct isp_adapter *isp, struct scsipi_xfer *xs, void *rq)
{
	return isp_send_cmd(isp, rq, segs, xs->xs_buflen ? nsegs : 0, (uint32_t)xs->xs_buflen,
	    xs->xs_buflen == 0 ? 2 : (xs->xs_ctl & XS_CTL_IN) ? 1 : 0);
}

// Teardowns asked for, and the handle each named.
int nteardowns;
uint32_t torn_down[8];

void
teardown(struct isp_adapter *, struct scsipi_xfer *, uint32_t h)
{
	if (nteardowns < 8)
		torn_down[nteardowns] = h;
	nteardowns++;
}

void
nothing(struct isp_adapter *)
{
}

const struct isp_bus_ops ops = {no_isr, rd, wr, nullptr, setup, teardown, nothing, nothing,
	nullptr, nullptr, 0};

struct isp_adapter isp;
struct isp_hdl xflist[64];
alignas(64) uint8_t result[RESULT_QUEUE_LEN * QENTRY_LEN];
alignas(64) uint8_t rquest[RQUEST_QUEUE_LEN * QENTRY_LEN];
struct sdparam sdp[2];
struct scsipi_channel chan[2];
struct scsipi_periph periph;
struct device dev;

void
fresh()
{
	static bool mem_up;
	if (!mem_up) {
		mem_fixture_init();
		mem_up = true;
	}
	memset(&isp, 0, sizeof(isp));
	memset(regs, 0, sizeof(regs));
	memset(rquest, 0, sizeof(rquest));
	memset(sdp, 0, sizeof(sdp));
	memset(chan, 0, sizeof(chan));
	memset(&periph, 0, sizeof(periph));
	memset(&dev, 0, sizeof(dev));
	strlcpy(dev.dv_xname, "isp0", sizeof(dev.dv_xname));
	dev.dv_private = &isp;
	isp.isp_dev = &dev;
	isp.isp_mdvec = &ops;
	isp.isp_type = ISP_HA_SCSI_12160;
	isp.isp_nchan = 2;
	isp.isp_param = sdp;
	isp.isp_osinfo_chan = chan;
	isp.isp_osinfo_adapter.hba_dev = &dev;
	isp.isp_dmatag = &tsup_dma_tag;
	isp.isp_maxcmds = 16;
	isp.isp_xflist = xflist;
	isp.isp_rquest = rquest;
	memset(result, 0, sizeof(result));
	isp.isp_result = result;
	isp.isp_rqstinrp = isp.isp_rqstoutrp = MBOX_OFF(4);
	isp.isp_respinrp = isp.isp_respoutrp = MBOX_OFF(5);
	isp.isp_state = ISP_RUNSTATE;
	isp_init_handles(&isp);
	for (int b = 0; b < 2; b++) {
		sdp[b].role = ISP_ROLE_INITIATOR;
		chan[b].chn_hba = &isp.isp_osinfo_adapter;
		chan[b].chn_number = b;
	}
	periph.periph_bus = &chan[0];
	req_out = resp_in = 0;
	req_in_writes = 0;
	nsegs = 0;
	freezes[0] = freezes[1] = 0;
	nteardowns = 0;
}

uint8_t cdb[16];

void
xfer(struct scsipi_xfer *xs, int cdblen, int buflen, int time_ms)
{
	memset(xs, 0, sizeof(*xs));
	xs->xs_owner = &periph;
	xs->xs_cdb = cdb;
	xs->xs_cdblen = cdblen;
	xs->xs_buflen = buflen;
	xs->xs_ctl = XS_CTL_IN;
	xs->xs_time_ms = time_ms;
	for (int i = 0; i < 16; i++)
		cdb[i] = (uint8_t)(0x28 + i);
}

const uint8_t *
slot(int i)
{
	return rquest + (size_t)i * QENTRY_LEN;
}

} // namespace

void	prop_kern_init(void);

namespace {
// What the chip does while the driver waits (a test's own), once.
void (*during_delay)(void);
} // namespace

// The board's busy wait, on the machine's clock: a driver's settle and
// poll loops take the time they ask for, as on the board.
void
delay(unsigned int us)
{
	hw_delay_ns((uint64_t)us * 1000);
	if (during_delay != nullptr) {
		void (*f)(void) = during_delay;
		during_delay = nullptr;
		f();
	}
}

void *
device_private(device_t d)
{
	return d->dv_private;
}

prop_dictionary_t
device_properties(device_t d)
{
	return d->dv_properties;
}

// Completions counted in the transfer's requeue field (the tests never
// requeue): each must end once.
void
scsipi_done(struct scsipi_xfer *xs)
{
	xs->xs_state |= XS_ST_DONE;
	xs->xs_requeues++;
}

void
scsipi_async_event(struct scsipi_channel *, enum scsipi_async_ev, void *)
{
}

void
scsipi_printaddr(struct scsipi_periph *)
{
}

void
scsipi_channel_freeze(struct scsipi_channel *c, int n)
{
	freezes[c->chn_number & 1] += n;
}

void
scsipi_channel_thaw(struct scsipi_channel *, int)
{
}

namespace {
// The glue's timed thaws, and the last time-out it armed.
int timed_thaws;
int armed_ticks, armed;
void (*armed_func)(void *);
void *armed_arg;
} // namespace

void
scsipi_channel_timed_thaw(void *)
{
	timed_thaws++;
}

bool
callout_stop(callout_t *)
{
	return false;
}

void
callout_reset(callout_t *, int ticks, void (*f)(void *), void *arg)
{
	armed_ticks = ticks;
	armed_func = f;
	armed_arg = arg;
	armed++;
}

void
minphys(struct buf *)
{
}

device_t
config_found_ia(device_t, const char *, void *, cfprint_t)
{
	return nullptr;
}

void
config_interrupts(device_t, void (*)(device_t))
{
}

int
scsiprint(void *, const char *)
{
	return 1;
}

const struct scsipi_bustype scsi_bustype = {};

KTEST(isp_handles, a_stale_handle_is_rejected_by_every_lookup)
{
	fresh();
	struct scsipi_xfer a, b;
	uint32_t h1, h2;
	KT_ASSERT_EQ(isp_allocate_xs(&isp, &a, &h1), 0);
	KT_EXPECT_EQ(h1 >> 13 & 7, 1u);
	KT_EXPECT_EQ(isp_find_xs(&isp, h1), &a);
	KT_EXPECT_EQ(isp_find_handle(&isp, &a), h1);
	isp_destroy_handle(&isp, h1);
	KT_ASSERT_EQ(isp_allocate_xs(&isp, &b, &h2), 0);
	// The same slot, another sequence number.
	KT_EXPECT_EQ(h2 & 0x1fff, h1 & 0x1fff);
	KT_EXPECT_NE(h2, h1);
	KT_EXPECT_EQ(isp_find_xs(&isp, h1), (struct scsipi_xfer *)nullptr);
	KT_EXPECT_EQ(isp_handle_index(&isp, h1), -1);
	isp_destroy_handle(&isp, h1);	// changes nothing
	KT_EXPECT_EQ(isp_find_xs(&isp, h2), &b);
	// Another type or a slot past the table.
	KT_EXPECT_EQ(isp_handle_index(&isp, (h2 & ~0xe000u) | 2u << 13), -1);
	KT_EXPECT_EQ(isp_handle_index(&isp, (h2 & ~0x1fffu) | 16), -1);
	KT_EXPECT_EQ(isp_find_handle(&isp, nullptr), 0u);
	// Every slot taken, then none.
	struct scsipi_xfer many[15];
	uint32_t h;
	for (auto &x : many)
		KT_EXPECT_EQ(isp_allocate_xs(&isp, &x, &h), 0);
	KT_EXPECT_EQ(isp_allocate_xs(&isp, &a, &h), -1);
}

KTEST(isp_entries, a_reduced_completion_list_holds_at_most_fifteen_handles)
{
	static const struct {
		uint8_t count;
		int want;
	} cases[] = {{20, 15}, {15, 15}, {3, 3}, {0, 0}};
	for (const auto &c : cases) {
		isp_rio1_t src, dst;
		memset(&src, 0, sizeof(src));
		src.req_header.rqs_entry_type = RQSTYPE_RIO1;
		src.req_header.rqs_seqno = c.count;
		for (int i = 0; i < ISP_RIO1_HANDLES; i++)
			src.req_handles[i] = 0x2000u + (uint32_t)i;
		memset(&dst, 0xff, sizeof(dst));
		isp_get_rio1(&src, &dst);
		KT_EXPECT_EQ(dst.req_header.rqs_seqno, c.want);
		for (int i = 0; i < ISP_RIO1_HANDLES; i++)
			KT_EXPECT_EQ(dst.req_handles[i], i < c.want ? 0x2000u + (uint32_t)i : 0u);
	}
}

// A type-7 request holds one 64-bit segment, its continuations five; the
// direction and the total length go in the entry.
KTEST(isp_queue, a_type_7_request_holds_one_segment_then_continuations_of_five)
{
	static const struct {
		int segs, entries, dir;
		uint8_t datadir;
	} cases[] = {{1, 1, 1, FCP_CMND_DATA_READ}, {6, 2, 0, FCP_CMND_DATA_WRITE},
	    {7, 3, 1, FCP_CMND_DATA_READ}, {0, 1, 2, 0}};
	for (const auto &c : cases) {
		fresh();
		nsegs = c.segs;
		for (int i = 0; i < nsegs; i++)
			segs[i] = {0x100000u + (bus_addr_t)i * 0x1000, 0x200u + (bus_size_t)i};
		ispreqt7_t rq;
		memset(&rq, 0, sizeof(rq));
		rq.req_header.rqs_entry_type = RQSTYPE_T7RQS;
		KT_ASSERT_EQ(isp_send_cmd(&isp, &rq, segs, nsegs, 4096, c.dir), CMD_QUEUED);
		const uint8_t *e = slot(0);
		KT_EXPECT_EQ(e[1], c.entries);
		KT_EXPECT_EQ(e[12] | e[13] << 8, c.segs);
		KT_EXPECT_EQ(e[24], c.datadir);
		KT_EXPECT_EQ((uint32_t)(e[44] | e[45] << 8), c.dir == 2 ? 0u : 4096u);
		KT_EXPECT_EQ(isp.isp_reqidx, c.entries);
		int k = 0;
		if (nsegs > 0) {
			KT_EXPECT_EQ((uint32_t)(e[52] | e[53] << 8 | e[54] << 16), 0x100000u);
			KT_EXPECT_EQ((uint32_t)(e[60] | e[61] << 8), 0x200u);
			k = 1;
		}
		for (int n = 1; n < c.entries; n++) {
			const ispcontreq64_t *cq = (const ispcontreq64_t *)slot(n);
			KT_EXPECT_EQ(cq->req_header.rqs_entry_type, RQSTYPE_A64_CONT);
			for (int i = 0; i < ISP_CDSEG64 && k < nsegs; i++, k++)
				KT_EXPECT_EQ(cq->req_dataseg[i].ds_count, 0x200u + (uint32_t)k);
		}
		KT_EXPECT_EQ(k, c.segs);
	}
}

KTEST(isp_queue, segments_fill_the_entry_then_continuations_of_seven)
{
	static const struct {
		int segs, entries;
	} cases[] = {{1, 1}, {4, 1}, {5, 2}, {11, 2}, {12, 3}, {16, 3}, {17, 3}};
	for (const auto &c : cases) {
		fresh();
		nsegs = c.segs;
		for (int i = 0; i < nsegs; i++)
			segs[i] = {0x100000u + (bus_addr_t)i * 0x1000, 0x200u + (bus_size_t)i};
		ispreq_t rq;
		memset(&rq, 0, sizeof(rq));
		rq.req_header.rqs_entry_type = RQSTYPE_REQUEST;
		KT_ASSERT_EQ(isp_send_cmd(&isp, &rq, segs, nsegs, 0, 1), CMD_QUEUED);
		const ispreq_t *first = (const ispreq_t *)slot(0);
		KT_EXPECT_EQ(first->req_header.rqs_entry_count, c.entries);
		KT_EXPECT_EQ(first->req_seg_count, c.segs);
		KT_EXPECT_EQ(first->req_flags & (REQFLAG_DATA_IN | REQFLAG_DATA_OUT), REQFLAG_DATA_IN);
		KT_EXPECT_EQ(isp.isp_reqidx, c.entries);
		KT_EXPECT_EQ(regs[MBOX_OFF(4)], c.entries);
		// Every segment once, in order, over the entry and its continuations.
		int k = 0;
		for (int i = 0; i < ISP_RQDSEG && k < nsegs; i++, k++)
			KT_EXPECT_EQ(first->req_dataseg[i].ds_count, 0x200u + (uint32_t)k);
		for (int e = 1; e < c.entries; e++) {
			const ispcontreq_t *cq = (const ispcontreq_t *)slot(e);
			KT_EXPECT_EQ(cq->req_header.rqs_entry_type, RQSTYPE_DATASEG);
			for (int i = 0; i < ISP_CDSEG && k < nsegs; i++, k++)
				KT_EXPECT_EQ(cq->req_dataseg[i].ds_base, 0x100000u + (uint32_t)k * 0x1000);
		}
		KT_EXPECT_EQ(k, c.segs);
	}
}

KTEST(isp_queue, a_full_queue_refuses_before_the_chip_hears_of_it)
{
	static const struct {
		uint16_t in, out;
		int segs, want;
	} cases[] = {
		{4, 5, 1, CMD_EAGAIN},	// one slot always stays free
		{3, 5, 5, CMD_EAGAIN},	// two entries, one free slot
		{3, 5, 1, CMD_QUEUED},
		{255, 0, 1, CMD_EAGAIN},
		{254, 0, 1, CMD_QUEUED},
	};
	for (const auto &c : cases) {
		fresh();
		isp.isp_reqidx = c.in;
		req_out = c.out;
		nsegs = c.segs;
		for (int i = 0; i < nsegs; i++)
			segs[i] = {0x1000, 512};
		ispreq_t rq;
		memset(&rq, 0, sizeof(rq));
		rq.req_header.rqs_entry_type = RQSTYPE_REQUEST;
		KT_EXPECT_EQ(isp_send_cmd(&isp, &rq, segs, nsegs, 0, 0), c.want);
		KT_EXPECT_EQ(req_in_writes, c.want == CMD_QUEUED ? 1 : 0);
	}
	fresh();
	ispreq_t rq;
	memset(&rq, 0, sizeof(rq));
	rq.req_header.rqs_entry_type = RQSTYPE_RIO1;	// not a request
	KT_EXPECT_EQ(isp_send_cmd(&isp, &rq, segs, 0, 0, 2), CMD_COMPLETE);
}

KTEST(isp_start, entry_type_cdb_time_and_marker)
{
	static const struct {
		int cdblen, time_ms;
		uint8_t type;
		uint16_t secs;
	} cases[] = {
		{6, 500, RQSTYPE_REQUEST, 1},
		{6, 1, RQSTYPE_REQUEST, 1},
		{6, 2000, RQSTYPE_REQUEST, 2},
		{6, 65535000, RQSTYPE_REQUEST, 0xffff},
		{6, 65535999, RQSTYPE_REQUEST, 0xffff},
		{6, 65536000, RQSTYPE_REQUEST, 0xffff},	// held to the field
		{6, 100000000, RQSTYPE_REQUEST, 0xffff},
		{12, 0, RQSTYPE_REQUEST, 0},
		{13, 1999, RQSTYPE_CMDONLY, 1},
		{16, 30000, RQSTYPE_CMDONLY, 30},
	};
	for (const auto &c : cases) {
		fresh();
		struct scsipi_xfer xs;
		xfer(&xs, c.cdblen, 0, c.time_ms);
		periph.periph_tgt = 5;
		periph.periph_bus = &chan[1];
		KT_ASSERT_EQ(isp_start(&xs), CMD_QUEUED);
		const ispreq_t *rq = (const ispreq_t *)slot(0);
		KT_EXPECT_EQ(rq->req_header.rqs_entry_type, c.type);
		KT_EXPECT_EQ(rq->req_cdblen, c.cdblen);
		KT_EXPECT_EQ(rq->req_time, c.secs);
		KT_EXPECT_EQ(rq->req_target, 5 | 0x80);
		KT_EXPECT_EQ(rq->req_seg_count, 1);
		const uint8_t *got = c.type == RQSTYPE_REQUEST ? rq->req_cdb
							       : ((const ispextreq_t *)rq)->req_cdb;
		KT_EXPECT_EQ(memcmp(got, cdb, (size_t)c.cdblen), 0);
		KT_EXPECT_EQ(isp.isp_nactive, 1);
	}
	// A marker owed: it and the command take two slots, the marker first.
	fresh();
	struct scsipi_xfer xs;
	xfer(&xs, 10, 0, 1000);
	sdp[0].sendmarker = 1;
	isp.isp_reqidx = 3;
	req_out = 6;
	KT_ASSERT_EQ(isp_start(&xs), CMD_QUEUED);
	KT_EXPECT_EQ(slot(3)[0], RQSTYPE_MARKER);
	KT_EXPECT_EQ(((const isp_marker_t *)slot(3))->mrk_modifier, SYNC_ALL);
	KT_EXPECT_EQ(slot(4)[0], RQSTYPE_REQUEST);
	KT_EXPECT_EQ(sdp[0].sendmarker, 0);
	// With one slot left the marker goes and the command waits.
	fresh();
	xfer(&xs, 10, 0, 1000);
	sdp[0].sendmarker = 1;
	isp.isp_reqidx = 3;
	req_out = 5;
	KT_EXPECT_EQ(isp_start(&xs), CMD_EAGAIN);
	KT_EXPECT_EQ(slot(3)[0], RQSTYPE_MARKER);
	KT_EXPECT_EQ(isp_find_handle(&isp, &xs), 0u);
	// Refusals: a stopped adapter, a CDB too long, no initiator role.
	fresh();
	isp.isp_state = ISP_INITSTATE;
	xfer(&xs, 6, 0, 0);
	KT_EXPECT_EQ(isp_start(&xs), CMD_COMPLETE);
	KT_EXPECT_EQ(xs.xs_result, XS_R_DRVFAIL);
	fresh();
	xfer(&xs, 45, 0, 0);
	KT_EXPECT_EQ(isp_start(&xs), CMD_COMPLETE);
	fresh();
	sdp[0].role = ISP_ROLE_NONE;
	xfer(&xs, 6, 0, 0);
	KT_EXPECT_EQ(isp_start(&xs), CMD_COMPLETE);
	KT_EXPECT_EQ(xs.xs_result, XS_R_NOTARGET);
}

namespace {

// A status entry for handle h at response slot i.
void
status_at(int i, uint32_t h, uint16_t completion, uint16_t state)
{
	ispstatusreq_t *sp = (ispstatusreq_t *)(result + (size_t)i * QENTRY_LEN);
	memset(sp, 0, sizeof(*sp));
	sp->req_header.rqs_entry_type = RQSTYPE_RESPONSE;
	sp->req_header.rqs_entry_count = 1;
	sp->req_handle = h;
	sp->req_completion_status = completion;
	sp->req_state_flags = state;
}

} // namespace

KTEST(isp_intr, completions_drain_thirty_two_a_pass)
{
	fresh();
	isp.isp_maxcmds = 64;
	isp_init_handles(&isp);
	static struct scsipi_xfer xs[40];
	for (int i = 0; i < 40; i++) {
		xfer(&xs[i], 6, 0, 0);
		uint32_t h;
		KT_ASSERT_EQ(isp_allocate_xs(&isp, &xs[i], &h), 0);
		status_at(i, h, 0, RQSF_GOT_STATUS);
	}
	resp_in = 40;
	isp_intr(&isp, 0x04, 0, 0);
	int done = 0;
	for (auto &x : xs)
		done += (x.xs_state & XS_ST_DONE) ? 1 : 0;
	KT_EXPECT_EQ(done, 32);
	KT_EXPECT_EQ(isp.isp_resodx, 32);
	KT_EXPECT_EQ(regs[MBOX_OFF(5)], 32);	// the out index told to the chip
	resp_in = 40;
	isp_intr(&isp, 0x04, 0, 0);
	for (auto &x : xs)
		KT_EXPECT(x.xs_state & XS_ST_DONE);
	KT_EXPECT_EQ(isp.isp_rscchiwater, 32);
}

KTEST(isp_intr, status_entries_decode_by_completion_code)
{
	static const struct {
		uint16_t completion, state;
		int result;
		bool both_markers;
	} cases[] = {
		{0x00, RQSF_GOT_STATUS, XS_R_OK, false},
		{0x01, RQSF_GOT_BUS, XS_R_NOTARGET, false},
		{0x01, RQSF_GOT_BUS | RQSF_GOT_TARGET, XS_R_DRVFAIL, false},
		{0x04, 0, XS_R_BUS_RESET, true},	// both buses of the dual-bus chip
		{0x06, 0, XS_R_TIMED_OUT, false},
		{0x15, RQSF_GOT_STATUS, XS_R_OK, false},
		{0x99, 0, XS_R_DRVFAIL, false},
	};
	for (const auto &c : cases) {
		fresh();
		struct scsipi_xfer xs;
		xfer(&xs, 6, 4096, 0);
		periph.periph_bus = &chan[1];
		uint32_t h;
		KT_ASSERT_EQ(isp_allocate_xs(&isp, &xs, &h), 0);
		status_at(0, h, c.completion, c.state);
		((ispstatusreq_t *)result)->req_resid = 512;
		resp_in = 1;
		isp_intr(&isp, 0x04, 0, 0);
		KT_EXPECT(xs.xs_state & XS_ST_DONE);
		KT_EXPECT_EQ(xs.xs_result, c.result);
		KT_EXPECT_EQ(sdp[0].sendmarker, c.both_markers ? 1 : 0);
		KT_EXPECT_EQ(sdp[1].sendmarker, c.both_markers ? 1 : 0);
		KT_EXPECT_EQ(xs.xs_leftover, c.completion == 0x01 && c.state == RQSF_GOT_BUS ? 4096
		    : c.completion == 0x04 ? 4096 : 512);
		KT_EXPECT_EQ(isp_find_handle(&isp, &xs), 0u);
	}
	// A stale handle's entry is dropped and the queue moves on.
	fresh();
	struct scsipi_xfer xs;
	xfer(&xs, 6, 0, 0);
	uint32_t h;
	KT_ASSERT_EQ(isp_allocate_xs(&isp, &xs, &h), 0);
	isp_destroy_handle(&isp, h);
	status_at(0, h, 0x05, 0);
	resp_in = 1;
	isp_intr(&isp, 0x04, 0, 0);
	KT_EXPECT_EQ(isp.isp_resodx, 1);
	KT_EXPECT(!(xs.xs_state & XS_ST_DONE));
}

// A 24xx status entry keeps its fields elsewhere (completion status at 8,
// residual at 12, SCSI status with its flags at 22, the sense bytes from
// 36 as byte-reversed words) and has completion codes of its own.
KTEST(isp_intr, a_24xx_status_entry_decodes_by_its_own_codes)
{
	static const struct {
		uint16_t completion, scsi_status;
		int result;
		uint8_t status_byte;
		int leftover;
	} cases[] = {
		{0x15, 0x0a02, XS_R_HAVE_SENSE, 0x02, 512},	// an underrun owned up to, with sense
		{0x15, 0x0000, XS_R_DRVFAIL, 0x00, -1},	// one the target did not flag
		{0x28, 0x0000, XS_R_NOTARGET, 0x00, -1},
		{0x2c, 0x0000, XS_R_TARGET_BUSY, 0x08, -1},
		{0x11, 0x0000, XS_R_DRVFAIL, 0x00, 4096},
		{0x99, 0x0000, XS_R_DRVFAIL, 0x00, -1},
	};
	static const uint8_t sense[8] = {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x0a};
	for (const auto &c : cases) {
		fresh();
		struct fcparam fc;
		memset(&fc, 0, sizeof(fc));
		isp.isp_type = ISP_HA_FC_2400;
		isp.isp_nchan = 1;
		isp.isp_param = nullptr;
		isp.isp_fcparam = &fc;
		isp.isp_rqstinrp = BIU2400_REQINP;
		isp.isp_rqstoutrp = BIU2400_REQOUTP;
		isp.isp_respinrp = BIU2400_RSPINP;
		isp.isp_respoutrp = BIU2400_RSPOUTP;
		struct scsipi_xfer xs;
		xfer(&xs, 6, 4096, 0);
		uint32_t h;
		KT_ASSERT_EQ(isp_allocate_xs(&isp, &xs, &h), 0);
		uint8_t *e = result;
		e[0] = RQSTYPE_RESPONSE;
		e[1] = 1;
		for (int i = 0; i < 4; i++)
			e[4 + i] = (uint8_t)(h >> (8 * i));
		e[8] = (uint8_t)c.completion;
		e[13] = 0x02;	// residual 512
		e[22] = (uint8_t)c.scsi_status;
		e[23] = (uint8_t)(c.scsi_status >> 8);
		if (c.scsi_status & 0x200) {
			e[28] = 8;
			for (int i = 0; i < 8; i++)
				e[36 + (i & ~3) + 3 - (i & 3)] = sense[i];
		}
		resp_in = 1;
		isp_intr(&isp, 0x13, 0, 0);
		KT_ASSERT(xs.xs_state & XS_ST_DONE);
		KT_EXPECT_EQ(xs.xs_result, c.result);
		KT_EXPECT_EQ(xs.xs_status_byte, c.status_byte);
		if (c.leftover >= 0)
			KT_EXPECT_EQ(xs.xs_leftover, c.leftover);
		if (c.scsi_status & 0x200)
			for (int i = 0; i < 8; i++)
				KT_EXPECT_EQ(xs.xs_sensebuf[i], sense[i]);
	}
}

// Every completion code of the parallel SCSI chips, as the dual-bus 12160
// reports it for target 5, unit 3 on its second bus: the result, the bytes
// left, which buses send a marker next, what the negotiation goals become,
// and the line logged (a full queue is a busy target once the glue sees
// it). Codes no row names are unknown ones.
KTEST(isp_intr, every_scsi_completion_code_decides_its_own_result)
{
	enum { MK_NONE, MK_BUS, MK_BOTH };
	static const struct {
		uint8_t code;
		uint16_t state, status_flags;
		int result;
		int leftover;
		int marker;
		uint8_t status_byte;
		uint16_t goals;
		const char *line;
	} cases[] = {
		{0x00, 0, 0, XS_R_OK, 512, MK_NONE, 0, 0x3c00, nullptr},
		{0x01, 0, 0, XS_R_NOTARGET, 4096, MK_NONE, 0, 0x3c00, "Selection Timeout"},
		{0x01, RQSF_GOT_TARGET, 0, XS_R_DRVFAIL, 512, MK_NONE, 0, 0x3c00,
		    "Command Incomplete, state 0x200"},
		{0x02, 0, 0, XS_R_DRVFAIL, 4096, MK_NONE, 0, 0x3c00, "DMA Error"},
		{0x03, RQSF_GOT_BUS | RQSF_XFRD_DATA, RQSTF_PARITY_ERROR | RQSTF_TIMEOUT, XS_R_DRVFAIL,
		    4096, MK_NONE, 0, 0x3c00,
		    "Transport Error: states=> GOT_BUS XFRD_DATA\nstatus=> Parity Timeout"},
		{0x03, RQSF_SENT_CDB | RQSF_XFER_COMPLETE, RQSTF_DISCONNECT | RQSTF_ABORTED, XS_R_DRVFAIL,
		    4096, MK_NONE, 0, 0x3c00,
		    "Transport Error: states=> SENT_CDB XFR_CMPLT\nstatus=> Disconnect Aborted"},
		{0x04, 0, 0, XS_R_BUS_RESET, 4096, MK_BOTH, 0, 0x3c00, "Bus Reset destroyed command"},
		{0x05, 0, 0, XS_R_DRVFAIL, 512, MK_BUS, 0, 0x3c00, "Command Aborted"},
		{0x06, 0, 0, XS_R_TIMED_OUT, 512, MK_NONE, 0, 0x3c00, "Command timed out"},
		{0x07, 0, 0, XS_R_DRVFAIL, 512, MK_NONE, 0, 0x3c00, "data overrun (512)"},
		{0x08, 0, 0, XS_R_DRVFAIL, 512, MK_NONE, 0, 0x3c00, "command overrun"},
		{0x09, 0, 0, XS_R_DRVFAIL, 512, MK_NONE, 0, 0x3c00, "status overrun"},
		{0x0a, 0, 0, XS_R_DRVFAIL, 512, MK_NONE, 0, 0x3c00,
		    "msg not COMMAND COMPLETE after status"},
		{0x0b, 0, 0, XS_R_DRVFAIL, 512, MK_NONE, 0, 0x3c00, "No MESSAGE OUT phase after selection"},
		{0x0c, 0, 0, XS_R_DRVFAIL, 512, MK_NONE, 0, 0x3c00, "EXTENDED IDENTIFY failed"},
		{0x0d, 0, 0, XS_R_DRVFAIL, 512, MK_NONE, 0, 0x3c00, "INITIATOR DETECTED ERROR rejected"},
		{0x0e, 0, 0, XS_R_DRVFAIL, 512, MK_NONE, 0, 0x3c00, "ABORT OPERATION rejected"},
		{0x0f, 0, 0, XS_R_DRVFAIL, 512, MK_NONE, 0, 0x3c00, "MESSAGE REJECT rejected"},
		{0x10, 0, 0, XS_R_DRVFAIL, 512, MK_NONE, 0, 0x3c00, "NOP rejected"},
		{0x11, 0, 0, XS_R_DRVFAIL, 512, MK_NONE, 0, 0x3c00, "MESSAGE PARITY ERROR rejected"},
		{0x12, 0, 0, XS_R_DRVFAIL, 512, MK_NONE, 0, 0x3c00, "BUS DEVICE RESET rejected"},
		{0x13, 0, 0, XS_R_DRVFAIL, 512, MK_NONE, 0, 0x3c00, "IDENTIFY rejected"},
		{0x14, 0, 0, XS_R_DRVFAIL, 512, MK_NONE, 0, 0x3c00, "Unexpected Bus Free"},
		{0x15, 0, 0, XS_R_OK, 512, MK_NONE, 0, 0x3c00, nullptr},
		{0x18, 0, 0, XS_R_DRVFAIL, 512, MK_NONE, 0, 0x3c00,
		    "HBA attempted queued transaction with disconnect not set"},
		{0x19, 0, 0, XS_R_DRVFAIL, 512, MK_NONE, 0, 0x3c00,
		    "HBA attempted queued transaction to target routine 3"},
		{0x1a, 0, 0, XS_R_DRVFAIL, 512, MK_NONE, 0, 0x3c00,
		    "HBA attempted queued cmd when queueing disabled"},
		{0x1b, 0, 0, XS_R_DRVFAIL, 512, MK_NONE, 0, 0x3c00, "Invalid IOCB entry type detected"},
		{0x1c, RQSF_GOT_STATUS, 0, XS_R_TARGET_BUSY, 512, MK_NONE, 0x28, 0x3c00,
		    "internal queues full status 0x2"},
		{0x1d, 0, 0, XS_R_DRVFAIL, 512, MK_NONE, 0, 0x3c00, "SCSI phase skipped"},
		{0x1e, 0, 0, XS_R_DRVFAIL, 512, MK_NONE, 0, 0x3c00, "Auto Request Sense Failed"},
		{0x1f, 0, 0, XS_R_OK, 512, MK_NONE, 0, 0x1c00, "Wide Negotiation Failed"},
		{0x20, 0, 0, XS_R_DRVFAIL, 512, MK_NONE, 0, 0x2c00, "SDTR Message Failed"},
		{0x21, 0, 0, XS_R_DRVFAIL, 512, MK_NONE, 0, 0x3c00, "Bad LVD condition"},
		{0x28, 0, 0, XS_R_NOTARGET, 512, MK_NONE, 0, 0x3c00, "port unavailable for target 5"},
		{0x29, 0, 0, XS_R_NOTARGET, 512, MK_NONE, 0, 0x3c00, "port logout for target 5"},
		{0x2a, 0, 0, XS_R_NOTARGET, 512, MK_NONE, 0, 0x3c00, "port changed for target 5"},
		{0x2b, 0, 0, XS_R_TARGET_BUSY, 512, MK_NONE, 0, 0x3c00, "port busy for target 5"},
	};
	for (int code = 0; code < 0x40; code++) {
		int rows = 0;
		for (const auto &c : cases) {
			if (c.code != code)
				continue;
			rows++;
			fresh();
			isp.isp_dblev = ISP_LOGINFO | ISP_LOGWARN | ISP_LOGERR | ISP_LOGDEBUG0 |
			    ISP_LOGDEBUG1;
			periph.periph_bus = &chan[1];
			periph.periph_tgt = 5;
			periph.periph_lunno = 3;
			for (int b = 0; b < 2; b++)
				for (int t = 0; t < ISP_MAX_TARGETS; t++)
					sdp[b].devparam[t].goal_flags = 0x3c00;	// wide, sync, tags, sense
			struct scsipi_xfer xs;
			xfer(&xs, 6, 4096, 0);
			uint32_t h;
			KT_ASSERT_EQ(isp_allocate_xs(&isp, &xs, &h), 0);
			status_at(0, h, code, c.state);
			ispstatusreq_t *sp = (ispstatusreq_t *)result;
			sp->req_resid = 512;
			sp->req_status_flags = c.status_flags;
			sp->req_scsi_status = 0x02;
			resp_in = 1;
			ktest_console_capture();
			isp_intr(&isp, 0x04, 0, 0);
			const char *out = ktest_console_captured();
			KT_ASSERT(xs.xs_state & XS_ST_DONE);
			KT_EXPECT_EQ(xs.xs_result, c.result);
			KT_EXPECT_EQ(xs.xs_leftover, c.leftover);
			KT_EXPECT_EQ(xs.xs_status_byte,
			    c.status_byte ? c.status_byte : (c.state & RQSF_GOT_STATUS) ? 0x02 : 0);
			KT_EXPECT_EQ(sdp[0].sendmarker, c.marker == MK_BOTH ? 1 : 0);
			KT_EXPECT_EQ(sdp[1].sendmarker, c.marker != MK_NONE ? 1 : 0);
			KT_EXPECT_EQ(sdp[1].devparam[5].goal_flags, c.goals);
			const bool renegotiate = c.goals != 0x3c00;
			KT_EXPECT_EQ(sdp[1].devparam[5].dev_update, renegotiate ? 1 : 0);
			KT_EXPECT_EQ(sdp[1].update, renegotiate ? 1 : 0);
			KT_EXPECT_EQ(sdp[0].update, 0);
			KT_EXPECT_EQ(sdp[0].devparam[5].goal_flags, 0x3c00);
			KT_EXPECT_EQ(sdp[1].devparam[4].goal_flags, 0x3c00);
			if (c.line != nullptr)
				KT_EXPECT(strstr(out, c.line) != nullptr);
			KT_EXPECT(strstr(out, "Unknown Completion Status") == nullptr);
			KT_EXPECT_EQ(isp_find_handle(&isp, &xs), 0u);
		}
		if (rows != 0)
			continue;
		fresh();
		isp.isp_dblev = ISP_LOGERR;
		periph.periph_bus = &chan[1];
		struct scsipi_xfer xs;
		xfer(&xs, 6, 4096, 0);
		uint32_t h;
		KT_ASSERT_EQ(isp_allocate_xs(&isp, &xs, &h), 0);
		status_at(0, h, code, 0);
		resp_in = 1;
		ktest_console_capture();
		isp_intr(&isp, 0x04, 0, 0);
		char want[48];
		snprintf(want, sizeof(want), "Unknown Completion Status 0x%x\n", code);
		KT_EXPECT(strstr(ktest_console_captured(), want) != nullptr);
		KT_EXPECT_EQ(xs.xs_result, XS_R_DRVFAIL);
		KT_EXPECT_EQ(sdp[0].sendmarker + sdp[1].sendmarker, 0);
	}
}

// The same over the 24xx's own codes, for target 5 of its one port: a
// residual the target flagged holds up to the whole transfer, one byte
// more is a bad underrun.
KTEST(isp_intr, every_24xx_completion_code_decides_its_own_result)
{
	static const struct {
		uint8_t code;
		uint16_t scsi_status;
		uint32_t resid;
		int result;
		int leftover;
		bool marker;
		uint8_t status_byte;
		const char *line;
	} cases[] = {
		{0x00, 0, 512, XS_R_OK, 0, false, 0, nullptr},
		{0x02, 0, 512, XS_R_DRVFAIL, 0, false, 0, "DMA error"},
		{0x03, 0, 512, XS_R_DRVFAIL, 0, false, 0, "Transport Error"},
		{0x04, 0, 512, XS_R_BUS_RESET, 0, true, 0, "reset destroyed command"},
		{0x05, 0, 512, XS_R_DRVFAIL, 0, true, 0, "Command Aborted"},
		{0x06, 0, 512, XS_R_TIMED_OUT, 0, false, 0, "Command Timed Out"},
		{0x07, 0, 512, XS_R_DRVFAIL, 512, false, 0, "Data Overrun"},
		{0x11, 0, 512, XS_R_DRVFAIL, 4096, false, 0,
		    "Chan 0 data reassembly error for target 5"},
		{0x13, 0, 512, XS_R_DRVFAIL, 0, false, 0, "Chan 0 target 5 sent ABTS"},
		{0x15, 0x0800, 4095, XS_R_OK, 4095, false, 0, "Data Underrun (4095) for command 0x28"},
		{0x15, 0x0800, 4096, XS_R_OK, 4096, false, 0, "Data Underrun (4096) for command 0x28"},
		{0x15, 0x0800, 4097, XS_R_DRVFAIL, 4097, false, 0,
		    "bad underrun (count 4096, resid 4097, status 0x0)"},
		{0x15, 0x0100, 512, XS_R_OK, 512, false, 0, "Data Underrun (512)"},
		{0x15, 0x0400, 512, XS_R_DRVFAIL, 512, false, 0,
		    "bad underrun (count 4096, resid 512, status 0x0)"},
		{0x15, 0x0018, 512, XS_R_DRVFAIL, 0, false, 0x18,
		    "bad underrun (count 4096, resid 512, status 0x18)"},
		{0x28, 0, 512, XS_R_NOTARGET, 0, false, 0, "Chan 0 port unavailable for target 5"},
		{0x29, 0, 512, XS_R_NOTARGET, 0, false, 0, "Chan 0 port logout for target 5"},
		{0x2a, 0, 512, XS_R_NOTARGET, 0, false, 0, "port changed for target 5 chan 0"},
		{0x2c, 0, 512, XS_R_TARGET_BUSY, 0, false, 0x08,
		    "f/w resource unavailable for target 5 chan 0"},
		{0x30, 0, 512, XS_R_TARGET_BUSY, 0, false, 0x08,
		    "command for target 5 overlapped task management for chan 0"},
	};
	for (int code = 0; code < 0x40; code++) {
		int rows = 0;
		const size_t n = sizeof(cases) / sizeof(cases[0]);
		for (size_t r = 0; r <= n; r++) {
			if (r < n && cases[r].code != code)
				continue;
			if (r == n && rows != 0)
				break;
			rows++;
			fresh();
			struct fcparam fc;
			memset(&fc, 0, sizeof(fc));
			isp.isp_type = ISP_HA_FC_2400;
			isp.isp_nchan = 1;
			isp.isp_param = nullptr;
			isp.isp_fcparam = &fc;
			isp.isp_rqstinrp = BIU2400_REQINP;
			isp.isp_rqstoutrp = BIU2400_REQOUTP;
			isp.isp_respinrp = BIU2400_RSPINP;
			isp.isp_respoutrp = BIU2400_RSPOUTP;
			isp.isp_dblev = ISP_LOGINFO | ISP_LOGWARN | ISP_LOGERR | ISP_LOGDEBUG0;
			periph.periph_tgt = 5;
			struct scsipi_xfer xs;
			xfer(&xs, 6, 4096, 0);
			uint32_t h;
			KT_ASSERT_EQ(isp_allocate_xs(&isp, &xs, &h), 0);
			const uint16_t st = r < n ? cases[r].scsi_status : 0;
			const uint32_t resid = r < n ? cases[r].resid : 512;
			uint8_t *e = result;
			e[0] = RQSTYPE_RESPONSE;
			e[1] = 1;
			for (int i = 0; i < 4; i++) {
				e[4 + i] = (uint8_t)(h >> (8 * i));
				e[12 + i] = (uint8_t)(resid >> (8 * i));
			}
			e[8] = (uint8_t)code;
			e[22] = (uint8_t)st;
			e[23] = (uint8_t)(st >> 8);
			resp_in = 1;
			ktest_console_capture();
			isp_intr(&isp, 0x13, 0, 0);
			const char *out = ktest_console_captured();
			KT_ASSERT(xs.xs_state & XS_ST_DONE);
			if (r == n) {
				char want[64];
				snprintf(want, sizeof(want), "Unknown Completion Status 0x%x on chan 0\n",
				    code);
				KT_EXPECT(strstr(out, want) != nullptr);
				KT_EXPECT_EQ(xs.xs_result, XS_R_DRVFAIL);
				KT_EXPECT_EQ(fc.sendmarker, 0);
				continue;
			}
			const auto &c = cases[r];
			KT_EXPECT_EQ(xs.xs_result, c.result);
			KT_EXPECT_EQ(xs.xs_leftover, c.leftover);
			KT_EXPECT_EQ(xs.xs_status_byte, c.status_byte);
			KT_EXPECT_EQ(fc.sendmarker, c.marker ? 1 : 0);
			if (c.line != nullptr)
				KT_EXPECT(strstr(out, c.line) != nullptr);
			KT_EXPECT(strstr(out, "Unknown Completion Status") == nullptr);
		}
	}
}

namespace {

// The fixture's chip as a Fibre Channel one of the given type, one port.
void
as_fc(uint8_t type, struct fcparam *fc)
{
	memset(fc, 0, sizeof(*fc));
	isp.isp_type = type;
	isp.isp_nchan = 1;
	isp.isp_param = nullptr;
	isp.isp_fcparam = fc;
	if (IS_24XX(&isp)) {
		isp.isp_rqstinrp = BIU2400_REQINP;
		isp.isp_rqstoutrp = BIU2400_REQOUTP;
		isp.isp_respinrp = BIU2400_RSPINP;
		isp.isp_respoutrp = BIU2400_RSPOUTP;
	} else {
		isp.isp_rqstinrp = BIU_REQINP;
		isp.isp_rqstoutrp = BIU_REQOUTP;
		isp.isp_respinrp = BIU_RSPINP;
		isp.isp_respoutrp = BIU_RSPOUTP;
	}
}

} // namespace

// Before the adapter runs, an interrupt takes nothing off the response
// queue: the out index jumps to the chip's in index (and a 24xx's
// interrupts are switched off), and it is said.
KTEST(isp_intr, an_interrupt_before_running_skips_the_response_queue)
{
	static const uint8_t types[] = {ISP_HA_SCSI_12160, ISP_HA_FC_2400};
	for (const uint8_t type : types) {
		fresh();
		struct fcparam fc;
		if (type != ISP_HA_SCSI_12160)
			as_fc(type, &fc);
		isp.isp_dblev = ISP_LOGINFO;
		isp.isp_state = ISP_INITSTATE;
		struct scsipi_xfer xs;
		xfer(&xs, 6, 0, 0);
		uint32_t h;
		KT_ASSERT_EQ(isp_allocate_xs(&isp, &xs, &h), 0);
		status_at(0, h, 0, RQSF_GOT_STATUS);
		regs[ISP_ICR(&isp)] = 0xff;
		resp_in = 9;
		ktest_console_capture();
		isp_intr(&isp, 0x04, 0, 0);
		KT_EXPECT(!(xs.xs_state & XS_ST_DONE));
		KT_EXPECT_EQ(isp.isp_resodx, 9);
		if (type == ISP_HA_SCSI_12160) {
			KT_EXPECT_EQ(regs[MBOX_OFF(5)], 9);
			KT_EXPECT_EQ(regs[ISP_ICR(&isp)], 0xff);
		} else {
			KT_EXPECT_EQ(regs[BIU2400_RSPOUTP], 9);
			KT_EXPECT_EQ(regs[ISP_ICR(&isp)], 0);
		}
		KT_EXPECT(strstr(ktest_console_captured(),
		    "interrupt (ISR=4 SEMA=0) when not ready") != nullptr);
		KT_EXPECT_EQ(isp_find_handle(&isp, &xs), h);
	}
}

// An interrupt with nothing new on the response queue and no semaphore:
// the older parallel chips may have left news in mailbox 0 with their
// semaphore's two bits set, taken as an event; anything else, and any
// 23xx or 24xx, counts as a bogus interrupt.
KTEST(isp_intr, an_interrupt_with_nothing_new_looks_for_news_then_is_bogus)
{
	static const struct {
		uint8_t type;
		uint16_t sema, mbox0;
		bool event;
	} cases[] = {
		{ISP_HA_SCSI_12160, 3, 0x8001, true},
		{ISP_HA_SCSI_12160, 2, 0x8001, false},
		{ISP_HA_SCSI_12160, 1, 0x8001, false},
		{ISP_HA_SCSI_12160, 7, 0x8001, true},
		{ISP_HA_SCSI_12160, 3, 0x7001, false},
		{ISP_HA_FC_2312, 3, 0x8001, false},
		{ISP_HA_FC_2400, 3, 0x8001, false},
	};
	for (const auto &c : cases) {
		fresh();
		struct fcparam fc;
		if (c.type != ISP_HA_SCSI_12160)
			as_fc(c.type, &fc);
		isp.isp_dblev = ISP_LOGINFO;
		regs[BIU_SEMA] = c.sema;
		regs[MBOX_OFF(0)] = c.mbox0;
		regs[MBOX_OFF(6)] = 1;	// bus 1
		isp.isp_resodx = 4;
		resp_in = 4;
		if (c.type != ISP_HA_SCSI_12160)
			regs[isp.isp_respoutrp] = 4;	// the chip's out index agrees
		ktest_console_capture();
		isp_intr(&isp, 0x04, 0, 0);
		KT_EXPECT_EQ(isp.isp_intbogus, (c.event ? 0u : 1u));
		KT_EXPECT_EQ(isp.isp_intoasync, (c.event ? 1u : 0u));
		KT_EXPECT_EQ(sdp[1].sendmarker, (c.event ? 1 : 0));
		KT_EXPECT_EQ(sdp[0].sendmarker, 0);
		KT_EXPECT_EQ(strstr(ktest_console_captured(), "SCSI bus 1 reset detected") != nullptr,
		    c.event);
		KT_EXPECT_EQ(isp.isp_resodx, 4);
	}
}

// From the 2312 on, the chip's own out index is believed over the
// driver's: entries before it are not looked at again.
KTEST(isp_intr, from_the_2312_the_chips_out_index_is_taken)
{
	static const struct {
		uint8_t type;
		bool taken;
	} cases[] = {{ISP_HA_FC_2300, false}, {ISP_HA_FC_2312, true}, {ISP_HA_FC_2322, true}};
	for (const auto &c : cases) {
		fresh();
		struct fcparam fc;
		as_fc(c.type, &fc);
		isp.isp_dblev = ISP_LOGINFO;
		struct scsipi_xfer early, xs;
		xfer(&early, 6, 0, 0);
		xfer(&xs, 6, 0, 0);
		uint32_t he, h;
		KT_ASSERT_EQ(isp_allocate_xs(&isp, &early, &he), 0);
		KT_ASSERT_EQ(isp_allocate_xs(&isp, &xs, &h), 0);
		status_at(1, he, 0, RQSF_GOT_STATUS);
		status_at(2, h, 0, RQSF_GOT_STATUS);
		isp.isp_resodx = 1;
		regs[BIU_RSPOUTP] = 2;	// the chip's
		resp_in = 3;
		ktest_console_capture();
		isp_intr(&isp, 0x04, 0, 0);
		KT_EXPECT(xs.xs_state & XS_ST_DONE);
		KT_EXPECT_EQ((early.xs_state & XS_ST_DONE) != 0, !c.taken);
		KT_EXPECT_EQ(isp.isp_resodx, 3);
		KT_EXPECT_EQ(strstr(ktest_console_captured(), "isp_intr: hard optr=2, soft optr 1") !=
		    nullptr, c.taken);
	}
}

// Every event code a parallel SCSI chip posts in mailbox 0, here for bus 1
// of a 12160: the line said, the bus that sends a marker next, the mode
// a transition leaves, and which codes count as events rather than
// completions.
KTEST(isp_intr, every_scsi_event_code_does_its_own_thing)
{
	enum { NO_MODE = -1, DIFF, LVD, SE, MODE_KEPT };
	static const struct {
		uint16_t mbox, mbox2;
		bool marker;
		int mode;
		const char *line;
	} cases[] = {
		{0x8001, 0, true, NO_MODE, "SCSI bus 1 reset detected"},
		{0x8003, 0, false, NO_MODE, "Request Queue Transfer Error"},
		{0x8004, 0, false, NO_MODE, "Response Queue Transfer Error"},
		{0x8005, 0, false, NO_MODE, nullptr},
		{0x8006, 0, true, NO_MODE, "timeout initiated SCSI bus reset of chan 1"},
		{0x8007, 0, true, NO_MODE, "device reset on chan 1"},
		{0x800a, 0, false, NO_MODE, "extended message underrun"},
		{0x800b, 0, false, NO_MODE, "SCAM interrupt"},
		{0x800c, 0, false, NO_MODE, "stalled SCSI Bus after DATA Overrun"},
		{0x800d, 0, false, NO_MODE, "SCSI Bus reset after DATA Overrun"},
		{0x800e, 0x0800 | 0x03ff, true, DIFF, "Transition to Differential mode"},
		{0x800e, 0x1000 | 0xe3ff, true, LVD, "Transition to LVD mode"},
		{0x800e, 0x0400, true, SE, "Transition to Single Ended mode"},
		{0x800e, 0x0c00, true, MODE_KEPT, "Transition to Unknown Mode 0xc00"},
		{0x800e, 0x0000, true, MODE_KEPT, "Transition to Unknown Mode 0x0"},
		{0x8031, 0, false, NO_MODE, "unexpected 16 bit RIO handle"},
		{0x8035, 0, false, NO_MODE, "unexpected 16 bit RIO handle"},
		{0x8000, 0, false, NO_MODE, "isp_parse_async: unhandled async code 0x8000"},
		{0x8008, 0, false, NO_MODE, "isp_parse_async: unhandled async code 0x8008"},
		{0x8009, 0, false, NO_MODE, "isp_parse_async: unhandled async code 0x8009"},
		{0x800f, 0, false, NO_MODE, "isp_parse_async: unhandled async code 0x800f"},
		{0x8023, 0, false, NO_MODE, "isp_parse_async: unhandled async code 0x8023"},
		{0x8030, 0, false, NO_MODE, "isp_parse_async: unhandled async code 0x8030"},
		{0x8036, 0, false, NO_MODE, "isp_parse_async: unhandled async code 0x8036"},
	};
	for (const auto &c : cases) {
		fresh();
		isp.isp_dblev = ISP_LOGINFO | ISP_LOGWARN | ISP_LOGERR;
		sdp[1].diffmode = sdp[1].lvdmode = sdp[1].ultramode = 1;
		regs[MBOX_OFF(6)] = 3;	// bus 1: the low bit only
		regs[MBOX_OFF(2)] = c.mbox2;
		ktest_console_capture();
		isp_intr(&isp, 0x04, 1, c.mbox);
		const char *out = ktest_console_captured();
		KT_EXPECT_EQ(isp.isp_intoasync, 1u);
		KT_EXPECT_EQ(isp.isp_intbogus, 0u);
		KT_EXPECT_EQ(isp.isp_state, ISP_RUNSTATE);
		KT_EXPECT_EQ(sdp[1].sendmarker, (c.marker ? 1 : 0));
		KT_EXPECT_EQ(sdp[0].sendmarker, 0);
		if (c.line != nullptr)
			KT_EXPECT(strstr(out, c.line) != nullptr);
		else
			KT_EXPECT_STREQ(out, "");
		if (c.mode != NO_MODE) {
			KT_EXPECT_EQ(sdp[1].diffmode, (c.mode == DIFF || c.mode == MODE_KEPT ? 1 : 0));
			KT_EXPECT_EQ(sdp[1].lvdmode, (c.mode == LVD || c.mode == MODE_KEPT ? 1 : 0));
			KT_EXPECT_EQ(sdp[1].ultramode, (c.mode == SE || c.mode == MODE_KEPT ? 1 : 0));
		}
	}
}

// Fast-posted completions: one handle in mailboxes 1 and 2 (0x8020 and
// 0x8021, on the 12160 only), two in 1/2 and 6/7 (0x8022, a zero handle
// being none); these are completions, not events.
KTEST(isp_intr, fast_posted_completions_end_their_commands)
{
	static const struct {
		uint8_t type;
		uint16_t mbox;
		int handles;
		int done;
		const char *line;
	} cases[] = {
		{ISP_HA_SCSI_12160, 0x8020, 1, 1, nullptr},
		{ISP_HA_SCSI_12160, 0x8021, 1, 1, nullptr},
		{ISP_HA_SCSI_1080, 0x8020, 1, 0, "unexpected fast posting completion"},
		{ISP_HA_SCSI_1080, 0x8021, 1, 0, "unexpected fast posting completion"},
		{ISP_HA_SCSI_12160, 0x8022, 2, 2, nullptr},
		{ISP_HA_SCSI_12160, 0x8022, 1, 1, nullptr},
		{ISP_HA_SCSI_1080, 0x8022, 2, 2, nullptr},
	};
	for (const auto &c : cases) {
		fresh();
		isp.isp_type = c.type;
		if (c.type == ISP_HA_SCSI_1080)
			isp.isp_nchan = 1;
		isp.isp_dblev = ISP_LOGERR;
		static struct scsipi_xfer xs[2];
		uint32_t h[2] = {0, 0};
		isp.isp_seqno = 0x1235;	// handles with both halves
		for (int i = 0; i < 2; i++) {
			xfer(&xs[i], 6, 0, 0);
			KT_ASSERT_EQ(isp_allocate_xs(&isp, &xs[i], &h[i]), 0);
			xs[i].xs_leftover = 77;
			xs[i].xs_status_byte = 0x02;
		}
		regs[MBOX_OFF(1)] = (uint16_t)h[0];
		regs[MBOX_OFF(2)] = (uint16_t)(h[0] >> 16);
		if (c.handles == 2) {
			regs[MBOX_OFF(6)] = (uint16_t)h[1];
			regs[MBOX_OFF(7)] = (uint16_t)(h[1] >> 16);
		}
		ktest_console_capture();
		isp_intr(&isp, 0x04, 1, c.mbox);
		KT_EXPECT_EQ(isp.isp_intoasync, 0u);
		for (int i = 0; i < 2; i++) {
			const bool done = i < c.done;
			KT_EXPECT_EQ((xs[i].xs_state & XS_ST_DONE) != 0, done);
			KT_EXPECT_EQ(xs[i].xs_leftover, (done ? 0 : 77));
			KT_EXPECT_EQ(xs[i].xs_status_byte, (done ? 0 : 0x02));
			KT_EXPECT_EQ(isp_find_handle(&isp, &xs[i]), (done ? 0u : h[i]));
		}
		KT_EXPECT_EQ(isp.isp_fphccmplt, (uint64_t)c.done);
		KT_EXPECT_EQ(isp.isp_fpcchiwater, c.done);
		if (c.line != nullptr)
			KT_EXPECT(strstr(ktest_console_captured(), c.line) != nullptr);
	}
}

// A status entry for a handle no longer held is dropped; only one whose
// command was not ended by a reset or an abort (completion codes 4 and 5)
// is said.
KTEST(isp_intr, a_status_for_a_handle_not_held_is_said_unless_reset_or_aborted)
{
	static const struct {
		uint16_t completion;
		bool said;
	} cases[] = {{0x00, true}, {0x03, true}, {0x04, false}, {0x05, false}, {0x06, true}};
	for (const auto &c : cases) {
		fresh();
		isp.isp_dblev = ISP_LOGERR;
		struct scsipi_xfer xs;
		xfer(&xs, 6, 0, 0);
		uint32_t h;
		KT_ASSERT_EQ(isp_allocate_xs(&isp, &xs, &h), 0);
		isp_destroy_handle(&isp, h);
		status_at(0, h, c.completion, 0);
		resp_in = 1;
		ktest_console_capture();
		isp_intr(&isp, 0x04, 0, 0);
		char line[64];
		snprintf(line, sizeof(line), "cannot find handle 0x%x (status 0x%x)", h, c.completion);
		KT_EXPECT_EQ(strstr(ktest_console_captured(), line) != nullptr, c.said);
		KT_EXPECT_EQ(isp.isp_resodx, 1);
		KT_EXPECT_EQ(regs[MBOX_OFF(5)], 1);
		KT_EXPECT(!(xs.xs_state & XS_ST_DONE));
		KT_EXPECT_EQ(result[0], 0);	// the entry is cleared
	}
}

// The response queue after news in mailbox 0: parallel SCSI chips drain
// it in the same interrupt; Fibre Channel chips only after event 0x8040,
// and otherwise leave the entries (and the out index) to the next one.
KTEST(isp_intr, fibre_channel_news_in_mailbox_0_leaves_the_response_queue_for_later)
{
	static const struct {
		uint16_t type, mbox0;
		bool drained;
	} cases[] = {
		{ISP_HA_SCSI_12160, 0x4000, true},
		{ISP_HA_FC_2200, 0x4000, false},
		{ISP_HA_FC_2200, 0x8048, false},
		{ISP_HA_FC_2200, 0x8040, true},
	};
	static struct fcparam fcp;
	for (const auto &c : cases) {
		fresh();
		if (c.type != ISP_HA_SCSI_12160) {
			memset(&fcp, 0, sizeof(fcp));
			fcp.role = ISP_ROLE_INITIATOR;
			isp.isp_type = c.type;
			isp.isp_nchan = 1;
			isp.isp_param = nullptr;
			isp.isp_fcparam = &fcp;
		}
		struct scsipi_xfer xs;
		xfer(&xs, 6, 0, 0);
		uint32_t h;
		KT_ASSERT_EQ(isp_allocate_xs(&isp, &xs, &h), 0);
		status_at(0, h, 0, RQSF_GOT_STATUS);
		resp_in = 1;
		isp.isp_mboxbsy = 1;
		isp.isp_lastmbxcmd = 0;	// no operation
		isp_intr(&isp, 0x04, 1, c.mbox0);
		KT_EXPECT_EQ((xs.xs_state & XS_ST_DONE) != 0, c.drained);
		KT_EXPECT_EQ(isp.isp_resodx, c.drained ? 1 : 0);
		KT_EXPECT_EQ(regs[MBOX_OFF(5)], c.drained ? 1 : 0);
		if (c.mbox0 == 0x4000)
			KT_EXPECT_EQ(isp.isp_mboxtmp[0], 0x4000);
		// The next interrupt finds what was left.
		isp_intr(&isp, 0x04, 0, 0);
		KT_EXPECT(xs.xs_state & XS_ST_DONE);
		KT_EXPECT_EQ(xs.xs_result, XS_R_OK);
		KT_EXPECT_EQ(isp.isp_resodx, 1);
	}
}

KTEST(isp_intr, events_by_code)
{
	// Two fast posts, the second handle 0: one command done.
	fresh();
	struct scsipi_xfer a, b;
	xfer(&a, 6, 0, 0);
	xfer(&b, 6, 0, 0);
	uint32_t ha, hb;
	KT_ASSERT_EQ(isp_allocate_xs(&isp, &a, &ha), 0);
	KT_ASSERT_EQ(isp_allocate_xs(&isp, &b, &hb), 0);
	regs[MBOX_OFF(1)] = (uint16_t)ha;
	regs[MBOX_OFF(2)] = (uint16_t)(ha >> 16);
	regs[MBOX_OFF(6)] = 0;
	regs[MBOX_OFF(7)] = 0;
	isp_intr(&isp, 0x04, 1, 0x8022);
	KT_EXPECT(a.xs_state & XS_ST_DONE);
	KT_EXPECT(!(b.xs_state & XS_ST_DONE));
	KT_EXPECT_EQ(isp.isp_fphccmplt, 1u);
	// A bus reset on bus 1 (mailbox 6) marks bus 1 only.
	fresh();
	regs[MBOX_OFF(6)] = 1;
	isp_intr(&isp, 0x04, 1, 0x8001);
	KT_EXPECT_EQ(sdp[1].sendmarker, 1);
	KT_EXPECT_EQ(sdp[0].sendmarker, 0);
	KT_EXPECT_EQ(isp.isp_intoasync, 1u);
	// A system error: dead, and what was outstanding ends with a bus reset.
	fresh();
	xfer(&a, 6, 0, 0);
	KT_ASSERT_EQ(isp_allocate_xs(&isp, &a, &ha), 0);
	isp_intr(&isp, 0x04, 1, 0x8002);
	KT_EXPECT_EQ(isp.isp_dead, 1);
	KT_EXPECT_NE(isp.isp_state, ISP_RUNSTATE);
	KT_EXPECT(a.xs_state & XS_ST_DONE);
	KT_EXPECT_EQ(a.xs_result, XS_R_BUS_RESET);
	KT_EXPECT_EQ(isp_find_handle(&isp, &a), 0u);
}

KTEST(isp_fuzz, random_responses_and_events_end_every_command_once)
{
	uint32_t seed = ktest_seed(0x1216u);
	auto rnd = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	static struct scsipi_xfer xs[48];
	for (int round = 0; round < 400; round++) {
		fresh();
		isp.isp_maxcmds = 48;
		isp_init_handles(&isp);
		uint32_t handles[48];
		for (int i = 0; i < 48; i++) {
			xfer(&xs[i], 6, (rnd() & 1) ? 0 : 512, 0);
			periph.periph_bus = &chan[rnd() & 1];
			KT_ASSERT_EQ(isp_allocate_xs(&isp, &xs[i], &handles[i]), 0);
		}
		uint16_t in = 0;
		for (int pass = 0; pass < 8; pass++) {
			const int n = (int)(rnd() % 20);
			for (int k = 0; k < n; k++) {
				uint8_t *e = result + (size_t)in * QENTRY_LEN;
				for (int b = 0; b < QENTRY_LEN; b++)
					e[b] = (uint8_t)rnd();
				// Mostly status entries for live or stale handles.
				if (rnd() % 4 != 0) {
					e[0] = RQSTYPE_RESPONSE;
					e[3] &= (uint8_t)(rnd() % 3 == 0 ? 0x3f : 0);
					const uint32_t h = handles[rnd() % 48];
					memcpy(e + 4, &h, 4);
				} else if (rnd() % 2 == 0) {
					e[0] = RQSTYPE_RIO1;
					for (int j = 0; j < 15; j++) {
						const uint32_t h = handles[rnd() % 48];
						memcpy(e + 4 + 4 * j, &h, 4);
					}
				}
				in = ISP_NXT_QENTRY(in, RESULT_QUEUE_LEN);
			}
			resp_in = in;
			for (int m = 1; m < 8; m++)
				regs[MBOX_OFF(m)] = (uint16_t)rnd();
			const uint16_t code = rnd() % 3 == 0 ? (uint16_t)(0x8000 | (rnd() & 0x3f)) : 0;
			if (code == 0x8002)
				continue;	// the dead chip: its own test
			isp_intr(&isp, 0x04, code != 0, code);
			while (isp.isp_resodx != in)
				isp_intr(&isp, 0x04, 0, 0);
		}
		isp_clear_commands(&isp);
		for (auto &x : xs) {
			KT_EXPECT_EQ(x.xs_requeues, 1);
			KT_EXPECT(x.xs_state & XS_ST_DONE);
		}
		KT_EXPECT(isp.isp_xffree != nullptr);
		if (ktest_failed())
			return;
	}
}

// Clearing the commands ends each one held, once, as a bus reset with all
// its data left over; only those with data have their maps torn down,
// each by its own handle, and every slot is free again.
KTEST(isp_handles, clearing_ends_every_held_command_with_a_bus_reset)
{
	fresh();
	struct scsipi_xfer xs[3];
	uint32_t h[3];
	const int lens[] = {4096, 0, 512};
	for (int i = 0; i < 3; i++) {
		xfer(&xs[i], 10, lens[i], 1000);
		xs[i].xs_leftover = 7;
		KT_ASSERT_EQ(isp_allocate_xs(&isp, &xs[i], &h[i]), 0);
	}
	isp_destroy_handle(&isp, h[1]);
	struct scsipi_xfer idle;
	xfer(&idle, 10, 0, 1000);
	uint32_t hi;
	KT_ASSERT_EQ(isp_allocate_xs(&isp, &idle, &hi), 0);
	isp_clear_commands(&isp);
	KT_EXPECT_EQ(xs[1].xs_requeues, 0);	// no longer held
	const int held[] = {0, 2};
	for (int i : held) {
		KT_EXPECT_EQ(xs[i].xs_requeues, 1);
		KT_EXPECT_EQ(xs[i].xs_result, XS_R_BUS_RESET);
		KT_EXPECT_EQ(xs[i].xs_leftover, (size_t)lens[i]);
		KT_EXPECT_EQ(isp_find_xs(&isp, h[i]), (struct scsipi_xfer *)nullptr);
	}
	KT_EXPECT_EQ(idle.xs_requeues, 1);
	KT_EXPECT_EQ(idle.xs_leftover, 0u);
	KT_ASSERT_EQ(nteardowns, 2);
	KT_EXPECT_EQ(torn_down[0], h[0]);
	KT_EXPECT_EQ(torn_down[1], h[2]);
	struct scsipi_xfer many[16];
	uint32_t hm;
	for (auto &x : many)
		KT_EXPECT_EQ(isp_allocate_xs(&isp, &x, &hm), 0);
}

// A Fibre Channel command: a type-2 entry to the loop id behind the target
// number, its LUN where the firmware's attributes put it, the data's
// total and segments; unmapped targets and long CDBs never reach a slot.
KTEST(isp_start, a_fibre_channel_command_goes_to_the_loop_id_of_its_target)
{
	static struct fcparam fcp;
	static const struct {
		uint16_t fwattr;
		uint8_t byte8, byte9;
		uint16_t scclun;
		int time_ms = 5000;
		uint16_t secs = 5;
	} cases[] = {
		{0, 3, 0x42, 0},		// LUN byte, target byte
		{0x02, 0, 0x42, 3},		// SCSI-3 LUN word
		{ISP_FW_ATTR_2KLOGINS, 0x42, 0, 3},	// 16-bit target
		// The time in whole seconds, none for no limit, at least one,
		// at most 0xffff.
		{0, 3, 0x42, 0, 0, 0},
		{0, 3, 0x42, 0, 1, 1},
		{0, 3, 0x42, 0, 1999, 1},
		{0, 3, 0x42, 0, 65534999, 0xfffe},
		{0, 3, 0x42, 0, 65535999, 0xffff},
		{0, 3, 0x42, 0, 65536000, 0xffff},
	};
	for (const auto &c : cases) {
		fresh();
		memset(&fcp, 0, sizeof(fcp));
		isp.isp_type = ISP_HA_FC_2200;
		isp.isp_nchan = 1;
		isp.isp_param = nullptr;
		isp.isp_fcparam = &fcp;
		isp.isp_fwattr = c.fwattr;
		fcp.role = ISP_ROLE_INITIATOR;
		fcp.isp_fwstate = FW_READY;
		fcp.isp_loopstate = LOOP_READY;
		fcp.portdb[9].state = FC_PORTDB_STATE_VALID;
		fcp.portdb[9].handle = 0x42;
		fcp.isp_dev_map[1] = 10;	// target 1: entry 9
		struct scsipi_xfer xs;
		xfer(&xs, 10, 4096, c.time_ms);
		segs[0] = {0x10000, 4096};
		nsegs = 1;
		periph.periph_tgt = 1;
		periph.periph_lunno = 3;
		KT_ASSERT_EQ(isp_start(&xs), CMD_QUEUED);
		const uint8_t *e = slot(0);
		KT_EXPECT_EQ(e[0], RQSTYPE_T2RQS);
		KT_EXPECT_EQ(e[8], c.byte8);
		KT_EXPECT_EQ(e[9], c.byte9);
		KT_EXPECT_EQ((uint16_t)(e[10] | e[11] << 8), c.scclun);
		KT_EXPECT_EQ((uint16_t)(e[12] | e[13] << 8), REQFLAG_STAG | REQFLAG_DATA_IN);
		KT_EXPECT_EQ((uint16_t)(e[16] | e[17] << 8), c.secs);
		KT_EXPECT_EQ((uint16_t)(e[18] | e[19] << 8), 1);
		KT_EXPECT_EQ(memcmp(e + 20, cdb, 10), 0);
		KT_EXPECT_EQ(e[36] | e[37] << 8 | e[38] << 16 | e[39] << 24, 4096);
		KT_EXPECT_EQ(e[40] | e[41] << 8 | e[42] << 16 | e[43] << 24, 0x10000);
		KT_EXPECT_EQ(e[44] | e[45] << 8 | e[46] << 16 | e[47] << 24, 4096);
		KT_EXPECT_EQ(fcp.portdb[9].dirty, 1u);
	}
	// No entry behind target 2, a 17-byte CDB, a loop not ready.
	struct scsipi_xfer xs;
	periph.periph_tgt = 2;
	xfer(&xs, 10, 0, 0);
	KT_EXPECT_EQ(isp_start(&xs), CMD_COMPLETE);
	KT_EXPECT_EQ(xs.xs_result, XS_R_NOTARGET);
	periph.periph_tgt = 1;
	xfer(&xs, 17, 0, 0);
	KT_EXPECT_EQ(isp_start(&xs), CMD_COMPLETE);
	KT_EXPECT_EQ(xs.xs_result, XS_R_DRVFAIL);
	fcp.isp_loopstate = LOOP_SCANNING_LOOP;
	xfer(&xs, 10, 0, 0);
	KT_EXPECT_EQ(isp_start(&xs), CMD_RQLATER);
	KT_EXPECT_EQ(isp.isp_nactive, 1);
	// A target whose port has left waits too, and takes no handle.
	fcp.isp_loopstate = LOOP_READY;
	fcp.portdb[9].state = FC_PORTDB_STATE_ZOMBIE;
	xfer(&xs, 10, 0, 0);
	KT_EXPECT_EQ(isp_start(&xs), CMD_RQLATER);
	KT_EXPECT_EQ(isp.isp_nactive, 1);
}

// The glue's request path: a command the full queue refuses freezes every
// channel once and comes back for a later try; the next one, while the
// adapter is still paused, comes back without freezing them again.
KTEST(isp_queue, a_full_queue_freezes_every_channel_once)
{
	fresh();
	// The attachment gives the request entry point; its bus resets time
	// out on this chip, which answers nothing.
	isp_attach(&isp);
	void (*request)(struct scsipi_channel *, enum scsipi_adapter_req, void *) =
	    isp.isp_osinfo_adapter.hba_request;
	KT_ASSERT(request != nullptr);
	fresh();
	isp.isp_reqidx = 4;
	req_out = 5;	// the one free slot stays free
	struct scsipi_xfer a, b;
	xfer(&a, 10, 0, 1000);
	xfer(&b, 10, 0, 1000);
	request(&chan[0], SCSIPI_REQ_RUN, &a);
	KT_EXPECT_EQ(a.xs_result, XS_R_NORESOURCE);
	KT_EXPECT_EQ(a.xs_requeues, 1);
	KT_EXPECT_EQ(freezes[0], 1);
	KT_EXPECT_EQ(freezes[1], 1);
	KT_EXPECT_EQ(req_in_writes, 0);
	request(&chan[1], SCSIPI_REQ_RUN, &b);
	KT_EXPECT_EQ(b.xs_result, XS_R_NORESOURCE);
	KT_EXPECT_EQ(b.xs_requeues, 1);
	KT_EXPECT_EQ(freezes[0], 1);
	KT_EXPECT_EQ(freezes[1], 1);
	KT_EXPECT_EQ(isp.isp_nactive, 0);
}

namespace {

struct fcparam fc;

// A 2200 on a loop of the given topology.
void
fresh_2200(uint8_t topo)
{
	fresh();
	memset(&fc, 0, sizeof(fc));
	fc.isp_topo = topo;
	isp.isp_type = ISP_HA_FC_2200;
	isp.isp_nchan = 1;
	isp.isp_param = nullptr;
	isp.isp_fcparam = &fc;
	isp.isp_dblev = ISP_LOGINFO | ISP_LOGWARN | ISP_LOGERR;
}

} // namespace

// A Fibre Channel status entry below the 24xx: its SCSI status says
// whether response bytes (length where the time would be) and sense are
// there, and its residual counts only when the chip marks it; a response
// code fails the command; the port codes end it as a selection time-out
// (a loop also gets a LIP) or as busy.
KTEST(isp_intr, a_fibre_channel_status_entry_by_its_scsi_status_and_port_codes)
{
	static const struct {
		uint16_t completion, scsi_status, state;
		uint8_t topo, rsp_code;
		uint32_t resid;
		int result, leftover;
		bool lip;
		const char *line;
	} cases[] = {
		{0x00, 0x0100, RQSF_GOT_STATUS, TOPO_NL_PORT, 2, 0, XS_R_DRVFAIL, 0, false,
		 "FCP RESPONSE, LENGTH 8: Invalid FCP Cmnd CDB0=0x28"},
		{0x00, 0x0100, RQSF_GOT_STATUS, TOPO_NL_PORT, 9, 0, XS_R_DRVFAIL, 0, false,
		 "Unknown FCP Response Code 0x9"},
		{0x00, 0x0000, RQSF_GOT_STATUS, TOPO_NL_PORT, 0, 512, XS_R_OK, 0, false, nullptr},
		{0x00, 0x0800, RQSF_GOT_STATUS, TOPO_NL_PORT, 0, 512, XS_R_OK, 512, false, nullptr},
		{0x00, 0x0800, RQSF_GOT_STATUS | RQSF_XFER_COMPLETE, TOPO_NL_PORT, 0, 512, XS_R_OK, 0,
		 false, nullptr},
		{0x15, 0x0800, RQSF_GOT_STATUS, TOPO_NL_PORT, 0, 8192, XS_R_DRVFAIL, -1, false,
		 "bad underrun (count 4096, resid 8192, status marked)"},
		{0x28, 0x0000, 0, TOPO_NL_PORT, 0, 0, XS_R_NOTARGET, -1, true,
		 "port unavailable for target 0"},
		{0x29, 0x0000, 0, TOPO_FL_PORT, 0, 0, XS_R_NOTARGET, -1, true, "port logout for target 0"},
		{0x29, 0x0000, 0, TOPO_F_PORT, 0, 0, XS_R_NOTARGET, -1, false, nullptr},
		{0x2a, 0x0000, 0, TOPO_NL_PORT, 0, 0, XS_R_NOTARGET, -1, false,
		 "port changed for target 0"},
		{0x2b, 0x0000, 0, TOPO_NL_PORT, 0, 0, XS_R_TARGET_BUSY, -1, false,
		 "port busy for target 0"},
	};
	for (const auto &c : cases) {
		fresh_2200(c.topo);
		struct scsipi_xfer xs;
		xfer(&xs, 6, 4096, 0);
		uint32_t h;
		KT_ASSERT_EQ(isp_allocate_xs(&isp, &xs, &h), 0);
		status_at(0, h, c.completion, c.state);
		ispstatusreq_t *sp = (ispstatusreq_t *)result;
		sp->req_scsi_status = c.scsi_status;
		sp->req_resid = c.resid;
		if (c.scsi_status & 0x100) {
			sp->req_time = 8;
			sp->req_response[3] = c.rsp_code;
		}
		resp_in = 1;
		ktest_console_capture();
		isp_intr(&isp, 0x04, 0, 0);
		KT_ASSERT(xs.xs_state & XS_ST_DONE);
		KT_EXPECT_EQ(xs.xs_result, c.result);
		if (c.leftover >= 0)
			KT_EXPECT_EQ(xs.xs_leftover, c.leftover);
		KT_EXPECT_EQ(regs[MBOX_OFF(0)] == 0x62, c.lip);
		if (c.line != nullptr)
			KT_EXPECT(strstr(ktest_console_captured(), c.line) != nullptr);
		ktest_console_to_host();
	}
}

// Sense flagged in the SCSI status is taken without the state flags; a
// check condition without it is told.
KTEST(isp_intr, fibre_channel_sense_comes_with_the_scsi_status)
{
	static const uint8_t sense[8] = {0x70, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x0a};
	fresh_2200(TOPO_NL_PORT);
	struct scsipi_xfer xs;
	xfer(&xs, 6, 4096, 0);
	uint32_t h;
	KT_ASSERT_EQ(isp_allocate_xs(&isp, &xs, &h), 0);
	status_at(0, h, 0, 0);
	ispstatusreq_t *sp = (ispstatusreq_t *)result;
	sp->req_scsi_status = 0x0202;
	sp->req_sense_len = sizeof(sense);
	memcpy(sp->req_sense_data, sense, sizeof(sense));
	resp_in = 1;
	isp_intr(&isp, 0x04, 0, 0);
	KT_ASSERT(xs.xs_state & XS_ST_DONE);
	KT_EXPECT_EQ(xs.xs_result, XS_R_HAVE_SENSE);
	KT_EXPECT_EQ(xs.xs_status_byte, 0x02);
	KT_EXPECT_EQ(xs.xs_sensebuf[2], 0x06);

	fresh_2200(TOPO_NL_PORT);
	xfer(&xs, 6, 4096, 0);
	KT_ASSERT_EQ(isp_allocate_xs(&isp, &xs, &h), 0);
	status_at(0, h, 0, RQSF_GOT_STATUS);
	((ispstatusreq_t *)result)->req_scsi_status = 0x0002;
	resp_in = 1;
	ktest_console_capture();
	isp_intr(&isp, 0x04, 0, 0);
	KT_EXPECT(strstr(ktest_console_captured(), "CHECK CONDITION w/o sense data for CDB=0x28") !=
	    nullptr);
	KT_EXPECT(strstr(ktest_console_captured(), "CC with no Sense") != nullptr);
	ktest_console_to_host();
	KT_EXPECT_EQ(xs.xs_result, XS_R_OK);
}

namespace {

void
becomes_status(void)
{
	result[0] = RQSTYPE_RESPONSE;
}

} // namespace

// An entry whose type changes while the driver looks again is read anew;
// a 24xx's target-mode entry is counted and cleared; its response code
// fails the command.
KTEST(isp_intr, an_unstable_type_is_read_again_and_target_mode_entries_are_dropped)
{
	fresh();
	isp.isp_dblev = ISP_LOGINFO | ISP_LOGWARN | ISP_LOGERR;
	struct scsipi_xfer xs;
	xfer(&xs, 6, 0, 0);
	uint32_t h;
	KT_ASSERT_EQ(isp_allocate_xs(&isp, &xs, &h), 0);
	status_at(0, h, 0, RQSF_GOT_STATUS);
	result[0] = 0x3f;	// still being written
	during_delay = becomes_status;
	resp_in = 1;
	ktest_console_capture();
	isp_intr(&isp, 0x04, 0, 0);
	KT_EXPECT(strstr(ktest_console_captured(), "unstable type in response queue") != nullptr);
	KT_EXPECT(strstr(ktest_console_captured(), "Unhandled") == nullptr);
	ktest_console_to_host();
	KT_EXPECT(xs.xs_state & XS_ST_DONE);
	KT_EXPECT_EQ(xs.xs_result, XS_R_OK);

	static const struct {
		uint8_t type;
		uint64_t counted;
	} types[] = {{0x12, 1}, {0x54, 1}, {RQSTYPE_RPT_ID_ACQ, 0}};
	for (const auto &t : types) {
		fresh();
		memset(&fc, 0, sizeof(fc));
		isp.isp_type = ISP_HA_FC_2400;
		isp.isp_nchan = 1;
		isp.isp_param = nullptr;
		isp.isp_fcparam = &fc;
		isp.isp_respinrp = BIU2400_RSPINP;
		isp.isp_respoutrp = BIU2400_RSPOUTP;
		isp.isp_dblev = ISP_LOGWARN | ISP_LOGERR;
		result[0] = t.type;
		result[1] = 1;
		resp_in = 1;
		ktest_console_capture();
		isp_intr(&isp, 0x13, 0, 0);
		KT_EXPECT_EQ(ktest_console_captured()[0], '\0');
		ktest_console_to_host();
		KT_EXPECT_EQ(isp.isp_rsltccmplt, t.counted);
		KT_EXPECT_EQ(result[0], 0);
		KT_EXPECT_EQ(isp.isp_resodx, 1);
	}

	fresh();
	memset(&fc, 0, sizeof(fc));
	isp.isp_type = ISP_HA_FC_2400;
	isp.isp_nchan = 1;
	isp.isp_param = nullptr;
	isp.isp_fcparam = &fc;
	isp.isp_respinrp = BIU2400_RSPINP;
	isp.isp_respoutrp = BIU2400_RSPOUTP;
	xfer(&xs, 6, 0, 0);
	KT_ASSERT_EQ(isp_allocate_xs(&isp, &xs, &h), 0);
	uint8_t *e = result;
	e[0] = RQSTYPE_RESPONSE;
	e[1] = 1;
	for (int i = 0; i < 4; i++)
		e[4 + i] = (uint8_t)(h >> (8 * i));
	e[23] = 0x01;	// response bytes valid
	e[32] = 8;
	e[36 + 0] = 5;	// byte 3 of the first word, stored reversed
	resp_in = 1;
	isp_intr(&isp, 0x13, 0, 0);
	KT_ASSERT(xs.xs_state & XS_ST_DONE);
	KT_EXPECT_EQ(xs.xs_result, XS_R_DRVFAIL);
}

// A target's port name goes into its device's properties on its first
// command once the device exists, and only once.
KTEST(isp_request, a_targets_port_name_is_published_once_its_device_exists)
{
	fresh_2200(TOPO_NL_PORT);
	fc.role = ISP_ROLE_INITIATOR;
	fc.isp_fwstate = FW_READY;
	fc.isp_loopstate = LOOP_READY;
	fc.portdb[3].state = FC_PORTDB_STATE_VALID;
	fc.portdb[3].handle = 0x81;
	fc.portdb[3].port_wwn = 0x2100000000000001ull;
	fc.isp_dev_map[0] = 4;
	static bool props_up;
	if (!props_up) {
		prop_kern_init();
		props_up = true;
	}
	static struct device child;
	memset(&child, 0, sizeof(child));
	child.dv_properties = prop_dictionary_create();
	periph.periph_tgt = 0;
	static struct scsipi_xfer xs[3];
	uint64_t wwn = 0;

	xfer(&xs[0], 6, 0, 0);	// the probe's command: no device yet
	isprequest(&chan[0], SCSIPI_REQ_RUN, &xs[0]);
	KT_EXPECT_EQ(isp_find_handle(&isp, &xs[0]) != 0, true);
	KT_EXPECT(!prop_dictionary_get_uint64(child.dv_properties, "port-wwn", &wwn));

	periph.periph_dev = &child;
	xfer(&xs[1], 6, 0, 0);
	isprequest(&chan[0], SCSIPI_REQ_RUN, &xs[1]);
	KT_ASSERT(prop_dictionary_get_uint64(child.dv_properties, "port-wwn", &wwn));
	KT_EXPECT_EQ(wwn, 0x2100000000000001ull);

	fc.portdb[3].port_wwn = 0x2100000000000009ull;
	xfer(&xs[2], 6, 0, 0);
	isprequest(&chan[0], SCSIPI_REQ_RUN, &xs[2]);
	KT_ASSERT(prop_dictionary_get_uint64(child.dv_properties, "port-wwn", &wwn));
	KT_EXPECT_EQ(wwn, 0x2100000000000001ull);
	prop_object_release(child.dv_properties);
}

// A 24xx command: a type-7 entry to the port's handle and id, the LUN in
// its first two bytes (flat addressing from 256 up) and the CDB as the
// chip reads them (byte-reversed 32-bit words), the task attribute (head
// of queue for REQUEST SENSE), the time in seconds held to 6553, the
// direction, total and one 64-bit segment.
KTEST(isp_start, a_24xx_command_is_a_type_7_entry_as_the_chip_reads_it)
{
	static struct fcparam fcp;
	static const struct {
		int lun;
		uint8_t lun_bytes[4];	// entry bytes 16-19
		int time_ms;
		uint16_t secs;
		uint8_t cdb0, attr;
	} cases[] = {
		{3, {0, 0, 3, 0}, 5000, 5, 0x28, 0},
		{300, {0, 0, 0x2c, 0x41}, 999, 1, 0x28, 0},
		{255, {0, 0, 0xff, 0}, 6553999, 6553, 0x28, 0},
		{256, {0, 0, 0x00, 0x41}, 6554000, 6553, 0x03, 1},
		{1, {0, 0, 1, 0}, 0, 0, 0x03, 1},
	};
	for (const auto &c : cases) {
		fresh();
		memset(&fcp, 0, sizeof(fcp));
		isp.isp_type = ISP_HA_FC_2400;
		isp.isp_nchan = 1;
		isp.isp_param = nullptr;
		isp.isp_fcparam = &fcp;
		fcp.role = ISP_ROLE_INITIATOR;
		fcp.isp_fwstate = FW_READY;
		fcp.isp_loopstate = LOOP_READY;
		fcp.portdb[9].state = FC_PORTDB_STATE_VALID;
		fcp.portdb[9].handle = 0x81;
		fcp.portdb[9].portid = 0x0102e8;
		fcp.isp_dev_map[1] = 10;
		struct scsipi_xfer xs;
		xfer(&xs, 10, 4096, c.time_ms);
		cdb[0] = c.cdb0;
		segs[0] = {0x10000, 4096};
		nsegs = 1;
		periph.periph_tgt = 1;
		periph.periph_lunno = c.lun;
		KT_ASSERT_EQ(isp_start(&xs), CMD_QUEUED);
		const uint8_t *e = slot(0);
		auto le16 = [e](int o) { return (uint32_t)(e[o] | e[o + 1] << 8); };
		auto le32 = [&](int o) { return le16(o) | le16(o + 2) << 16; };
		KT_EXPECT_EQ(e[0], RQSTYPE_T7RQS);
		KT_EXPECT_EQ(e[1], 1);
		KT_EXPECT_EQ(le32(4), isp_find_handle(&isp, &xs));
		KT_EXPECT_EQ(le16(8), 0x81u);
		KT_EXPECT_EQ(le16(10), c.secs);
		KT_EXPECT_EQ(le16(12), 1u);
		for (int i = 0; i < 4; i++)
			KT_EXPECT_EQ(e[16 + i], c.lun_bytes[i]);
		for (int i = 20; i < 24; i++)
			KT_EXPECT_EQ(e[i], 0);
		KT_EXPECT_EQ(e[24], FCP_CMND_DATA_READ);
		KT_EXPECT_EQ(e[26], c.attr);
		// The CDB's words turned round: bytes 3, 2, 1, 0, then 7, 6, 5, 4.
		for (int i = 0; i < 10; i++)
			KT_EXPECT_EQ(e[28 + (i & ~3) + 3 - (i & 3)], cdb[i]);
		KT_EXPECT_EQ(le32(44), 4096u);
		KT_EXPECT_EQ(le16(48), 0x02e8u);
		KT_EXPECT_EQ(e[50], 0x01);
		KT_EXPECT_EQ(e[51], 0);
		KT_EXPECT_EQ(le32(52), 0x10000u);
		KT_EXPECT_EQ(le32(56), 0u);
		KT_EXPECT_EQ(le32(60), 4096u);
		KT_EXPECT_EQ(fcp.portdb[9].dirty, 1u);
	}
}

// A mode the midlayer settles on becomes the target's goal flags on its
// own bus, marked for the next update; targets outside 0-15 and a Fibre
// Channel chip take nothing.
KTEST(isp_request, a_settled_mode_becomes_the_targets_goal_flags)
{
	static const struct {
		int bus, target, mode;
		uint16_t flags;
		bool taken;
	} cases[] = {
		{0, 0, CAP_SYNC, DPARM_SYNC, true},
		{0, 15, CAP_WIDE16, DPARM_WIDE, true},
		{1, 3, CAP_TAGGED, DPARM_TQING, true},
		{1, 4, CAP_SYNC | CAP_WIDE16 | CAP_TAGGED, DPARM_SYNC | DPARM_WIDE | DPARM_TQING, true},
		{0, 5, 0, 0, true},
		{0, -1, CAP_SYNC, 0, false},
		{0, 16, CAP_SYNC, 0, false},
	};
	for (const auto &c : cases) {
		fresh();
		for (auto &b : sdp)
			for (auto &d : b.devparam)
				d.goal_flags = DPARM_PARITY;
		struct scsipi_mode_report m;
		memset(&m, 0, sizeof(m));
		m.mr_target = c.target;
		m.mr_mode = c.mode;
		isprequest(&chan[c.bus], SCSIPI_REQ_SETMODE, &m);
		for (int b = 0; b < 2; b++) {
			KT_EXPECT_EQ(sdp[b].update, (c.taken && b == c.bus) ? 1 : 0);
			for (int t = 0; t < 16; t++) {
				const bool it = c.taken && b == c.bus && t == c.target;
				KT_EXPECT_EQ(sdp[b].devparam[t].goal_flags,
				    (uint16_t)(DPARM_PARITY | (it ? c.flags : 0)));
				KT_EXPECT_EQ(sdp[b].devparam[t].dev_update, it ? 1 : 0);
			}
		}
	}
	fresh_2200(TOPO_NL_PORT);
	struct scsipi_mode_report m;
	memset(&m, 0, sizeof(m));
	m.mr_mode = CAP_SYNC;
	isprequest(&chan[0], SCSIPI_REQ_SETMODE, &m);
	KT_EXPECT_EQ(isp.isp_lockdepth, 0);
}

// A queued command's watchdog is armed for its time plus three seconds;
// an untimed one gets none. The command while the queues are paused, or
// blocked, goes back at once: blocked, with a retry while it has tries.
KTEST(isp_request, the_watchdog_time_and_the_paused_and_blocked_answers)
{
	static const struct {
		int ms, ticks;
	} times[] = {{1, 300}, {999, 300}, {1000, 400}, {10000, 1300}, {0, -1}};
	for (const auto &c : times) {
		fresh();
		armed = 0;
		armed_ticks = -1;
		static struct scsipi_xfer x;
		xfer(&x, 10, 0, c.ms);
		isprequest(&chan[0], SCSIPI_REQ_RUN, &x);
		KT_EXPECT(isp_find_handle(&isp, &x) != 0);
		KT_EXPECT_EQ(armed, c.ticks < 0 ? 0 : 1);
		KT_EXPECT_EQ(armed_ticks, c.ticks);
		KT_EXPECT_EQ(isp.isp_lockdepth, 0);
	}
	static const struct {
		bool paused, blocked;
		int tries, result, tries_after;
	} gone[] = {
		{true, false, 2, XS_R_NORESOURCE, 2},
		{false, true, 2, XS_R_AGAIN, 1},
		{false, true, 1, XS_R_AGAIN, 0},
		{false, true, 0, XS_R_NOTARGET, 0},
	};
	for (const auto &c : gone) {
		fresh();
		isp.paused = c.paused;
		isp.blocked = c.blocked;
		isp.mbox_sleep_ok = 1;
		static struct scsipi_xfer x;
		xfer(&x, 10, 0, 1000);
		x.xs_tries_left = c.tries;
		x.xs_ctl |= XS_CTL_POLLED;
		isprequest(&chan[0], SCSIPI_REQ_RUN, &x);
		KT_EXPECT_EQ(x.xs_result, c.result);
		KT_EXPECT_EQ(x.xs_tries_left, c.tries_after);
		KT_EXPECT_EQ(x.xs_requeues, 1);
		KT_EXPECT_EQ(isp_find_handle(&isp, &x), 0u);
		KT_EXPECT_EQ(req_in_writes, 0);
		KT_EXPECT_EQ(isp.mbox_sleep_ok, 1);
		KT_EXPECT_EQ(isp.isp_lockdepth, 0);
	}
}

// Completion: QUEUE FULL reported well is busy, the paused queues thaw on
// every bus, a command inside its watchdog is not ended twice.
KTEST(isp_request, completion_turns_queue_full_to_busy_and_thaws_paused_queues)
{
	static const struct {
		uint8_t status;
		int result_in, result;
		bool paused, inwdog;
	} cases[] = {
		{0x28, XS_R_OK, XS_R_TARGET_BUSY, false, false},
		{0x28, XS_R_DRVFAIL, XS_R_DRVFAIL, false, false},
		{0x08, XS_R_OK, XS_R_OK, false, false},
		{0x00, XS_R_OK, XS_R_OK, true, false},
		{0x28, XS_R_OK, XS_R_OK, false, true},
	};
	for (const auto &c : cases) {
		fresh();
		timed_thaws = 0;
		isp.paused = c.paused;
		static struct scsipi_xfer x;
		xfer(&x, 10, 0, 1000);
		x.xs_status_byte = c.status;
		x.xs_result = c.result_in;
		x.xs_state = c.inwdog ? 0x10000000 : 0x20000000;
		isp_done(&x);
		KT_EXPECT_EQ(x.xs_result, c.result);
		KT_EXPECT_EQ(x.xs_requeues, c.inwdog ? 0 : 1);
		KT_EXPECT_EQ(timed_thaws, c.paused ? 2 : 0);
		KT_EXPECT_EQ(isp.paused, 0);
		KT_EXPECT_EQ(x.xs_state & 0x30000000, c.inwdog ? 0x10000000 : 0);
	}
}

// The watchdog of a command the chip holds: the first expiry gives it a
// grace second behind a SYNC ALL marker for its bus; the second aborts
// it, undoes its DMA and handle and ends it as timed out. A watchdog for
// a command already gone does nothing.
KTEST(isp_request, the_watchdog_marks_first_and_times_out_second)
{
	fresh();
	armed = 0;
	periph.periph_bus = &chan[1];
	static struct scsipi_xfer x;
	xfer(&x, 10, 512, 5000);
	nsegs = 1;
	segs[0] = {0x10000, 512};
	isprequest(&chan[1], SCSIPI_REQ_RUN, &x);
	const uint32_t h = isp_find_handle(&isp, &x);
	KT_ASSERT(h != 0);
	KT_ASSERT_EQ(armed, 1);
	KT_ASSERT(armed_func != nullptr);
	KT_EXPECT(armed_arg == &x);
	void (*dog)(void *) = armed_func;
	const int nactive = isp.isp_nactive;
	const int idx = isp.isp_reqidx;
	const int writes = req_in_writes;
	dog(&x);
	KT_EXPECT_EQ(armed, 2);
	KT_EXPECT_EQ(armed_ticks, 100);
	KT_EXPECT_EQ(isp.isp_reqidx, idx + 1);
	KT_EXPECT_EQ(req_in_writes, writes + 1);
	const uint8_t *m = slot(idx);
	KT_EXPECT_EQ(m[0], RQSTYPE_MARKER);
	KT_EXPECT_EQ(m[1], 1);
	KT_EXPECT_EQ(m[9], 0x80);	// bus 1 in the target byte's top bit
	KT_EXPECT_EQ(m[10] | m[11] << 8, SYNC_ALL);
	KT_EXPECT_EQ(isp_find_handle(&isp, &x), h);
	KT_EXPECT_EQ(x.xs_requeues, 0);
	KT_EXPECT_EQ(isp.isp_lockdepth, 0);
	dog(&x);
	KT_EXPECT_EQ(x.xs_result, XS_R_TIMED_OUT);
	KT_EXPECT_EQ(x.xs_requeues, 1);
	KT_EXPECT_EQ(isp_find_handle(&isp, &x), 0u);
	KT_EXPECT_EQ(nteardowns, 1);
	KT_EXPECT_EQ(torn_down[0], h);
	KT_EXPECT_EQ(isp.isp_nactive, nactive - 1);
	KT_EXPECT_EQ(x.xs_state & 0x30000000, 0);
	KT_EXPECT_EQ(isp.isp_lockdepth, 0);
	KT_EXPECT_EQ(isp.isp_intr_path, 0);
	// Gone: nothing more.
	dog(&x);
	KT_EXPECT_EQ(x.xs_requeues, 1);
	KT_EXPECT_EQ(nteardowns, 1);
	KT_EXPECT_EQ(armed, 2);
	periph.periph_bus = &chan[0];
}
