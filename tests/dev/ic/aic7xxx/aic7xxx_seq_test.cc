// The sequencer program's download on the chip model: patch records and
// their nesting, jump relocation over left-out stretches, critical
// sections translated to downloaded addresses, the download constants,
// the Ultra2 parity bit and the older chips' layout; then the chip
// control the other paths use: reset, pause and unpause, single steps out
// of a critical section and the interrupt switch.

#include "sys/types.h"
#include "sys/systm.h"
#include "dev/ic/aic7xxxreg.h"
#include "dev/ic/aic7xxxvar.h"
#include "tests/dev/ic/aic7xxx/ahc_env.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

namespace {

struct ahc_softc sc;

// Conditions whose answers and calls a case controls.
int calls[4];
int tf0(struct ahc_softc *) { calls[0]++; return 0; }
int tf1(struct ahc_softc *) { calls[1]++; return 1; }
int tf2(struct ahc_softc *) { calls[2]++; return 0; }
int tf3(struct ahc_softc *) { calls[3]++; return 1; }

// An ALU instruction (opcode 0) whose immediate names its image index.
constexpr uint32_t
alu(uint32_t i)
{
	return 0u << 27 | 0x10u << 17 | 0x20u << 8 | (i & 0xff);
}

constexpr uint32_t
jump(uint32_t op, uint32_t addr)
{
	return op << 27 | addr << 17 | 0x30u << 8;
}

void
load(const uint32_t *prog, u_int n, const struct patch *p, u_int np, const struct cs *c = nullptr,
    u_int nc = 0)
{
	static struct ahc_seq_image img;
	img = {prog, n, p, np, c, nc};
	sc.seq_image = &img;
	for (int &k : calls)
		k = 0;
	ahc_loadseq(&sc);
}

uint32_t
word(int i)
{
	return (uint32_t)ahc_env_hook("ahc.word", i);
}

int
downloaded(void)
{
	return (int)ahc_env_hook("ahc.count", 0);
}

void
setup(bool ultra2 = true)
{
	mem_fixture_init();
	ahc_env_softc(&sc, ultra2);
}

} // namespace

KTEST(aic7xxx_seq, patch_records_at_one_instruction_in_order_with_nested_skips)
{
	setup();
	uint32_t prog[10];
	for (uint32_t i = 0; i < 10; i++)
		prog[i] = alu(i);
	struct Case {
		struct patch p[5];
		u_int np;
		int kept[10];
		int nkept;
		int calls[4];
	} cases[] = {
		// Three records at 2: kept, then a false one whose skip count
		// passes over the third, which is never asked.
		{{{tf1, 2, 3, 1}, {tf0, 2, 2, 2}, {tf2, 2, 5, 1}, {tf3, 5, 1, 1}, {tf0, 6, 1, 1}}, 5,
		    {0, 1, 4, 5, 7, 8, 9}, 7, {2, 1, 0, 1}},
		// A false parent at 1 takes its nested records (at 2 and 3) with
		// its stretch; the record after them is asked again.
		{{{tf0, 1, 4, 3}, {tf3, 2, 1, 1}, {tf2, 3, 1, 1}, {tf3, 7, 1, 1}}, 4,
		    {0, 5, 6, 7, 8, 9}, 6, {1, 0, 0, 1}},
		// A true parent leaves its nested records to decide.
		{{{tf1, 1, 4, 3}, {tf0, 2, 1, 1}, {tf3, 3, 1, 1}}, 3,
		    {0, 1, 3, 4, 5, 6, 7, 8, 9}, 9, {1, 1, 0, 1}},
	};
	for (auto &c : cases) {
		load(prog, 10, c.p, c.np);
		KT_EXPECT_EQ(downloaded(), c.nkept);
		for (int k = 0; k < c.nkept; k++)
			KT_EXPECT_EQ(word(k) & 0xff, (uint32_t)c.kept[k]);
		for (int k = 0; k < 4; k++)
			KT_EXPECT_EQ(calls[k], c.calls[k]);
	}
	KT_EXPECT_EQ(ahc_env_hook("ahc.count", 1), 0);	// parity errors
	KT_EXPECT_EQ(ahc_env_hook("ahc.count", 2), 0);	// host errors
}

KTEST(aic7xxx_seq, jumps_lowered_by_the_holes_below_their_targets_only)
{
	setup();
	// 3, 4 and 5 left out.
	const uint32_t prog[10] = {jump(12, 2), jump(13, 4), jump(8, 8), alu(3), alu(4), alu(5),
	    jump(15, 0), jump(9, 3), jump(11, 9), alu(9)};
	const struct patch p[] = {{tf0, 3, 3, 1}};
	load(prog, 10, p, 1);
	KT_ASSERT_EQ(downloaded(), 7);
	const uint32_t want[7] = {2, 3, 5, 0, 3, 6, 0};
	for (int k = 0; k < 6; k++)
		KT_EXPECT_EQ((word(k) >> 17) & 0x3ff, want[k]);
	// The opcode stays and the word has odd parity.
	KT_EXPECT_EQ((word(1) >> 27) & 0xf, 13u);
	for (int k = 0; k < 7; k++)
		KT_EXPECT_EQ(__builtin_popcount(word(k)) & 1, 1);
}

KTEST(aic7xxx_seq, critical_sections_follow_the_downloaded_addresses)
{
	setup();
	uint32_t prog[20];
	for (uint32_t i = 0; i < 20; i++)
		prog[i] = alu(i);
	// The first section loses its head, the second all of itself.
	const struct patch p[] = {{tf0, 2, 2, 1}, {tf0, 6, 3, 1}};
	const struct cs c[] = {{2, 5}, {6, 9}, {12, 14}};
	load(prog, 20, p, 2, c, 3);
	KT_EXPECT_EQ(downloaded(), 15);
	KT_ASSERT_EQ(sc.num_critical_sections, 2u);
	KT_EXPECT_EQ(sc.critical_sections[0].begin, 2);
	KT_EXPECT_EQ(sc.critical_sections[0].end, 3);
	KT_EXPECT_EQ(sc.critical_sections[1].begin, 7);
	KT_EXPECT_EQ(sc.critical_sections[1].end, 9);
	// A section running to the program's end closes there.
	const struct cs tail[] = {{17, 30}};
	load(prog, 20, p, 2, tail, 1);
	KT_ASSERT_EQ(sc.num_critical_sections, 1u);
	KT_EXPECT_EQ(sc.critical_sections[0].begin, 12);
	KT_EXPECT_EQ(sc.critical_sections[0].end, 15);
}

KTEST(aic7xxx_seq, download_constants_from_the_cache_line_size)
{
	setup();
	struct Case {
		u_int cachesize;
		uint8_t c[7];
	} cases[] = {
		{0, {0, 1, 0xff, 0, 16, 0xf0, 15}},
		{4, {0, 1, 3, 0xfc, 16, 0xf0, 15}},
		{16, {0, 1, 15, 0xf0, 16, 0xf0, 15}},
		{32, {0, 1, 31, 0xe0, 32, 0xe0, 31}},
	};
	for (auto &c : cases) {
		uint8_t out[7];
		ahc_download_constants(c.cachesize, out);
		for (int k = 0; k < 7; k++)
			KT_EXPECT_EQ(out[k], c.c[k]);
		// An immediate marked as a constant index gets the constant.
		sc.pci_cachesize = c.cachesize;
		uint32_t prog[7];
		for (uint32_t k = 0; k < 7; k++)
			prog[k] = 0x80000000u | 2u << 27 | k;
		load(prog, 7, nullptr, 0);
		for (int k = 0; k < 7; k++)
			KT_EXPECT_EQ(word(k) & 0xff, c.c[k]);
	}
}

KTEST(aic7xxx_seq, older_chips_take_the_repacked_layout)
{
	setup(false);
	const uint32_t prog[4] = {
		2u << 27 | 1u << 26 | 0x55u << 17 | 0xabu << 8 | 0x5a,	// OR, return
		jump(12, 2),
		0x80000000u | 6u << 27 | 0x44u << 17 | 0x33u << 8 | 1,	// block move of 1
		5u << 27 | 0x66u << 17 | 0x77u << 8 | 0x12,		// shift
	};
	load(prog, 4, nullptr, 0);
	KT_ASSERT_EQ(downloaded(), 4);
	KT_EXPECT_EQ(word(0), 2u << 25 | 1u << 24 | 0x55u << 16 | 0xabu << 8 | 0x5a);
	KT_EXPECT_EQ(word(1), 12u << 25 | 2u << 16 | 0x30u << 8);
	// No command channel: the block move becomes an AND with 0xff.
	KT_EXPECT_EQ(word(2), 1u << 25 | 0x44u << 16 | 0x33u << 8 | 0xff);
	KT_EXPECT_EQ(word(3), 5u << 25 | 0x66u << 16 | 0x77u << 8 | 0x12);
}

KTEST(aic7xxx_seq, the_carried_image_downloads_on_both_layouts)
{
	struct Case {
		bool ultra2;
		u_int cachesize;
	} cases[] = {{true, 32}, {false, 0}};
	for (auto &c : cases) {
		setup(c.ultra2);
		sc.pci_cachesize = c.cachesize;
		sc.flags = AHC_INITIATORROLE | AHC_PAGESCBS;
		sc.seq_image = nullptr;
		ahc_loadseq(&sc);
		const int n = downloaded();
		KT_EXPECT_GT(n, 400);
		KT_EXPECT_LT(n, (int)ahc_builtin_seq.ninstr);
		KT_EXPECT_EQ(ahc_builtin_seq.ninstr, 889u);
		KT_EXPECT_EQ(ahc_builtin_seq.npatches, 202u);
		KT_EXPECT_GT(sc.num_critical_sections, 0u);
		KT_EXPECT_LE(sc.num_critical_sections, 7u);
		KT_EXPECT_EQ(ahc_env_hook("ahc.count", 1), 0);
		KT_EXPECT_EQ(ahc_env_hook("ahc.count", 2), 0);
		// Restarted: running from 0 with the sequencer's idle state.
		KT_EXPECT_EQ(ahc_inb(&sc, SEQCTL), FASTMODE);
		KT_EXPECT_EQ(ahc_inb(&sc, SEQADDR0), 0);
		KT_EXPECT_EQ(ahc_inb(&sc, HCNTRL) & PAUSE, 0);
		KT_EXPECT_EQ(ahc_inb(&sc, LASTPHASE), P_BUSFREE);
		KT_EXPECT_EQ(ahc_inb(&sc, SAVED_SCSIID), 0xff);
		KT_EXPECT_EQ(ahc_inb(&sc, MSG_OUT), 0x08);
	}
}

KTEST(aic7xxx_seq, single_steps_out_of_a_critical_section)
{
	setup();
	uint32_t prog[16];
	for (uint32_t i = 0; i < 16; i++)
		prog[i] = alu(i);
	const struct cs c[] = {{4, 8}};
	load(prog, 16, nullptr, 0, c, 1);
	struct Case {
		int seqaddr;	// as the counter reads
		int steps;
	} cases[] = {{6, 4}, {7, 3}, {5, 0}, {9, 1}, {10, 0}, {4, 0}, {0, 0}};
	for (auto &k : cases) {
		ahc_pause(&sc);
		ahc_outb(&sc, SIMODE0, 0x5a);
		ahc_outb(&sc, SIMODE1, 0xa4);
		ahc_env_hook("ahc.seqaddr", k.seqaddr);
		const int64_t before = ahc_env_hook("ahc.count", 3);
		ahc_clear_critical_section(&sc);
		KT_EXPECT_EQ(ahc_env_hook("ahc.count", 3) - before, k.steps);
		KT_EXPECT_EQ(ahc_inb(&sc, SEQCTL) & STEP, 0);
		KT_EXPECT_EQ(ahc_inb(&sc, SIMODE0), 0x5a);
		KT_EXPECT_EQ(ahc_inb(&sc, SIMODE1), 0xa4);
		KT_EXPECT(ahc_is_paused(&sc));
	}
}

KTEST(aic7xxx_seq, reset_pause_and_interrupt_switch)
{
	setup();
	struct Case {
		int64_t make;
		bool fresh;
	} cases[] = {{0, true}, {0x10000, false}};
	for (auto &c : cases) {
		ahc_env_hook("ahc.make", c.make);
		sc.flags = 0;
		sc.features &= ~AHC_WIDE;
		KT_EXPECT_EQ(ahc_softc_init(&sc), 0);
		KT_EXPECT_EQ(sc.pause, PAUSE);
		KT_EXPECT_EQ(sc.unpause, 0);
		KT_EXPECT_EQ(ahc_reset(&sc), 0);
		KT_EXPECT_EQ((sc.flags & AHC_NO_BIOS_INIT) != 0, c.fresh);
		KT_EXPECT(sc.features & AHC_WIDE);
		KT_EXPECT_EQ(ahc_env_hook("ahc.count", 4), 1);
		KT_EXPECT(ahc_is_paused(&sc));
	}
	// A pending sequencer interrupt keeps the sequencer stopped.
	ahc_env_hook("ahc.intstat", SEQINT | 0x70);
	ahc_unpause(&sc);
	KT_EXPECT(ahc_is_paused(&sc));
	ahc_outb(&sc, CLRINT, CLRSEQINT);
	KT_EXPECT_EQ(ahc_inb(&sc, INTSTAT), 0);
	ahc_unpause(&sc);
	KT_EXPECT(!ahc_is_paused(&sc));
	ahc_intr_enable(&sc, 1);
	KT_EXPECT_EQ(sc.pause, PAUSE | INTEN);
	KT_EXPECT_EQ(sc.unpause, INTEN);
	KT_EXPECT_EQ(ahc_inb(&sc, HCNTRL) & INTEN, INTEN);
	ahc_intr_enable(&sc, 0);
	KT_EXPECT_EQ(ahc_inb(&sc, HCNTRL) & INTEN, 0);
	KT_EXPECT_EQ(sc.unpause, 0);
	KT_EXPECT_EQ(ahc_env_hook("ahc.count", 2), 0);
}

// Faults that end in a panic, each run on its own.
KTEST(aic7xxx_seq, DISABLED_opcode_7_panics)
{
	setup();
	ktest_console_to_host();
	const uint32_t prog[2] = {alu(0), 7u << 27};
	load(prog, 2, nullptr, 0);
}

KTEST(aic7xxx_seq, DISABLED_a_block_move_of_two_without_the_command_channel_panics)
{
	setup(false);
	ktest_console_to_host();
	const uint32_t prog[1] = {6u << 27 | 2};
	load(prog, 1, nullptr, 0);
}

KTEST(aic7xxx_seq, DISABLED_a_sequencer_that_never_leaves_a_section_panics_after_a_dump)
{
	setup();
	ktest_console_to_host();
	uint32_t prog[16];
	for (uint32_t i = 0; i < 16; i++)
		prog[i] = alu(i);
	const struct cs c[] = {{4, 8}};
	load(prog, 16, nullptr, 0, c, 1);
	ahc_pause(&sc);
	ahc_env_hook("ahc.seqaddr", 6);
	ahc_env_hook("ahc.stuck", 1);
	ahc_clear_critical_section(&sc);
}
