// A bounded fuzz run of the adapter configuration on the chip model:
// SEEPROM words at random (a valid checksum half of the time), random
// cables, sense bits and chip kinds. Nothing crashes, the chip sees no host
// error, the SEEPROM port is always released, and the settings written
// follow the image exactly when it was accepted.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "dev/ic/aic7xxxreg.h"
#include "dev/ic/aic7xxxvar.h"
#include "tests/dev/ic/aic7xxx/ahc_env.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest.h"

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
			KT_EXPECT(sc.flags & AHC_USEDEFAULTS);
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
