// Transport packets and sections against the unit, a bounded run with a
// fixed seed: random headers, adaptation fields, pointer fields and section
// lengths, some packets of the filtered PIDs and some sections with a good
// CRC. Whatever arrives, every filter's counters stay within the slots,
// every delivered section is as long as its header says, and a filter that
// checks CRCs delivers only sections whose CRC a bit-by-bit computation
// accepts.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/kmem.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/dev/dtv/dtv_env.h"

namespace {

uint32_t seed = 0x2545f491;

uint32_t
rnd()
{
	seed = seed * 1103515245u + 12345u;
	return seed >> 8;
}

uint32_t
crc_bitwise(const uint8_t *p, size_t n)
{
	uint32_t c = 0xffffffffu;
	for (size_t i = 0; i < n; i++)
		for (int b = 7; b >= 0; b--) {
			const uint32_t in = (p[i] >> b) & 1;
			const uint32_t top = c >> 31;
			c <<= 1;
			if (top ^ in)
				c ^= 0x04c11db7u;
		}
	return c;
}

const uint16_t pids[] = {0, 0x100, 0x1fff, 0x20};

void
random_packet(uint8_t *pkt)
{
	for (size_t i = 0; i < TS_PKTLEN; i++)
		pkt[i] = (uint8_t)rnd();
	pkt[0] = (rnd() % 16) != 0 ? TS_SYNC : pkt[0];
	const uint16_t pid = pids[rnd() % 4];
	pkt[1] = (uint8_t)((pkt[1] & 0xe0) | (pid >> 8));
	pkt[2] = (uint8_t)pid;
	if (rnd() % 2 == 0)
		pkt[3] = (uint8_t)((pkt[3] & 0xcf) | 0x10);
	size_t off = 4;
	if (pkt[3] & 0x20) {
		pkt[4] = (uint8_t)(rnd() % 190);
		off += (size_t)pkt[4] + 1;
	}
	if ((pkt[1] & 0x40) && off < TS_PKTLEN && rnd() % 2 == 0) {
		pkt[off] = (uint8_t)(rnd() % 4);
		off += (size_t)pkt[off] + 1;
		// A section with a plausible length and, sometimes, a good CRC.
		if (off + 3 < TS_PKTLEN) {
			const size_t room = TS_PKTLEN - off;
			const size_t total = 8 + rnd() % (rnd() % 3 == 0 ? 4200 : room);
			const size_t l = total - 3;
			pkt[off + 1] = (uint8_t)((pkt[off + 1] & 0xf0) | ((l >> 8) & 0x0f));
			pkt[off + 2] = (uint8_t)l;
			if (total <= room && rnd() % 2 == 0) {
				pkt[off + 1] |= 0x80;
				const uint32_t c = crc_bitwise(pkt + off, total - 4);
				for (int k = 0; k < 4; k++)
					pkt[off + total - 4 + k] = (uint8_t)(c >> (24 - 8 * k));
			}
		}
	}
}

} // namespace

KTEST(dtv_fuzz, random_packets_and_sections)
{
	seed = ktest_seed(seed);
	struct dtv_softc *sc = dtv_boot();
	struct file *f[4];
	const uint32_t flags[] = {DMX_CHECK_CRC, 0, DMX_CHECK_CRC, 0};
	for (int i = 0; i < 4; i++) {
		f[i] = demux_open(FREAD | FWRITE | FNONBLOCK);
		KT_ASSERT(f[i] != nullptr);
		struct dmx_sct_filter_params p;
		memset(&p, 0, sizeof(p));
		p.pid = pids[i];
		p.flags = flags[i] | DMX_IMMEDIATE_START;
		if (i == 2) {
			p.filter.mask[1] = 0x01;
			p.filter.mask[2] = 0x01;
		}
		KT_ASSERT_EQ(demux_ioctl(f[i], DMX_SET_FILTER, &p), 0);
	}
	uint16_t all = TS_NPIDS;
	KT_ASSERT_EQ(demux_ioctl(f[3], DMX_ADD_PID, &all), 0);
	KT_ASSERT_EQ(section_filter(f[3], pids[3], DMX_IMMEDIATE_START), 0);
	uint8_t *buf = (uint8_t *)kmem_alloc(TS_PKTLEN * 8 + 100, KM_SLEEP);
	uint8_t *sec = (uint8_t *)kmem_alloc(DTV_SECTION_MAX, KM_SLEEP);
	int delivered = 0, checked = 0;
	for (int round = 0; round < 3000; round++) {
		const size_t n = 1 + rnd() % 8;
		for (size_t k = 0; k < n; k++)
			random_packet(buf + k * TS_PKTLEN);
		feed(buf, n * TS_PKTLEN + rnd() % 100);
		struct dtv_demux *dd;
		TAILQ_FOREACH(dd, &sc->sc_demux_list, dd_entries) {
			KT_ASSERT(dd->dd_nsections >= 0 && dd->dd_nsections <= DTV_NSLOTS);
			KT_ASSERT(dd->dd_rp >= 0 && dd->dd_rp < DTV_NSLOTS);
			KT_ASSERT(dd->dd_wp >= 0 && dd->dd_wp < DTV_NSLOTS);
		}
		for (int i = 0; i < 4; i++) {
			if (rnd() % 3 != 0)
				continue;
			const int got = demux_read(f[i], sec, DTV_SECTION_MAX);
			if (got == -EAGAIN)
				continue;
			KT_ASSERT(got >= 3);
			KT_EXPECT_EQ((size_t)got, (size_t)(((sec[1] & 0x0f) << 8) | sec[2]) + 3);
			delivered++;
			if (flags[i] & DMX_CHECK_CRC) {
				KT_EXPECT(sec[1] & 0x80);
				KT_EXPECT_EQ(crc_bitwise(sec, (size_t)got), 0u);
				checked++;
			}
		}
		if (rnd() % 50 == 0) {
			const int got = dvr_read(buf, TS_PKTLEN * 8, IO_NDELAY);
			KT_EXPECT(got == -EAGAIN || got == (int)(TS_PKTLEN * 8));
		}
	}
	// The run reached the paths it is meant to.
	KT_EXPECT(delivered > 0);
	KT_EXPECT(checked > 0);
	kmem_free(buf, TS_PKTLEN * 8 + 100);
	kmem_free(sec, DTV_SECTION_MAX);
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(demux_close(f[i]), 0);
	KT_EXPECT_EQ(tdtv.stops, 1);
}
