// Bounded fuzz runs on the chip model. The adapter configuration: SEEPROM
// words at random (a valid checksum half of the time), random cables,
// sense bits and chip kinds; nothing crashes, the chip sees no host error,
// the SEEPROM port is always released, and the settings written follow the
// image exactly when it was accepted. Message bytes from targets: random
// messages after random negotiations of ours; every parse ends in one of
// its three results, a reply fits the buffer, and the settings applied stay
// within the goal and the chip's limits.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "dev/ic/aic7xxxreg.h"
#include "dev/ic/aic7xxxvar.h"
#include "dev/scsipi/scsipiconf.h"
#include "tests/dev/ic/aic7xxx/ahc_env.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_dma.h"

namespace {

constexpr int kRounds = 300;
struct ahc_softc sc;
uint32_t rng = 0x2545f491;

uint32_t
next(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}

} // namespace

KTEST(aic7xxx_fuzz, seeprom_images_cables_and_chips)
{
	rng = ktest_seed(rng);
	mem_fixture_init();
	int accepted = 0;
	for (int round = 0; round < kRounds; round++) {
		const bool ultra2 = next() & 1;
		ahc_env_softc(&sc, ultra2);
		// Cables, EEPROM, termination logic and the Ultra2 sense byte.
		const int64_t make = (ultra2 ? 0 : 1) | (int64_t)(next() & 0x3e0000) |
		    (int64_t)(next() & 0xff) << 24;
		ahc_env_hook("ahc.make", make);
		const uint32_t pick = next();
		if (pick & 1)
			sc.features |= AHC_WIDE;
		if (pick & 2)
			sc.features &= ~AHC_NEW_TERMCTL;
		if (pick & 4)
			sc.features ^= AHC_SPIOCAP;
		if (pick & 8)
			sc.flags |= AHC_INT50_SPEEDFLEX;
		sc.channel = (pick & 16) ? 'B' : 'A';
		sc.seep_config = (uint8_t *)malloc(64, M_DEVBUF, M_NOWAIT | M_ZERO);
		KT_ASSERT(sc.seep_config != nullptr);

		uint16_t w[32];
		for (auto &x : w)
			x = (uint16_t)next();
		const bool seal = next() & 1;
		if (seal) {
			uint16_t sum = 0;
			for (int i = 0; i < 31; i++)
				sum = (uint16_t)(sum + w[i]);
			w[31] = sum;
		}
		const int at = sc.channel == 'B' ? 32 : 0;
		for (int i = 0; i < 32; i++)
			ahc_env_hook("ahc.see_word", (int64_t)(at + i) << 16 | w[i]);

		u_int sxfrctl1 = next() & 0xff;
		ahc_check_extport(&sc, &sxfrctl1);

		KT_EXPECT_EQ(ahc_env_hook("ahc.count", 2), 0);
		KT_EXPECT_EQ(ahc_inb(&sc, SEECTL) & (SEEMS | SEECS | SEECK), 0);
		const bool valid = ahc_verify_cksum(w);
		if (!valid) {
			// The retry as a larger part reads the words shifted by the
			// extra address bits; once in a while those sum right, and
			// the image is taken as it would be on a card.
			if (!(sc.flags & AHC_USEDEFAULTS)) {
				KT_ASSERT(sc.seep_config != nullptr);
				KT_EXPECT(ahc_verify_cksum((const uint16_t *)sc.seep_config));
				continue;
			}
			KT_EXPECT_EQ(sc.seep_config, nullptr);
			continue;
		}
		accepted++;
		KT_ASSERT(sc.seep_config != nullptr);
		KT_EXPECT_EQ(sc.flags & AHC_USEDEFAULTS, 0u);
		KT_EXPECT_EQ(sc.our_id, w[SEEP_BRTIME_ID] & 0x0f);
		uint8_t conf = (uint8_t)(w[SEEP_BRTIME_ID] & 0x07);
		if (w[SEEP_ADAPTER_CONTROL] & CFSPARITY)
			conf |= 0x20;
		if (w[SEEP_ADAPTER_CONTROL] & CFRESETB)
			conf |= 0x40;
		KT_EXPECT_EQ(ahc_inb(&sc, SCSICONF), conf);
		// Disconnection follows the device flags of the targets described.
		const u_int n = w[SEEP_MAX_TARGETS] & 0xff;
		uint16_t disc = 0;
		for (u_int i = 0; i < n && i < 16; i++)
			if (w[i] & CFDISC)
				disc |= (uint16_t)(1u << i);
		KT_EXPECT_EQ(ahc_inb(&sc, DISC_DSB) | ahc_inb(&sc, DISC_DSB + 1) << 8,
		    (uint16_t)~disc);
		KT_EXPECT_EQ(memcmp(sc.seep_config, w, sizeof(w)), 0);
		free(sc.seep_config, M_DEVBUF);
	}
	// Both sides of the checksum were met.
	KT_EXPECT_GT(accepted, kRounds / 4);
	KT_EXPECT_LT(accepted, kRounds);
}

KTEST(aic7xxx_fuzz, message_bytes_from_targets)
{
	rng = ktest_seed(rng);
	mem_fixture_init();
	static const uint8_t ours[][8] = {
		{1, 3, 1, 10, 0x7f}, {1, 2, 3, 1}, {1, 2, 3, 0}, {1, 6, 4, 9, 0, 0x7f, 1, 2}, {0x08},
	};
	static const u_int ours_len[] = {5, 4, 4, 8, 1};
	int results[3] = {0, 0, 0};
	for (int round = 0; round < 2000; round++) {
		if (round % 100 == 0) {
			// An adapter brought up with its SCBs, so that a reject can
			// name one.
			if (round != 0)
				ahc_free(&sc);
			ahc_env_softc(&sc);
			sc.features |= AHC_WIDE | ((next() & 1) ? (uint32_t)AHC_DT : 0u);
			sc.parent_dmat = &tsup_dma_tag;
			sc.channel = 'A';
			sc.our_id = 7;
			sc.flags = AHC_USEDEFAULTS | AHC_PAGESCBS;
			KT_ASSERT_EQ(ahc_softc_init(&sc), 0);
			KT_ASSERT_EQ(ahc_reset(&sc), 0);
			KT_ASSERT_EQ(ahc_init(&sc), 0);
			KT_ASSERT(ahc_alloc_tstate(&sc, 7, 'A') != nullptr);
		}
		ahc_outb(&sc, SCB_TAG, (uint8_t)next());
		struct ahc_devinfo d;
		ahc_compile_devinfo(&d, 7, next() & 0xf, 0, 'A', ROLE_INITIATOR);
		struct ahc_tmode_tstate *ts;
		struct ahc_initiator_tinfo *ti = ahc_fetch_transinfo(&sc, 'A', 7, d.target, &ts);
		ti->goal.period = (uint8_t)(9 + next() % 60);
		ti->goal.offset = (uint8_t)(next() & 0xff);
		ti->goal.width = (uint8_t)(next() & 1);
		ti->goal.ppr_options = (uint8_t)(next() & 3);
		ti->user = ti->goal;
		memset(&ti->curr, 0, sizeof(ti->curr));
		const uint8_t goal_offset = ti->goal.offset;
		const u_int k = next() % 5;
		memcpy(sc.msgout_buf, ours[k], ours_len[k]);
		sc.msgout_len = sc.msgout_index = ours_len[k];
		ahc_outb(&sc, LAST_MSG, sc.msgout_buf[0]);
		// A message of 1-8 bytes, its head often a real one.
		const u_int n = 1 + next() % 8;
		for (u_int i = 0; i < n; i++)
			sc.msgin_buf[i] = (uint8_t)next();
		if (next() & 1) {
			static const uint8_t heads[][3] = {{1, 3, 1}, {1, 2, 3}, {1, 6, 4}, {7, 0, 0}};
			memcpy(sc.msgin_buf, heads[next() % 4], 3);
		}
		sc.msgin_index = n - 1;
		const int r = ahc_parse_msg(&sc, &d);
		KT_ASSERT(r >= MSGLOOP_IN_PROG && r <= MSGLOOP_TERMINATED);
		results[r]++;
		KT_EXPECT_LE(sc.msgout_len, sizeof(sc.msgout_buf));
		// Nothing agreed goes beyond what we asked for.
		KT_EXPECT_LE(ti->curr.offset, goal_offset);
		KT_EXPECT_LE(ti->goal.offset, goal_offset);
		KT_EXPECT_LE(ti->curr.offset, 0x7f);
		KT_EXPECT_LE(ti->curr.width, 1);
		if (ti->curr.offset == 0 || ti->curr.period != 0)
			KT_EXPECT(ti->curr.period == 0 || ti->curr.period >= 9);
		if (!(sc.features & AHC_DT))
			KT_EXPECT_EQ(ti->curr.ppr_options & MSG_EXT_PPR_DT_REQ, 0);
		KT_EXPECT_EQ(ahc_env_hook("ahc.count", 2), 0);
	}
	for (int r : results)
		KT_EXPECT_GT(r, 0);
}
