// The Xircom parent's claim for an Ethernet-only card: 0x300 when free,
// else the next free 16-byte slot, never past 0x3F0.

#include "sys/types.h"
#include "sys/errno.h"
#include "dev/pcmcia/pcmciachip.h"
#include "dev/pcmcia/xircvar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"

namespace {

// Slots already taken, by start address; the claims asked for.
bus_addr_t busy_below;
bus_addr_t asked[32];
bus_size_t asked_size[32], asked_align[32];
int nasked;

int
t_io_alloc(pcmcia_chipset_handle_t, bus_addr_t start, bus_size_t size, bus_size_t align,
    struct pcmcia_io_handle *h)
{
	if (nasked < 32) {
		asked[nasked] = start;
		asked_size[nasked] = size;
		asked_align[nasked] = align;
	}
	nasked++;
	if (start < busy_below)
		return EBUSY;
	memset(h, 0, sizeof(*h));
	h->addr = (uint32_t)start;
	h->size = (uint32_t)size;
	return 0;
}

} // namespace

KTEST(xirc, an_ethernet_card_claims_0x300_or_the_next_free_slot)
{
	struct pcmcia_chip_functions fns;
	memset(&fns, 0, sizeof fns);
	fns.io_alloc = t_io_alloc;
	struct pcmcia_softc psc;
	memset(&psc, 0, sizeof psc);
	psc.pct = &fns;
	struct pcmcia_function pf;
	memset(&pf, 0, sizeof pf);
	pf.sc = &psc;
	struct Case {
		bus_addr_t busy_below;
		bool ok;
		bus_addr_t got;
		int asks;
	};
	const Case cases[] = {
		{0, true, 0x300, 1},
		{0x310, true, 0x310, 2},
		{0x3f0, true, 0x3f0, 16},
		{0x400, false, 0, 16},
	};
	for (const Case &c : cases) {
		busy_below = c.busy_below;
		nasked = 0;
		struct pcmcia_io_handle h;
		memset(&h, 0, sizeof h);
		KT_EXPECT_EQ(xirc_alloc_ethernet_space(&pf, &h), c.ok);
		KT_EXPECT_EQ(nasked, c.asks);
		if (c.ok)
			KT_EXPECT_EQ(h.addr, c.got);
		for (int i = 0; i < nasked && i < 32; i++) {
			KT_EXPECT_EQ(asked[i], (bus_addr_t)(0x300 + 0x10 * i));
			KT_EXPECT_EQ(asked_size[i], 16u);
			KT_EXPECT_EQ(asked_align[i], 16u);
		}
	}
}

// Nothing to wait for without a socket.
void
delay(unsigned int)
{
}
