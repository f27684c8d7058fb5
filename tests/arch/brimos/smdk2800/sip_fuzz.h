// What the card tests share: the card model's counters, and for the
// seeded fuzz runs the generator, a count of a message in the console's
// text and the check that the receive ring is whole.
#pragma once

#include "sys/types.h"
#include "sys/hw.h"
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

} // namespace
