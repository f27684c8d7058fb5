// The NCR 53C9x core's clock factors, period conversion, message
// completeness and idle-LUN sweeper; the ESP406 front end's command
// rewriting and its pseudo-DMA engine against a chip whose answers the
// test scripts.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/ncr53c9xreg.h"
#include "dev/ic/ncr53c9xvar.h"
#include "dev/pcmcia/esp_pcmciavar.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest.h"

namespace {

// The scripted chip: register writes kept; each transfer command moves
// the script a byte on, whose phase the status then shows.
struct chip {
	uint8_t written[16];
	uint8_t cmds[64];
	int ncmds;
	const uint8_t *phases;	// the phase after each transfer, 0xFF ends
	int at;
	uint8_t fifo_next;
	bool intr;
} ch;

uint8_t
chip_r_1(void *, bus_space_handle_t, bus_size_t o)
{
	switch (o) {
	case NCR_FIFO: return ch.fifo_next++;
	case NCR_STAT: return (uint8_t)((ch.intr ? NCRSTAT_INT : 0) | (ch.phases[ch.at] & 7));
	case NCR_INTR: {
		const bool was = ch.intr;
		ch.intr = false;
		return was ? NCRINTR_BS : 0;
	}
	default: return 0;
	}
}

void
chip_w_1(void *, bus_space_handle_t, bus_size_t o, uint8_t v)
{
	ch.written[o & 15] = v;
	if (o != NCR_CMD)
		return;
	if (ch.ncmds < 64)
		ch.cmds[ch.ncmds++] = v;
	if (v == NCRCMD_TRANS && ch.phases[ch.at + 1] != 0xFF) {
		ch.at++;
		ch.intr = true;
	}
}

struct bus_space chip_tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_r_1 = chip_r_1;
	t.bs_w_1 = chip_w_1;
	return t;
}();

void
esp_on_chip(struct esp_pcmcia_softc *esc, const uint8_t *phases)
{
	memset(esc, 0, sizeof(*esc));
	memset(&ch, 0, sizeof(ch));
	ch.phases = phases;
	esp_pcmcia_init(esc);
	static struct device dev;
	strlcpy(dev.dv_xname, "esp0", sizeof(dev.dv_xname));
	esc->sc_ncr53c9x.sc_dev = &dev;
	esc->sc_iot = &chip_tag;
	esc->sc_ioh = 0;
}

} // namespace

KTEST(ncr53c9x, clock_factors_by_clock)
{
	// (clock MHz, ccf as written, timeout register)
	static const struct { int mhz; uint8_t ccf, timeout; } rows[] = {
		{40, 0, 152}, {25, 5, 152}, {10, 2, 152}, {5, 2, 76}, {16, 4, 122},
		// The factor rounds up from each fifth MHz, never below 2, and
		// only its low three bits are written.
		{1, 2, 15}, {6, 2, 91}, {11, 3, 111}, {20, 4, 152}, {21, 5, 128}, {36, 0, 137},
		{41, 1, 139},
	};
	for (const auto &r : rows) {
		uint8_t ccf = 0xEE, to = 0xEE;
		ncr53c9x_clock_factors(r.mhz, &ccf, &to);
		KT_EXPECT_EQ(ccf, r.ccf);
		KT_EXPECT_EQ(to, r.timeout);
	}
}

KTEST(ncr53c9x, period_register_at_40_mhz)
{
	struct ncr53c9x_softc sc;
	memset(&sc, 0, sizeof(sc));
	sc.sc_freq = 40;
	// 25 (100 ns) is 4 clocks of 25 ns; 26 rounds up to 5.
	KT_EXPECT_EQ(ncr53c9x_stp2cpb(&sc, 25), 4);
	KT_EXPECT_EQ(ncr53c9x_stp2cpb(&sc, 26), 5);
	KT_EXPECT_EQ(ncr53c9x_stp2cpb(&sc, 50), 8);
	// At 25 MHz a clock is 40 ns: 100 ns takes 3 clocks (2.5 up), 200
	// exactly 5, 204 rounds up to 6.
	sc.sc_freq = 25;
	KT_EXPECT_EQ(ncr53c9x_stp2cpb(&sc, 25), 3);
	KT_EXPECT_EQ(ncr53c9x_stp2cpb(&sc, 50), 5);
	KT_EXPECT_EQ(ncr53c9x_stp2cpb(&sc, 51), 6);
}

KTEST(ncr53c9x, message_completeness)
{
	static const struct { uint8_t m[6]; size_t len; bool complete; } rows[] = {
		{{0x55}, 1, true}, {{0x01}, 1, false}, {{0x00}, 1, true}, {{0x04}, 1, true},
		{{0x80}, 1, true}, {{0xC3}, 1, true}, {{0x20}, 1, false}, {{0x23, 0x05}, 2, true},
		{{0x01, 0x03}, 2, false}, {{0x01, 0x03, 0x01, 25}, 4, false},
		{{0x01, 0x03, 0x01, 25, 8}, 5, true}, {{0x01, 0x02, 0x03, 1}, 4, true},
		{{0x30}, 1, false}, {{}, 0, false},
	};
	for (const auto &r : rows)
		KT_EXPECT_EQ(ncr53c9x_msg_complete(r.m, r.len), r.complete);
}

KTEST(ncr53c9x, sweeper_frees_the_idle_luns_of_a_target)
{
	mem_fixture_init();
	struct ncr53c9x_softc sc;
	memset(&sc, 0, sizeof(sc));
	struct ncr53c9x_tinfo ti[1];
	memset(ti, 0, sizeof(ti));
	LIST_INIT(&ti[0].luns);
	sc.sc_tinfo = ti;
	sc.sc_ntarg = 1;
	mutex_init(&sc.sc_lock, MUTEX_DEFAULT, IPL_BIO);
	struct ncr53c9x_ecb busy;
	memset(&busy, 0, sizeof(busy));
	for (int l = 0; l < 8; l++) {
		auto *li = (struct ncr53c9x_linfo *)kmem_zalloc(sizeof(struct ncr53c9x_linfo), KM_SLEEP);
		li->lun = l;
		li->last_used = l;
		// Lun 3 has an untagged command, lun 5 two tagged ones.
		if (l == 3)
			li->untagged = &busy;
		if (l == 5)
			li->used = 2;
		LIST_INSERT_HEAD(&ti[0].luns, li, link);
		ti[0].lun[l] = li;
	}
	// Ten minutes idle is not yet too long; eleven is.
	ncr53c9x_sweep(&sc, 600);
	int n = 0;
	struct ncr53c9x_linfo *li;
	LIST_FOREACH(li, &ti[0].luns, link)
		n++;
	KT_EXPECT_EQ(n, 8);
	ncr53c9x_sweep(&sc, 660);
	n = 0;
	LIST_FOREACH(li, &ti[0].luns, link)
		n++;
	KT_EXPECT_EQ(n, 2);
	KT_EXPECT(ti[0].lun[3] != nullptr);
	KT_EXPECT(ti[0].lun[5] != nullptr);
	for (int l = 0; l < 8; l++)
		if (l != 3 && l != 5)
			KT_EXPECT(ti[0].lun[l] == nullptr);
	kmem_free(ti[0].lun[3], sizeof(struct ncr53c9x_linfo));
	kmem_free(ti[0].lun[5], sizeof(struct ncr53c9x_linfo));
	mutex_destroy(&sc.sc_lock);
}

KTEST(esp_pcmcia, the_dma_transfer_command_reaches_the_chip_plain)
{
	static const uint8_t phases[] = {DATA_IN_PHASE, 0xFF};
	static struct esp_pcmcia_softc esc;
	esp_on_chip(&esc, phases);
	// (command the core writes, byte the chip gets)
	static const uint8_t rows[][2] = {
		{0x90, 0x10}, {0x98, 0x98}, {0x10, 0x10}, {0x80, 0x80}, {0x11, 0x11},
	};
	for (const auto &r : rows) {
		esp_pcmcia_glue.gl_write_reg(&esc.sc_ncr53c9x, NCR_CMD, r[0]);
		KT_EXPECT_EQ(ch.written[NCR_CMD], r[1]);
	}
	// Only the command register is rewritten.
	esp_pcmcia_glue.gl_write_reg(&esc.sc_ncr53c9x, NCR_FIFO, 0x90);
	KT_EXPECT_EQ(ch.written[NCR_FIFO], 0x90);
}

KTEST(esp_pcmcia, data_in_by_pseudo_dma_to_a_phase_change_or_the_count)
{
	// (phases after each byte, bytes asked, bytes moved, terminal count)
	// The phase shown after each byte the chip took in: the byte that
	// came with the change still counts.
	static const uint8_t stops_early[] = {DATA_IN_PHASE, DATA_IN_PHASE, STATUS_PHASE, 0xFF};
	static const uint8_t exact[] = {DATA_IN_PHASE, DATA_IN_PHASE, DATA_IN_PHASE,
	    STATUS_PHASE, 0xFF};
	static const uint8_t wants_more[] = {DATA_IN_PHASE, DATA_IN_PHASE, DATA_IN_PHASE,
	    DATA_IN_PHASE, DATA_IN_PHASE, 0xFF};
	static const struct { const uint8_t *phases; size_t ask, moved; bool tc; } rows[] = {
		{stops_early, 5, 3, false},
		{exact, 4, 4, true},
		{wants_more, 3, 3, true},
		// A data interrupt with no count left takes nothing.
		{wants_more, 0, 0, true},
	};
	for (const auto &r : rows) {
		static struct esp_pcmcia_softc esc;
		esp_on_chip(&esc, r.phases);
		struct ncr53c9x_softc *sc = &esc.sc_ncr53c9x;
		static uint8_t buf[16];
		memset(buf, 0, sizeof(buf));
		uint8_t *dp = buf;
		size_t left = r.ask, size = r.ask;
		esp_pcmcia_glue.gl_dma_setup(sc, &dp, &left, 1, &size);
		esp_pcmcia_glue.gl_dma_go(sc);
		// The core's first transfer command brought the first byte.
		ch.intr = false;
		sc->sc_espintr = NCRINTR_BS;
		sc->sc_espstat = DATA_IN_PHASE;
		sc->sc_phase = DATA_IN_PHASE;
		KT_EXPECT_EQ(esp_pcmcia_glue.gl_dma_intr(sc), 0);
		KT_EXPECT_EQ((size_t)(dp - buf), r.moved);
		KT_EXPECT_EQ(left, r.ask - r.moved);
		KT_EXPECT_EQ((sc->sc_espstat & NCRSTAT_TC) != 0, r.tc);
		KT_EXPECT_EQ(esp_pcmcia_glue.gl_dma_isactive(sc), 0);
		for (size_t i = 0; i < r.moved; i++)
			KT_EXPECT_EQ(buf[i], (uint8_t)i);
		// Never past what was asked.
		KT_EXPECT_EQ(buf[r.moved], 0);
	}
}

KTEST(esp_pcmcia, an_inactive_engine_is_an_error)
{
	static const uint8_t phases[] = {DATA_IN_PHASE, 0xFF};
	static struct esp_pcmcia_softc esc;
	esp_on_chip(&esc, phases);
	KT_EXPECT_EQ(esp_pcmcia_glue.gl_dma_intr(&esc.sc_ncr53c9x), -1);
}

// A target that stops asking for bytes in the middle of a transfer: the
// engine gives up on the chip in bounded time, with the bytes it moved
// kept, and reports an error the core resets the chip for.
KTEST(esp_pcmcia, a_chip_that_stops_interrupting_mid_transfer_is_an_error)
{
	static const uint8_t hangs[] = {DATA_IN_PHASE, DATA_IN_PHASE, 0xFF};
	static struct esp_pcmcia_softc esc;
	esp_on_chip(&esc, hangs);
	struct ncr53c9x_softc *sc = &esc.sc_ncr53c9x;
	static uint8_t buf[8];
	uint8_t *dp = buf;
	size_t left = 5, size = 5;
	esp_pcmcia_glue.gl_dma_setup(sc, &dp, &left, 1, &size);
	esp_pcmcia_glue.gl_dma_go(sc);
	ch.intr = false;
	sc->sc_espintr = NCRINTR_BS;
	sc->sc_espstat = DATA_IN_PHASE;
	sc->sc_phase = DATA_IN_PHASE;
	KT_EXPECT_EQ(esp_pcmcia_glue.gl_dma_intr(sc), -1);
	KT_EXPECT_EQ(esp_pcmcia_glue.gl_dma_isactive(sc), 0);
	KT_EXPECT_EQ((size_t)(dp - buf), (size_t)2);
	KT_EXPECT_EQ(left, (size_t)3);
}

namespace {

// Register writes as reg << 8 | value, and DMA resets, in order.
uint16_t reset_log[32];
int nreset_log;

void
log_write(struct ncr53c9x_softc *, int r, uint8_t v)
{
	if (nreset_log < 32)
		reset_log[nreset_log++] = (uint16_t)(r << 8 | v);
}

void
log_dma_reset(struct ncr53c9x_softc *)
{
	if (nreset_log < 32)
		reset_log[nreset_log++] = 0xffff;
}

constexpr uint16_t
W(int r, uint8_t v)
{
	return (uint16_t)(r << 8 | v);
}

} // namespace

// The chip reset by variant: the DMA engine first, RESET CHIP and NOP,
// then the configuration registers each variant has (CFG5 with its
// register-select bit and CFG4 on the ESP406 and FAS408, CFG3 from the
// ESP200 on, CFG2 from the ESP100A on, a FAS366's own CFG3 and CFG2), the
// clock factor, no sync offset, the selection time-out, and an AM53C974's
// CFG4 last; the features each variant brings.
KTEST(ncr53c9x, the_chip_reset_by_variant)
{
	const uint16_t head[3] = {0xffff, W(NCR_CMD, NCRCMD_RSTCHIP), W(NCR_CMD, NCRCMD_NOP)};
	const uint16_t tail[2] = {W(NCR_SYNCOFF, 0), W(NCR_TIMEOUT, 0x99)};
	const struct {
		int rev;
		uint16_t mid[6];
		int nmid;
		bool am_cfg4;
		int features;
	} cases[] = {
		{NCR_VARIANT_ESP100, {W(NCR_CFG1, 0x11), W(NCR_CCF, 0x06)}, 2, false, 0},
		{NCR_VARIANT_ESP100A, {W(NCR_CFG2, 0x22), W(NCR_CFG1, 0x11), W(NCR_CCF, 0x06)}, 3,
		    false, NCR_F_SELATN3},
		{NCR_VARIANT_NCR53C94,
		    {W(NCR_CFG3, 0x33), W(NCR_CFG2, 0x22), W(NCR_CFG1, 0x11), W(NCR_CCF, 0x06)}, 4,
		    false, NCR_F_HASCFG3 | NCR_F_SELATN3},
		{NCR_VARIANT_ESP200,
		    {W(NCR_CFG3, 0x33), W(NCR_CFG2, 0x22), W(NCR_CFG1, 0x11), W(NCR_CCF, 0x06)}, 4,
		    false, NCR_F_HASCFG3 | NCR_F_SELATN3},
		{NCR_VARIANT_AM53C974,
		    {W(NCR_CFG3, 0x33), W(NCR_CFG2, 0x22), W(NCR_CFG1, 0x11), W(NCR_CCF, 0x06)}, 4,
		    true, NCR_F_HASCFG3 | NCR_F_SELATN3},
		{NCR_VARIANT_ESP406,
		    {W(NCR_CFG5, 0x54), W(NCR_CFG4, 0x44), W(NCR_CFG3, 0x33), W(NCR_CFG2, 0x22),
			W(NCR_CFG1, 0x11), W(NCR_CCF, 0x06)},
		    6, false, NCR_F_HASCFG3 | NCR_F_SELATN3},
		{NCR_VARIANT_FAS408,
		    {W(NCR_CFG5, 0x54), W(NCR_CFG4, 0x44), W(NCR_CFG3, 0x33), W(NCR_CFG2, 0x22),
			W(NCR_CFG1, 0x11), W(NCR_CCF, 0x06)},
		    6, false, NCR_F_HASCFG3 | NCR_F_SELATN3},
		{NCR_VARIANT_FAS366,
		    {W(NCR_CFG3, 0x81), W(NCR_CFG2, 0x00), W(NCR_CFG1, 0x11), W(NCR_CCF, 0x06)}, 4,
		    false, NCR_F_HASCFG3 | NCR_F_FASTSCSI | NCR_F_SELATN3},
		{NCR_VARIANT_NCR53C90_86C01, {W(NCR_CFG1, 0x11), W(NCR_CCF, 0x06)}, 2, false, 0},
	};
	static struct ncr53c9x_glue glue;
	glue.gl_write_reg = log_write;
	glue.gl_dma_reset = log_dma_reset;
	static struct device dev;
	strlcpy(dev.dv_xname, "esp0", sizeof(dev.dv_xname));
	for (const auto &c : cases) {
		struct ncr53c9x_softc sc;
		memset(&sc, 0, sizeof(sc));
		sc.sc_dev = &dev;
		sc.sc_glue = &glue;
		sc.sc_rev = c.rev;
		sc.sc_cfg1 = 0x11;
		sc.sc_cfg2 = 0x22;
		sc.sc_cfg3 = 0x33;
		sc.sc_cfg4 = 0x44;
		sc.sc_cfg5 = 0x50;
		sc.sc_ccf = 0x06;
		sc.sc_timeout = 0x99;
		nreset_log = 0;
		ncr53c9x_reset(&sc);
		const int want = 3 + c.nmid + 2 + (c.am_cfg4 ? 1 : 0);
		KT_ASSERT_EQ(nreset_log, want);
		for (int i = 0; i < 3; i++)
			KT_EXPECT_EQ(reset_log[i], head[i]);
		for (int i = 0; i < c.nmid; i++)
			KT_EXPECT_EQ(reset_log[3 + i], c.mid[i]);
		for (int i = 0; i < 2; i++)
			KT_EXPECT_EQ(reset_log[3 + c.nmid + i], tail[i]);
		if (c.am_cfg4)
			KT_EXPECT_EQ(reset_log[want - 1], W(NCR_CFG4, 0x44));
		KT_EXPECT_EQ(sc.sc_features, c.features);
		KT_EXPECT_EQ(sc.sc_lastcmd, NCRCMD_NOP);
		if (c.rev == NCR_VARIANT_FAS366)
			KT_EXPECT_EQ(sc.sc_cfg3_fscsi, 0x02);
	}
}
