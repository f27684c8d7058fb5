// SCSI I/O through the adapter's request routine to a disk on the SCSI
// bus model behind the IOC model: the image reads back as the host has it
// and a write lands in it; scatter/gather chains as the model walked them;
// the replies' statuses as transfer errors; events and their
// acknowledgement; transfer modes; polled time-outs.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/timevar.h"
#include "dev/ic/mptvar.h"
#include "dev/scsipi/scsiconf.h"
#include "tests/dev/ic/mpt/mpt_env.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_dma.h"

namespace {

struct mpt_softc sc;
struct scsipi_periph periph;
struct scsipi_xfer xs;
uint8_t *dbuf;
constexpr int kChunk = 65536;

// The test's tag, with every loaded buffer cut into 512-byte segments.
struct arm32_bus_dma_tag split_tag;

int
split_load(bus_dma_tag_t t, bus_dmamap_t m, void *b, bus_size_t s, struct proc *p, int f)
{
	const int e = tsup_dma_tag._dmamap_load(t, m, b, s, p, f);
	if (e != 0 || m->dm_nsegs != 1 || (s % 512) != 0 || s / 512 > (bus_size_t)m->_dm_segcnt)
		return e;
	const bus_addr_t a = m->dm_segs[0].ds_addr;
	m->dm_nsegs = (int)(s / 512);
	for (int i = 0; i < m->dm_nsegs; i++)
		m->dm_segs[i] = {a + (bus_addr_t)i * 512, 512};
	return 0;
}

uint32_t
fnv(const uint8_t *p, size_t n)
{
	uint32_t h = 2166136261u;
	for (size_t i = 0; i < n; i++)
		h = (h ^ p[i]) * 16777619u;
	return h;
}

void
start(int64_t cfg = 0)
{
	KT_ASSERT_EQ(mpt_env_up(&sc, cfg), 0);
	KT_ASSERT_EQ(mpt_env_hook("mpt.disk", 0), 0);
	mpt_scsipi_attach(&sc);
	memset(&periph, 0, sizeof(periph));
	periph.periph_tgt = 0;
	periph.periph_bus = &sc.sc_channel;
	split_tag = tsup_dma_tag;
	split_tag._dmamap_load = split_load;
	if (dbuf == nullptr) {
		// Pages of their own, so each is one segment.
		uint8_t *p = (uint8_t *)kmem_alloc(kChunk * 2 + 4096, KM_SLEEP);
		dbuf = (uint8_t *)(((uintptr_t)p + 4095) & ~(uintptr_t)4095);
	}
}

int
run(const uint8_t *cdb, int cdblen, uint8_t *buf, int len, bool in, int ctl = XS_CTL_POLLED)
{
	memset(&xs, 0, sizeof(xs));
	xs.xs_owner = &periph;
	memcpy(xs.xs_cdbbuf, cdb, (size_t)cdblen);
	xs.xs_cdb = xs.xs_cdbbuf;
	xs.xs_cdblen = cdblen;
	xs.xs_databuf = len ? buf : nullptr;
	xs.xs_buflen = len;
	xs.xs_time_ms = 10000;
	xs.xs_ctl = ctl | (in ? XS_CTL_IN : (len ? XS_CTL_OUT : 0));
	// As the midlayer hands it over: nothing moved yet; the status is the
	// completion's to set.
	xs.xs_status_byte = 0xee;
	xs.xs_leftover = len;
	const int before = mpt_env_ndone;
	mpt_scsipi_request(&sc.sc_channel, SCSIPI_REQ_RUN, &xs);
	KT_EXPECT_EQ(mpt_env_ndone, before + 1);
	return xs.xs_result;
}

void
rw10(uint8_t *cdb, bool write, uint32_t lba, uint16_t blocks)
{
	cdb[0] = write ? 0x2a : 0x28;
	cdb[1] = 0;
	cdb[2] = (uint8_t)(lba >> 24);
	cdb[3] = (uint8_t)(lba >> 16);
	cdb[4] = (uint8_t)(lba >> 8);
	cdb[5] = (uint8_t)lba;
	cdb[6] = 0;
	cdb[7] = (uint8_t)(blocks >> 8);
	cdb[8] = (uint8_t)blocks;
	cdb[9] = 0;
}

} // namespace

KTEST(mpt_io, the_whole_image_reads_back_and_a_write_lands)
{
	start();
	uint8_t cdb[10];
	const uint16_t blocks = kChunk / 512;
	for (uint32_t lba = 0; lba < (4u << 20) / 512; lba += blocks) {
		rw10(cdb, false, lba, blocks);
		KT_ASSERT_EQ(run(cdb, 10, dbuf, kChunk, true), XS_R_OK);
		KT_ASSERT_EQ(xs.xs_status_byte, 0);
		KT_ASSERT_EQ(xs.xs_leftover, 0);
		KT_ASSERT_EQ((int64_t)fnv(dbuf, kChunk),
		    mpt_env_hook("mpt.image_fnv", (int64_t)lba << 16 | blocks));
	}
	for (int i = 0; i < kChunk; i++)
		dbuf[i] = (uint8_t)(i * 7 + 3);
	const uint32_t want = fnv(dbuf, kChunk);
	rw10(cdb, true, 1000, blocks);
	KT_EXPECT_EQ(run(cdb, 10, dbuf, kChunk, false), XS_R_OK);
	KT_EXPECT_EQ(mpt_env_hook("mpt.image_fnv", (int64_t)1000 << 16 | blocks), (int64_t)want);
	// Untagged, disconnecting at target 0, a simple element list of one.
	KT_EXPECT_EQ(mpt_env_hook("mpt.sgl", 201), 5);
	KT_EXPECT_EQ(mpt_env_hook("mpt.sgl", 0), 0);
	KT_EXPECT_EQ(mpt_env_hook("mpt.sgl", 300), 0x14 | 0xc1);
}

KTEST(mpt_io, scatter_gather_chains_by_segment_count)
{
	start();
	struct Case {
		int segs;
		int chains;
		int offs[3];
		int per[4];
		int chain_offset;
	} cases[] = {
		{7, 0, {}, {7}, 0},
		{8, 1, {96}, {6, 2}, 24},
		{49, 3, {96, 224, 352}, {6, 15, 15, 13}, 24},
	};
	uint8_t cdb[10];
	sc.sc_dmat = &split_tag;
	for (const auto &c : cases) {
		rw10(cdb, false, 0, (uint16_t)c.segs);
		KT_EXPECT_EQ(run(cdb, 10, dbuf, c.segs * 512, true), XS_R_OK);
		KT_EXPECT_EQ(mpt_env_hook("mpt.sgl", 0), c.chains);
		for (int k = 0; k < c.chains; k++)
			KT_EXPECT_EQ(mpt_env_hook("mpt.sgl", 1 + k), c.offs[k]);
		for (int k = 0; k <= c.chains; k++)
			KT_EXPECT_EQ(mpt_env_hook("mpt.sgl", 100 + k), c.per[k]);
		KT_EXPECT_EQ(mpt_env_hook("mpt.sgl", 200), c.chain_offset);
		KT_EXPECT_EQ((int64_t)fnv(dbuf, (size_t)c.segs * 512),
		    mpt_env_hook("mpt.image_fnv", (int64_t)c.segs));
	}
	// The frame's last element before a chain, and the list's last.
	KT_EXPECT_EQ(mpt_env_hook("mpt.sgl", 300 + 5), 0x90);
	KT_EXPECT_EQ(mpt_env_hook("mpt.sgl", 300 + 6), 0x30);
	KT_EXPECT_EQ(mpt_env_hook("mpt.sgl", 300 + 51), 0xd1);
	sc.sc_dmat = &tsup_dma_tag;
}

KTEST(mpt_io, no_data_sends_one_empty_element)
{
	start();
	const uint8_t tur[6] = {};
	KT_EXPECT_EQ(run(tur, 6, nullptr, 0, false), XS_R_OK);
	KT_EXPECT_EQ(mpt_env_hook("mpt.sgl", 300), 0xd1);
	KT_EXPECT_EQ(mpt_env_hook("mpt.sgl", 0), 0);
}

KTEST(mpt_io, reply_statuses_as_transfer_errors)
{
	start();
	struct Case {
		uint16_t ioc;
		uint8_t status, state;
		int count;	// -1 as moved
		int want, leftover;
	} cases[] = {
		{0x0045, 0x00, 0x00, 1024, XS_R_OK, 0},
		{0x0045, 0x02, 0x01, 1024, XS_R_HAVE_SENSE, 4096 - 1024},
		{0x0045, 0x00, 0x04, 1024, XS_R_DRVFAIL, 4096 - 1024},
		{0x0043, 0x00, 0x04, 0, XS_R_NOTARGET, 0},
		{0x0041, 0x00, 0x00, 0, XS_R_NOTARGET, 0},
		{0x0002, 0x00, 0x00, 0, XS_R_NORESOURCE, 0},
		{0x0006, 0x00, 0x00, 0, XS_R_NORESOURCE, 0},
		{0x0044, 0x00, 0x00, 0, XS_R_DRVFAIL, 4096},
		{0x0000, 0x02, 0x02, -1, XS_R_TARGET_BUSY, 4096},	// nothing said moved
		{0x0000, 0x08, 0x00, -1, XS_R_TARGET_BUSY, 4096},
		{0x0000, 0x28, 0x00, -1, XS_R_TARGET_BUSY, 4096},
		{0x0040, 0x18, 0x00, -1, XS_R_DRVFAIL, 4096},
	};
	uint8_t cdb[10];
	for (const auto &c : cases) {
		mpt_env_hook("mpt.io", (int64_t)c.ioc | (int64_t)c.status << 16 |
		    (int64_t)c.state << 24 | (int64_t)(c.count + 1) << 32);
		rw10(cdb, false, 0, 8);
		KT_EXPECT_EQ(run(cdb, 10, dbuf, 4096, true), c.want);
		KT_EXPECT_EQ(xs.xs_status_byte, c.status);
		if (c.want != XS_R_NOTARGET && c.want != XS_R_NORESOURCE)
			KT_EXPECT_EQ(xs.xs_leftover, c.leftover);
	}
	// A real check condition carries the target's sense.
	const uint8_t bad[10] = {0x28, 0, 0xff, 0xff, 0xff, 0x00, 0, 0, 1, 0};
	KT_EXPECT_EQ(run(bad, 10, dbuf, 512, true), XS_R_HAVE_SENSE);
	KT_EXPECT_EQ(xs.xs_sensebuf[0] & 0x7f, 0x70);
	KT_EXPECT_EQ(xs.xs_sensebuf[2] & 0x0f, 0x05);
	KT_EXPECT_EQ(xs.xs_status_byte, 0x02);
	// An absent target: selection time-out.
	periph.periph_tgt = 3;
	KT_EXPECT_EQ(run(cdb, 10, dbuf, 512, true), XS_R_NOTARGET);
}

KTEST(mpt_io, a_continuation_keeps_the_request)
{
	start();
	uint8_t cdb[10];
	rw10(cdb, false, 0, 1);
	request_t *head = sc.request_free_list;
	mpt_env_hook("mpt.io", (int64_t)1 << 63 | (int64_t)0x0045);
	memset(&xs, 0, sizeof(xs));
	xs.xs_owner = &periph;
	memcpy(xs.xs_cdbbuf, cdb, 10);
	xs.xs_cdb = xs.xs_cdbbuf;
	xs.xs_cdblen = 10;
	xs.xs_databuf = dbuf;
	xs.xs_buflen = 512;
	xs.xs_time_ms = 3;
	xs.xs_ctl = XS_CTL_IN;
	const int64_t held = mpt_env_hook("mpt.get", 5);
	mpt_scsipi_request(&sc.sc_channel, SCSIPI_REQ_RUN, &xs);
	KT_EXPECT_EQ(mpt_intr(&sc), 1);
	KT_EXPECT_EQ(mpt_env_ndone, 0);
	KT_EXPECT_EQ(head->debug, (uint32_t)REQ_ON_CHIP);
	KT_EXPECT_EQ(mpt_env_hook("mpt.get", 5), held);
	// Its time-out completes it with the time-out error, no reset.
	mpt_env_console_start();
	mpt_timeout(head);
	KT_EXPECT_EQ(mpt_env_ndone, 1);
	KT_EXPECT_EQ(xs.xs_result, XS_R_TIMED_OUT);
	KT_EXPECT(mpt_env_console_has("command timeout"));
	KT_EXPECT_EQ(mpt_env_hook("mpt.get", 2), 0);
	KT_EXPECT_EQ(mpt_env_hook("mpt.get", 3), 0);
}

KTEST(mpt_io, a_lost_reply_times_out_after_its_passes)
{
	start();
	uint8_t cdb[10];
	rw10(cdb, false, 0, 1);
	mpt_env_hook("mpt.fault", 3);
	mpt_env_console_start();
	const int64_t before = mpt_env_delays;
	KT_EXPECT_EQ(run(cdb, 10, dbuf, 512, true), XS_R_TIMED_OUT);
	// 10 000 passes 1 ms apart.
	KT_EXPECT_EQ(mpt_env_delays - before, 10000 * 1000);
	KT_EXPECT(mpt_env_console_has("timeout on request index = 0x"));
	KT_EXPECT_EQ(mpt_env_hook("mpt.get", 3), 0);
	// The adapter goes on.
	KT_EXPECT_EQ(run(cdb, 10, dbuf, 512, true), XS_R_OK);
}

KTEST(mpt_io, time_outs_in_ticks)
{
	KT_EXPECT_EQ(mpt_timeout_ticks(500000), 500 * hz);
	KT_EXPECT_EQ(mpt_timeout_ticks(10000), 10000 * hz / 1000);
	KT_EXPECT_EQ(mpt_timeout_ticks(131071), 131071 * hz / 1000);
}

KTEST(mpt_io, transfer_modes_set_and_reported)
{
	start();
	struct scsipi_mode_report m = {0, CAP_SYNC | CAP_WIDE16 | CAP_TAGGED, 0, 0};
	mpt_scsipi_request(&sc.sc_channel, SCSIPI_REQ_SETMODE, &m);
	// P 9, O 62: period 9, offset 62, options 2 (DT), wide.
	KT_EXPECT_EQ(mpt_env_hook("mpt.dev1", 0), 0x20000000 | 62 << 16 | 9 << 8 | 2);
	KT_EXPECT_EQ(sc.mpt_tag_enable & 1, 1);
	// The next command reports what the target took.
	const uint8_t tur[6] = {};
	KT_EXPECT_EQ(run(tur, 6, nullptr, 0, false), XS_R_OK);
	KT_EXPECT_EQ(mpt_env_reports, 1);
	KT_EXPECT_EQ(mpt_env_last_report.mr_mode, CAP_WIDE16 | CAP_SYNC | CAP_TAGGED);
	KT_EXPECT_EQ(mpt_env_last_report.mr_offset, 31);
	KT_EXPECT_EQ(mpt_env_last_report.mr_period, 10);
	KT_EXPECT_EQ(run(tur, 6, nullptr, 0, false), XS_R_OK);
	KT_EXPECT_EQ(mpt_env_reports, 1);
	// A simple tag now that tagging is on.
	KT_EXPECT_EQ(run(tur, 6, nullptr, 0, false, XS_CTL_POLLED | XS_CTL_TAG_SIMPLE), XS_R_OK);
	KT_EXPECT_EQ(mpt_env_hook("mpt.sgl", 201), 0);
	struct Case {
		uint32_t p, o, want;
	} cases[] = {
		{8, 62, 62u << 16 | 8 << 8 | 7},
		{10, 31, 31u << 16 | 10 << 8},
	};
	for (const auto &c : cases) {
		sc.mpt_port_page0.Capabilities = c.p << 8 | c.o << 16;
		struct scsipi_mode_report s = {1, CAP_SYNC, 0, 0};
		mpt_scsipi_request(&sc.sc_channel, SCSIPI_REQ_SETMODE, &s);
		KT_EXPECT_EQ(mpt_env_hook("mpt.dev1", 1), (int64_t)c.want);
	}
}

KTEST(mpt_events, printed_and_acknowledged_once)
{
	start();
	mpt_env_console_start();
	mpt_env_hook("mpt.event", 0x01 | 1 << 8 | 5 << 16);
	KT_EXPECT_EQ(mpt_intr(&sc), 1);
	KT_EXPECT(mpt_env_console_has("EvtLogData: Event Data:\n"
	    "mpt:\t0x00000000 0x11111111 0x22222222 0x33333333\n"
	    "mpt:\t0x44444444 \n"));
	// The acknowledgement's reply came back in the same pass.
	KT_EXPECT_EQ(mpt_intr(&sc), 0);
	KT_EXPECT_EQ(mpt_env_hook("mpt.get", 7), 1);
	KT_EXPECT_EQ(mpt_env_hook("mpt.get", 8), 1);
	KT_EXPECT_EQ(mpt_env_hook("mpt.get", 9), 0x1234);
	struct Case {
		int64_t ev;
		const char *line;
	} cases[] = {
		{0x03 | 2 << 16, "Unit Attn: Bus 0x00 Target 0x00"},
		{0x05, "External Bus Reset"},
		{0x07 | 2 << 16, "Port 17: Link state Failed"},
		{0x08 | 2 << 16, "Port 17: FC Link Event: Unknown event (00 00 00)"},
		{0x2a, "Unknown async event: 0x2a"},
	};
	for (const auto &c : cases) {
		mpt_env_console_start();
		mpt_env_hook("mpt.event", c.ev);
		mpt_intr(&sc);
		KT_EXPECT(mpt_env_console_has(c.line));
	}
	KT_EXPECT_EQ(mpt_env_hook("mpt.get", 7), 1);
}

// Each event says what its data words hold: the unit attention's bus and
// target, the bus and port numbers, the link state, each kind of Fibre
// Channel link event and LIP reason, a logout's port id, a SAS phy's link
// status by its nibble.
KTEST(mpt_events, each_event_says_its_data)
{
	start();
	struct Case {
		uint8_t ev;
		uint32_t word0;
		const char *line;
	} cases[] = {
		{0x03, 0x0503, "Unit Attn: Bus 0x05 Target 0x03\n"},
		{0x04, 0x0200, "IOC Bus Reset Port 2\n"},
		{0x06, 0x0300, "Rescan Port 3\n"},
		{0x07, 0x01, "Port 17: Link state Active\n"},
		{0x08, 0x01f7f7, "\tDevice needs AL_PA\n"},
		{0x08, 0x01f722, "Port 17: FC Link Event: LIP(f7,22) (Loop Initialization)\n"},
		{0x08, 0x01f722, "\tDevice 22 doesn't like FC performance\n"},
		{0x08, 0x01f8f7, "\tDevice detected loop failure before acquiring AL_PA\n"},
		{0x08, 0x01f833, "\tDevice 33 detected loop failure\n"},
		{0x08, 0x014455, "\tDevice 55 requests that device 44 reset itself\n"},
		{0x08, 0x026677, "Port 17: FC Link Event: LPE(66,77) (Loop Port Enable)\n"},
		{0x08, 0x038899, "Port 17: FC Link Event: LPB(88,99) (Loop Port Bypass)\n"},
		{0x08, 0x04aabb, "Port 17: FC Link Event: Unknown event (04 aa bb)\n"},
		{0x09, 0xc0ffee, "Port 17: FC Logout: N_PortID: c0ffee\n"},
		{0x12, 0x0005, "Phy 5: Link Status Unknown\n"},
		{0x12, 0x1006, "Phy 6: Link Disabled\n"},
		{0x12, 0x2007, "Phy 7: Failed Speed Negotiation\n"},
		{0x12, 0x3008, "Phy 8: SATA OOB Complete\n"},
		{0x12, 0x8009, "Phy 9: Link Rate 1.5 Gbps\n"},
		{0x12, 0x900a, "Phy 10: Link Rate 3.0 Gbps\n"},
		{0x12, 0x4a0b, "Phy 11: SAS Phy Link Status Event: Unknown event (4a)\n"},
	};
	for (const auto &c : cases) {
		mpt_env_console_start();
		mpt_env_hook("mpt.event", c.ev | 2 << 16 | (int64_t)c.word0 << 32);
		mpt_intr(&sc);
		KT_EXPECT(mpt_env_console_has(c.line));
	}
	// Events with nothing to say say nothing.
	const uint8_t quiet[] = {0x0a, 0x0f, 0x16, 0x0e};
	for (uint8_t ev : quiet) {
		mpt_env_console_start();
		mpt_env_hook("mpt.event", ev | 2 << 16);
		mpt_intr(&sc);
		KT_EXPECT(!mpt_env_console_has("event"));
		KT_EXPECT(!mpt_env_console_has("Event"));
	}
}

// The adapter and channel the midlayer gets: openings two short of the
// IOC's credits or of the request pool, whichever is smaller, the bus
// type by the IOC's kind; every field not named cleared.
KTEST(mpt_io, the_adapter_and_channel_by_the_iocs_credits_and_kind)
{
	static const struct {
		uint16_t credits;
		bool sas, fc;
		int openings;
		const struct scsipi_bustype *type;
	} cases[] = {
		{10, false, false, 8, &scsi_bustype},
		{MPT_MAX_REQUESTS - 1, false, false, MPT_MAX_REQUESTS - 3, &scsi_bustype},
		{MPT_MAX_REQUESTS, true, false, MPT_MAX_REQUESTS - 2, &scsi_sas_bustype},
		{MPT_MAX_REQUESTS + 1, false, true, MPT_MAX_REQUESTS - 2, &scsi_fc_bustype},
		{1000, true, true, MPT_MAX_REQUESTS - 2, &scsi_sas_bustype},
	};
	static struct mpt_softc m;
	static struct device d;
	for (const auto &c : cases) {
		memset(&m, 0, sizeof(m));
		memset(&m.sc_adapter, 0xa5, sizeof(m.sc_adapter));
		memset(&m.sc_channel, 0xa5, sizeof(m.sc_channel));
		m.sc_dev = &d;
		m.mpt_global_credits = c.credits;
		m.is_sas = c.sas;
		m.is_fc = c.fc;
		m.mpt_max_devices = 16;
		m.mpt_ini_id = 7;
		m.bus = 1;
		mpt_env_bus = nullptr;
		mpt_scsipi_attach(&m);
		const struct scsipi_adapter &a = m.sc_adapter;
		KT_EXPECT(a.hba_dev == &d);
		KT_EXPECT_EQ(a.hba_nchan, 1);
		KT_EXPECT_EQ(a.hba_refs, 0);
		KT_EXPECT_EQ(a.hba_slots, c.openings);
		KT_EXPECT_EQ(a.hba_periph_max, c.openings);
		KT_EXPECT_EQ(a.hba_opts, 0);
		KT_EXPECT(a.hba_request == mpt_scsipi_request);
		KT_EXPECT(a.hba_minphys == mpt_minphys);
		KT_EXPECT(a.hba_ioctl == nullptr);
		KT_EXPECT(a.hba_enable == nullptr);
		KT_EXPECT(a.hba_getgeom == nullptr);
		const struct scsipi_channel &ch = m.sc_channel;
		KT_EXPECT(ch.chn_hba == &m.sc_adapter);
		KT_EXPECT(ch.chn_btype == c.type);
		KT_EXPECT_EQ(ch.chn_number, 0);
		KT_EXPECT_EQ(ch.chn_opts, 0);
		KT_EXPECT_EQ(ch.chn_targets, 16);
		KT_EXPECT_EQ(ch.chn_luns, 8);
		KT_EXPECT_EQ(ch.chn_own_id, 7);
		KT_EXPECT_EQ(ch.chn_freeze, 0);
		KT_EXPECT_EQ(m.bus, 0);
		KT_EXPECT(mpt_env_bus == &m.sc_channel);
	}
	// No device: nothing offered to a bus.
	memset(&m, 0, sizeof(m));
	m.mpt_global_credits = 10;
	mpt_env_bus = nullptr;
	mpt_scsipi_attach(&m);
	KT_EXPECT(mpt_env_bus == nullptr);
	// Time-outs in ticks: by the millisecond up to 131071, by the second
	// from 131072 so the product cannot overflow.
	const struct {
		int ms, ticks;
	} t[] = {{0, 0}, {5, 0}, {10, 1}, {1000, 100}, {131071, 13107}, {131072, 13100},
		{2000000000, 200000000}};
	for (const auto &c : t)
		KT_EXPECT_EQ(mpt_timeout_ticks(c.ms), c.ticks);
}
