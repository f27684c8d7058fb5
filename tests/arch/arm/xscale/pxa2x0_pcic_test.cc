// The PXA2x0 socket layer's card-memory windows over a tag that records
// each mapping and unmapping: whole pages of the socket's spaces, each
// window given back with every page it took.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/errno.h"
#include "dev/pcmcia/pcmciachip.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/arm/xscale/pxa2x0_pcicvar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"

// No board under the socket layer here: its pins, levels and busy wait.
u_int
pxa2x0_gpio_set_function(u_int, u_int)
{
	return 0;
}

void *
pxa2x0_gpio_intr_establish(u_int, int, int, int (*)(void *), void *)
{
	return nullptr;
}

int intr_mask_splraise(int) { return 0; }
int intr_mask_spllower(int) { return 0; }
void intr_mask_splx(int) {}

void
delay(unsigned int us)
{
	hw_delay_ns((uint64_t)us * 1000);
}

namespace {

// A fresh handle per mapping; the last unmap recorded.
bus_space_handle_t next_h = 0x10000;
bus_addr_t mapped_pa;
bus_space_handle_t unmapped_h;
bus_size_t unmapped_size;

int
seq_map(void *, bus_addr_t pa, bus_size_t, int, bus_space_handle_t *h)
{
	mapped_pa = pa;
	*h = next_h;
	next_h += 0x10000;
	return 0;
}

void
seq_unmap(void *, bus_space_handle_t h, bus_size_t size)
{
	unmapped_h = h;
	unmapped_size = size;
}

struct bus_space seq_tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_map = seq_map;
	t.bs_unmap = seq_unmap;
	return t;
}();

} // namespace

// Card addresses are the card's word: each space is 64 MiB, and a range
// past it is refused rather than mapped in the next space or, wrapped
// round, anywhere in the physical map.
KTEST(pxapcic, card_ranges_past_their_64_mib_space_are_refused)
{
	static const struct {
		int kind;	// 0: I/O
		bus_addr_t addr;
		bus_size_t size;
		int want;
	} cases[] = {
		{PCMCIA_MEM_ATTR, 0x03FFF000, 0x1000, 0},
		{PCMCIA_MEM_ATTR, 0x03FFF000, 0x1001, EINVAL},
		{PCMCIA_MEM_ATTR, 0x04000000, 20, EINVAL},
		{PCMCIA_MEM_ATTR, 0xD8000000, 20, EINVAL},
		{PCMCIA_MEM_COMMON, 0x03FFFFF0, 0x10, 0},
		{PCMCIA_MEM_COMMON, 0xFFFFF000, 0x2000, EINVAL},
		{0, 0x03FFFFF8, 8, 0},
		{0, 0x03FFFFF8, 9, EINVAL},
		{0, 0xE0000000, 8, EINVAL},
	};
	struct pxapcic_softc sc = {};
	sc.sc_iot = &seq_tag;
	struct pxapcic_socket so = {};
	so.sc = &sc;
	for (const auto &c : cases) {
		mapped_pa = 0;
		int error;
		if (c.kind == 0) {
			struct pcmcia_io_handle ih;
			error = pxapcic_pcmcia_functions.io_alloc(&so, c.addr, c.size, 1, &ih);
		} else {
			struct pcmcia_mem_handle h;
			bus_size_t off;
			int win;
			KT_EXPECT_EQ(pxapcic_pcmcia_functions.mem_alloc(&so, c.size, &h), 0);
			error = pxapcic_pcmcia_functions.mem_map(&so, c.kind, c.addr, c.size, &h, &off,
			    &win);
		}
		KT_EXPECT_EQ(error, c.want);
		if (c.want != 0)
			KT_EXPECT_EQ(mapped_pa, (bus_addr_t)0);
	}
}

KTEST(pxapcic, card_memory_unmaps_every_page_it_mapped)
{
	struct pxapcic_softc sc = {};
	sc.sc_iot = &seq_tag;
	struct pxapcic_socket so = {};
	so.sc = &sc;
	so.socket = 1;
	// Windows alive together, given back in another order than taken.
	static const struct {
		int kind;
		bus_addr_t addr;
		bus_size_t size;
		bus_addr_t want_pa;
		bus_size_t want_off, want_size;
	} cases[] = {
		{PCMCIA_MEM_ATTR, 0, 1024, 0x38000000, 0, 4096},
		{PCMCIA_MEM_COMMON, 0xC8000, 16384, 0x3C0C8000, 0, 16384},
		{PCMCIA_MEM_COMMON | PCMCIA_WIDTH_MEM16, 0xCC000, 8192, 0x3C0CC000, 0, 8192},
		{PCMCIA_MEM_ATTR, 0xFF0, 20, 0x38000000, 0xFF0, 8192},	// straddles a page
		{PCMCIA_MEM_ATTR, 0x13F8, 20, 0x38001000, 0x3F8, 4096},
	};
	constexpr int n = sizeof(cases) / sizeof(cases[0]);
	int win[n];
	for (int i = 0; i < n; i++) {
		struct pcmcia_mem_handle h;
		bus_size_t off = 99;
		KT_EXPECT_EQ(pxapcic_pcmcia_functions.mem_alloc(&so, cases[i].size, &h), 0);
		KT_EXPECT_EQ(pxapcic_pcmcia_functions.mem_map(&so, cases[i].kind, cases[i].addr,
		    cases[i].size, &h, &off, &win[i]), 0);
		KT_EXPECT_EQ(mapped_pa, cases[i].want_pa);
		KT_EXPECT_EQ(off, cases[i].want_off);
		KT_EXPECT_EQ((bus_size_t)h.realsize, cases[i].want_size);
	}
	static const int order[] = {1, 3, 0, 4, 2};
	for (int i : order) {
		unmapped_size = 0;
		pxapcic_pcmcia_functions.mem_unmap(&so, win[i]);
		KT_EXPECT_EQ((u_int)unmapped_h, (u_int)win[i]);
		KT_EXPECT_EQ(unmapped_size, cases[i].want_size);
	}
	// The slots are free again: a window mapped now is given back whole.
	struct pcmcia_mem_handle h;
	bus_size_t off;
	int w;
	KT_EXPECT_EQ(pxapcic_pcmcia_functions.mem_map(&so, PCMCIA_MEM_COMMON, 0, 3 * 4096, &h, &off,
	    &w), 0);
	pxapcic_pcmcia_functions.mem_unmap(&so, w);
	KT_EXPECT_EQ(unmapped_size, (bus_size_t)3 * 4096);
}
