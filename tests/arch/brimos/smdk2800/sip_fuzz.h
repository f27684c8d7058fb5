// What the card tests share: the card model's counters, and for the
// seeded fuzz runs the generator, a count of a message in the console's
// text, a batch of frames with their statuses and the check that the
// receive ring is whole. After smdk2800_boot.h.
#pragma once

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "net/if.h"
#include "lib/libkern/libkern.h"
#include "dev/pci/if_sipvar.h"
#include "tests/runner/ktest.h"

namespace {

int64_t
card(int64_t what)
{
	return hw_test_hook("smdk2800_sip", what);
}

uint32_t
fuzz_next(uint32_t &x)
{
	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	return x;
}

int
occurrences(const char *text, const char *what)
{
	int n = 0;
	for (const char *p = text; (p = strstr(p, what)) != nullptr; p += strlen(what))
		n++;
	return n;
}

// Every receive descriptor handed back, linked to the next, on its own
// buffer; the chip's pointer where the driver will look next.
void
expect_rx_ring_whole(struct sipcom_softc *sc)
{
	const struct sip_parm *p = sc->sc_parm;
	const bus_addr_t rx0 = sc->sc_cddmamap->dm_segs[0].ds_addr + SIP_CD_RXOFF;
	for (int i = 0; i <= sc->sc_nrxdesc_mask; i++) {
		struct sip_desc *d = &sc->sc_rxdescs[i];
		const int n = (i + 1) & sc->sc_nrxdesc_mask;
		KT_EXPECT_EQ(d->sipd_link, (uint32_t)(rx0 + (bus_addr_t)n * sizeof(*d)));
		KT_EXPECT_EQ(*sip_bufptr(sc, d),
		    (uint32_t)sc->sc_rxsoft[i].rxs_dmamap->dm_segs[0].ds_addr);
		KT_EXPECT_EQ(*sip_cmdsts(sc, d), CMDSTS_INTR | (p->p_rxbuflen & p->p_rxlen_mask));
	}
	KT_EXPECT_EQ((uint32_t)card(0x1000 + SIP_RXDP),
	    (uint32_t)(rx0 + (bus_addr_t)sc->sc_rxptr * sizeof(struct sip_desc)));
}

// One fuzz batch: the interface's counters before it, and what the
// statuses the model was given make of its frames.
struct fuzz_batch {
	uint64_t ipackets, ierrors;
	int64_t received;
	int frames, delivered, errors, descerrs;
	bool orn, sovr;
};

fuzz_batch
fuzz_batch_start(struct sipcom_softc *sc)
{
	const struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	fuzz_batch b = {};
	b.ipackets = ifp->if_ipackets;
	b.ierrors = ifp->if_ierrors;
	b.received = card(1);
	return b;
}

// Whether a frame of status st is dropped for its error bits (counted).
bool
fuzz_status_error(fuzz_batch &b, uint32_t st)
{
	if (!(st & CMDSTS_RX_ERRS))
		return false;
	b.errors++;
	if ((st & CMDSTS_RX_RXA) && !(st & CMDSTS_RX_RXO))
		b.descerrs++;
	return true;
}

// The batch's frames handed to the card as they were counted, receive
// overruns raised now and then, the interrupt served: each frame taken,
// the counters and messages as predicted. False once anything failed.
bool
fuzz_batch_end(struct sipcom_softc *sc, fuzz_batch &b, uint32_t &x)
{
	const struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	b.orn = fuzz_next(x) % 8 == 0;
	b.sovr = fuzz_next(x) % 8 == 0;
	if (b.orn || b.sovr)
		(void)hw_test_hook("smdk2800_sip_raise",
		    (b.orn ? (uint32_t)ISR_RXORN : 0u) | (b.sovr ? (uint32_t)ISR_RXSOVR : 0u));
	KT_EXPECT_EQ(sipcom_intr(sc), 1);
	KT_EXPECT_EQ(card(1) - b.received, b.frames);
	KT_EXPECT_EQ((int)(ifp->if_ipackets - b.ipackets), b.delivered);
	KT_EXPECT_EQ((int)(ifp->if_ierrors - b.ierrors), b.errors);
	const char *out = console_text();
	static const struct {
		const char *what;
		int fuzz_batch::*n;
		bool fuzz_batch::*raised;
	} lines[] = {
		{"receive descriptor error", &fuzz_batch::descerrs, nullptr},
		{"receive ring overrun", nullptr, &fuzz_batch::orn},
		{"receive FIFO overrun", nullptr, &fuzz_batch::sovr},
	};
	for (const auto &l : lines) {
		char want[64];
		snprintf(want, sizeof(want), "%s: %s\n", device_xname(sc->sc_dev), l.what);
		KT_EXPECT_EQ(occurrences(out, want), l.n != nullptr ? b.*l.n : (b.*l.raised ? 1 : 0));
	}
	return !ktest_failed();
}

} // namespace
