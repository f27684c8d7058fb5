// The PXA2x0 socket layer's card-memory windows over a tag that records
// each mapping and unmapping: whole pages of the socket's spaces, each
// window given back with every page it took.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "dev/pcmcia/pcmciachip.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/arm/xscale/pxa2x0_pcicvar.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"

// No board under the socket layer here: its pins (recorded), levels and
// busy wait.
namespace {

struct gpio_call {
	u_int pin, how;
	int level;
	int (*fn)(void *);
	void *arg;
};
struct gpio_call gpio_calls[8];
int gpio_ncalls;

} // namespace

u_int
pxa2x0_gpio_set_function(u_int pin, u_int fn)
{
	if (gpio_ncalls < 8)
		gpio_calls[gpio_ncalls++] = {pin, fn, -1, nullptr, nullptr};
	return 0;
}

void *
pxa2x0_gpio_intr_establish(u_int pin, int edge, int level, int (*fn)(void *), void *arg)
{
	if (gpio_ncalls < 8)
		gpio_calls[gpio_ncalls++] = {pin, (u_int)edge, level, fn, arg};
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

namespace {

// What the socket layer asks of the board's back end, with the machine's
// time of each request.
struct be_op {
	char op;	// 'w' write, 'p' power, 'r' read of readiness
	int reg, value;
	uint64_t ns;
};
struct be_op ops[64];
int nops, ready_reads, ready_after = 1, clears;

void
note(char op, int reg, int value)
{
	if (nops < 64)
		ops[nops++] = {op, reg, value, hw_clock_ns()};
}

int
be_read(struct pxapcic_socket *, int reg)
{
	if (reg == PXAPCIC_CARD_READY) {
		ready_reads++;
		return ready_after > 0 && ready_reads >= ready_after;
	}
	return 0;
}

void be_write(struct pxapcic_socket *, int reg, int v) { note('w', reg, v); }
void be_power(struct pxapcic_socket *, int v) { note('p', -1, v); }
void be_clear(struct pxapcic_socket *) { clears++; }

int est_level;
void *
be_establish(struct pxapcic_socket *, int level, int (*)(void *), void *)
{
	est_level = level;
	return &est_level;
}

void *disestablished;
void be_disestablish(struct pxapcic_socket *, void *ih) { disestablished = ih; }

const struct pxapcic_tag be_tag = {be_read, be_write, be_power, be_clear, be_establish,
    be_disestablish};

int
handler(void *)
{
	return 1;
}

} // namespace

// Power-up: the socket off for 400 ms, then powered at the card's best
// voltage (5 V when it can, else 3.3 V) for 320 ms, held in reset for
// 3.01 ms, 20 ms to settle, then readiness polled every 500 us until the
// card says so, or for 5 s at most. Power-down turns it off.
KTEST(pxapcic, socket_power_up_follows_its_times_and_voltage)
{
	const struct {
		int capability, level, ready_after;
		int reads;
	} rows[] = {{1, PXAPCIC_POWER_3V, 1, 1}, {2, PXAPCIC_POWER_5V, 3, 3},
	    {3, PXAPCIC_POWER_5V, 0, 10000}};
	cold = 1;
	for (const auto &r : rows) {
		struct pxapcic_softc sc = {};
		struct pxapcic_socket so = {};
		so.sc = &sc;
		so.pcictag = &be_tag;
		so.power_capability = r.capability;
		nops = 0;
		ready_reads = 0;
		ready_after = r.ready_after;
		const uint64_t t0 = hw_clock_ns();
		pxapcic_pcmcia_functions.socket_enable(&so);
		const uint64_t t1 = hw_clock_ns();
		KT_ASSERT_EQ(nops, 6);
		static const struct {
			char op;
			int reg;
		} order[] = {{'w', PXAPCIC_CARD_POWER}, {'p', -1}, {'p', -1},
		    {'w', PXAPCIC_CARD_POWER}, {'w', PXAPCIC_CARD_RESET}, {'w', PXAPCIC_CARD_RESET}};
		const int values[] = {PXAPCIC_POWER_OFF, PXAPCIC_POWER_OFF, r.level, r.level, 1, 0};
		for (int i = 0; i < 6; i++) {
			KT_EXPECT_EQ(ops[i].op, order[i].op);
			KT_EXPECT_EQ(ops[i].reg, order[i].reg);
			KT_EXPECT_EQ(ops[i].value, values[i]);
		}
		const uint64_t ms = 1000000;
		KT_EXPECT(ops[2].ns - ops[1].ns >= 400 * ms);
		KT_EXPECT(ops[2].ns - ops[1].ns < 401 * ms);
		KT_EXPECT(ops[4].ns - ops[3].ns >= 320 * ms);
		KT_EXPECT(ops[4].ns - ops[3].ns < 321 * ms);
		KT_EXPECT(ops[5].ns - ops[4].ns >= 3010000);
		KT_EXPECT(ops[5].ns - ops[4].ns < 3011000);
		KT_EXPECT_EQ(ready_reads, r.reads);
		const uint64_t after = t1 - ops[5].ns;
		KT_EXPECT(after >= 20 * ms + (uint64_t)(r.reads - 1) * 500000);
		KT_EXPECT(after < 21 * ms + (uint64_t)r.reads * 500000);
		(void)t0;
		nops = 0;
		pxapcic_pcmcia_functions.socket_disable(&so);
		KT_ASSERT_EQ(nops, 2);
		KT_EXPECT(ops[0].op == 'w' && ops[0].reg == PXAPCIC_CARD_POWER &&
		    ops[0].value == PXAPCIC_POWER_OFF);
		KT_EXPECT(ops[1].op == 'p' && ops[1].value == PXAPCIC_POWER_OFF);
	}
	cold = 0;
}

// I/O windows: the socket's I/O space at 0x20000000 plus 256 MiB a
// socket, the handle given back with its size; interrupts pass to the
// board's back end, and a card-detect edge is cleared and counted.
KTEST(pxapcic, io_windows_interrupts_and_card_detect_edges)
{
	struct pxapcic_softc sc = {};
	sc.sc_iot = &seq_tag;
	const struct {
		int socket;
		bus_addr_t start;
		bus_size_t size;
		bus_addr_t pa;
	} rows[] = {{0, 0x300, 0x20, 0x20000300}, {1, 0, 8, 0x30000000}, {1, 0x3fffff0, 0x10, 0x33fffff0}};
	for (const auto &r : rows) {
		struct pxapcic_socket so = {};
		so.sc = &sc;
		so.socket = r.socket;
		struct pcmcia_io_handle ih;
		KT_EXPECT_EQ(pxapcic_pcmcia_functions.io_alloc(&so, r.start, r.size, 1, &ih), 0);
		KT_EXPECT_EQ(mapped_pa, r.pa);
		KT_EXPECT_EQ(ih.addr, (uint32_t)r.start);
		KT_EXPECT_EQ(ih.size, (uint32_t)r.size);
		KT_EXPECT(ih.iot == &seq_tag);
		int win = -1;
		KT_EXPECT_EQ(pxapcic_pcmcia_functions.io_map(&so, 0, 0, r.size, &ih, &win), 0);
		pxapcic_pcmcia_functions.io_unmap(&so, win);
		pxapcic_pcmcia_functions.io_free(&so, &ih);
		KT_EXPECT_EQ(unmapped_h, ih.ioh);
		KT_EXPECT_EQ(unmapped_size, r.size);
	}
	struct pxapcic_socket so = {};
	so.sc = &sc;
	so.pcictag = &be_tag;
	void *ih = pxapcic_pcmcia_functions.intr_establish(&so, nullptr, IPL_BIO, handler, nullptr);
	KT_EXPECT(ih == &est_level);
	KT_EXPECT_EQ(est_level, IPL_BIO);
	pxapcic_pcmcia_functions.intr_disestablish(&so, ih);
	KT_EXPECT(disestablished == ih);
	clears = 0;
	for (int i = 1; i <= 3; i++) {
		KT_EXPECT_EQ(pxapcic_intr(&so), 1);
		KT_EXPECT_EQ(clears, i);
		KT_EXPECT_EQ(so.event, i);
	}
}

// An I/O range must lie in the socket's 64 MiB I/O space: refused past
// it with nothing mapped; either way the handle holds the range and no
// flags or interrupt cookie left from before.
KTEST(pxapcic, io_ranges_past_the_64_mib_space_are_refused_with_a_clean_handle)
{
	struct pxapcic_softc sc = {};
	sc.sc_iot = &seq_tag;
	static const struct {
		bus_addr_t start;
		bus_size_t size;
		int error;
	} rows[] = {
		{0x3ffffff, 1, 0}, {0, 0x4000000, 0}, {0x4000000, 1, EINVAL}, {0x3ffffff, 2, EINVAL},
		{0, 0x4000001, EINVAL}, {0x4000000, 0, EINVAL}, {0xfffffff0, 0x20, EINVAL},
	};
	for (const auto &r : rows) {
		struct pxapcic_socket so = {};
		so.sc = &sc;
		so.socket = 1;
		struct pcmcia_io_handle ih;
		memset(&ih, 0xa5, sizeof(ih));
		mapped_pa = 0;
		KT_EXPECT_EQ(pxapcic_pcmcia_functions.io_alloc(&so, r.start, r.size, 1, &ih), r.error);
		KT_EXPECT(ih.iot == &seq_tag);
		KT_EXPECT_EQ(ih.addr, (uint32_t)r.start);
		KT_EXPECT_EQ(ih.size, (uint32_t)r.size);
		KT_EXPECT_EQ(ih.flags, 0);
		KT_EXPECT(ih.ihc == nullptr);
		if (r.error != 0) {
			KT_EXPECT_EQ(ih.ioh, 0u);
			KT_EXPECT_EQ(mapped_pa, (bus_addr_t)0);
		} else
			KT_EXPECT_EQ(mapped_pa, 0x30000000u + r.start);
	}
}

namespace {

int setups;
int setup_socket[2];

void
socket_setup(struct pxapcic_socket *so)
{
	setup_socket[setups++ & 1] = so->socket;
	so->pcictag = &be_tag;
}

uint32_t mecr;
uint32_t mecr_r4(void *, bus_space_handle_t, bus_size_t o) { return o == PXAPCIC_MECR ? mecr : 0; }
void mecr_w4(void *, bus_space_handle_t, bus_size_t o, uint32_t v)
{
	if (o == PXAPCIC_MECR)
		mecr = v;
}

} // namespace

// Attachment: no sockets, nothing mapped; otherwise the memory controller
// told whether there are two sockets, each socket numbered (in reverse
// order when the board says so) and set up by the board, its card-detect
// pin an input interrupting on both edges at the disk level.
KTEST(pxapcic, attach_numbers_the_sockets_and_tells_the_memory_controller)
{
	thread_boot();
	prop_kern_init();
	config_init();
	cold = 1;
	struct bus_space tag = seq_tag;
	tag.bs_r_4 = mecr_r4;
	tag.bs_w_4 = mecr_w4;
	const struct {
		int nslots;
		u_int flags;
		bool mapped;
		uint32_t mecr;
		int first, second;
	} rows[] = {{0, 0, false, 0xdead, -1, -1}, {1, 0, true, 0, 0, -1},
	    {2, 0, true, PXAPCIC_MECR_NOS, 0, 1}, {2, PXAPCIC_FLAG_REVERSE, true, PXAPCIC_MECR_NOS, 1, 0}};
	// A device each: the deferred start is queued once a device.
	static struct device devs[4];
	static struct pxapcic_softc scs[4];
	int k = 0;
	for (const auto &r : rows) {
		struct device &dev = devs[k];
		struct pxapcic_softc &sc = scs[k++];
		strlcpy(dev.dv_xname, "pxapcic0", sizeof dev.dv_xname);
		dev.dv_private = &sc;
		sc.sc_dev = &dev;
		sc.sc_iot = &tag;
		sc.sc_nslots = r.nslots;
		sc.sc_flags = r.flags;
		sc.sc_irqpin[0] = 11;
		sc.sc_irqpin[1] = 12;
		sc.sc_irqcfpin[0] = 21;
		sc.sc_irqcfpin[1] = 22;
		mecr = 0xdead;
		mapped_pa = 0;
		setups = 0;
		setup_socket[0] = setup_socket[1] = -1;
		gpio_ncalls = 0;
		pxapcic_attach_common(&sc, socket_setup);
		KT_EXPECT_EQ(mapped_pa, r.mapped ? PXAPCIC_MEMCTL_BASE : (bus_addr_t)0);
		KT_EXPECT_EQ(mecr, r.mecr);
		KT_EXPECT_EQ(setups, r.nslots);
		KT_EXPECT_EQ(setup_socket[0], r.first);
		KT_EXPECT_EQ(setup_socket[1], r.second);
		KT_ASSERT_EQ(gpio_ncalls, 3 * r.nslots);
		for (int i = 0; i < r.nslots; i++) {
			const int s = i == 0 ? r.first : r.second;
			const struct gpio_call *c = &gpio_calls[3 * i];
			KT_EXPECT_EQ(c[0].pin, (u_int)(11 + s));
			KT_EXPECT_EQ(c[0].how, (u_int)GPIO_IN);
			KT_EXPECT_EQ(c[1].pin, (u_int)(21 + s));
			KT_EXPECT_EQ(c[1].how, (u_int)GPIO_IN);
			KT_EXPECT_EQ(c[2].pin, (u_int)(21 + s));
			KT_EXPECT_EQ(c[2].how, (u_int)GPIO_INTR_BOTH);
			KT_EXPECT_EQ(c[2].level, IPL_BIO);
			KT_EXPECT(c[2].fn == pxapcic_intr);
			KT_EXPECT(c[2].arg == &sc.sc_socket[s]);
			KT_EXPECT_EQ(sc.sc_socket[s].socket, s);
			KT_EXPECT(sc.sc_socket[s].sc == &sc);
			KT_EXPECT_EQ(sc.sc_socket[s].irqpin, 11 + s);
		}
	}
	cold = 0;
}
