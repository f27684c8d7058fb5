// The Symbios chip reset as a register sequence: every write in order for
// a plain chip and for one with each option, the clock multipliers' waits
// (the PLL's lock polled, and given up on), the on-chip RAM cleared and
// the bus attachment's hook last; the bus reset's RST pulse; the bus-mode
// change, the FIFO clear and the ioctl; the shared attach's records.

#include "sys/types.h"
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
}

// The midlayer's bus type and the system's transfer limit, as the attach
// names them.
const struct scsipi_bustype scsi_bustype = {};

void
minphys(struct buf *)
{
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
		{0, 0x80, 0x20, 1, "siop0: switching to single-ended mode\n", 0x00, 100},
		{2, 0xc0, 0x21, 1, "siop0: switching to LVD mode\n", 0x01, 300},
		{4, 0x40, 0x00, 1, "siop0: switching to differential mode\n", 0x20, 500},
		{0, 0x00, 0x00, 0, "siop0: invalid SCSI mode 0x0\n", 0x00, 100},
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
		sc.tgt_records[3] = (struct siop_common_target *)&sc;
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
