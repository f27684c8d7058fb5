// The adapter configuration from the SEEPROM on the chip model: the
// checksum rule, the settings written into scratch RAM, the second
// channel's half of the EEPROM, the defaults when there is none, and the
// termination chosen from the configuration and the sensed cables.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/reboot.h"
#include "dev/ic/aic7xxxreg.h"
#include "dev/ic/aic7xxxvar.h"
#include "tests/dev/ic/aic7xxx/ahc_env.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest.h"

namespace {

struct ahc_softc sc;

// A configuration image with its checksum.
struct Image {
	uint16_t w[32];
	void seal()
	{
		uint16_t sum = 0;
		for (int i = 0; i < 31; i++)
			sum = (uint16_t)(sum + w[i]);
		w[31] = sum;
	}
};

Image
image(uint16_t adapter_control, uint8_t id)
{
	Image m;
	memset(&m, 0, sizeof(m));
	m.w[0] = CFSYNCH | CFDISC | CFWIDEB | 2;
	m.w[1] = CFDISC | CFSYNCHISULTRA | 1;
	m.w[2] = CFSYNCH;
	m.w[3] = CFSYNCH | CFSYNCHISULTRA | 4;	// ultra at code 4: 10 MHz
	m.w[SEEP_BIOS_CONTROL] = CFBIOSEN | CFEXTEND;
	m.w[SEEP_ADAPTER_CONTROL] = adapter_control;
	m.w[SEEP_BRTIME_ID] = id;
	m.w[SEEP_MAX_TARGETS] = 16;
	m.w[SEEP_SIGNATURE] = 0x250;
	m.seal();
	return m;
}

void
put(const Image &m, int at)
{
	for (int i = 0; i < 32; i++)
		ahc_env_hook("ahc.see_word", (int64_t)(at + i) << 16 | m.w[i]);
}

void
start(int64_t make, bool ultra2 = true)
{
	mem_fixture_init();
	ahc_env_softc(&sc, ultra2);
	ahc_env_hook("ahc.make", make | (ultra2 ? 0 : 1));
	sc.channel = 'A';
	sc.seep_config = (uint8_t *)malloc(64, M_DEVBUF, M_NOWAIT | M_ZERO);
	sc.features |= AHC_WIDE;
}

} // namespace

KTEST(aic7xxx_seeprom, checksum_rule)
{
	Image zero;
	memset(&zero, 0, sizeof(zero));
	KT_EXPECT(!ahc_verify_cksum(zero.w));	// sums to 0 = word 31, still refused
	Image m = image(0, 7);
	KT_EXPECT(ahc_verify_cksum(m.w));
	m.w[5] ^= 1;
	KT_EXPECT(!ahc_verify_cksum(m.w));
	// The sum wraps at 16 bits.
	Image big;
	for (auto &w : big.w)
		w = 0xffff;
	big.seal();
	KT_EXPECT_EQ(big.w[31], (uint16_t)(31 * 0xffff));
	KT_EXPECT(ahc_verify_cksum(big.w));
}

KTEST(aic7xxx_seeprom, settings_written_to_scratch)
{
	start(0);
	boothowto = AB_VERBOSE;
	put(image(CFULTRAEN | CFSPARITY | CFRESETB | CFAUTOTERM | CFSEAUTOTERM, 6), 0);
	u_int sxfrctl1 = 0;
	ahc_check_extport(&sc, &sxfrctl1);
	KT_ASSERT(sc.seep_config != nullptr);
	KT_EXPECT_EQ(sc.flags & AHC_USEDEFAULTS, 0u);
	KT_EXPECT(sc.flags & AHC_NEWEEPROM_FMT);
	KT_EXPECT(sc.flags & AHC_BIOS_ENABLED);
	KT_EXPECT(sc.flags & AHC_EXTENDED_TRANS_A);
	KT_EXPECT_EQ(sc.our_id, 6);
	struct Row {
		u_int target;
		uint8_t rate, offset;
	} rows[] = {
		{0, 0x80 | 2, 0x7f},	// wide, synchronous
		{1, 0x08 | 1, 0},	// Ultra, not synchronous
		{2, 0, 0x7f},
		{3, 0, 0x7f},		// Ultra at code 4 is 10 MHz
	};
	for (auto &r : rows) {
		KT_EXPECT_EQ(ahc_inb(&sc, BUSY_TARGETS + r.target), r.rate);
		KT_EXPECT_EQ(ahc_inb(&sc, TARG_OFFSET + r.target), r.offset);
	}
	KT_EXPECT_EQ(ahc_inb(&sc, SCSICONF), 6 | 0x20 | 0x40);
	// Disconnection on targets 0 and 1 only (the mask stored inverted).
	KT_EXPECT_EQ(ahc_inb(&sc, DISC_DSB), 0xfc);
	KT_EXPECT_EQ(ahc_inb(&sc, DISC_DSB + 1), 0xff);
	KT_EXPECT_EQ(ahc_inb(&sc, ULTRA_ENB), 0x02);
	KT_EXPECT_EQ(ahc_inb(&sc, ULTRA_ENB + 1), 0);
	boothowto = 0;
}

KTEST(aic7xxx_seeprom, the_second_channel_reads_words_32_to_63)
{
	start(0);
	Image bad = image(0, 3);
	bad.w[31] ^= 0x100;
	put(bad, 0);
	put(image(0, 5), 32);
	sc.channel = 'B';
	u_int sxfrctl1 = 0;
	ahc_check_extport(&sc, &sxfrctl1);
	KT_EXPECT_EQ(sc.flags & AHC_USEDEFAULTS, 0u);
	KT_EXPECT_EQ(sc.our_id, 5);
	// Channel A sees the bad half and falls back to defaults.
	start(0);
	put(bad, 0);
	put(image(0, 5), 32);
	ahc_check_extport(&sc, &sxfrctl1);
	KT_EXPECT(sc.flags & AHC_USEDEFAULTS);
}

KTEST(aic7xxx_seeprom, without_a_valid_seeprom_the_defaults)
{
	struct Case {
		int64_t make;
		bool zero_image;
	} cases[] = {
		{2, false},		// no part behind the register: all ones
		{0, true},		// a blank part: sums to zero
		{1 << 21, true},	// a blank part on a board without termination logic
	};
	for (auto &c : cases) {
		start(c.make);
		if (c.zero_image) {
			Image z;
			memset(&z, 0, sizeof(z));
			put(z, 0);
		}
		ahc_outb(&sc, BUSY_TARGETS, 0x5a);	// left as it was
		u_int sxfrctl1 = STPWEN;
		ahc_check_extport(&sc, &sxfrctl1);
		KT_EXPECT(sc.flags & AHC_USEDEFAULTS);
		KT_EXPECT_EQ(sc.seep_config, nullptr);
		KT_EXPECT_EQ(sxfrctl1, (u_int)STPWEN);
		KT_EXPECT_EQ(ahc_inb(&sc, BUSY_TARGETS), 0x5a);
		KT_EXPECT_EQ(ahc_env_hook("ahc.term", 0), 0);
	}
	// A capability register without the SEEPROM bit: never asked.
	start(0);
	sc.features |= AHC_SPIOCAP;
	ahc_outb(&sc, SEECTL_2840, 0x01);
	u_int sxfrctl1 = 0;
	ahc_check_extport(&sc, &sxfrctl1);
	KT_EXPECT(sc.flags & AHC_USEDEFAULTS);
	KT_EXPECT_EQ(ahc_env_hook("ahc.see_reads", 0), 0);
}

KTEST(aic7xxx_seeprom, termination_from_configuration_and_cables)
{
	constexpr int64_t INT50 = 1 << 17, INT68 = 1 << 18, EXT = 1 << 19;
	struct Case {
		bool ultra2;
		int64_t make;
		uint16_t adapter_control;
		bool low;		// termination-enable bit of transfer control 1
		uint8_t board;		// data latched through board control
	} cases[] = {
		// Ultra2, automatic: LVD low and high sensed.
		{true, (int64_t)0x18 << 24, CFAUTOTERM | CFSEAUTOTERM, true, 0x10},
		// Ultra2, SE high sensed: the high byte too.
		{true, (int64_t)0x48 << 24, CFAUTOTERM | CFSEAUTOTERM, true, 0x40},
		// Ultra2, manual LVD low only.
		{true, 0, CFSTERM, true, 0x00},
		// Legacy wide, automatic: both internal cables, no external.
		{false, INT50 | INT68, CFAUTOTERM, false, 0x40},
		// Legacy wide: external only, the board is an end.
		{false, EXT, CFAUTOTERM, true, 0x40},
		// Legacy wide: internal 68 and external, the board in the middle.
		{false, INT68 | EXT, CFAUTOTERM, false, 0x00},
		// All three cabled: reported, then treated as none.
		{false, INT50 | INT68 | EXT, CFAUTOTERM, true, 0x40},
		// Legacy manual: low and high as configured.
		{false, 0, CFSTERM | CFWSTERM, true, 0x40},
	};
	for (auto &c : cases) {
		start(c.make, c.ultra2);
		if (c.ultra2)
			sc.features &= ~AHC_SPIOCAP;
		else
			sc.features &= ~(AHC_SPIOCAP | AHC_NEW_TERMCTL);
		put(image(c.adapter_control, 7), 0);
		u_int sxfrctl1 = 0;
		ahc_check_extport(&sc, &sxfrctl1);
		KT_EXPECT_EQ(sc.flags & AHC_USEDEFAULTS, 0u);
		KT_EXPECT_EQ((sxfrctl1 & STPWEN) != 0, c.low);
		KT_EXPECT_EQ(ahc_inb(&sc, SXFRCTL1) & STPWEN, c.low ? STPWEN : 0);
		const int64_t term = ahc_env_hook("ahc.term", 0);
		KT_EXPECT_GT(term >> 8, 0);
		KT_EXPECT_EQ(term & 0xff, c.board);
		// The port is released.
		KT_EXPECT_EQ(ahc_inb(&sc, SEECTL) & (SEEMS | SEECS), 0);
	}
}

// Only the targets the SEEPROM counts are read, and the format follows
// the chip: Ultra2 rates in the low nibble with the offset apart, older
// chips' code in the high nibble with the offset nibble all ones for
// synchronous. Without a per-target Ultra bit anywhere (the old format)
// the adapter's Ultra bit makes every target Ultra.
KTEST(aic7xxx_seeprom, targets_counted_and_each_chips_rate_format)
{
	struct Case {
		bool ultra2;
		uint16_t max_targ, control;
		uint8_t rate[5], offset[5];	// targets 0-4 (0xee: left as it was)
		uint8_t disc_dsb, ultra_enb;
		bool new_format;
	} cases[] = {
		{true, 4, CFULTRAEN, {0x82, 0x09, 0x00, 0x00, 0xee}, {0x7f, 0x00, 0x7f, 0x7f, 0xee},
		    0xfc, 0x02, true},
		{true, 3, CFULTRAEN, {0x82, 0x09, 0x00, 0xee, 0xee}, {0x7f, 0x00, 0x7f, 0xee, 0xee},
		    0xfc, 0x02, true},
		{false, 4, CFULTRAEN, {0xaf, 0x10, 0x0f, 0x0f, 0xee}, {0xee, 0xee, 0xee, 0xee, 0xee},
		    0xfc, 0x02, true},
		{false, 4, 0, {0xaf, 0x10, 0x0f, 0x4f, 0xee}, {0xee, 0xee, 0xee, 0xee, 0xee}, 0xfc, 0x00,
		    false},
	};
	for (auto &c : cases) {
		start(0, c.ultra2);
		Image m = image(c.control | CFSPARITY, 7);
		m.w[SEEP_MAX_TARGETS] = c.max_targ;
		m.seal();
		put(m, 0);
		for (u_int t = 0; t < 5; t++) {
			ahc_outb(&sc, BUSY_TARGETS + t, 0xee);
			ahc_outb(&sc, TARG_OFFSET + t, 0xee);
		}
		u_int sxfrctl1 = 0;
		ahc_check_extport(&sc, &sxfrctl1);
		KT_ASSERT(sc.seep_config != nullptr);
		KT_EXPECT_EQ((sc.flags & AHC_NEWEEPROM_FMT) != 0, c.new_format);
		for (u_int t = 0; t < 5; t++) {
			KT_EXPECT_EQ(ahc_inb(&sc, BUSY_TARGETS + t), c.rate[t]);
			KT_EXPECT_EQ(ahc_inb(&sc, TARG_OFFSET + t), c.offset[t]);
		}
		KT_EXPECT_EQ(ahc_inb(&sc, DISC_DSB), c.disc_dsb);
		KT_EXPECT_EQ(ahc_inb(&sc, ULTRA_ENB), c.ultra_enb);
	}
}
