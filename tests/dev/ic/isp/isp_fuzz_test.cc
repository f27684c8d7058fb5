// Bounded fuzzing of the ISP core's interrupt path on a chip of random
// answers: response entries of every type with live, stale and wild
// handles, asynchronous event codes with random mailboxes, unsolicited
// and solicited mailbox answers, and on Fibre Channel the port database
// records and name-server lists the firmware leaves in the scratch area.
// Commands of every kind run on it; none may crash, a command ends at most
// once and ends for certain when the chip's commands are flushed, and the
// handle table and active count stay exact.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "dev/ic/ispvar.h"
#include "dev/ic/ispmbox.h"
#include "dev/scsipi/scsiconf.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/support/tsup_dma.h"

namespace {

constexpr int kRounds = 600, kXfers = 3 * kRounds, kMaxCmds = 16;
uint32_t rng;

uint32_t
next(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}

bool
one_in(uint32_t n)
{
	return next() % n == 0;
}

// The chip: its outgoing mailboxes, its queue indices and a mailbox
// command waiting for its answer.
struct fuzz_chip {
	uint16_t mbox[8];
	uint16_t resp_in, req_out;
	bool cmd_pending;
} fz;
int answers;	// mailbox commands the chip answered, over every adapter

struct isp_adapter isp;
struct isp_hdl xflist[kMaxCmds];
alignas(64) uint8_t result[RESULT_QUEUE_LEN * QENTRY_LEN];
alignas(64) uint8_t rquest[RQUEST_QUEUE_LEN * QENTRY_LEN];
alignas(64) uint8_t scratch[ISP_FC_SCRLEN];
struct sdparam sdp[2];
struct fcparam fcp;
struct scsipi_channel chan[2];
struct scsipi_periph periphs[2][4];
struct device dev;
struct scsipi_xfer xfers[kXfers];
bool queued[kXfers];
uint8_t cdbs[kXfers][16];
int nxfers;

// Mailbox 1 and 2 (and 6 and 7) often name a live command, as fast posts do.
uint32_t
some_handle(void)
{
	if (one_in(3))
		return next();
	const struct isp_hdl &h = xflist[next() % kMaxCmds];
	return h.handle != 0 ? h.handle : next() & 0x3fff;
}

void
random_mailboxes(void)
{
	for (auto &m : fz.mbox)
		m = (uint16_t)next();
	if (one_in(2)) {
		const uint32_t h = some_handle(), h2 = some_handle();
		fz.mbox[1] = (uint16_t)h;
		fz.mbox[2] = (uint16_t)(h >> 16);
		fz.mbox[6] = (uint16_t)h2;
		fz.mbox[7] = (uint16_t)(h2 >> 16);
	}
	if (one_in(2))
		fz.mbox[1] &= 0xff;
}

// What the firmware leaves in the scratch area: a port database record
// or a name-server list, often with an accept and a last entry.
void
random_scratch(void)
{
	for (int i = 0; i < ISP_FC_SCRLEN; i++)
		scratch[i] = (uint8_t)next();
	uint8_t *rs = scratch + OGPOFF;
	if (one_in(2)) {
		rs[8] = 0x80;
		rs[9] = 0x02;
	}
	const int last = (int)(next() % 40);
	for (int i = 0; i < last; i++)
		rs[16 + 4 * i] &= 0x7f;
}

uint32_t
rd(struct isp_adapter *a, int reg)
{
	if (reg == a->isp_rqstoutrp)
		return fz.req_out;
	if (reg == a->isp_respinrp)
		return fz.resp_in;
	if ((reg & ISP_BLOCK_MASK) == MBOX_BLOCK && (reg & 0xff) / 2 < 8)
		return fz.mbox[(reg & 0xff) / 2];
	return (uint16_t)next();
}

void
wr(struct isp_adapter *a, int reg, uint32_t v)
{
	if (reg == a->isp_rqstinrp)
		fz.req_out = (uint16_t)(v % RQUEST_QUEUE_LEN); // the chip takes what it is given
	else if (reg == HCCR && v == HCCR_CMD_SET_HOST_INT)
		fz.cmd_pending = true;
}

// A mailbox command's answer, sometimes late, sometimes after an event.
int
rd_isr(struct isp_adapter *, uint32_t *isr, uint16_t *sema, uint16_t *mbox)
{
	if (!fz.cmd_pending || one_in(8))
		return 0;
	random_mailboxes();
	random_scratch();
	*isr = 1;
	*sema = 1;
	if (one_in(6)) {
		*mbox = (uint16_t)(0x8010 + next() % 8);
		return 1;
	}
	fz.cmd_pending = false;
	answers++;
	static const uint16_t codes[] = {0x4000, 0x4000, 0x4000, 0x4001, 0x4002, 0x4005, 0x4006,
		0x4007, 0x4008};
	*mbox = one_in(8) ? (uint16_t)(0x4000 | (next() & 0x3fff)) : codes[next() % 9];
	return 1;
}

bus_dma_segment_t segs[2] = {{0x100000, 0x800}, {0x200000, 0x800}};

int
setup(struct isp_adapter *a, struct scsipi_xfer *xs, void *rq)
{
	return isp_send_cmd(a, rq, segs, xs->xs_buflen ? 2 : 0, (uint32_t)xs->xs_buflen,
	    xs->xs_buflen == 0 ? 2 : (xs->xs_ctl & XS_CTL_IN) ? 1 : 0);
}

void
teardown(struct isp_adapter *, struct scsipi_xfer *, uint32_t)
{
}

void
nothing(struct isp_adapter *)
{
}

const struct isp_bus_ops ops = {rd_isr, rd, wr, nullptr, setup, teardown, nothing, nothing,
	nullptr, nullptr, 0};

// Three disks at loop ids 1, 2 and 5 behind target numbers 0-2; 3 unmapped.
void
loop_ready(void)
{
	fcp.isp_fwstate = FW_READY;
	fcp.isp_loopstate = LOOP_READY;
	fcp.isp_topo = TOPO_NL_PORT;
	fcp.role = ISP_ROLE_INITIATOR;
	static const uint16_t ids[3] = {1, 2, 5};
	for (int t = 0; t < 3; t++) {
		struct fcportdb_t *lp = &fcp.portdb[t];
		memset(lp, 0, sizeof(*lp));
		lp->handle = ids[t];
		lp->state = FC_PORTDB_STATE_VALID;
		lp->roles = 1;
		lp->dev_map_idx = (uint16_t)(t + 1);
		lp->port_wwn = 0x2100000000000000ull | ids[t];
		lp->node_wwn = 0x2000000000000000ull | ids[t];
		lp->portid = 0xe0u + t;
		fcp.isp_dev_map[t] = (uint16_t)(t + 1);
	}
	fcp.isp_dev_map[3] = 0;
}

void
adapter(uint8_t type)
{
	memset(&isp, 0, sizeof(isp));
	memset(&fz, 0, sizeof(fz));
	memset(result, 0, sizeof(result));
	memset(rquest, 0, sizeof(rquest));
	memset(sdp, 0, sizeof(sdp));
	memset(&fcp, 0, sizeof(fcp));
	memset(chan, 0, sizeof(chan));
	memset(&dev, 0, sizeof(dev));
	strlcpy(dev.dv_xname, "isp0", sizeof(dev.dv_xname));
	dev.dv_private = &isp;
	isp.isp_dev = &dev;
	isp.isp_mdvec = &ops;
	isp.isp_type = type;
	isp.isp_osinfo_chan = chan;
	isp.isp_osinfo_adapter.hba_dev = &dev;
	isp.isp_dmatag = &tsup_dma_tag;
	isp.isp_maxcmds = kMaxCmds;
	isp.isp_xflist = xflist;
	isp.isp_rquest = rquest;
	isp.isp_result = result;
	isp.isp_rqstinrp = isp.isp_rqstoutrp = MBOX_OFF(4);
	isp.isp_respinrp = isp.isp_respoutrp = MBOX_OFF(5);
	isp.isp_state = ISP_RUNSTATE;
	isp.isp_fwrev[0] = 2;
	isp.isp_fwrev[1] = 1;
	isp.isp_fwrev[2] = 26;
	isp_init_handles(&isp);
	if (IS_FC(&isp)) {
		isp.isp_nchan = 1;
		isp.isp_fcparam = &fcp;
		fcp.isp_scratch = scratch;
		fcp.isp_scdma = 0x1234a000;
		fcp.isp_lasthdl = NIL_HANDLE;
		loop_ready();
	} else {
		isp.isp_nchan = 2;
		isp.isp_param = sdp;
		for (auto &s : sdp)
			s.role = ISP_ROLE_INITIATOR;
	}
	for (int b = 0; b < isp.isp_nchan; b++) {
		chan[b].chn_hba = &isp.isp_osinfo_adapter;
		chan[b].chn_number = b;
		for (int t = 0; t < 4; t++) {
			memset(&periphs[b][t], 0, sizeof(periphs[b][t]));
			periphs[b][t].periph_bus = &chan[b];
			periphs[b][t].periph_tgt = t;
		}
	}
}

int
slots_held(void)
{
	int n = 0;
	for (const auto &h : xflist)
		n += h.handle != 0;
	return n;
}

int
free_slots(void)
{
	int n = 0;
	for (struct isp_hdl *h = isp.isp_xffree; h != nullptr && n <= kMaxCmds;
	    h = (struct isp_hdl *)h->cmd)
		n++;
	return n;
}

int
waiting(void)
{
	int n = 0;
	for (int i = 0; i < nxfers; i++)
		n += queued[i] && xfers[i].xs_requeues == 0;
	return n;
}

void
start_one(void)
{
	if (nxfers == kXfers)
		return;
	const int i = nxfers++;
	struct scsipi_xfer *xs = &xfers[i];
	memset(xs, 0, sizeof(*xs));
	xs->xs_owner = &periphs[next() % isp.isp_nchan][next() % 4];
	xs->xs_owner->periph_lunno = (int)(next() % 3);
	static const int lens[] = {6, 10, 12, 16, 6, 10, 17, 0};
	xs->xs_cdblen = lens[next() % 8];
	for (auto &b : cdbs[i])
		b = (uint8_t)next();
	xs->xs_cdb = cdbs[i];
	xs->xs_buflen = one_in(4) ? 0 : (int)(1 + next() % 4096);
	xs->xs_ctl = (one_in(2) ? XS_CTL_IN : XS_CTL_OUT) | (one_in(4) ? XS_CTL_POLLED : 0);
	xs->xs_time_ms = (int)(next() % 90000);
	const int r = isp_start(xs);
	queued[i] = r == CMD_QUEUED;
	if (r == CMD_COMPLETE)
		KT_EXPECT_NE(xs->xs_result, XS_R_OK);
}

// A response entry: a live command's handle mostly, the other fields
// from the values that steer the completion path.
void
random_entry(uint8_t *hp)
{
	ispstatusreq_t e;
	uint8_t *raw = (uint8_t *)&e;
	for (size_t i = 0; i < sizeof(e); i++)
		raw[i] = (uint8_t)next();
	static const uint8_t types[] = {RQSTYPE_RESPONSE, RQSTYPE_RESPONSE, RQSTYPE_RESPONSE,
		RQSTYPE_RESPONSE, RQSTYPE_MARKER, RQSTYPE_STATUS_CONT, RQSTYPE_RIO1, RQSTYPE_RIO2,
		RQSTYPE_REQUEST, RQSTYPE_T2RQS, 0x00};
	e.req_header.rqs_entry_type = one_in(32) ? (uint8_t)next() : types[next() % 11];
	e.req_header.rqs_entry_count = 1;
	if (e.req_header.rqs_entry_type == RQSTYPE_RIO1) {
		isp_rio1_t *rio = (isp_rio1_t *)&e;
		rio->req_header.rqs_seqno = (uint8_t)(next() % 20);
		for (auto &h : rio->req_handles)
			h = some_handle();
	} else {
		e.req_header.rqs_seqno = 0;
		e.req_handle = some_handle();
	}
	e.req_header.rqs_flags = one_in(3) ? (uint8_t)(1u << (next() % 6)) : 0;
	if (one_in(2))
		e.req_completion_status = (uint16_t)(next() % 0x30);
	else if (one_in(2))
		e.req_completion_status = 0;
	if (one_in(2))
		e.req_scsi_status &= 0x0f0f;
	if (one_in(2))
		e.req_resid &= 0x1fff;
	memcpy(hp, &e, sizeof(e));
}

void
response_update(void)
{
	int n = (int)(1 + next() % 5);
	if (one_in(32)) {
		// An in index anywhere: what lies between is old or cleared.
		fz.resp_in = (uint16_t)(next() % RESULT_QUEUE_LEN);
	} else {
		uint16_t in = fz.resp_in;
		while (n-- > 0 && ISP_NXT_QENTRY(in, RESULT_QUEUE_LEN) != isp.isp_resodx) {
			random_entry(result + (size_t)in * QENTRY_LEN);
			in = ISP_NXT_QENTRY(in, RESULT_QUEUE_LEN);
		}
		fz.resp_in = in;
	}
	isp_intr(&isp, 1, 0, 0);
}

void
async_event(void)
{
	static const uint16_t codes[] = {0x8001, 0x8002, 0x8003, 0x8004, 0x8005, 0x8006, 0x8007,
		0x800a, 0x800b, 0x800c, 0x800d, 0x800e, 0x8010, 0x8011, 0x8012, 0x8013, 0x8014,
		0x8015, 0x8016, 0x8017, 0x8020, 0x8021, 0x8022, 0x8030, 0x8031, 0x8036, 0x8040,
		0x8048, 0x8049};
	constexpr uint32_t n = sizeof(codes) / sizeof(codes[0]);
	random_mailboxes();
	uint16_t code = one_in(16) ? (uint16_t)(0x8000 | (next() & 0x7f)) : codes[next() % n];
	// A dead firmware ends the run's adapter; keep it rare.
	if (code == 0x8002 && !one_in(8))
		code = 0x8020;
	isp_intr(&isp, 1, 1, code);
}

// A command the driver sends itself, the firmware answering at random.
void
mailbox_command(void)
{
	if (IS_FC(&isp)) {
		struct isp_pdb_t pdb;
		switch (next() % 5) {
		case 0:
			(void)isp_getpdb(&isp, 0, next() % 130, &pdb);
			return;
		case 1:
			(void)isp_get_wwn(&isp, 0, (int)(next() % 130), (int)(next() & 1));
			return;
		case 2:
			isp_fw_state(&isp, 0);
			return;
		case 3:
			fcp.isp_loopstate = LOOP_PDB_RCVD;
			(void)isp_scan_loop(&isp, 0);
			return;
		default:
			fcp.isp_topo = TOPO_F_PORT;
			fcp.isp_loopstate = LOOP_LSCAN_DONE;
			(void)isp_scan_fabric(&isp, 0);
			return;
		}
	}
	struct mailbox_request mbs;
	static const uint16_t ops[] = {0x00, 0x08, 0x0a, 0x15, 0x18, 0x1f, 0x28};
	MBSINIT(&mbs, ops[next() % 7], MBLOGALL, 0);
	mbs.values[1] = (uint16_t)next();
	isp_mboxcmd(&isp, &mbs);
}

void
check(void)
{
	for (int i = 0; i < nxfers; i++)
		KT_ASSERT(xfers[i].xs_requeues <= 1);
	KT_ASSERT_EQ(slots_held() + free_slots(), kMaxCmds);
	KT_ASSERT_EQ(slots_held(), waiting());
	for (const auto &h : xflist)
		if (h.handle != 0)
			KT_ASSERT_EQ(h.cmd->xs_requeues, 0);
	KT_ASSERT_EQ(isp.isp_nactive, slots_held());
	KT_ASSERT(isp.isp_resodx < RESULT_QUEUE_LEN);
	KT_ASSERT(isp.isp_reqidx < RQUEST_QUEUE_LEN);
	KT_ASSERT(!isp.isp_mboxbsy);
}

struct outcome {
	int done, ok, fastposts, restarts;
};

struct outcome
run(uint8_t type, uint32_t seed)
{
	rng = ktest_seed(seed);
	answers = 0;
	nxfers = 0;
	memset(queued, 0, sizeof(queued));
	adapter(type);
	struct outcome o = {};
	for (int round = 0; round < kRounds; round++) {
		const int starts = (int)(next() % 3);
		for (int s = 0; s < starts; s++)
			start_one();
		switch (next() % 8) {
		case 0: case 1: case 2: case 3:
			response_update();
			break;
		case 4: case 5:
			async_event();
			break;
		case 6:
			random_mailboxes();
			isp_intr(&isp, 1, 1, (uint16_t)(0x4000 | (next() & 0x3fff)));
			break;
		default:
			mailbox_command();
			break;
		}
		fz.cmd_pending = false;
		check();
		if (ktest_failed())
			return o;
		if (isp.isp_state != ISP_RUNSTATE) {
			// The chip is gone: what it held ends, and a new one
			// takes over the same commands' numbers.
			isp_clear_commands(&isp);
			isp.isp_nactive = 0;
			check();
			o.fastposts += (int)isp.isp_fphccmplt;
			adapter(type);
			o.restarts++;
		}
		if (IS_FC(&isp) && (fcp.isp_loopstate != LOOP_READY || one_in(16)))
			loop_ready();
		if (IS_SCSI(&isp))
			for (auto &s : sdp)
				s.role = ISP_ROLE_INITIATOR;
	}
	o.fastposts += (int)isp.isp_fphccmplt;
	isp_clear_commands(&isp);
	isp.isp_nactive = 0;
	check();
	for (int i = 0; i < nxfers; i++) {
		if (!queued[i])
			continue;
		KT_EXPECT_EQ(xfers[i].xs_requeues, 1);
		o.done++;
		o.ok += xfers[i].xs_result == XS_R_OK;
		KT_EXPECT(xfers[i].xs_result >= XS_R_OK && xfers[i].xs_result <= XS_R_AGAIN);
	}
	return o;
}

} // namespace

KTEST(isp_fuzz, random_answers_on_a_parallel_bus_end_every_command_once)
{
	const struct outcome o = run(ISP_HA_SCSI_12160, 0x3c6ef372);
	KT_EXPECT_GT(o.done, kRounds / 4);
	KT_EXPECT_GT(o.ok, 0);
	KT_EXPECT_GT(o.fastposts, 0);
	KT_EXPECT_GT(answers, 0);
}

KTEST(isp_fuzz, random_answers_on_a_loop_end_every_command_once)
{
	const struct outcome o = run(ISP_HA_FC_2200, 0x9e3779b9);
	KT_EXPECT_GT(o.done, kRounds / 4);
	KT_EXPECT_GT(o.ok, 0);
	KT_EXPECT_GT(answers, 0);
}

// The 2100 takes its response-in index twice; the same random answers
// must leave its bookkeeping as exact.
KTEST(isp_fuzz, random_answers_on_a_2100_loop_end_every_command_once)
{
	const struct outcome o = run(ISP_HA_FC_2100, 0x7f4a7c15);
	KT_EXPECT_GT(o.done, kRounds / 4);
	KT_EXPECT_GT(o.ok, 0);
	KT_EXPECT_GT(answers, 0);
}

// NVRAM images: random settings, most of them signed right, read through
// the serial EEPROM of the older chips or the 24xx's flash. An image is
// taken exactly when its header, sum and version hold; a refused one
// leaves every setting as it was, and a taken one stays in the bounds the
// chip's rules set.

namespace {

struct nv_chip {
	uint8_t image[512];
	// The EEPROM's serial state: the bits clocked in, then the word's
	// bits clocked out.
	bool clk, dout;
	int nin, nout, nbits;
	uint32_t shift;
	uint16_t word;
	uint32_t flash_addr;
} nv;

uint32_t
nv_rd(struct isp_adapter *a, int reg)
{
	if (reg == BIU_NVRAM && !IS_24XX(a))
		return nv.dout ? 0x08 : 0;
	if (reg == BIU2400_FLASH_ADDR && IS_24XX(a))
		return nv.flash_addr | 0x80000000u;
	if (reg == BIU2400_FLASH_DATA && IS_24XX(a)) {
		const uint32_t w = (nv.flash_addr & 0xffff) - 0x80;
		if ((nv.flash_addr & 0xffff0000u) != 0x7ffe0000u || w >= 128)
			return 0xffffffffu;
		uint32_t v;
		memcpy(&v, nv.image + 4 * w, 4);
		return v;
	}
	return 0;
}

void
nv_wr(struct isp_adapter *a, int reg, uint32_t v)
{
	if (reg == BIU2400_FLASH_ADDR && IS_24XX(a)) {
		nv.flash_addr = v;
		return;
	}
	if (reg != BIU_NVRAM || IS_24XX(a))
		return;
	const bool cs = v & 2, clk = v & 1, din = v & 4;
	if (!cs) {
		nv.nin = nv.nout = 0;
		nv.shift = 0;
		nv.clk = false;
		return;
	}
	if (clk && !nv.clk) {
		if (nv.nin < nv.nbits) {
			// Zeros before the start bit are no part of the command.
			if (nv.nin > 0 || din) {
				nv.shift = nv.shift << 1 | din;
				if (++nv.nin == nv.nbits) {
					const int addr = (int)(nv.shift & ((1u << (nv.nbits - 3)) - 1));
					nv.word = (uint16_t)(nv.image[2 * (addr & 0x7f)] |
					    nv.image[2 * (addr & 0x7f) + 1] << 8);
				}
			}
		} else if (nv.nout < 16) {
			nv.dout = (nv.word >> (15 - nv.nout++)) & 1;
		}
	}
	nv.clk = clk;
}

int
nv_rd_isr(struct isp_adapter *, uint32_t *, uint16_t *, uint16_t *)
{
	return 0;
}

const struct isp_bus_ops nv_ops = {nv_rd_isr, nv_rd, nv_wr, nullptr, nullptr, nullptr,
	nothing, nothing, nullptr, nullptr, 0};

// Fills the image; most come with the header, a version the chip reads
// and a sum of zero, some with one of them wrong.
void
random_image(bool fc24, int len)
{
	for (int i = 0; i < len; i++)
		nv.image[i] = (uint8_t)next();
	if (one_in(8))
		return;
	memcpy(nv.image, "ISP", 3);
	if (!one_in(8))
		nv.image[4] = (uint8_t)(1 + next() % 3);
	if (one_in(8))
		return;
	if (fc24) {
		uint32_t sum = 0, w;
		for (int i = 0; i < len - 4; i += 4) {
			memcpy(&w, nv.image + i, 4);
			sum += w;
		}
		w = 0u - sum;
		memcpy(nv.image + len - 4, &w, 4);
	} else {
		uint8_t sum = 0;
		for (int i = 0; i < len - 1; i++)
			sum = (uint8_t)(sum + nv.image[i]);
		nv.image[len - 1] = (uint8_t)(0u - sum);
	}
}

// What the chip should take, worked out from the image alone.
bool
acceptable(bool fc24, int len, int minversion)
{
	if (memcmp(nv.image, "ISP", 3) != 0)
		return false;
	uint32_t sum = 0;
	for (int i = 0; i < len; i += fc24 ? 4 : 1) {
		uint32_t w = nv.image[i];
		if (fc24)
			memcpy(&w, nv.image + i, 4);
		sum += w;
	}
	if (fc24 ? sum != 0 : (uint8_t)sum != 0)
		return false;
	return fc24 || nv.image[4] >= minversion;
}

void
nv_adapter(uint8_t type)
{
	memset(&isp, 0, sizeof(isp));
	memset(sdp, 0, sizeof(sdp));
	memset(&fcp, 0, sizeof(fcp));
	memset(&dev, 0, sizeof(dev));
	strlcpy(dev.dv_xname, "isp0", sizeof(dev.dv_xname));
	isp.isp_dev = &dev;
	isp.isp_mdvec = &nv_ops;
	isp.isp_type = type;
	if (IS_FC(&isp)) {
		isp.isp_nchan = 1;
		isp.isp_fcparam = &fcp;
	} else {
		isp.isp_nchan = IS_DUALBUS(&isp) ? 2 : 1;
		isp.isp_param = sdp;
	}
	// Settings an image may not have touched, and overrides of the
	// configuration now and then.
	isp.isp_fc_framesize = 0x5a5a;
	isp.isp_fc_execthrottle = 0x5a5a;
	fcp.isp_hardloopid = 0x5a5a;
	sdp[0].max_queue_depth = sdp[1].max_queue_depth = 0x5a5a;
	if (one_in(4))
		isp.isp_confopts |= ISP_CFG_OWNFSZ | ISP_CFG_OWNLOOPID | ISP_CFG_OWNEXCTHROTTLE;
}

void
nvram_rounds(uint8_t type, uint32_t seed, int *taken, int *refused)
{
	rng = seed;
	*taken = *refused = 0;
	for (int round = 0; round < 60; round++) {
		nv_adapter(type);
		const bool fc24 = IS_24XX(&isp);
		const bool big = IS_FC(&isp) || IS_ULTRA2(&isp) || IS_1240(&isp);
		const int len = fc24 ? 512 : big ? 256 : 128;
		memset(&nv, 0, sizeof(nv));
		nv.nbits = big ? 11 : 9;
		random_image(fc24, len);
		const bool want = acceptable(fc24, len, IS_FC(&isp) ? 1 : big ? 0 : 2);
		const int bus = isp.isp_nchan > 1 ? (int)(next() & 1) : 0;
		const int r = isp_read_nvram(&isp, bus);
		KT_ASSERT_EQ(r, want ? 0 : -1);
		const bool own = isp.isp_confopts & ISP_CFG_OWNFSZ;
		if (!want || own) {
			// Nothing refused, nor anything overridden, is taken.
			KT_ASSERT_EQ(isp.isp_fc_framesize, 0x5a5a);
			KT_ASSERT_EQ(isp.isp_fc_execthrottle, 0x5a5a);
			KT_ASSERT_EQ(fcp.isp_hardloopid, 0x5a5a);
		}
		if (!want) {
			KT_ASSERT_EQ(fcp.isp_wwpn_nvram, 0u);
			KT_ASSERT_EQ(sdp[bus].max_queue_depth, 0x5a5a);
			(*refused)++;
			continue;
		}
		(*taken)++;
		if (IS_FC(&isp)) {
			// A name always carries its format in the top nibble.
			const uint64_t n = fcp.isp_wwnn_nvram, p = fcp.isp_wwpn_nvram;
			KT_ASSERT(n == 0 || (n >> 60) != 0);
			if (!fc24)
				KT_ASSERT(p == 0 || (p >> 60) != 0);
			else
				KT_ASSERT(n == 0 || (n >> 60) == 2 || (n >> 60) == 5);
			continue;
		}
		KT_ASSERT_NE(sdp[bus].max_queue_depth, 0x5a5a);
		for (const auto &d : sdp[bus].devparam) {
			KT_ASSERT(d.nvrm_offset <= 15);
			if (isp.isp_type <= ISP_HA_SCSI_1020A) {
				KT_ASSERT(d.nvrm_period >= 25);
				KT_ASSERT(d.nvrm_offset <= 12);
			}
		}
	}
}

} // namespace

KTEST(isp_fuzz, random_nvram_images_are_taken_exactly_when_signed)
{
	static const struct {
		uint8_t type;
		uint32_t seed;
	} cases[] = {
		{ISP_HA_SCSI_1020, 0x1b873593},
		{ISP_HA_SCSI_12160, 0xcc9e2d51},
		{ISP_HA_FC_2200, 0x85ebca6b},
		{ISP_HA_FC_2400, 0xc2b2ae35},
	};
	for (const auto &c : cases) {
		int taken, refused;
		nvram_rounds(c.type, c.seed, &taken, &refused);
		if (ktest_failed())
			return;
		KT_EXPECT_GT(taken, 10);
		KT_EXPECT_GT(refused, 3);
	}
}

namespace {

// A fixed image, its header, version and sum right, read as the chip's
// serial EEPROM gives it.
void
blank_image(uint8_t type, int nbits)
{
	nv_adapter(type);
	isp.isp_confopts = 0;
	memset(&nv, 0, sizeof(nv));
	nv.nbits = nbits;
	memcpy(nv.image, "ISP", 3);
	nv.image[4] = 2;
}

int
sign_and_read(int len)
{
	uint8_t sum = 0;
	for (int i = 0; i < len - 1; i++)
		sum = (uint8_t)(sum + nv.image[i]);
	nv.image[len - 1] = (uint8_t)(0u - sum);
	return isp_read_nvram(&isp, 0);
}

} // namespace

// A 1020's target asking period 10 and offset 15 is held to what the chip
// can do: 25 and 12.
KTEST(isp_nvram, a_1020_target_is_held_to_period_25_and_offset_12)
{
	blank_image(ISP_HA_SCSI_1020, 9);
	uint8_t *t = nv.image + 28 + 6 * 3;
	t[0] = 0x10;
	t[2] = 10;
	t[3] = 0x10 | 15;
	uint8_t *u = nv.image + 28 + 6 * 4;	// one already in bounds stays
	u[2] = 50;
	u[3] = 0x10 | 8;
	KT_ASSERT_EQ(sign_and_read(128), 0);
	const struct sdparam_target &d = sdp[0].devparam[3], &e = sdp[0].devparam[4];
	KT_EXPECT_EQ(d.nvrm_period, 25);
	KT_EXPECT_EQ(d.nvrm_offset, 12);
	KT_EXPECT_EQ(d.goal_period, 25);
	KT_EXPECT_EQ(d.goal_offset, 12);
	KT_EXPECT_EQ(d.dev_enable, 1);
	KT_EXPECT_EQ(e.nvrm_period, 50);
	KT_EXPECT_EQ(e.nvrm_offset, 8);
}

// A 2100 port name with no address authority gets 2; its node name is
// that port name with bits 48-59 cleared.
KTEST(isp_nvram, a_2100_port_name_without_its_nibble_gets_2)
{
	static const struct {
		uint64_t name, port, node;
	} cases[] = {
		{0x0abc112233445566ull, 0x2abc112233445566ull, 0x2000112233445566ull},
		{0x5abc112233445566ull, 0x5abc112233445566ull, 0x5000112233445566ull},
	};
	for (const auto &c : cases) {
		blank_image(ISP_HA_FC_2100, 11);
		for (int i = 0; i < 8; i++)
			nv.image[18 + i] = (uint8_t)(c.name >> (56 - 8 * i));
		KT_ASSERT_EQ(sign_and_read(256), 0);
		KT_EXPECT_EQ(fcp.isp_wwpn_nvram, c.port);
		KT_EXPECT_EQ(fcp.isp_wwnn_nvram, c.node);
	}
}

namespace {

// Target t's entry as the test writes it: one flag bit each (the two
// unnamed ones too), throttle 40 + t, period 10 + t, offset t's low four
// bits, enabled when t is odd by the given bit, the other of bits 4 and 5
// set otherwise.
void
put_targets(uint8_t *first, int enbit)
{
	for (int t = 0; t < ISP_MAX_TARGETS; t++) {
		uint8_t *e = first + 6 * t;
		e[0] = (uint8_t)(1 << (t % 8));
		e[1] = (uint8_t)(40 + t);
		e[2] = (uint8_t)(10 + t);
		e[3] = (uint8_t)((t & 0x0f) | ((t & 1) ? 1 << enbit : 1 << (9 - enbit)));
		e[4] = e[5] = 0xff;
	}
}

uint16_t
flags_of(int t)
{
	static const uint16_t by_bit[8] = {DPARM_RENEG, 0, 0, DPARM_TQING, DPARM_SYNC, DPARM_WIDE,
		DPARM_PARITY, DPARM_DISC};
	return (uint16_t)(DPARM_ARQ | by_bit[t % 8]);
}

void
expect_targets(const struct sdparam *s, uint8_t max_offset)
{
	for (int t = 0; t < ISP_MAX_TARGETS; t++) {
		const struct sdparam_target &d = s->devparam[t];
		KT_EXPECT_EQ(d.nvrm_flags, flags_of(t));
		KT_EXPECT_EQ(d.goal_flags, flags_of(t));
		KT_EXPECT_EQ(d.exc_throttle, 40 + t);
		KT_EXPECT_EQ(d.nvrm_period, 10 + t);
		KT_EXPECT_EQ(d.goal_period, 10 + t);
		const int off = (t & 0x0f) > max_offset ? max_offset : (t & 0x0f);
		KT_EXPECT_EQ(d.nvrm_offset, off);
		KT_EXPECT_EQ(d.goal_offset, off);
		KT_EXPECT_EQ(d.dev_enable, t & 1);
		KT_EXPECT_EQ(d.actv_flags, 0);
	}
}

} // namespace

// Each bus's block of a 128-word image, 112 bytes apart: every field from
// its own byte and bits, each target's entry from its own six bytes, the
// enable bit being bit 5 on the 12160 and bit 4 on the others.
KTEST(isp_nvram, each_field_of_a_dual_bus_image_comes_from_its_own_bytes)
{
	static const uint8_t types[] = {ISP_HA_SCSI_12160, ISP_HA_SCSI_1280, ISP_HA_SCSI_1240};
	for (const uint8_t type : types) {
		blank_image(type, 11);
		const int enbit = type == ISP_HA_SCSI_12160 ? 5 : 4;
		nv.image[16] = 0x52;	// FIFO threshold 5, burst on
		for (int b = 0; b < 2; b++) {
			uint8_t *p = nv.image + 112 * b;
			p[24] = (uint8_t)(0xa0 | (3 + b));
			p[25] = (uint8_t)(10 + b);
			p[26] = (uint8_t)(20 + b);
			p[27] = (uint8_t)(30 + b);
			p[28] = b == 0 ? 0x3d : 0x2e;	// setup 13 and 14
			p[29] = 0x00;	// a neighbour: none of its bits count
			p[30] = (uint8_t)(0x23 + b);
			p[31] = 0x01;
			p[32] = (uint8_t)(0x56 + b);
			p[33] = 0x04;
			put_targets(p + 40, enbit);
		}
		KT_ASSERT_EQ(sign_and_read(256), 0);
		KT_ASSERT_EQ(isp_read_nvram(&isp, 1), 0);
		for (int b = 0; b < 2; b++) {
			const struct sdparam *s = &sdp[b];
			KT_EXPECT_EQ(s->fifo_threshold, 5);
			KT_EXPECT_EQ(s->cmd_dma_burst_enable, 1);
			KT_EXPECT_EQ(s->data_dma_burst_enabl, 1);
			KT_EXPECT_EQ(s->initiator_id, 3 + b);
			KT_EXPECT_EQ(s->bus_reset_delay, 10 + b);
			KT_EXPECT_EQ(s->retry_count, 20 + b);
			KT_EXPECT_EQ(s->retry_delay, 30 + b);
			KT_EXPECT_EQ(s->async_data_setup, 13 + b);
			KT_EXPECT_EQ(s->req_ack_active_neg, (b == 0 ? 1 : 0));
			KT_EXPECT_EQ(s->data_line_active_neg, 1);
			KT_EXPECT_EQ(s->selection_timeout, 0x0123 + b);
			KT_EXPECT_EQ(s->max_queue_depth, 0x0456 + b);
			expect_targets(s, 15);
		}
	}
	// Bit 1 of byte 16 alone turns burst on, its neighbours do not.
	static const struct {
		uint8_t b16;
		int burst, fifo;
	} bursts[] = {{0x02, 1, 0}, {0x01, 0, 0}, {0x8d, 0, 0}, {0x70, 0, 7}};
	for (const auto &c : bursts) {
		blank_image(ISP_HA_SCSI_1080, 11);
		nv.image[16] = c.b16;
		KT_ASSERT_EQ(sign_and_read(256), 0);
		KT_EXPECT_EQ(sdp[0].cmd_dma_burst_enable, c.burst);
		KT_EXPECT_EQ(sdp[0].fifo_threshold, c.fifo);
	}
}

// The single-bus image of the 1020 and 1040 family, 64 words: its fields
// and targets, the setup time by chip (6 on a 1020, at least 9 from the
// 1040 on), and a 1040's offsets held to 8.
KTEST(isp_nvram, each_field_of_a_single_bus_image_comes_from_its_own_bytes)
{
	static const struct {
		uint8_t type, nv9, nv11;
		int setup, max_offset, fifo;
	} cases[] = {
		{ISP_HA_SCSI_1040, 0xfa, 0x40, 10, 8, 6},
		{ISP_HA_SCSI_1040, 0x58, 0xbf, 9, 8, 2},
		{ISP_HA_SCSI_1040, 0x09, 0x00, 9, 8, 2},
		{ISP_HA_SCSI_1040B, 0x9f, 0x40, 15, 8, 6},
	};
	for (const auto &c : cases) {
		blank_image(c.type, 9);
		nv.image[5] = 0x5e;	// initiator 5, FIFO threshold low bits 2
		nv.image[11] = c.nv11;	// the threshold's third bit in bit 6
		nv.image[6] = 11;
		nv.image[7] = 21;
		nv.image[8] = 31;
		nv.image[9] = c.nv9;
		nv.image[10] = 41;
		nv.image[12] = 0x23;
		nv.image[13] = 0x01;
		nv.image[14] = 0x56;
		nv.image[15] = 0x04;
		nv.image[22] = 0x03;
		put_targets(nv.image + 28, 4);
		KT_ASSERT_EQ(sign_and_read(128), 0);
		const struct sdparam *s = &sdp[0];
		KT_EXPECT_EQ(s->fifo_threshold, c.fifo);
		KT_EXPECT_EQ(s->initiator_id, 5);
		KT_EXPECT_EQ(s->bus_reset_delay, 11);
		KT_EXPECT_EQ(s->retry_count, 21);
		KT_EXPECT_EQ(s->retry_delay, 31);
		KT_EXPECT_EQ(s->async_data_setup, c.setup);
		KT_EXPECT_EQ(s->req_ack_active_neg, (c.nv9 >> 4) & 1);
		KT_EXPECT_EQ(s->data_line_active_neg, (c.nv9 >> 5) & 1);
		KT_EXPECT_EQ(s->data_dma_burst_enabl, (c.nv9 >> 6) & 1);
		KT_EXPECT_EQ(s->cmd_dma_burst_enable, (c.nv9 >> 7) & 1);
		KT_EXPECT_EQ(s->tag_aging, 41);
		KT_EXPECT_EQ(s->selection_timeout, 0x0123);
		KT_EXPECT_EQ(s->max_queue_depth, 0x0456);
		KT_EXPECT_EQ(s->fast_mttr, 1);
		expect_targets(s, (uint8_t)c.max_offset);
	}
}

// A 2100 or 2200 image: each setting from its own little-endian word or
// byte, the names from their big-endian eight bytes (the 2100 has no node
// name of its own), settings the configuration keeps left alone, and all
// of it said at the debugging level.
KTEST(isp_nvram, each_setting_of_a_fibre_channel_image_comes_from_its_own_bytes)
{
	static const struct {
		uint8_t type;
		uint32_t confopts;
		uint64_t node;
	} cases[] = {
		{ISP_HA_FC_2200, 0, 0x2000aabbccddeef0ull},
		{ISP_HA_FC_2100, 0, 0x2000aabbccddeeffull},
		{ISP_HA_FC_2200, ISP_CFG_OWNFSZ | ISP_CFG_OWNLOOPID | ISP_CFG_OWNEXCTHROTTLE,
		    0x2000aabbccddeef0ull},
		{ISP_HA_FC_2200, ISP_CFG_OWNFSZ, 0x2000aabbccddeef0ull},
		{ISP_HA_FC_2200, ISP_CFG_OWNLOOPID, 0x2000aabbccddeef0ull},
		{ISP_HA_FC_2200, ISP_CFG_OWNEXCTHROTTLE, 0x2000aabbccddeef0ull},
	};
	for (const auto &c : cases) {
		blank_image(c.type, 11);
		isp.isp_confopts = c.confopts;
		isp.isp_dblev = ISP_LOGCONFIG | ISP_LOGDEBUG0;
		static const struct {
			int off;
			uint16_t v;
		} words[] = {{8, 0x1234}, {10, 0x0800}, {12, 0x0100}, {14, 0x0010}, {26, 0x007d},
			{38, 0x5678}, {42, 0x9abc}};
		for (const auto &w : words) {
			nv.image[w.off] = (uint8_t)w.v;
			nv.image[w.off + 1] = (uint8_t)(w.v >> 8);
		}
		nv.image[16] = 5;
		nv.image[17] = 7;
		nv.image[29] = 9;
		const uint64_t port = 0x2100aabbccddeeffull, node = 0x2000aabbccddeef0ull;
		for (int i = 0; i < 8; i++) {
			nv.image[18 + i] = (uint8_t)(port >> (56 - 8 * i));
			nv.image[30 + i] = (uint8_t)(node >> (56 - 8 * i));
		}
		ktest_console_capture();
		KT_ASSERT_EQ(sign_and_read(256), 0);
		const char *out = ktest_console_captured();
		KT_EXPECT_EQ(fcp.isp_fwoptions, 0x1234);
		KT_EXPECT_EQ(isp.isp_fc_framesize, ((c.confopts & ISP_CFG_OWNFSZ) ? 0x5a5a : 0x0800));
		KT_EXPECT_EQ(fcp.isp_maxalloc, 0x0100);
		KT_EXPECT_EQ(isp.isp_fc_execthrottle,
		    ((c.confopts & ISP_CFG_OWNEXCTHROTTLE) ? 0x5a5a : 0x0010));
		KT_EXPECT_EQ(fcp.isp_retry_count, 5);
		KT_EXPECT_EQ(fcp.isp_retry_delay, 7);
		KT_EXPECT_EQ(fcp.isp_hardloopid, ((c.confopts & ISP_CFG_OWNLOOPID) ? 0x5a5a : 0x007d));
		KT_EXPECT_EQ(fcp.isp_xfwoptions, 0x5678);
		KT_EXPECT_EQ(fcp.isp_zfwoptions, 0x9abc);
		KT_EXPECT_EQ(fcp.isp_wwpn_nvram, port);
		KT_EXPECT_EQ(fcp.isp_wwnn_nvram, c.node);
		char line[96];
		snprintf(line, sizeof(line), "NVRAM 0x%08x%08x 0x2100aabbccddeeff maxalloc 256 maxframelen 2048",
		    (uint32_t)(c.node >> 32), (uint32_t)c.node);
		KT_EXPECT(strstr(out, line) != nullptr);
		KT_EXPECT(strstr(out, "execthrottle 16 fwoptions 0x1234 hardloop 125 tov 9") != nullptr);
		KT_EXPECT(strstr(out, "xfwoptions 0x5678 zfw options 0x9abc") != nullptr);
		KT_EXPECT(strstr(out, "NVRAM Port WWN 0x2100aabbccddeeff") != nullptr);
		KT_EXPECT_EQ(strstr(out, "NVRAM Node WWN 0x2000aabbccddeef0") != nullptr,
		    c.type == ISP_HA_FC_2200);
	}
}

// An image without names leaves them unset and says nothing of them.
KTEST(isp_nvram, a_fibre_channel_image_without_names_sets_none)
{
	blank_image(ISP_HA_FC_2200, 11);
	isp.isp_dblev = ISP_LOGCONFIG;
	ktest_console_capture();
	KT_ASSERT_EQ(sign_and_read(256), 0);
	KT_EXPECT_EQ(fcp.isp_wwpn_nvram, 0u);
	KT_EXPECT_EQ(fcp.isp_wwnn_nvram, 0u);
	KT_EXPECT(strstr(ktest_console_captured(), "WWN") == nullptr);
}
