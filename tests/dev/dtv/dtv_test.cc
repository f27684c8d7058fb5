// The digital-TV unit on a test receiver: the frontend requests, the DVR
// ring, the PID table and the section filters, fed with a transport stream
// that ffmpeg wrote (gen_ts_cases.py; its sections' CRCs checked by crcmod).

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/module.h"
#include "sys/poll.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/dev/dtv/dtv_env.h"
#include "ts_cases.h"

namespace {

constexpr size_t NPKTS = sizeof(ts_stream) / TS_PKTLEN;

const uint8_t *
ts_packet(size_t i)
{
	return ts_stream + (i % NPKTS) * TS_PKTLEN;
}

// One packet of pid carrying a section of total bytes (header claims
// total - 3) that starts in it; the rest of the packet is stuffing.
void
section_packet(uint8_t *pkt, uint16_t pid, size_t total, uint8_t table)
{
	memset(pkt, 0xff, TS_PKTLEN);
	pkt[0] = TS_SYNC;
	pkt[1] = (uint8_t)(0x40 | (pid >> 8));
	pkt[2] = (uint8_t)pid;
	pkt[3] = 0x10;
	pkt[4] = 0;
	const size_t l = total - 3;
	pkt[5] = table;
	pkt[6] = (uint8_t)(0xb0 | (l >> 8));
	pkt[7] = (uint8_t)l;
	for (size_t i = 8; i < TS_PKTLEN; i++)
		pkt[i] = (uint8_t)i;
}

void
continuation_packet(uint8_t *pkt, uint16_t pid, uint8_t fill)
{
	memset(pkt, fill, TS_PKTLEN);
	pkt[0] = TS_SYNC;
	pkt[1] = (uint8_t)(pid >> 8);
	pkt[2] = (uint8_t)pid;
	pkt[3] = 0x10;
}

const ts_section *
first_section(uint16_t pid)
{
	for (const ts_section &s : ts_sections)
		if (s.pid == pid)
			return &s;
	return nullptr;
}

struct file *
started_filter(uint16_t pid, uint32_t flags)
{
	struct file *fp = demux_open(FREAD | FWRITE | FNONBLOCK);
	if (fp == nullptr)
		return nullptr;
	if (section_filter(fp, pid, flags | DMX_IMMEDIATE_START) != 0)
		return nullptr;
	return fp;
}

// Packet i of PID 0x100 whose payload holds no sync byte, so that only
// packet starts can be taken for one.
void
plain_packet(uint8_t *pkt, size_t i)
{
	pkt[0] = TS_SYNC;
	pkt[1] = 0x01;
	pkt[2] = 0x00;
	pkt[3] = (uint8_t)(0x10 | (i & 0x0f));
	for (size_t k = 4; k < TS_PKTLEN; k++)
		pkt[k] = (uint8_t)((i * 7 + k) & 0x3f);
}

// A running demultiplexer passing every PID to the ring.
struct file *
all_pids_started(void)
{
	struct file *fp = demux_open();
	if (fp == nullptr)
		return nullptr;
	uint16_t all = TS_NPIDS;
	if (demux_ioctl(fp, DMX_ADD_PID, &all) != 0 || demux_ioctl(fp, DMX_START, nullptr) != 0)
		return nullptr;
	return fp;
}

// Whether the ring holds n bytes of want at off.
bool
ring_holds(struct dtv_softc *sc, size_t off, const uint8_t *want, size_t n)
{
	struct dtv_scatter_buf *sb = &sc->sc_stream.ds_data;
	for (size_t i = 0; i < n; i++) {
		const size_t at = off + i;
		if (sb->sb_page[at / DTV_SCATTER_PAGE][at % DTV_SCATTER_PAGE] != want[i])
			return false;
	}
	return true;
}

} // namespace

KTEST(dtv_frontend, requests_reach_the_receiver)
{
	dtv_boot();
	const dev_t fe = dtv_dev(0, DTV_FRONTEND);
	KT_ASSERT_EQ(dtv_cdevsw.d_open(fe, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(tdtv.opens, 1);
	tdtv.status = FE_HAS_SIGNAL | FE_HAS_CARRIER;
	tdtv.snr = 290;
	tdtv.strength = 0xabcd;
	union {
		struct dvb_frontend_info info;
		struct dvb_frontend_parameters params;
		uint32_t word;
		uint16_t half;
	} u;
	memset(&u, 0, sizeof(u));
	KT_EXPECT_EQ(dtv_cdevsw.d_ioctl(fe, FE_GET_INFO, &u, FREAD, curlwp), 0);
	KT_EXPECT_STREQ(u.info.name, "Test Receiver");
	KT_EXPECT_EQ(u.info.type, (uint32_t)FE_ATSC);
	struct {
		u_long cmd;
		uint32_t want;
		int wide;
	} const reads[] = {
		{FE_READ_STATUS, 0x03, 4},
		{FE_READ_BER, 0, 4},
		{FE_READ_SNR, 290, 2},
		{FE_READ_SIGNAL_STRENGTH, 0xabcd, 2},
	};
	for (const auto &r : reads) {
		u.word = 0xdeadbeef;
		KT_EXPECT_EQ(dtv_cdevsw.d_ioctl(fe, r.cmd, &u, FREAD, curlwp), 0);
		KT_EXPECT_EQ(r.wide == 4 ? u.word : (uint32_t)u.half, r.want);
	}
	memset(&u, 0, sizeof(u));
	u.params.frequency = 57000000;
	u.params.u.qam.modulation = QAM_256;
	KT_EXPECT_EQ(dtv_cdevsw.d_ioctl(fe, FE_SET_FRONTEND, &u, FWRITE, curlwp), 0);
	KT_EXPECT_EQ(tdtv.tuned.frequency, 57000000u);
	KT_EXPECT_EQ(tdtv.tuned.u.qam.modulation, (uint32_t)QAM_256);
	u.params.frequency = 0;
	KT_EXPECT_EQ(dtv_cdevsw.d_ioctl(fe, FE_SET_FRONTEND, &u, FWRITE, curlwp), EINVAL);
	KT_EXPECT_EQ(dtv_cdevsw.d_ioctl(fe, 0x40044499, &u, FREAD, curlwp), EINVAL);
	// Frontend requests belong to the frontend minor only.
	KT_EXPECT_EQ(dtv_cdevsw.d_ioctl(dtv_dev(0, DTV_DVR), FE_READ_STATUS, &u, FREAD, curlwp),
	    EINVAL);
	KT_EXPECT_EQ(dtv_cdevsw.d_poll(fe, POLLIN, curlwp), POLLIN | POLLPRI);
	KT_EXPECT_EQ(dtv_cdevsw.d_close(fe, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(tdtv.closes, 1);
}

KTEST(dtv_frontend, missing_units_and_failed_opens)
{
	dtv_boot();
	const dev_t none = dtv_dev(3, DTV_FRONTEND);
	uint32_t w;
	KT_EXPECT_EQ(dtv_cdevsw.d_open(none, FREAD, 0, curlwp), ENXIO);
	KT_EXPECT_EQ(dtv_cdevsw.d_ioctl(none, FE_READ_STATUS, &w, FREAD, curlwp), ENXIO);
	KT_EXPECT_EQ(dtv_cdevsw.d_poll(none, POLLIN, curlwp), POLLERR);
	KT_EXPECT_EQ(dtv_cdevsw.d_read(dtv_dev(0, DTV_FRONTEND), nullptr, 0), ENXIO);
	KT_EXPECT_EQ(dtv_cdevsw.d_poll(dtv_dev(0, 5), POLLIN, curlwp), POLLERR);
	tdtv.open_error = EIO;
	KT_EXPECT_EQ(dtv_cdevsw.d_open(dtv_dev(0, DTV_FRONTEND), FREAD, 0, curlwp), EIO);
	KT_EXPECT(demux_open() == nullptr);
	tdtv.open_error = 0;
	// The failures left the unit closed: the next open is the first again.
	KT_EXPECT_EQ(dtv_cdevsw.d_open(dtv_dev(0, DTV_FRONTEND), FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(tdtv.opens, 1);
}

KTEST(dtv_input, packets_are_cut_and_bad_sync_goes_nowhere)
{
	struct dtv_softc *sc = dtv_boot();
	struct file *fp = demux_open();
	KT_ASSERT(fp != nullptr);
	uint16_t all = TS_NPIDS;
	KT_ASSERT_EQ(demux_ioctl(fp, DMX_ADD_PID, &all), 0);
	struct file *sf = started_filter(0, DMX_CHECK_CRC);
	KT_ASSERT(sf != nullptr);
	struct dtv_buffer *seg = sc->sc_stream.ds_buf[0];
	// 400 bytes: two packets, and the start of a third kept for the rest.
	uint8_t buf[400];
	memcpy(buf, ts_packet(0), TS_PKTLEN);
	memcpy(buf + TS_PKTLEN, ts_packet(1), TS_PKTLEN);
	memcpy(buf + 2 * TS_PKTLEN, ts_packet(2), 24);
	feed(buf, sizeof(buf));
	KT_EXPECT_EQ(seg->db_bytesused, 2 * TS_PKTLEN);
	uint8_t sec[4096];
	KT_EXPECT_EQ(demux_read(sf, sec, sizeof(sec)), 16);	// packet 1 is the PAT
	feed(ts_packet(2) + 24, TS_PKTLEN - 24);
	KT_EXPECT_EQ(seg->db_bytesused, 3 * TS_PKTLEN);
	// Sync 0x46: neither the ring nor the filter sees it.
	memcpy(buf, ts_packet(1), TS_PKTLEN);
	buf[0] = 0x46;
	feed(buf, TS_PKTLEN);
	KT_EXPECT_EQ(seg->db_bytesused, 3 * TS_PKTLEN);
	KT_EXPECT_EQ(demux_read(sf, sec, sizeof(sec)), -EAGAIN);
	KT_EXPECT_EQ(sc->sc_dropped, 0u);
	KT_EXPECT_EQ(demux_close(sf), 0);
	KT_EXPECT_EQ(demux_close(fp), 0);
}

KTEST(dtv_input, packets_split_across_submissions_arrive_whole)
{
	struct dtv_softc *sc = dtv_boot();
	struct file *fp = all_pids_started();
	KT_ASSERT(fp != nullptr);
	constexpr size_t N = 4;
	uint8_t stream[N * TS_PKTLEN];
	for (size_t i = 0; i < N; i++)
		memcpy(stream + i * TS_PKTLEN, ts_packet(i), TS_PKTLEN);
	// Where the receiver's transfers end within the four packets.
	struct {
		size_t cuts[3];
	} const cases[] = {
		{{100}},		// packet 0 over two submissions
		{{200, 300}},		// packet 1 over three
		{{1, 2, 187}},		// packet 0 over four, its sync byte alone
		{{188, 376, 564}},	// on packet bounds
		{{10, 390, 750}},	// packets 0 and 2 split, 1 whole between
	};
	struct dtv_buffer *seg = sc->sc_stream.ds_buf[0];
	size_t base = 0;
	for (const auto &c : cases) {
		size_t from = 0;
		for (size_t cut : c.cuts) {
			if (cut == 0)
				break;
			feed(stream + from, cut - from);
			from = cut;
		}
		feed(stream + from, sizeof(stream) - from);
		KT_EXPECT_EQ(seg->db_bytesused, base + sizeof(stream));
		KT_EXPECT(ring_holds(sc, base, stream, sizeof(stream)));
		base += sizeof(stream);
	}
	KT_EXPECT_EQ(sc->sc_dropped, 0u);
	KT_EXPECT_EQ(demux_close(fp), 0);
}

KTEST(dtv_input, a_lost_sync_is_found_again)
{
	struct dtv_softc *sc = dtv_boot();
	struct file *fp = all_pids_started();
	KT_ASSERT(fp != nullptr);
	uint8_t p[12][TS_PKTLEN];
	for (size_t i = 0; i < 12; i++)
		plain_packet(p[i], i);
	uint8_t buf[4 * TS_PKTLEN];
	// A transfer's tail lost: packet 1's start and 2's remains go.
	memcpy(buf, p[0], TS_PKTLEN);
	memcpy(buf + TS_PKTLEN, p[1], 100);
	feed(buf, TS_PKTLEN + 100);
	memcpy(buf, p[2] + 50, TS_PKTLEN - 50);
	memcpy(buf + TS_PKTLEN - 50, p[3], TS_PKTLEN);
	memcpy(buf + 2 * TS_PKTLEN - 50, p[4], TS_PKTLEN);
	feed(buf, 3 * TS_PKTLEN - 50);
	// A damaged sync byte in step: that packet alone goes.
	memcpy(buf, p[5], TS_PKTLEN);
	buf[0] = 0x46;
	memcpy(buf + TS_PKTLEN, p[6], TS_PKTLEN);
	feed(buf, 2 * TS_PKTLEN);
	// Five stray bytes between packets 7 and 8.
	memcpy(buf, p[7], TS_PKTLEN);
	memset(buf + TS_PKTLEN, 0, 5);
	memcpy(buf + TS_PKTLEN + 5, p[8], TS_PKTLEN);
	memcpy(buf + 2 * TS_PKTLEN + 5, p[9], TS_PKTLEN);
	feed(buf, 3 * TS_PKTLEN + 5);
	// A kept start whose next transfer never came.
	feed(p[10], 60);
	feed(p[11], TS_PKTLEN);
	const int kept[] = {0, 3, 4, 6, 7, 8, 9, 11};
	struct dtv_buffer *seg = sc->sc_stream.ds_buf[0];
	KT_EXPECT_EQ(seg->db_bytesused, __arraycount(kept) * TS_PKTLEN);
	for (size_t i = 0; i < __arraycount(kept); i++)
		KT_EXPECT(ring_holds(sc, i * TS_PKTLEN, p[kept[i]], TS_PKTLEN));
	KT_EXPECT_EQ(sc->sc_dropped, 0u);
	KT_EXPECT_EQ(demux_close(fp), 0);
}

KTEST(dtv_pids, table_requests_and_their_ranges)
{
	struct dtv_softc *sc = dtv_boot();
	struct file *fp = demux_open();
	KT_ASSERT(fp != nullptr);
	struct {
		u_long cmd;
		uint16_t pid;
		int want;
	} const cases[] = {
		{DMX_ADD_PID, 8193, EINVAL},
		{DMX_REMOVE_PID, 8193, EINVAL},
		{DMX_ADD_PID, 8192, 0},
		{DMX_REMOVE_PID, 17, 0},
	};
	for (const auto &c : cases) {
		uint16_t pid = c.pid;
		KT_EXPECT_EQ(demux_ioctl(fp, c.cmd, &pid), c.want);
	}
	size_t on = 0;
	for (size_t i = 0; i < TS_NPIDS; i++)
		on += sc->sc_ts_pidfilter[i] != 0;
	KT_EXPECT_EQ(on, (size_t)TS_NPIDS - 1);
	KT_EXPECT_EQ(sc->sc_ts_pidfilter[17], 0);
	uint16_t all = TS_NPIDS;
	KT_EXPECT_EQ(demux_ioctl(fp, DMX_REMOVE_PID, &all), 0);
	KT_EXPECT_EQ(sc->sc_ts_pidfilter[100], 0);
	struct {
		uint16_t pid;
		uint32_t input, output;
		int want;
	} const routes[] = {
		{256, DMX_IN_FRONTEND, DMX_OUT_TSDEMUX_TAP, 0},
		{256, 1, DMX_OUT_TSDEMUX_TAP, EINVAL},
		{256, DMX_IN_FRONTEND, 1, EINVAL},
		{8193, DMX_IN_FRONTEND, DMX_OUT_TSDEMUX_TAP, EINVAL},
	};
	for (const auto &r : routes) {
		struct dmx_pes_filter_params p = {r.pid, r.input, r.output, 0, 0};
		KT_EXPECT_EQ(demux_ioctl(fp, DMX_SET_PES_FILTER, &p), r.want);
	}
	KT_EXPECT_EQ(sc->sc_ts_pidfilter[256], 1);
	KT_EXPECT_EQ(tdtv.starts, 0);
	KT_EXPECT_EQ(section_filter(fp, 8192, 0), EINVAL);
	KT_EXPECT_EQ(section_filter(fp, 8191, 0), 0);
	KT_EXPECT_EQ(demux_ioctl(fp, DMX_SET_BUFFER_SIZE, nullptr), 0);
	KT_EXPECT_EQ(demux_ioctl(fp, 0x20004469, nullptr), EINVAL);
	// The PID table is the unit's: a second filter sees the first's PIDs.
	struct file *fp2 = demux_open();
	KT_ASSERT(fp2 != nullptr);
	KT_EXPECT_EQ(sc->sc_ts_pidfilter[256], 1);
	KT_EXPECT_EQ(demux_close(fp2), 0);
	KT_EXPECT_EQ(demux_close(fp), 0);
	KT_EXPECT_EQ(tdtv.closes, 1);
}

KTEST(dtv_sections, ffmpeg_sections_arrive_and_a_corrupted_one_does_not)
{
	dtv_boot();
	const uint16_t pids[] = {0, 0x11, 0x1000};
	struct file *f[3];
	for (int i = 0; i < 3; i++) {
		f[i] = started_filter(pids[i], DMX_CHECK_CRC);
		KT_ASSERT(f[i] != nullptr);
	}
	KT_EXPECT_EQ(tdtv.starts, 1);
	feed(ts_stream, sizeof(ts_stream));
	uint8_t sec[4096];
	for (const ts_section &s : ts_sections) {
		const int i = s.pid == 0 ? 0 : s.pid == 0x11 ? 1 : 2;
		KT_ASSERT_EQ(demux_read(f[i], sec, sizeof(sec)), (int)s.len);
		KT_EXPECT_EQ(memcmp(sec, s.data, s.len), 0);
	}
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(demux_read(f[i], sec, sizeof(sec)), -EAGAIN);
	// A bit flipped inside the PAT: refused with the CRC check, delivered
	// without it.
	const ts_section *pat = first_section(0);
	KT_ASSERT(pat != nullptr);
	uint8_t bad[TS_PKTLEN];
	memcpy(bad, ts_packet(pat->packet), TS_PKTLEN);
	bad[5 + 9] ^= 0x01;
	struct file *nocrc = started_filter(0, 0);
	KT_ASSERT(nocrc != nullptr);
	feed(bad, sizeof(bad));
	KT_EXPECT_EQ(demux_read(f[0], sec, sizeof(sec)), -EAGAIN);
	KT_EXPECT_EQ(demux_read(nocrc, sec, sizeof(sec)), (int)pat->len);
	KT_EXPECT_EQ(sec[9], pat->data[9] ^ 0x01);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(demux_close(f[i]), 0);
	KT_EXPECT_EQ(tdtv.stops, 0);
	KT_EXPECT_EQ(demux_close(nocrc), 0);
	KT_EXPECT_EQ(tdtv.stops, 1);
}

KTEST(dtv_sections, the_seventeenth_unread_section_is_dropped)
{
	dtv_boot();
	struct file *fp = started_filter(0, DMX_CHECK_CRC);
	KT_ASSERT(fp != nullptr);
	const ts_section *pat = first_section(0);
	KT_ASSERT(pat != nullptr);
	for (int i = 0; i < 17; i++)
		feed(ts_packet(pat->packet), TS_PKTLEN);
	KT_EXPECT_EQ(fp->f_ops->fo_poll(fp, POLLIN), POLLIN);
	uint8_t sec[4096];
	KT_EXPECT_EQ(demux_read(fp, sec, sizeof(sec)), (int)pat->len);
	feed(ts_packet(pat->packet), TS_PKTLEN);
	int n = 0;
	while (demux_read(fp, sec, sizeof(sec)) == (int)pat->len)
		n++;
	KT_EXPECT_EQ(n, 16);
	KT_EXPECT_EQ(demux_close(fp), 0);
}

KTEST(dtv_sections, long_sections_masks_and_short_reads)
{
	dtv_boot();
	struct file *fp = demux_open(FREAD | FNONBLOCK);
	KT_ASSERT(fp != nullptr);
	KT_ASSERT_EQ(section_filter(fp, 0x100, DMX_IMMEDIATE_START), 0);
	uint8_t pkt[TS_PKTLEN], sec[4096];
	// A header announcing 4094 bytes (4097 in all) never starts a section.
	section_packet(pkt, 0x100, 4097, 0x42);
	feed(pkt, sizeof(pkt));
	for (int i = 0; i < 25; i++) {
		continuation_packet(pkt, 0x100, (uint8_t)i);
		feed(pkt, sizeof(pkt));
	}
	KT_EXPECT_EQ(demux_read(fp, sec, sizeof(sec)), -EAGAIN);
	// 1024 bytes over six packets, then a second section: a 100-byte read
	// takes the start of the first and loses its rest.
	for (int k = 0; k < 2; k++) {
		section_packet(pkt, 0x100, 1024, (uint8_t)(0x40 + k));
		feed(pkt, sizeof(pkt));
		for (int i = 0; i < 5; i++) {
			continuation_packet(pkt, 0x100, (uint8_t)(0x10 * k + i));
			feed(pkt, sizeof(pkt));
		}
	}
	KT_EXPECT_EQ(demux_read(fp, sec, 100), 100);
	KT_EXPECT_EQ(sec[0], 0x40);
	KT_EXPECT_EQ(sec[99], 99 + 5);
	KT_EXPECT_EQ(demux_read(fp, sec, sizeof(sec)), 1024);
	KT_EXPECT_EQ(sec[0], 0x41);
	KT_EXPECT_EQ(sec[1023], 0x14);
	KT_EXPECT_EQ(demux_read(fp, sec, sizeof(sec)), -EAGAIN);

	// Masks: byte 0 checked alone; bytes 3 and 4 only when both masks are set.
	struct {
		uint8_t mask0, filt0, mask1, filt1, mask2, filt2;
		bool taken;
	} const masks[] = {
		{0xff, 0x42, 0, 0, 0, 0, true},
		{0xff, 0x43, 0, 0, 0, 0, false},
		{0x0f, 0x02, 0, 0, 0, 0, true},
		{0, 0, 0xff, 0x77, 0, 0, true},
		{0, 0, 0xff, 0x77, 0xff, 0x09, false},
		{0, 0, 0xff, 0x08, 0xff, 0x09, true},
	};
	for (const auto &m : masks) {
		struct dmx_sct_filter_params p;
		memset(&p, 0, sizeof(p));
		p.pid = 0x100;
		p.filter.mask[0] = m.mask0;
		p.filter.filter[0] = m.filt0;
		p.filter.mask[1] = m.mask1;
		p.filter.filter[1] = m.filt1;
		p.filter.mask[2] = m.mask2;
		p.filter.filter[2] = m.filt2;
		KT_ASSERT_EQ(demux_ioctl(fp, DMX_SET_FILTER, &p), 0);
		section_packet(pkt, 0x100, 40, 0x42);	// bytes 3 and 4 are 8 and 9
		feed(pkt, sizeof(pkt));
		KT_EXPECT_EQ(demux_read(fp, sec, sizeof(sec)), m.taken ? 40 : -EAGAIN);
	}
	KT_EXPECT_EQ(demux_close(fp), 0);
}

KTEST(dtv_sections, one_shot_filters_stop_after_their_first_read)
{
	dtv_boot();
	struct file *fp = started_filter(0, DMX_ONESHOT);
	KT_ASSERT(fp != nullptr);
	const ts_section *pat = first_section(0);
	feed(ts_packet(pat->packet), TS_PKTLEN);
	uint8_t sec[4096];
	KT_EXPECT_EQ(demux_read(fp, sec, sizeof(sec)), (int)pat->len);
	KT_EXPECT_EQ(tdtv.stops, 1);
	// A PID filter has no sections to read.
	uint16_t pid = 0;
	KT_EXPECT_EQ(demux_ioctl(fp, DMX_ADD_PID, &pid), 0);
	KT_EXPECT_EQ(demux_read(fp, sec, sizeof(sec)), -EIO);
	KT_EXPECT_EQ(demux_close(fp), 0);
}

KTEST(dtv_filters, the_receiver_runs_while_any_filter_does)
{
	dtv_boot();
	struct file *a = demux_open(), *b = demux_open();
	KT_ASSERT(a != nullptr && b != nullptr);
	KT_EXPECT_EQ(tdtv.opens, 1);
	KT_EXPECT_EQ(demux_ioctl(a, DMX_START, nullptr), 0);
	KT_EXPECT_EQ(demux_ioctl(b, DMX_START, nullptr), 0);
	KT_EXPECT_EQ(demux_ioctl(b, DMX_START, nullptr), 0);
	KT_EXPECT_EQ(tdtv.starts, 1);
	KT_EXPECT_EQ(demux_ioctl(a, DMX_STOP, nullptr), 0);
	KT_EXPECT_EQ(tdtv.stops, 0);
	// A refused stop keeps the filter running.
	tdtv.stop_error = EIO;
	KT_EXPECT_EQ(demux_ioctl(b, DMX_STOP, nullptr), EIO);
	tdtv.stop_error = 0;
	KT_EXPECT_EQ(demux_ioctl(b, DMX_STOP, nullptr), 0);
	KT_EXPECT_EQ(tdtv.stops, 1);
	// A refused start leaves nothing running.
	tdtv.start_error = EBUSY;
	KT_EXPECT_EQ(demux_ioctl(a, DMX_START, nullptr), EBUSY);
	tdtv.start_error = 0;
	KT_EXPECT_EQ(demux_ioctl(a, DMX_START, nullptr), 0);
	KT_EXPECT_EQ(tdtv.starts, 2);
	KT_EXPECT_EQ(demux_close(a), 0);
	KT_EXPECT_EQ(tdtv.stops, 2);
	KT_EXPECT_EQ(demux_close(b), 0);
	KT_EXPECT_EQ(tdtv.closes, 1);
}

KTEST(dtv_dvr, a_blocking_read_of_a_mebibyte_returns_it_all)
{
	dtv_boot();
	const dev_t dvr = dtv_dev(0, DTV_DVR);
	KT_ASSERT_EQ(dtv_cdevsw.d_open(dvr, FREAD, 0, curlwp), 0);
	struct file *fp = demux_open();
	KT_ASSERT(fp != nullptr);
	uint16_t all = TS_NPIDS;
	KT_ASSERT_EQ(demux_ioctl(fp, DMX_ADD_PID, &all), 0);
	KT_ASSERT_EQ(demux_ioctl(fp, DMX_START, nullptr), 0);
	KT_EXPECT_EQ(dtv_cdevsw.d_poll(dvr, POLLIN, curlwp), 0);
	uint8_t b[16];
	KT_EXPECT_EQ(dvr_read(b, sizeof(b), IO_NDELAY), -EAGAIN);
	const size_t want = 1024 * 1024;
	const size_t npkts = want / TS_PKTLEN + 1;
	for (size_t i = 0; i < npkts; i++)
		feed(ts_packet(i), TS_PKTLEN);
	KT_EXPECT_EQ(dtv_cdevsw.d_poll(dvr, POLLIN, curlwp), POLLIN | POLLPRI | POLLOUT);
	uint8_t *got = (uint8_t *)kmem_alloc(want, KM_SLEEP);
	KT_ASSERT_EQ(dvr_read(got, want), (int)want);
	bool same = true;
	for (size_t i = 0; i < want && same; i++)
		same = got[i] == ts_packet(i / TS_PKTLEN)[i % TS_PKTLEN];
	KT_EXPECT(same);
	kmem_free(got, want);
	KT_EXPECT_EQ(dtv_cdevsw.d_poll(dvr, POLLIN, curlwp), 0);
	KT_EXPECT_EQ(demux_close(fp), 0);
	KT_EXPECT_EQ(dtv_cdevsw.d_close(dvr, FREAD, 0, curlwp), 0);
}

KTEST(dtv_dvr, a_full_ring_drops_packets_until_read)
{
	struct dtv_softc *sc = dtv_boot();
	struct file *fp = all_pids_started();
	KT_ASSERT(fp != nullptr);
	const size_t fit = DTV_RING / TS_PKTLEN;
	for (size_t i = 0; i < fit + 10; i++)
		feed(ts_packet(i), TS_PKTLEN);
	// The last packet that fitted only partly counts as dropped too.
	KT_EXPECT_EQ(sc->sc_dropped, 10u);
	uint8_t *got = (uint8_t *)kmem_alloc(DTV_SEGMENT, KM_SLEEP);
	KT_EXPECT_EQ(dvr_read(got, DTV_SEGMENT, IO_NDELAY), (int)DTV_SEGMENT);
	feed(ts_packet(0), TS_PKTLEN);
	KT_EXPECT_EQ(sc->sc_dropped, 10u);
	kmem_free(got, DTV_SEGMENT);
	KT_EXPECT_EQ(demux_close(fp), 0);
}

KTEST(dtv_module, load_and_unload_only)
{
	KT_EXPECT_EQ(dtv_modcmd(MODULE_CMD_INIT, nullptr), 0);
	KT_EXPECT_EQ(dtv_modcmd(MODULE_CMD_FINI, nullptr), 0);
	KT_EXPECT_EQ(dtv_modcmd(MODULE_CMD_STAT, nullptr), ENOTTY);
}

// The scatter buffer: growing keeps the pages and bytes it had, shrinking
// keeps the first ones; transfers are cut at page ends and refused past
// the buffer's end; mappings exist only inside it.
KTEST(dtv_scatter, pages_kept_across_resizes_and_transfers_cut_at_page_ends)
{
	dtv_boot();
	static struct dtv_scatter_buf sb;
	dtv_scatter_buf_init(&sb);
	const size_t P = DTV_SCATTER_PAGE;
	KT_ASSERT_EQ(dtv_scatter_buf_set_size(&sb, 2 * P + 1), 0);
	KT_EXPECT_EQ(sb.sb_npages, 3u);
	KT_EXPECT_EQ(sb.sb_size, 3 * P);
	static uint8_t src[5 * 4096], back[5 * 4096];
	for (size_t i = 0; i < sizeof(src); i++)
		src[i] = (uint8_t)(i * 13 + i / 4096);
	struct dtv_scatter_io sio;
	KT_ASSERT(dtv_scatter_io_init(&sb, 0, 3 * P, &sio));
	dtv_scatter_io_copyin(&sio, src);
	uint8_t *first[3];
	for (int i = 0; i < 3; i++)
		first[i] = sb.sb_page[i];
	// Growing: the old pages stay, in order.
	KT_ASSERT_EQ(dtv_scatter_buf_set_size(&sb, 5 * P), 0);
	KT_EXPECT_EQ(sb.sb_npages, 5u);
	for (int i = 0; i < 3; i++) {
		KT_EXPECT(sb.sb_page[i] == first[i]);
		KT_EXPECT_EQ(memcmp(sb.sb_page[i], src + i * P, P), 0);
	}
	// Pieces: an unaligned transfer is cut at each page end.
	KT_ASSERT(dtv_scatter_io_init(&sb, (off_t)P - 10, 2 * P + 20, &sio));
	void *p;
	size_t n;
	const size_t want[] = {10, P, P, 10};
	for (size_t w : want) {
		KT_ASSERT(dtv_scatter_io_next(&sio, &p, &n));
		KT_EXPECT_EQ(n, w);
	}
	KT_EXPECT(!dtv_scatter_io_next(&sio, &p, &n));
	// Shrinking keeps the first pages and their bytes.
	KT_ASSERT_EQ(dtv_scatter_buf_set_size(&sb, 2 * P), 0);
	KT_EXPECT_EQ(sb.sb_npages, 2u);
	KT_EXPECT_EQ(sb.sb_size, 2 * P);
	KT_EXPECT(sb.sb_page[0] == first[0] && sb.sb_page[1] == first[1]);
	size_t got = 0;
	KT_ASSERT(dtv_scatter_io_init(&sb, 0, 2 * P, &sio));
	while (dtv_scatter_io_next(&sio, &p, &n)) {
		memcpy(back + got, p, n);
		got += n;
	}
	KT_EXPECT_EQ(got, 2 * P);
	KT_EXPECT_EQ(memcmp(back, src, 2 * P), 0);
	// Ends: the last byte is in, one past is not; an undo steps back.
	KT_EXPECT(dtv_scatter_io_init(&sb, (off_t)(2 * P - 1), 1, &sio));
	KT_EXPECT(!dtv_scatter_io_init(&sb, (off_t)(2 * P - 1), 2, &sio));
	KT_EXPECT(!dtv_scatter_io_init(&sb, -1, 1, &sio));
	KT_EXPECT(!dtv_scatter_io_init(&sb, 1, SIZE_MAX, &sio));
	KT_EXPECT(dtv_scatter_io_init(&sb, (off_t)(2 * P), 0, &sio));
	KT_ASSERT(dtv_scatter_io_init(&sb, 5, 100, &sio));
	KT_ASSERT(dtv_scatter_io_next(&sio, &p, &n));
	KT_EXPECT_EQ(n, 100u);
	dtv_scatter_io_undo(&sio, 40);
	KT_EXPECT_EQ(sio.sio_offset, 65);
	KT_EXPECT_EQ(sio.sio_resid, 40u);
	KT_ASSERT(dtv_scatter_io_next(&sio, &p, &n));
	KT_EXPECT(p == sb.sb_page[0] + 65);
	KT_EXPECT_EQ(n, 40u);
	KT_EXPECT_EQ(dtv_scatter_buf_map(&sb, (off_t)(2 * P)), (paddr_t)-1);
	KT_EXPECT_EQ(dtv_scatter_buf_map(&sb, -1), (paddr_t)-1);
	KT_EXPECT_EQ(dtv_scatter_buf_set_size(&sb, 2 * P - 5), 0);
	KT_EXPECT_EQ(sb.sb_npages, 2u);
	dtv_scatter_buf_destroy(&sb);
	KT_EXPECT_EQ(sb.sb_npages, 0u);
	KT_EXPECT(sb.sb_page == nullptr);
}
