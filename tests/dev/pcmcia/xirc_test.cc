// The Xircom parent's claims: for an Ethernet-only card 0x300 when free,
// else the next free 16-byte slot, never past 0x3F0; for a modem card
// the modem's entry, with the Mako's controller beside it.

#include "sys/types.h"
#include "sys/hw.h"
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

// Ranges [from, to) taken as well, where to is not 0.
bus_addr_t busy[2][2];
int freed;

void
t_io_free(pcmcia_chipset_handle_t, struct pcmcia_io_handle *)
{
	freed++;
}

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
	for (const auto &b : busy) {
		if (b[1] != 0 && start < b[1] && start + size > b[0])
			return EBUSY;
	}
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
	memset(busy, 0, sizeof busy);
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

KTEST(xirc, a_modem_card_claims_its_entry_and_the_mako_its_controller_beside_it)
{
	struct pcmcia_chip_functions fns;
	memset(&fns, 0, sizeof fns);
	fns.io_alloc = t_io_alloc;
	fns.io_free = t_io_free;
	struct pcmcia_softc psc;
	memset(&psc, 0, sizeof psc);
	psc.pct = &fns;
	struct pcmcia_function pf;
	memset(&pf, 0, sizeof pf);
	pf.sc = &psc;
	// Two entries of the modem's 8 bytes, one of two spaces between them.
	struct pcmcia_config_entry e[3];
	memset(e, 0, sizeof e);
	const bus_addr_t starts[3] = {0x2f8, 0x100, 0x3e8};
	SIMPLEQ_INIT(&pf.cfe_head);
	for (int i = 0; i < 3; i++) {
		e[i].num_iospace = i == 1 ? 2 : 1;
		e[i].iospace[0].start = (uint32_t)starts[i];
		e[i].iospace[0].length = 8;
		SIMPLEQ_INSERT_TAIL(&pf.cfe_head, &e[i], cfe_list);
	}
	struct Case {
		bool mako;
		bus_addr_t busy[2][2];
		int entry;	// -1: none
		bus_addr_t ethernet;
		int frees;
	};
	const Case cases[] = {
		{true, {}, 0, 0x300, 0},
		// The controller at +8 taken: at -24.
		{true, {{0x300, 0x320}}, 0, 0x2e0, 0},
		// Neither beside the first entry: its modem space given back.
		{true, {{0x2e0, 0x2f2}, {0x300, 0x312}}, 2, 0x3f0, 1},
		{true, {{0x2d0, 0x400}}, -1, 0, 0},
		{false, {{0x300, 0x320}}, 0, 0, 0},
		{false, {{0x2f8, 0x300}}, 2, 0, 0},
	};
	for (const Case &c : cases) {
		busy_below = 0;
		memcpy(busy, c.busy, sizeof busy);
		nasked = 0;
		freed = 0;
		struct pcmcia_io_handle modem, ethernet;
		memset(&modem, 0, sizeof modem);
		memset(&ethernet, 0, sizeof ethernet);
		struct pcmcia_config_entry *cfe = xirc_alloc_modem_space(&pf, c.mako, &modem, &ethernet);
		KT_EXPECT(cfe == (c.entry < 0 ? nullptr : &e[c.entry]));
		KT_EXPECT_EQ(freed, c.frees);
		if (cfe == nullptr)
			continue;
		KT_EXPECT_EQ(modem.addr, cfe->iospace[0].start);
		KT_EXPECT_EQ(modem.size, 8u);
		if (c.mako) {
			KT_EXPECT_EQ(ethernet.addr, c.ethernet);
			KT_EXPECT_EQ(ethernet.size, 18u);
			KT_EXPECT_EQ(cfe->iospace[1].start, c.ethernet);
		} else {
			KT_EXPECT_EQ(ethernet.size, 0u);
		}
	}
}

// The board's busy wait, on the machine's clock: a driver's settle and
// poll loops take the time they ask for, as on the board.
void
delay(unsigned int us)
{
	hw_delay_ns((uint64_t)us * 1000);
}
