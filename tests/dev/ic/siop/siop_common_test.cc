// The Symbios chip reset as a register sequence: every write in order for
// a plain chip and for one with each option, the clock multipliers' waits
// (the PLL's lock polled, and given up on), the on-chip RAM cleared and
// the bus attachment's hook last; the bus reset's RST pulse; the bus-mode
// change, the FIFO clear and the ioctl; the shared attach's records; the
// transfer table, the three negotiations' answers, the mode report, the
// data pointer across mismatches, saves and IGNORE WIDE RESIDUE.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "dev/ic/siopvar_common.h"
#include "kern/subr_prf.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/support/tsup_dma.h"
#include "dev/scsipi/scsiconf.h"
#include "kern/kern_physio.h"

namespace {

// The chip's registers, and every write as reg << 8 | value.
uint8_t regs[256];
uint16_t writes[64];
int nwrites;
unsigned delayed_us;
int lock_after;		// STEST4 reads before the PLL locks (-1 never)
int busy_rounds;	// SIST1 reads showing the mode still changing
int fifo_reads;		// CTEST3 reads before the FIFO is empty (-1 never)
uint32_t ram_words_cleared;
int hooks;

uint8_t
r_1(void *, bus_space_handle_t, bus_size_t o)
{
	if (o == SIOP_STEST4 && lock_after > 0 && --lock_after == 0)
		regs[SIOP_STEST4] |= 0x20;
	if (o == SIOP_SIST1)
		return busy_rounds-- > 0 ? 0x10 : 0x00;
	if (o == SIOP_CTEST3 && fifo_reads >= 0 && fifo_reads-- == 0)
		regs[SIOP_CTEST3] &= ~0x04;
	return regs[o & 0xff];
}

uint32_t
r_4(void *, bus_space_handle_t, bus_size_t o)
{
	return (uint32_t)regs[o] | (uint32_t)regs[o + 1] << 8 | (uint32_t)regs[o + 2] << 16 |
	    (uint32_t)regs[o + 3] << 24;
}

uint16_t
r_2(void *, bus_space_handle_t, bus_size_t o)
{
	return (uint16_t)(regs[o] | regs[o + 1] << 8);
}

void
w_1(void *, bus_space_handle_t, bus_size_t o, uint8_t v)
{
	regs[o & 0xff] = v;
	if (nwrites < 64)
		writes[nwrites++] = (uint16_t)(o << 8 | v);
}

void
sr_4(void *, bus_space_handle_t, bus_size_t o, uint32_t v, bus_size_t n)
{
	if (o == 0 && v == 0)
		ram_words_cleared = (uint32_t)n;
}

void
hook(struct siop_common_adapter *)
{
	hooks++;
	if (nwrites < 64)
		writes[nwrites++] = 0xffff;	// where the hook ran
}

struct bus_space bs;
struct device dev;

void
setup(struct siop_common_adapter *sc, uint32_t flags)
{
	memset(regs, 0, sizeof(regs));
	nwrites = 0;
	delayed_us = 0;
	lock_after = 0;
	busy_rounds = 0;
	fifo_reads = -1;
	ram_words_cleared = 0;
	hooks = 0;
	bs.bs_r_1 = r_1;
	bs.bs_w_1 = w_1;
	bs.bs_r_2 = r_2;
	bs.bs_r_4 = r_4;
	bs.bs_sr_4 = sr_4;
	*sc = {};
	dev = {};
	strlcpy(dev.dv_xname, "siop0", sizeof(dev.dv_xname));
	dev.dv_private = sc;
	sc->dev = &dev;
	sc->adapter.hba_dev = &dev;
	sc->chan.chn_hba = &sc->adapter;
	sc->reg_tag = sc->ram_tag = &bs;
	sc->feature_flags = flags;
	sc->clock_divisor = 5;
	sc->chan.chn_own_id = 7;
	sc->script_ram_bytes = 4096;
	sc->chip_reset_hook = hook;
}

constexpr uint16_t
W(u_int reg, uint8_t v)
{
	return (uint16_t)(reg << 8 | v);
}

} // namespace

void
delay(unsigned int us)
{
	delayed_us += us;
	hw_delay_ns((uint64_t)us * 1000);
}

// The midlayer's bus type and the system's transfer limit, as the attach
// names them.
const struct scsipi_bustype scsi_bustype = {};

void
minphys(struct buf *)
{
}

// What the midlayer was told of transfer modes.
struct scsipi_mode_report reported;
int nreported;

void
scsipi_async_event(struct scsipi_channel *, enum scsipi_async_ev ev, void *arg)
{
	if (ev == SCSIPI_EV_XFER_MODE) {
		reported = *(struct scsipi_mode_report *)arg;
		nreported++;
	}
}

void
scsipi_printaddr(struct scsipi_periph *p)
{
	printf("sd(%d:%d)", p->periph_tgt, p->periph_lunno);
}

KTEST(siop_common, the_chip_reset_writes_its_sequence)
{
	// The writes every chip gets, up to the clock.
	const uint16_t head[] = {W(SIOP_ISTAT, 0x40), W(SIOP_ISTAT, 0x00), W(SIOP_SCNTL0, 0xca),
	    W(SIOP_SCNTL1, 0), W(SIOP_SCNTL3, 5), W(SIOP_SXFER, 0), W(SIOP_DIEN, 0xff),
	    W(SIOP_SIEN0, 0x8f), W(SIOP_SIEN1, 0xfc), W(SIOP_STEST2, 0), W(SIOP_STEST3, 0x80),
	    W(SIOP_STIME0, 0x0b), W(SIOP_SCID, 0x47), W(SIOP_RESPID0, 0x80)};
	struct Case {
		uint32_t flags;
		uint16_t tail[10];	// after the head, up to the hook (0 ends)
		unsigned delay_us;
		uint32_t ram_words;
	} cases[] = {
		{0, {W(SIOP_DCNTL, 0x01), W(SIOP_STEST1, 0)}, 1000, 0},
		{SIOPF_PREFETCH | SIOPF_AIP | SIOPF_ULTRA3,
		    {W(SIOP_DCNTL, 0x21), W(SIOP_AIPCNTL1, 0x08), W(SIOP_STEST1, 0), W(SIOP_SCNTL4, 0)},
		    1000, 0},
		// The doubler: a fixed wait, the SCSI clock halted to switch.
		{SIOPF_DOUBLER,
		    {W(SIOP_DCNTL, 0x01), W(SIOP_STEST1, 0x08), W(SIOP_STEST3, 0xa0),
			W(SIOP_STEST1, 0x0c), W(SIOP_STEST3, 0x80)},
		    1100, 0},
		// The quadrupler: polled every 10 us until the PLL locks (third read).
		{SIOPF_QUADRUPLER,
		    {W(SIOP_DCNTL, 0x01), W(SIOP_STEST1, 0x08), W(SIOP_STEST3, 0xa0),
			W(SIOP_STEST1, 0x0c), W(SIOP_STEST3, 0x80)},
		    1020, 0},
		{SIOPF_PCICLK | SIOPF_BIGFIFO | SIOPF_LED0 | SIOPF_RAM,
		    {W(SIOP_DCNTL, 0x01), W(SIOP_STEST1, 0), W(SIOP_STEST1, 0x80), W(SIOP_CTEST5, 0x20),
			W(SIOP_GPCNTL, 0xfe)},
		    1000, 1024},
	};
	for (auto &c : cases) {
		struct siop_common_adapter sc;
		setup(&sc, c.flags);
		regs[SIOP_GPCNTL] = 0xff;
		regs[SIOP_STEST4] = 0xc0;	// LVD
		if (c.flags & SIOPF_QUADRUPLER) {
			regs[SIOP_STEST4] = 0xc0;
			lock_after = 3;
		}
		siop_common_reset(&sc);
		int i = 0;
		for (uint16_t w : head)
			KT_EXPECT_EQ(writes[i++], w);
		for (int k = 0; k < 10 && c.tail[k] != 0; k++)
			KT_EXPECT_EQ(writes[i++], c.tail[k]);
		KT_EXPECT_EQ(writes[i++], 0xffff);
		KT_EXPECT_EQ(i, nwrites);
		KT_EXPECT_EQ(hooks, 1);
		KT_EXPECT_EQ(delayed_us, c.delay_us);
		KT_EXPECT_EQ(ram_words_cleared, c.ram_words);
		KT_EXPECT_EQ(sc.bus_mode, 0xc0);
	}
	// A PLL that never locks is waited for 10 ms, then the reset goes on.
	{
		struct siop_common_adapter q;
		setup(&q, SIOPF_QUADRUPLER);
		lock_after = -1;
		void (*saved)(int) = v_putc;
		ktest_console_capture();
		siop_common_reset(&q);
		v_putc = saved;
		KT_EXPECT_STREQ(ktest_console_captured(), "siop0: clock quadrupler did not lock\n");
		KT_EXPECT_EQ(delayed_us, 1000u + 1000u * 10u);
		KT_EXPECT_EQ(hooks, 1);
	}
	// The adapter's id 3 answers reselections at 0x43 and bit 3.
	struct siop_common_adapter sc;
	setup(&sc, 0);
	sc.chan.chn_own_id = 3;
	siop_common_reset(&sc);
	KT_EXPECT_EQ(regs[SIOP_SCID], 0x43);
	KT_EXPECT_EQ(regs[SIOP_RESPID0], 0x08);
}

KTEST(siop_common, the_bus_reset_pulses_rst)
{
	struct siop_common_adapter sc;
	setup(&sc, 0);
	regs[SIOP_SCNTL1] = 0x41;
	siop_resetbus(&sc);
	KT_ASSERT_EQ(nwrites, 2);
	KT_EXPECT_EQ(writes[0], W(SIOP_SCNTL1, 0x49));
	KT_EXPECT_EQ(writes[1], W(SIOP_SCNTL1, 0x41));
	KT_EXPECT_EQ(delayed_us, 100u);
}

KTEST(siop_common, a_bus_mode_change_settles_or_times_out)
{
	struct Case {
		int busy;		// rounds still changing
		uint8_t stest4, stest2;
		int result;
		const char *line;
		uint8_t want_stest2;
		unsigned delay_ms;
	} cases[] = {
		{0, 0x81, 0xff, 1, "siop0: switching to single-ended mode\n", 0xdf, 100},
		{2, 0xc0, 0xe1, 1, "siop0: switching to LVD mode\n", 0xc1, 300},
		{1, 0xc0, 0x20, 1, "siop0: switching to LVD mode\n", 0x00, 200},
		{4, 0x40, 0x00, 1, "siop0: switching to differential mode\n", 0x20, 500},
		{3, 0x7f, 0x9e, 1, "siop0: switching to differential mode\n", 0xbe, 400},
		{0, 0x3f, 0x00, 0, "siop0: invalid SCSI mode 0x0\n", 0x00, 100},
		{5, 0x80, 0x20, 0, "siop0: timeout waiting for DIFFSENSE to stabilise\n", 0x20, 500},
	};
	for (auto &c : cases) {
		struct siop_common_adapter sc;
		setup(&sc, 0);
		busy_rounds = c.busy;
		regs[SIOP_STEST4] = c.stest4;
		regs[SIOP_STEST2] = c.stest2;
		void (*saved)(int) = v_putc;
		ktest_console_capture();
		KT_EXPECT_EQ(siop_modechange(&sc), c.result);
		v_putc = saved;
		KT_EXPECT_STREQ(ktest_console_captured(), c.line);
		KT_EXPECT_EQ(regs[SIOP_STEST2], c.want_stest2);
		KT_EXPECT_EQ(delayed_us, c.delay_ms * 1000u);
	}
}

KTEST(siop_common, the_fifo_clear_and_the_ioctl)
{
	struct siop_common_adapter sc;
	// Empty at the third read (the first is the one before the clear is
	// asked, so two polls wait); never empty: the bit is taken back.
	const int fifo_cases[] = {3, -1};
	for (int reads : fifo_cases) {
		setup(&sc, 0);
		fifo_reads = reads;
		void (*saved)(int) = v_putc;
		ktest_console_capture();
		siop_clearfifo(&sc);
		v_putc = saved;
		KT_EXPECT_EQ(regs[SIOP_CTEST3] & 0x04, 0);
		KT_EXPECT_STREQ(ktest_console_captured(), reads < 0 ? "clear fifo failed\n" : "");
		KT_EXPECT_EQ(delayed_us, reads < 0 ? 1001u : (unsigned)reads - 1);
	}
	// The bus reset request aborts the SCRIPTS; another is refused untouched.
	setup(&sc, 0);
	KT_EXPECT_EQ(siop_ioctl(&sc.chan, 0x20005501, nullptr, 0, nullptr), 0);
	KT_ASSERT_EQ(nwrites, 1);
	KT_EXPECT_EQ(writes[0], W(SIOP_ISTAT, 0x80));
	setup(&sc, 0);
	KT_EXPECT_EQ(siop_ioctl(&sc.chan, 0x20005502, nullptr, 0, nullptr), ENOTTY);
	KT_EXPECT_EQ(nwrites, 0);
}

KTEST(siop_common, the_shared_attach_sets_the_bus_up_for_the_chip)
{
	mem_fixture_init();
	struct Case {
		uint32_t flags;
		int clock;
		uint8_t scid;
		int own_id, targets;
		int min_sync, max_sync, min_dt, max_dt;
	} cases[] = {
		{0, 250, 0x00, 7, 8, 25, 75, 255, 0},		// SCID 0: id 7
		{0, 250, 0x03, 3, 8, 25, 75, 255, 0},
		{0, 125, 0x47, 7, 8, 12, 50, 255, 0},		// the response bits count: too big
		{SIOPF_WIDE, 125, 0x0c, 12, 16, 12, 50, 255, 0},
		{SIOPF_WIDE | SIOPF_RAM, 62, 0x10, 7, 16, 10, 25, 9, 25},
	};
	for (auto &c : cases) {
		struct siop_common_adapter sc;
		setup(&sc, c.flags);
		sc.dma_tag = &tsup_dma_tag;
		sc.core_clock_period = c.clock;
		sc.script_ram_bytes = (c.flags & SIOPF_RAM) ? 4096 : 0;
		sc.tgt_records[3] = (struct siop_common_tgt *)&sc;
		regs[SIOP_SCID] = c.scid;
		KT_ASSERT_EQ(siop_common_attach(&sc), 0);
		KT_EXPECT_EQ(sc.chan.chn_own_id, c.own_id);
		KT_EXPECT_EQ(sc.chan.chn_targets, c.targets);
		KT_EXPECT_EQ(sc.chan.chn_luns, 8);
		KT_EXPECT_EQ(sc.chan.chn_opts, CHN_F_EXPANDABLE);
		KT_EXPECT_EQ(sc.chan.chn_hba, &sc.adapter);
		KT_EXPECT_EQ(sc.chan.chn_btype, &scsi_bustype);
		KT_EXPECT_EQ(sc.adapter.hba_nchan, 1);
		KT_EXPECT(sc.adapter.hba_ioctl == siop_ioctl);
		KT_EXPECT(sc.adapter.hba_minphys == minphys);
		KT_EXPECT_EQ(sc.tgt_records[3], nullptr);
		KT_EXPECT_EQ(sc.min_sync_period, c.min_sync);
		KT_EXPECT_EQ(sc.max_sync_period, c.max_sync);
		KT_EXPECT_EQ(sc.min_dt_period, c.min_dt);
		KT_EXPECT_EQ(sc.max_dt_period, c.max_dt);
		// On-chip RAM takes no host page; otherwise one page, mapped.
		if (c.flags & SIOPF_RAM) {
			KT_EXPECT_EQ(sc.script_map, nullptr);
			KT_EXPECT_EQ(sc.script_ram_bytes, 4096);
		} else {
			KT_ASSERT_NE(sc.script_map, nullptr);
			KT_EXPECT_EQ(sc.script_ram_bytes, 4096);
			KT_EXPECT_NE(sc.script_kva, nullptr);
			KT_EXPECT_EQ(sc.script_busaddr, (uint32_t)sc.script_map->dm_segs[0].ds_addr);
			KT_EXPECT_EQ(sc.script_busaddr & 4095, 0u);
		}
	}
}

KTEST(siop_common, negotiation_messages_land_after_what_is_there_in_chip_order)
{
	struct Case {
		int kind;	// 0 SDTR, 1 WDTR, 2 PPR
		int pos, a, b;
		uint32_t flags;
		uint8_t want[8];
		int len;
		uint32_t count;	// as stored
	} cases[] = {
		{0, 1, 12, 16, 0, {0x01, 0x03, 0x01, 12, 16}, 5, 6},
		{1, 3, 1, 0, 0, {0x01, 0x02, 0x03, 0x01}, 4, 7},
		{2, 1, 9, 62, 0, {0x01, 0x06, 0x04, 9, 0x00, 62, 0x01, 0x02}, 8, 9},
		// A chip reading big-endian gets the count swapped.
		{0, 1, 25, 8, SIOPF_BE, {0x01, 0x03, 0x01, 25, 8}, 5, 0x06000000},
	};
	for (auto &c : cases) {
		struct siop_common_adapter sc = {};
		sc.feature_flags = c.flags;
		static struct siop_xfer_table t;
		memset(&t, 0, sizeof(t));
		t.msg_out[0] = 0xc0;	// the IDENTIFY ahead
		struct siop_common_command cmd = {};
		cmd.sc = &sc;
		cmd.table = &t;
		if (c.kind == 0)
			siop_sdtr_msg(&cmd, c.pos, c.a, c.b);
		else if (c.kind == 1)
			siop_wdtr_msg(&cmd, c.pos, c.a);
		else
			siop_ppr_msg(&cmd, c.pos, c.a, c.b);
		KT_EXPECT_EQ(t.msg_out[0], 0xc0);
		for (int i = 0; i < c.len; i++)
			KT_EXPECT_EQ(t.msg_out[c.pos + i], c.want[i]);
		KT_EXPECT_EQ(t.msg_out[c.pos + c.len], 0);
		KT_EXPECT_EQ(t.t_msgout.count, c.count);
		KT_EXPECT_EQ(siop_ctoh32(&sc, t.t_msgout.count), (uint32_t)(c.pos + c.len));
	}
}

// Run through the expected-failure entry in siop.cmake.
KTEST(siop_common, DISABLED_a_clock_without_sync_periods_panics)
{
	ktest_console_to_host();
	struct siop_common_adapter sc;
	setup(&sc, SIOPF_RAM);
	sc.core_clock_period = 100;
	siop_common_attach(&sc);
}

namespace {

// One command on target 2 LUN 0 of a chip set up by setup(), with its
// table, its transfer and the target's record.
struct Bench {
	struct siop_common_adapter sc;
	struct siop_common_tgt tgt;
	struct siop_xfer_table tab;
	struct scsipi_periph periph;
	struct scsipi_xfer xs;
	struct siop_common_command cmd;
	struct arm32_bus_dmamap cmd_map;
	struct {
		struct arm32_bus_dmamap m;
		bus_dma_segment_t more[1];	// dm_segs runs on into these
	} data;
};

Bench bench;
static_assert(__builtin_offsetof(Bench, data.more) ==
	__builtin_offsetof(Bench, data.m.dm_segs) + sizeof(bus_dma_segment_t),
    "the second segment follows the first");

struct siop_common_command *
bench_up(uint32_t flags, int clock, int max_offset)
{
	Bench &b = bench;
	memset(&b, 0, sizeof(b));
	setup(&b.sc, flags);
	b.sc.core_clock_period = clock;
	b.sc.max_offset = max_offset;
	// The limits the attach derives for these clocks.
	b.sc.min_sync_period = clock == 250 ? 25 : clock == 125 ? 12 : 10;
	b.sc.max_sync_period = clock == 250 ? 75 : clock == 125 ? 50 : 25;
	b.sc.min_dt_period = clock == 62 ? 9 : 255;
	b.sc.max_dt_period = clock == 62 ? 25 : 0;
	b.sc.tgt_records[2] = &b.tgt;
	b.tgt.id = 5u << 24 | 2u << 16;
	b.periph.periph_tgt = 2;
	b.xs.xs_owner = &b.periph;
	b.cmd.sc = &b.sc;
	b.cmd.target = &b.tgt;
	b.cmd.xfer = &b.xs;
	b.cmd.table = &b.tab;
	b.cmd.cmd_map = &b.cmd_map;
	b.cmd.data_map = &b.data.m;
	nreported = 0;
	nwrites = 0;
	return &b.cmd;
}

template <size_t N>
void
msg_in(const uint8_t (&m)[N])
{
	for (size_t i = 0; i < N; i++)
		bench.tab.msg_in[i] = m[i];
}

// The message-out bytes and count the routine left.
template <size_t N>
bool
msg_out_is(const uint8_t (&m)[N])
{
	for (size_t i = 0; i < N; i++)
		if (bench.tab.msg_out[i] != m[i])
			return false;
	return bench.tab.t_msgout.count == (uint32_t)N;
}

} // namespace

KTEST(siop_common, sdtr_answers_by_who_asked_and_the_clock_tables)
{
	struct Case {
		int state, clock, max_offset;
		uint32_t flags;
		int period, offset;	// received
		int result, state_after, t_period, t_offset;
		uint8_t answer[5];	// SDTR sent (period 0xff: MESSAGE REJECT)
		uint8_t scntl3_high;	// Ultra and SCF of the id word
	} cases[] = {
		// Our request answered: only an exact entry in range is taken,
		// offset 0 included.
		{3, 250, 16, 0, 25, 0, 2, 5, 25, 0, {}, 0x10},
		{3, 250, 16, 0, 30, 0, 1, 5, 0, 0, {0xff}, 0x00},
		{3, 250, 16, 0, 12, 8, 1, 5, 0, 0, {0xff}, 0x00},
		{3, 250, 62, 0, 25, 32, 1, 5, 0, 0, {0xff}, 0x00},	// over 31
		{3, 125, 16, 0, 12, 16, 2, 5, 12, 16, {}, 0x90},	// Ultra
		{3, 125, 16, SIOPF_ULTRA3, 12, 16, 2, 5, 12, 16, {}, 0x10},
		{3, 62, 31, 0, 18, 31, 2, 5, 18, 31, {}, 0xc0},
		// The target asks: raised to our minimum, the smaller offset.
		{5, 250, 8, 0, 5, 16, 1, 5, 25, 8, {0x01, 0x03, 0x01, 25, 8}, 0x10},
		{5, 250, 62, 0, 50, 62, 1, 5, 50, 31, {0x01, 0x03, 0x01, 50, 31}, 0x30},
		// No exact entry, offset 0, too slow: asynchronous.
		{5, 250, 16, 0, 30, 8, 1, 5, 0, 0, {0x01, 0x03, 0x01, 0, 0}, 0x00},
		{5, 250, 16, 0, 25, 0, 1, 5, 0, 0, {0x01, 0x03, 0x01, 0, 0}, 0x00},
		{5, 250, 16, 0, 76, 8, 1, 5, 0, 0, {0x01, 0x03, 0x01, 0, 0}, 0x00},
		{1, 250, 16, 0, 25, 8, 1, 1, 25, 8, {0x01, 0x03, 0x01, 25, 8}, 0x10},
	};
	for (auto &c : cases) {
		struct siop_common_command *cmd = bench_up(c.flags, c.clock, c.max_offset);
		bench.tgt.state = c.state;
		bench.tgt.id |= 0x00003f00 | 0x70000000;	// stale timing replaced
		msg_in({0x01, 0x03, 0x01, (uint8_t)c.period, (uint8_t)c.offset});
		KT_EXPECT_EQ(siop_sdtr_neg(cmd), c.result);
		KT_EXPECT_EQ(bench.tgt.state, c.state_after);
		KT_EXPECT_EQ(bench.tgt.period, c.t_period);
		KT_EXPECT_EQ(bench.tgt.offset, c.t_offset);
		if (c.answer[0] == 0xff)
			KT_EXPECT(msg_out_is({(uint8_t)0x07}));
		else if (c.result == 1)
			KT_EXPECT(msg_out_is({c.answer[0], c.answer[1], c.answer[2], c.answer[3],
			    c.answer[4]}));
		const uint32_t id = bench.tgt.id;
		KT_EXPECT_EQ(id >> 24 & 0xf0, c.scntl3_high);
		KT_EXPECT_EQ(id >> 8 & 0x3f, (uint32_t)c.t_offset);
		KT_EXPECT_EQ(id >> 16 & 0xff, 2u);
		// The timing written: SCNTL3, SXFER, and the table's id.
		KT_EXPECT_EQ(regs[SIOP_SCNTL3], (uint8_t)(id >> 24));
		KT_EXPECT_EQ(regs[SIOP_SXFER], (uint8_t)(id >> 8));
		KT_EXPECT_EQ(bench.tab.id, id);
		// The midlayer hears of it once agreed.
		KT_EXPECT_EQ(nreported, c.state_after == 5 ? 1 : 0);
		if (nreported)
			KT_EXPECT_EQ(reported.mr_period, c.t_period);
	}
}

KTEST(siop_common, wdtr_answers_and_the_sync_request_after)
{
	ktest_console_capture();
	struct Case {
		int state;
		uint32_t flags;
		int e;
		int result, state_after;
		bool wide;
		uint8_t answer[5];	// 0xff: MESSAGE REJECT, 0: none
	} cases[] = {
		{2, TARF_WIDE | TARF_SYNC, 1, 1, 3, true, {0x01, 0x03, 0x01, 12, 16}},
		{2, TARF_WIDE, 1, 2, 5, true, {}},
		{2, TARF_WIDE | TARF_SYNC, 0, 1, 3, false, {0x01, 0x03, 0x01, 12, 16}},
		{2, TARF_WIDE, 2, 1, 5, false, {0xff}},
		{2, 0, 1, 1, 5, false, {0xff}},			// wide not ours to take
		{5, TARF_WIDE, 1, 1, 5, true, {0x01, 0x02, 0x03, 1}},
		{5, 0, 1, 1, 5, false, {0x01, 0x02, 0x03, 0}},
		{5, TARF_WIDE, 0, 1, 5, false, {0x01, 0x02, 0x03, 0}},
	};
	for (auto &c : cases) {
		struct siop_common_command *cmd = bench_up(SIOPF_WIDE, 125, 16);
		bench.tgt.state = c.state;
		bench.tgt.flags = c.flags | (c.wide ? 0u : (uint32_t)TARF_ISWIDE);
		msg_in({0x01, 0x02, 0x03, (uint8_t)c.e});
		KT_EXPECT_EQ(siop_wdtr_neg(cmd), c.result);
		KT_EXPECT_EQ(bench.tgt.state, c.state_after);
		KT_EXPECT_EQ(!!(bench.tgt.flags & TARF_ISWIDE), c.wide);
		if (c.answer[0] == 0xff) {
			KT_EXPECT(msg_out_is({(uint8_t)0x07}));
			continue;
		}
		KT_EXPECT_EQ(!!(bench.tgt.id & 0x08000000), c.wide);
		KT_EXPECT_EQ(regs[SIOP_SCNTL3], (uint8_t)(bench.tgt.id >> 24));
		if (c.answer[1] == 0x03)
			KT_EXPECT(msg_out_is({1, 3, 1, 12, 16}));
		else if (c.answer[1] == 0x02)
			KT_EXPECT(msg_out_is({1, 2, 3, c.answer[3]}));
	}
	KT_EXPECT_STREQ(ktest_console_captured(),
	    "siop0: rejecting invalid wide negotiation from target 2 (2)\n"
	    "siop0: rejecting invalid wide negotiation from target 2 (1)\n");
}

KTEST(siop_common, ppr_accepted_only_for_dt_wide_and_a_table_period)
{
	ktest_console_capture();
	struct Case {
		int state;
		int p, o, w, opt;
		int state_after;
		bool agreed;
		const char *line;
	} cases[] = {
		{4, 9, 31, 1, 2, 5, true, ""},
		{5, 9, 31, 1, 2, 5, false, "siop0: rejecting invalid PPR negotiation from target 2\n"},
		{4, 9, 31, 1, 0, 1, false, "siop0: ppr negotiation for target 2: no DT option\n"},
		{4, 9, 63, 1, 2, 4, false,
		    "siop0: ppr negotiation for target 2: offset (63) or sync (9) out of range\n"},
		{4, 8, 31, 1, 2, 4, false,
		    "siop0: ppr negotiation for target 2: offset (31) or sync (8) out of range\n"},
		{4, 11, 31, 1, 2, 1, false,
		    "siop0: ppr negotiation for target 2: sync (11) incompatible with adapter\n"},
		// Width 0: back to negotiating, the chip's timing untouched.
		{4, 9, 31, 0, 2, 1, false,
		    "siop0: ppr negotiation for target 2: transfer width (0) incompatible with dt\n"},
	};
	for (auto &c : cases) {
		struct siop_common_command *cmd = bench_up(SIOPF_WIDE | SIOPF_DT, 62, 62);
		bench.tgt.state = c.state;
		bench.tgt.flags = TARF_DT | TARF_WIDE;
		const uint32_t id0 = bench.tgt.id;
		ktest_console_capture();
		msg_in({0x01, 0x06, 0x04, (uint8_t)c.p, 0, (uint8_t)c.o, (uint8_t)c.w, (uint8_t)c.opt});
		KT_EXPECT_EQ(siop_ppr_neg(cmd), c.agreed ? 2 : 1);
		KT_EXPECT_EQ(bench.tgt.state, c.state_after);
		KT_EXPECT_STREQ(ktest_console_captured(), c.line);
		if (c.agreed) {
			KT_EXPECT_EQ(bench.tgt.id, id0 | 0x08000000 | 1u << 28 | 31u << 8 | 0x80);
			KT_EXPECT_EQ(regs[SIOP_SCNTL4], 0x80);
			KT_EXPECT_EQ(regs[SIOP_SXFER], 31);
			KT_EXPECT_EQ(bench.tgt.flags & (TARF_ISWIDE | TARF_ISDT), TARF_ISWIDE | TARF_ISDT);
			KT_EXPECT_EQ(reported.mr_mode, CAP_WIDE16 | CAP_SYNC);
			KT_EXPECT_EQ(reported.mr_period, 9);
		} else {
			KT_EXPECT(msg_out_is({(uint8_t)0x07}));
			KT_EXPECT_EQ(bench.tgt.id, id0);
			KT_EXPECT_EQ(nwrites, 0);
		}
	}
}

KTEST(siop_common, the_mode_report_hides_tags_of_a_narrow_target_on_a_narrowbug_chip)
{
	struct Case {
		uint32_t chip, flags;
		int period;
		int mode;
	} cases[] = {
		{0, TARF_TAG, 0, CAP_TAGGED},
		{SIOPF_NARROWBUG, TARF_TAG, 25, CAP_SYNC},
		{SIOPF_NARROWBUG, TARF_TAG | TARF_ISWIDE, 0, CAP_TAGGED | CAP_WIDE16},
		{0, TARF_ISWIDE, 12, CAP_WIDE16 | CAP_SYNC},
	};
	for (auto &c : cases) {
		bench_up(c.chip, 250, 16);
		bench.tgt.flags = c.flags;
		bench.tgt.period = c.period;
		bench.tgt.offset = 9;
		siop_update_xfer_mode(&bench.sc, 2);
		KT_EXPECT_EQ(nreported, 1);
		KT_EXPECT_EQ(reported.mr_target, 2);
		KT_EXPECT_EQ(reported.mr_mode, c.mode);
		KT_EXPECT_EQ(reported.mr_period, c.period);
		KT_EXPECT_EQ(reported.mr_offset, c.period ? 9 : 0);
	}
}

KTEST(siop_common, the_transfer_table_before_a_command_starts)
{
	struct Case {
		uint32_t chip, tflags;
		int state, lun, ctl;
		uint8_t tagmsg;
		uint8_t want[16];
		int count, state_after;
	} cases[] = {
		{0, 0, 5, 2, XS_CTL_IN, 0, {0xc2}, 1, 5},
		{0, 0, 5, 2, XS_CTL_SENSE_REQ | XS_CTL_IN, 0, {0x82}, 1, 5},
		{SIOPF_NARROWBUG, 0, 5, 1, 0, 0, {0x81}, 1, 5},
		{SIOPF_NARROWBUG, TARF_ISWIDE, 5, 1, 0, 0, {0xc1}, 1, 5},
		{0, TARF_TAG, 5, 0, XS_CTL_OUT, MSG_ORDERED_Q_TAG, {0xc0, 0x22, 7}, 3, 5},
		// Asynchronous: the best negotiation goes after IDENTIFY and tag.
		{0, TARF_DT | TARF_WIDE | TARF_SYNC | TARF_TAG, 1, 0, 0, MSG_SIMPLE_Q_TAG,
		    {0xc0, 0x20, 7, 1, 6, 4, 9, 0, 62, 1, 2}, 11, 4},
		{0, TARF_WIDE | TARF_SYNC, 1, 0, 0, 0, {0xc0, 1, 2, 3, 1}, 5, 2},
		{0, TARF_SYNC, 1, 0, 0, 0, {0xc0, 1, 3, 1, 10, 31}, 6, 3},
		{0, 0, 1, 0, 0, 0, {0xc0}, 1, 5},
	};
	for (auto &c : cases) {
		struct siop_common_command *cmd = bench_up(c.chip, 62, 62);
		bench.sc.bus_mode = 0xc0;
		bench.tgt.flags = c.tflags;
		bench.tgt.state = c.state;
		bench.periph.periph_lunno = c.lun;
		bench.xs.xs_ctl = c.ctl;
		bench.xs.xs_tagmsg = c.tagmsg;
		bench.cmd.tag = 7;
		memset(bench.tab.msg_out, 0xee, sizeof(bench.tab.msg_out));
		bench.cmd_map.dm_nsegs = 1;
		bench.cmd_map.dm_segs[0] = {0x1000, 10};
		bench.data.m.dm_nsegs = 2;
		bench.data.m.dm_segs[0] = {0x8000, 4096};
		bench.data.more[0] = {0xa000, 512};	// the map's second segment
		siop_setuptables(cmd);
		for (int i = 0; i < 16; i++)
			KT_EXPECT_EQ(bench.tab.msg_out[i], i < c.count ? c.want[i] : 0);
		KT_EXPECT_EQ(bench.tab.t_msgout.count, (uint32_t)c.count);
		KT_EXPECT_EQ(bench.tgt.state, c.state_after);
		KT_EXPECT_EQ(!!(bench.cmd.flags & CMDFL_TAG), c.tagmsg != 0);
		KT_EXPECT_EQ(bench.tab.status, 0xffu);
		KT_EXPECT_EQ(bench.tab.id, bench.tgt.id);
		KT_EXPECT_EQ(bench.tab.cmd.count, 10u);
		KT_EXPECT_EQ(bench.tab.cmd.addr, 0x1000u);
		// Data entries only for a transfer that moves data.
		const bool data = c.ctl & (XS_CTL_IN | XS_CTL_OUT);
		KT_EXPECT_EQ(bench.tab.data[0].count, data ? 4096u : 0u);
		KT_EXPECT_EQ(bench.tab.data[1].addr, data ? 0xa000u : 0u);
	}
	// A chip reading big-endian: every word swapped, no status as 0xff000000.
	struct siop_common_command *cmd = bench_up(SIOPF_BE, 250, 16);
	bench.tgt.state = 5;
	bench.xs.xs_ctl = XS_CTL_IN;
	bench.cmd_map.dm_nsegs = 1;
	bench.cmd_map.dm_segs[0] = {0x1000, 10};
	bench.data.m.dm_nsegs = 1;
	bench.data.m.dm_segs[0] = {0x8000, 4096};
	siop_setuptables(cmd);
	KT_EXPECT_EQ(bench.tab.status, 0xff000000u);
	KT_EXPECT_EQ(bench.tab.t_msgout.count, 0x01000000u);
	KT_EXPECT_EQ(bench.tab.cmd.count, 0x0a000000u);
	KT_EXPECT_EQ(bench.tab.data[0].addr, 0x00800000u);
	KT_EXPECT_EQ(bench.tab.id, __builtin_bswap32(bench.tgt.id));
}

KTEST(siop_common, save_data_pointer_moves_the_entries_left_to_the_front)
{
	struct Case {
		int offset;
		bool partial;
		int residual;
		uint32_t want_count0, want_addr0, want_count1;
		int leftover;
	} cases[] = {
		{17, false, 0, 100, 0x1000, 200, 20000 - 15300},	// all moved: untouched
		{0, false, 0, 100, 0x1000, 200, 20000},
		{0, true, 30, 30, 0x1000 + 70, 200, 20000 - 70},	// folds the first
		{1, false, 0, 200, 0x2000, 300, 20000 - 100},	// one entry done
		{1, true, 40, 40, 0x2000 + 160, 300, 20000 - 100 - 160},
		{2, false, 0, 300, 0x3000, 400, 20000 - 300},
		{2, true, 50, 50, 0x3000 + 250, 400, 20000 - 300 - 250},
		{16, false, 0, 1700, 0x11000, 0, 20000 - 13600},
	};
	for (auto &c : cases) {
		struct siop_common_command *cmd = bench_up(0, 250, 16);
		for (int i = 0; i < 17; i++)
			bench.tab.data[i] = {(uint32_t)(100 * (i + 1)), (uint32_t)(0x1000 * (i + 1))};
		const struct siop_xfer_table before = bench.tab;
		bench.xs.xs_leftover = 20000;
		bench.cmd.flags = c.partial ? (uint32_t)CMDFL_RESID : 0u;
		bench.cmd.residual = c.residual;
		siop_sdp(cmd, c.offset);
		KT_EXPECT_EQ(bench.tab.data[0].count, c.want_count0);
		KT_EXPECT_EQ(bench.tab.data[0].addr, c.want_addr0);
		if (c.offset < 16)
			KT_EXPECT_EQ(bench.tab.data[1].count, c.want_count1);
		KT_EXPECT_EQ(bench.cmd.flags & CMDFL_RESID, 0u);
		KT_EXPECT_EQ(bench.xs.xs_leftover, c.leftover);
		if (c.offset == 17)
			KT_EXPECT_EQ(memcmp(&before, &bench.tab, sizeof(before)), 0);
	}
}

KTEST(siop_common, a_phase_mismatch_counts_what_the_chip_still_holds)
{
	struct Case {
		uint32_t chip, tflags;
		int ctl;
		uint8_t scratch1, dfifo, ctest5, sstat0, sstat2;
		uint16_t dfbc;
		uint32_t dbc;
		int residual;
	} cases[] = {
		{0, 0, XS_CTL_IN, 3, 0x7f, 0, 0x60, 0x60, 0, 0xaa000100, 0x100},
		{0, 0, XS_CTL_OUT, 3, 0x10, 0, 0, 0, 0, 0x0108, 0x108 + 8},
		{0, 0, XS_CTL_OUT, 3, 0x02, 0, 0x20, 0x60, 0, 0x0108, 0x108 + 0x7a + 1},
		{0, TARF_ISWIDE, XS_CTL_OUT, 3, 0x10, 0, 0x60, 0x60, 0, 0x0108, 0x108 + 8 + 2 + 2},
		{SIOPF_BIGFIFO, 0, XS_CTL_OUT, 3, 0x10, 0x01, 0x40, 0, 0, 0x0108, 0x108 + 8 + 1},
		{SIOPF_DFBC | SIOPF_BIGFIFO, TARF_ISWIDE, XS_CTL_OUT, 3, 0x10, 0x01, 0x60, 0x60, 5,
		    0x0108, 0x108 + 5 + 1 + 1},
		{0, 0, XS_CTL_IN, 17, 0, 0, 0, 0, 0, 0x100, -1},	// no such entry
	};
	for (auto &c : cases) {
		struct siop_common_command *cmd = bench_up(c.chip, 250, 16);
		bench.tgt.flags = c.tflags;
		bench.xs.xs_ctl = c.ctl;
		bench.cmd.residual = -1;
		regs[SIOP_SCRATCHA + 1] = c.scratch1;
		regs[SIOP_DFIFO] = c.dfifo;
		regs[SIOP_CTEST5] = c.ctest5;
		regs[SIOP_SSTAT0] = c.sstat0;
		regs[SIOP_SSTAT2] = c.sstat2;
		regs[SIOP_DFBC] = (uint8_t)c.dfbc;
		regs[SIOP_DFBC + 1] = (uint8_t)(c.dfbc >> 8);
		for (int i = 0; i < 4; i++)
			regs[SIOP_DBC + i] = (uint8_t)(c.dbc >> (8 * i));
		siop_ma(cmd);
		KT_EXPECT_EQ(bench.cmd.residual, c.residual);
		KT_EXPECT_EQ(!!(bench.cmd.flags & CMDFL_RESID), c.residual >= 0);
		// The FIFO emptied after a data-out mismatch.
		KT_EXPECT_EQ(!!(regs[SIOP_CTEST3] & 0x04), c.ctl == XS_CTL_OUT);
	}
}

KTEST(siop_common, ignore_wide_residue_corrects_the_last_entry_once)
{
	struct Case {
		uint32_t tflags, flags;
		int residual;
		uint8_t scratch1;
		uint32_t last_count;
		int result;
		bool resid_after;
		int residual_after;
		uint8_t scratch1_after;
	} cases[] = {
		{0, 0, 0, 2, 100, 1, false, 0, 2},			// narrow: rejected
		{TARF_ISWIDE, CMDFL_RESID, 10, 2, 100, 2, true, 9, 2},
		{TARF_ISWIDE, 0, 0, 2, 101, 2, false, 0, 2},		// odd: agrees
		{TARF_ISWIDE, 0, 0, 2, 100, 2, true, 1, 1},
		{TARF_ISWIDE, 0, 0, 0, 100, 2, false, 0, 0},		// nothing moved yet
	};
	for (auto &c : cases) {
		struct siop_common_command *cmd = bench_up(SIOPF_WIDE, 250, 16);
		bench.tgt.flags = c.tflags;
		bench.cmd.flags = c.flags;
		bench.cmd.residual = c.residual;
		regs[SIOP_SCRATCHA + 1] = c.scratch1;
		bench.tab.data[1].count = c.last_count;
		KT_EXPECT_EQ(siop_iwr(cmd), c.result);
		if (c.result == 1)
			KT_EXPECT(msg_out_is({(uint8_t)0x07}));
		KT_EXPECT_EQ(!!(bench.cmd.flags & CMDFL_RESID), c.resid_after);
		KT_EXPECT_EQ(bench.cmd.residual, c.residual_after);
		KT_EXPECT_EQ(regs[SIOP_SCRATCHA + 1], c.scratch1_after);
	}
}

extern int hz;

KTEST(siop_common, a_command_timeout_in_ticks_is_never_zero)
{
	const int saved = hz;
	hz = 100;
	const struct {
		int ms, ticks;
	} cases[] = {
		{1, 1}, {9, 1}, {10, 1}, {25, 2}, {1000, 100},
		{0x1ffff, 13107}, {0x20000, 13100},	// past the product's range: seconds first
		{999999, 99900}, {1000000, 100000}, {3600000, 360000},	// whole seconds
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(siop_timeout_ticks(c.ms), c.ticks);
	hz = saved;
}

// A command's fixed table entries by value, in the chip's order: one
// message-out byte at the table's start, one message-in byte at 16, two
// extended-message bytes at 17 and their data at 19, the status byte at
// 32 (its low byte, at 35 for a big-endian chip).
KTEST(siop_common, each_fixed_table_entry_points_into_the_table)
{
	const uint32_t chips[] = {0, SIOPF_BE};
	for (uint32_t flags : chips) {
		struct siop_common_adapter c;
		memset(&c, 0, sizeof(c));
		c.feature_flags = flags;
		struct siop_xfer_table t;
		memset(&t, 0xee, sizeof(t));
		const uint32_t dsa = 0x12345600;
		siop_table_init(&c, &t, dsa);
		auto v = [&](uint32_t w) { return (flags & SIOPF_BE) ? __builtin_bswap32(w) : w; };
		KT_EXPECT_EQ(v(t.t_msgout.count), 1u);
		KT_EXPECT_EQ(v(t.t_msgout.addr), dsa);
		KT_EXPECT_EQ(v(t.t_msgin.count), 1u);
		KT_EXPECT_EQ(v(t.t_msgin.addr), dsa + 16);
		KT_EXPECT_EQ(v(t.t_extmsgin.count), 2u);
		KT_EXPECT_EQ(v(t.t_extmsgin.addr), dsa + 17);
		KT_EXPECT_EQ(v(t.t_extmsgdata.addr), dsa + 19);
		KT_EXPECT_EQ(t.t_extmsgdata.count, 0xeeeeeeeeu);
		KT_EXPECT_EQ(v(t.t_status.count), 1u);
		KT_EXPECT_EQ(v(t.t_status.addr), dsa + 32 + ((flags & SIOPF_BE) ? 3 : 0));
		KT_EXPECT_EQ(t.cmd.count, 0xeeeeeeeeu);
		KT_EXPECT_EQ(t.data[0].count, 0xeeeeeeeeu);
	}
}

// Every status byte's result: GOOD, the three that mean try again, the
// driver's own "none yet" (left as it is) and "no target", and any other
// as a driver failure said on the console.
KTEST(siop_common, each_status_byte_decides_the_result)
{
	const struct {
		uint8_t status;
		int result;
		bool said;
	} cases[] = {
		{0x00, XS_R_OK, false}, {0x02, XS_R_TARGET_BUSY, false},
		{0x08, XS_R_TARGET_BUSY, false}, {0x28, XS_R_TARGET_BUSY, false},
		{0xfe, -1, false}, {0xff, XS_R_NOTARGET, false}, {0x01, XS_R_DRVFAIL, true},
		{0x04, XS_R_DRVFAIL, true}, {0x18, XS_R_DRVFAIL, true}, {0x29, XS_R_DRVFAIL, true},
		{0xfd, XS_R_DRVFAIL, true},
	};
	for (const auto &c : cases) {
		struct scsipi_xfer xs;
		memset(&xs, 0, sizeof(xs));
		struct scsipi_periph per;
		memset(&per, 0, sizeof(per));
		xs.xs_owner = &per;
		xs.xs_status_byte = c.status;
		xs.xs_result = -1;
		ktest_console_capture();
		KT_EXPECT_EQ(siop_status_result(&xs), (int)c.status);
		KT_EXPECT_EQ(xs.xs_result, c.result);
		KT_EXPECT_EQ(strstr(ktest_console_captured(), "invalid status code") != nullptr, c.said);
	}
}
