// The wi core against random information frames and records from the
// model, a bounded run with fixed seeds: whatever their lengths and
// contents, the counters, the scan list and the record reads stay within
// their bounds.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/errno.h"
#include "dev/ic/wireg.h"
#include "dev/ic/wivar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/dev/ic/wi_env.h"

KTEST(wi_fuzz, random_information_frames_and_records)
{
	const int families[] = {1, 2, 3};
	for (int family : families) {
		int r;
		struct wi_softc *sc = identified(card_desc(family, family == 1 ? 0x0001 : 0x8002, 1,
						     family == 3 ? 1 : 4, 2), &r);
		KT_EXPECT_EQ(r, 0);
		capture_on();
		for (int i = 0; i < 600; i++) {
			hw_test_hook("wi_fuzz_info", family * 100000 + i);
			KT_EXPECT_EQ(wi_intr_events(sc), 1);
			KT_EXPECT(sc->sc_naps >= 0 && sc->sc_naps <= WI_MAXAPINFO);
			for (int k = 0; k < sc->sc_naps; k++)
				KT_EXPECT(sc->sc_aps[k].namelen >= 0 && sc->sc_aps[k].namelen <= 32);

			const uint16_t rid = (uint16_t)(0xFC00 + i % 0x100);
			hw_test_hook("wi_fuzz_rid", rid | (int64_t)(family * 100000 + i) << 16);
			uint8_t buf[48];
			memset(buf, 0xEE, sizeof buf);
			const int room = i % 40;
			int len = room;
			const int error = wi_read_rid(sc, rid, buf, &len);
			KT_EXPECT(error == 0 || error == EIO || error == ENOSPC || error == EOPNOTSUPP);
			if (error == 0)
				KT_EXPECT(len <= room);
			// Nothing past the room given.
			for (int b = room; b < (int)sizeof buf; b++)
				KT_EXPECT_EQ(buf[b], 0xEE);
			console_len = 0;
		}
		capture_off();
	}
}
