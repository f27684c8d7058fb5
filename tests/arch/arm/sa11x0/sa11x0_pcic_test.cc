// The SA-11x0/PXA2x0 socket layer over a tag that records its mappings
// (card memory pages of the right socket space, the card address's
// offset within the page) and over a board back end that records its
// power-up.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/errno.h"
#include "dev/pcmcia/pcmciachip.h"
#include "arch/arm/sa11x0/sa11x0_pcicvar.h"
#include "lib/libkern/libkern.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/runner/ktest.h"

namespace {

bus_addr_t mapped_pa;
bus_size_t mapped_size;

int
rec_map(void *, bus_addr_t pa, bus_size_t size, int, bus_space_handle_t *h)
{
	mapped_pa = pa;
	mapped_size = size;
	*h = 0x7000;
	return 0;
}

struct bus_space rec_tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_map = rec_map;
	return t;
}();

} // namespace

// No board under the socket layer here: its levels and busy wait.
int intr_mask_splraise(int) { return 0; }
int intr_mask_spllower(int) { return 0; }
void intr_mask_splx(int) {}

namespace {
unsigned long now_us;		// what the busy waits have spent
}

void
delay(unsigned int us)
{
	now_us += us;
	hw_delay_ns((uint64_t)us * 1000);
}

KTEST(sapcic, card_memory_maps_whole_pages_of_the_sockets_space)
{
	static const struct {
		int socket, kind;
		bus_addr_t addr;
		bus_size_t size;
		bus_addr_t want_pa;
		bus_size_t want_off, want_size;
	} cases[] = {
		{1, PCMCIA_MEM_ATTR, 0x1234, 0x10, 0x38001000, 0x234, 4096},
		{0, PCMCIA_MEM_ATTR, 0, 1024, 0x28000000, 0, 4096},
		{0, PCMCIA_MEM_COMMON | PCMCIA_WIDTH_MEM8, 0xFF0, 0x20, 0x2C000000, 0xFF0, 8192},
		{1, PCMCIA_MEM_COMMON | PCMCIA_WIDTH_MEM16, 0x2000, 2048, 0x3C002000, 0, 4096},
	};
	struct sapcic_softc sc = {};
	sc.sc_iot = &rec_tag;
	for (const auto &c : cases) {
		struct sapcic_socket so = {};
		so.sc = &sc;
		so.socket = c.socket;
		struct pcmcia_mem_handle h;
		KT_EXPECT_EQ(sa11x0_pcmcia_functions.mem_alloc(&so, c.size, &h), 0);
		bus_size_t off = 99;
		int win = 0;
		KT_EXPECT_EQ(sa11x0_pcmcia_functions.mem_map(&so, c.kind, c.addr, c.size, &h, &off,
		    &win), 0);
		KT_EXPECT_EQ(mapped_pa, c.want_pa);
		KT_EXPECT_EQ(off, c.want_off);
		KT_EXPECT_EQ(h.realsize, (uint32_t)c.want_size);
		KT_EXPECT_EQ(mapped_size, c.want_size);
		KT_EXPECT_EQ(win, 0x7000);
	}
}

// Card addresses are the card's word (its CIS names the configuration
// registers' base and the I/O ranges): each space is 64 MiB, and a range
// past it is refused rather than mapped in the next space or, wrapped
// round, anywhere in the physical map.
KTEST(sapcic, card_ranges_past_their_64_mib_space_are_refused)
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
		{PCMCIA_MEM_COMMON, 0x03FFFFF0, 0x11, EINVAL},
		{PCMCIA_MEM_COMMON, 0xFFFFF000, 0x2000, EINVAL},
		{0, 0x03FFFFF8, 8, 0},
		{0, 0x03FFFFF8, 9, EINVAL},
		{0, 0xE0000000, 8, EINVAL},
	};
	struct sapcic_softc sc = {};
	sc.sc_iot = &rec_tag;
	struct sapcic_socket so = {};
	so.sc = &sc;
	for (const auto &c : cases) {
		mapped_pa = 0;
		int error;
		if (c.kind == 0) {
			struct pcmcia_io_handle ih;
			error = sa11x0_pcmcia_functions.io_alloc(&so, c.addr, c.size, 1, &ih);
		} else {
			struct pcmcia_mem_handle h;
			bus_size_t off;
			int win;
			KT_EXPECT_EQ(sa11x0_pcmcia_functions.mem_alloc(&so, c.size, &h), 0);
			error = sa11x0_pcmcia_functions.mem_map(&so, c.kind, c.addr, c.size, &h, &off,
			    &win);
		}
		KT_EXPECT_EQ(error, c.want);
		// Nothing is mapped for a refused range.
		if (c.want != 0)
			KT_EXPECT_EQ(mapped_pa, (bus_addr_t)0);
	}
}

namespace {

// A tag handing out a fresh handle per mapping and recording each unmap.
bus_space_handle_t next_h = 0x10000;
bus_space_handle_t unmapped_h;
bus_size_t unmapped_size;

int
seq_map(void *, bus_addr_t, bus_size_t, int, bus_space_handle_t *h)
{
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

KTEST(sapcic, card_memory_unmaps_every_page_it_mapped)
{
	struct sapcic_softc sc = {};
	sc.sc_iot = &seq_tag;
	struct sapcic_socket so = {};
	so.sc = &sc;
	// Windows alive together, given back in another order than taken.
	static const struct {
		int kind;
		bus_addr_t addr;
		bus_size_t size, want_size;
	} cases[] = {
		{PCMCIA_MEM_ATTR, 0, 1024, 4096},
		{PCMCIA_MEM_COMMON, 0xC8000, 16384, 16384},
		{PCMCIA_MEM_COMMON, 0xCC000, 8192, 8192},
		{PCMCIA_MEM_ATTR, 0xFF0, 20, 8192},	// straddles a page boundary
		{PCMCIA_MEM_ATTR, 0x3F8, 20, 4096},
	};
	constexpr int n = sizeof(cases) / sizeof(cases[0]);
	int win[n];
	for (int i = 0; i < n; i++) {
		struct pcmcia_mem_handle h;
		bus_size_t off;
		KT_EXPECT_EQ(sa11x0_pcmcia_functions.mem_alloc(&so, cases[i].size, &h), 0);
		KT_EXPECT_EQ(sa11x0_pcmcia_functions.mem_map(&so, cases[i].kind, cases[i].addr,
		    cases[i].size, &h, &off, &win[i]), 0);
	}
	static const int order[] = {1, 3, 0, 4, 2};
	for (int i : order) {
		unmapped_size = 0;
		sa11x0_pcmcia_functions.mem_unmap(&so, win[i]);
		KT_EXPECT_EQ((u_int)unmapped_h, (u_int)win[i]);
		KT_EXPECT_EQ(unmapped_size, cases[i].want_size);
	}
	// The slots are free again: a window mapped now is given back whole.
	struct pcmcia_mem_handle h;
	bus_size_t off;
	int w;
	KT_EXPECT_EQ(sa11x0_pcmcia_functions.mem_map(&so, PCMCIA_MEM_COMMON, 0, 3 * 4096, &h, &off,
	    &w), 0);
	sa11x0_pcmcia_functions.mem_unmap(&so, w);
	KT_EXPECT_EQ(unmapped_size, (bus_size_t)3 * 4096);
}

namespace {

// The back end's view of a power-up: when the ready line was first read,
// how often, and the power levels set.
struct {
	int ready_after;	// reads that find the card busy
	int ready_reads;
	unsigned long first_ready_at;
	int last_power;
} be;

int
be_read(struct sapcic_socket *, int reg)
{
	if (reg != SAPCIC_STATUS_READY)
		return 0;
	if (be.ready_reads++ == 0)
		be.first_ready_at = now_us;
	return be.ready_reads > be.ready_after;
}

// Every write and power setting in order, with the time spent before it:
// reg -1 a power setting.
struct be_op {
	int reg, value;
	unsigned long at;
} be_ops[32];
int be_nops;
int be_cleared = -1;

void
be_note(int reg, int value)
{
	if (be_nops < 32)
		be_ops[be_nops++] = {reg, value, now_us};
}

void be_write(struct sapcic_socket *, int reg, int v) { be_note(reg, v); }
void be_set_power(struct sapcic_socket *, int level) { be.last_power = level; be_note(-1, level); }
void be_clear_intr(int socket) { be_cleared = socket; }
void *be_intr_establish(struct sapcic_socket *, int, int (*)(void *), void *) { return nullptr; }
void be_intr_disestablish(struct sapcic_socket *, void *) {}

const struct sapcic_tag be_tag = {
	be_read, be_write, be_set_power, be_clear_intr, be_intr_establish, be_intr_disestablish,
};

} // namespace

KTEST(sapcic, power_up_waits_850_ms_before_the_first_ready_check)
{
	static const struct {
		int ready_after, want_reads;
		unsigned long want_us;	// spent in all
	} cases[] = {
		{0, 1, 850020},
		{3, 4, 850020 + 3 * 100000},
		{1000, 100, 850020 + 100 * 100000},	// never ready: used anyway
	};
	thread_boot();
	cold = 1;	// the waits busy-wait, as for a card present at boot
	for (const auto &c : cases) {
		struct sapcic_socket so = {};
		so.pcictag = &be_tag;
		so.power_capability = 2;
		memset(&be, 0, sizeof(be));
		be.ready_after = c.ready_after;
		now_us = 0;
		sa11x0_pcmcia_functions.socket_enable(&so);
		KT_EXPECT(be.first_ready_at >= 850000);
		KT_EXPECT_EQ(be.ready_reads, c.want_reads);
		KT_EXPECT_EQ(now_us, c.want_us);
		KT_EXPECT_EQ(be.last_power, SAPCIC_POWER_5V);
	}
}

// The power-up's steps in order and their waits: off for 400 ms, the
// card's best voltage (5 V when it can) to the socket and its power
// select, the lines on for 420 ms, waits on, reset held 20 us, 30 ms to
// settle; power-down turns the socket and its lines off.
KTEST(sapcic, power_up_steps_in_order_with_their_waits)
{
	thread_boot();
	cold = 1;
	const struct {
		int capability, level;
	} rows[] = {{1, SAPCIC_POWER_3V}, {2, SAPCIC_POWER_5V}, {3, SAPCIC_POWER_5V}};
	for (const auto &r : rows) {
		struct sapcic_socket so = {};
		so.pcictag = &be_tag;
		so.power_capability = r.capability;
		memset(&be, 0, sizeof(be));
		be_nops = 0;
		now_us = 0;
		sa11x0_pcmcia_functions.socket_enable(&so);
		const struct be_op want[] = {
			{-1, SAPCIC_POWER_OFF, 0},
			{-1, r.level, 400000},
			{SAPCIC_CONTROL_POWERSELECT, r.level, 400000},
			{SAPCIC_CONTROL_LINEENABLE, 1, 400000},
			{SAPCIC_CONTROL_WAITENABLE, 1, 820000},
			{SAPCIC_CONTROL_RESET, 1, 820000},
			{SAPCIC_CONTROL_RESET, 0, 820020},
		};
		KT_ASSERT_EQ(be_nops, 7);
		for (int i = 0; i < 7; i++) {
			KT_EXPECT_EQ(be_ops[i].reg, want[i].reg);
			KT_EXPECT_EQ(be_ops[i].value, want[i].value);
			KT_EXPECT_EQ(be_ops[i].at, want[i].at);
		}
		KT_EXPECT_EQ(be.first_ready_at, 850020ul);
		be_nops = 0;
		sa11x0_pcmcia_functions.socket_disable(&so);
		KT_ASSERT_EQ(be_nops, 2);
		KT_EXPECT(be_ops[0].reg == -1 && be_ops[0].value == SAPCIC_POWER_OFF);
		KT_EXPECT(be_ops[1].reg == SAPCIC_CONTROL_LINEENABLE && be_ops[1].value == 0);
	}
	cold = 0;
}

// I/O windows in the socket's I/O space, 256 MiB a socket; a card-detect
// edge is counted and cleared on its own socket.
KTEST(sapcic, io_windows_and_card_detect_edges)
{
	const struct {
		int socket;
		bus_addr_t start;
		bus_size_t size;
		bus_addr_t pa;
	} rows[] = {{0, 0x300, 0x20, 0x20000300}, {1, 0, 8, 0x30000000},
	    {1, 0x3fffff0, 0x10, 0x33fffff0}};
	struct sapcic_softc sc = {};
	sc.sc_iot = &rec_tag;
	for (const auto &r : rows) {
		struct sapcic_socket so = {};
		so.sc = &sc;
		so.socket = r.socket;
		struct pcmcia_io_handle ih;
		mapped_pa = 0;
		KT_EXPECT_EQ(sa11x0_pcmcia_functions.io_alloc(&so, r.start, r.size, 1, &ih), 0);
		KT_EXPECT_EQ(mapped_pa, r.pa);
		KT_EXPECT_EQ(mapped_size, r.size);
		KT_EXPECT_EQ(ih.addr, (uint32_t)r.start);
		KT_EXPECT_EQ(ih.size, (uint32_t)r.size);
	}
	thread_boot();
	struct sapcic_socket so = {};
	so.sc = &sc;
	so.socket = 1;
	so.pcictag = &be_tag;
	for (int i = 1; i <= 3; i++) {
		be_cleared = -1;
		KT_EXPECT_EQ(sapcic_intr(&so), 1);
		KT_EXPECT_EQ(so.event, i);
		KT_EXPECT_EQ(be_cleared, 1);
	}
}
