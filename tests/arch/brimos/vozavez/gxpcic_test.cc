// The expansion board's CF sockets over recorded pins: the board's
// identification byte clocked out of pin 11 least significant bit first
// (two sockets for 0xC2) with the pins it borrows put back, the sockets
// kept only while their pins are there, the match on the socket pins'
// functions, and the socket back end: card detect low, ready high, the
// card's interrupt on the ready pin's falling edge.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/hw.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/arm/xscale/pxa2x0_pcicvar.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/brimos/vozavez/vozavezvar.h"
#include "tests/runner/ktest.h"

// Runs the gxpcic driver's match and attach through gxpcic_ca against GPIO, delay and interrupt
// routines defined here. Pin functions and levels live in two arrays, while function changes,
// identification bits and delays go into one trace string. Each test calls board() first, since
// that resets the pins, the bit counter, the trace and the softc. Attaching then leaves the softc
// and the socket setup function in common_sc and common_setup for the test to examine.
extern struct cfattach gxpcic_ca;

struct gxpcic_slot gxpcic_slot_irqs[2];
int gxpcic_gpio_reset = -1;
u_int pxagpio_npins = GPIO_NPINS;

namespace {

uint32_t cpu_gen = CPU_GEN_PXA25X;
u_int funcs[128];
uint8_t levels[128];
uint8_t id_byte;	// what pin 11 clocks out
int id_bit;
char trace[1024];

// Plain level reads and get_function add no entry, so an empty trace says only that no function
// was set, no identification bit read and no delay made.
void
note(const char *fmt, u_int a, u_int b)
{
	char s[32];
	snprintf(s, sizeof(s), fmt, a, b);
	strlcat(trace, s, sizeof(trace));
}

} // namespace

uint32_t
vozavez_cpu_gen(void)
{
	return cpu_gen;
}

// Returns the former function, which a caller can use to put the pin back. A pin of -1 arrives as
// 0xFFFFFFFF, fails the expectation and returns before it can index past the 128 entries.
u_int
pxa2x0_gpio_set_function(u_int gpio, u_int fn)
{
	KT_EXPECT(gpio < 128);
	if (gpio >= 128)
		return 0;
	const u_int old = funcs[gpio];
	funcs[gpio] = fn;
	note("%u=%02x ", gpio, fn);
	return old;
}

u_int
pxa2x0_gpio_get_function(u_int gpio)
{
	KT_EXPECT(gpio < 128);
	return gpio < 128 ? funcs[gpio] : 0;
}

// Pin 11 has two uses: its first eight reads after board() shift out id_byte, later ones give
// levels[11]. For 0xC2 the reads yield 0, 1, 0, 0, 0, 0, 1, 1.
int
pxa2x0_gpio_get_bit(u_int gpio)
{
	if (gpio == 11 && id_bit < 8) {
		note("r ", 0, 0);
		return (id_byte >> id_bit++) & 1;
	}
	return gpio < 128 ? levels[gpio] : 0;
}

namespace {

u_int intr_pin;
int intr_edge, intr_ipl, intr_gone;
void *intr_arg;
int intr_cookie;

} // namespace

// The handler is not kept, so a test may pass null for it.
void *
pxa2x0_gpio_intr_establish(u_int gpio, int level, int spl, int (*)(void *), void *arg)
{
	intr_pin = gpio;
	intr_edge = level;
	intr_ipl = spl;
	intr_arg = arg;
	return &intr_cookie;
}

void
pxa2x0_gpio_intr_disestablish(void *cookie)
{
	KT_EXPECT(cookie == &intr_cookie);
	intr_gone++;
}

void
delay(unsigned int us)
{
	note("D%u ", us, 0);
	// Widened before multiplying: 50 us becomes 50000 ns, while a 32-bit product would wrap above
	// 4294967 us.
	hw_delay_ns((uint64_t)us * 1000);
}

namespace {

struct pxapcic_softc *common_sc;
void (*common_setup)(struct pxapcic_socket *);

} // namespace

// Records its arguments and sets up no socket, so a test must call common_setup itself for each
// one.
void
pxapcic_attach_common(struct pxapcic_softc *sc, void (*setup)(struct pxapcic_socket *))
{
	common_sc = sc;
	common_setup = setup;
}

void *
device_private(device_t dev)
{
	return dev->dv_private;
}

namespace {

struct pxapcic_softc sc;
struct device self;
struct pxaip_attach_args pxa;

void
board(uint8_t id, uint32_t gen = CPU_GEN_PXA25X)
{
	cpu_gen = gen;
	memset(funcs, 0, sizeof(funcs));
	memset(levels, 0, sizeof(levels));
	id_byte = id;
	id_bit = 0;
	trace[0] = '\0';
	gxpcic_gpio_reset = 8;
	// The second member is the card detect pin, the third the ready pin. Socket 0's detect pin is
	// also the one the identification byte comes in on.
	gxpcic_slot_irqs[0] = {1, 11, 26};
	gxpcic_slot_irqs[1] = {1, 36, 27};
	pxagpio_npins = GPIO_NPINS;
	common_sc = nullptr;
	// Filled with 0xa5 rather than zero so that a field the driver leaves unset shows, as in the
	// check that sc_flags is 0.
	memset(&sc, 0xa5, sizeof(sc));
	self = {};
	self.dv_private = &sc;
	pxa = {};
	pxa.pxa_name = "gxpcic";
}

void
attach(void)
{
	gxpcic_ca.ca_attach(nullptr, &self, &pxa);
}

} // namespace

KTEST(gxpcic, the_board_id_is_clocked_out_lsb_first_and_the_pins_put_back)
{
	board(0xC2);
	// Three different values, so that a pin given another's old function shows at the trace's end.
	funcs[48] = 0x12;
	funcs[52] = 0x01;
	funcs[53] = 0x13;
	attach();
	// Each of the eight rounds reads first and then drives pin 48 to 0x10 and 0x30, so a bit is
	// taken before its round's pulse.
	KT_EXPECT_STREQ(trace,
	    "8=10 52=30 53=10 48=10 48=30 52=10 53=30 "
	    "r 48=10 48=30 r 48=10 48=30 r 48=10 48=30 r 48=10 48=30 "
	    "r 48=10 48=30 r 48=10 48=30 r 48=10 48=30 r 48=10 48=30 "
	    "D50 8=10 48=12 52=01 53=13 ");
	KT_EXPECT_EQ(sc.sc_nslots, 2);
}

KTEST(gxpcic, two_sockets_only_for_board_0xc2)
{
	// Five of the other bytes differ from 0xC2 in a single bit, such as 0xC3 in bit 0 and 0x42 in
	// bit 7, to catch a partial comparison.
	static const struct {
		uint8_t id;
		int slots;
	} cases[] = {
		{0xC2, 2}, {0xC3, 1}, {0xC0, 1}, {0x42, 1}, {0x82, 1}, {0xE2, 1}, {0x00, 1}, {0xff, 1},
	};
	for (const auto &c : cases) {
		board(c.id);
		attach();
		// The byte times ten makes a failure name its board: 0xC3 is 195, so 1951 is expected and
		// 1952 would mean two sockets.
		KT_EXPECT_EQ(c.id * 10 + sc.sc_nslots, c.id * 10 + c.slots);
	}
}

// A socket whose pins are not there, or past the GPIO unit's, ends the
// sockets before it.
KTEST(gxpcic, the_sockets_end_at_the_first_without_its_pins)
{
	// The bounds are tried from both sides: 80 is accepted and 81 refused with GPIO_NPINS, 120 and
	// 121 with the PXA27x count. A bad socket 0 gives 0 even when socket 1 is whole.
	static const struct {
		struct gxpcic_slot s0, s1;
		u_int npins;
		int slots;
	} cases[] = {
		{{1, 11, 26}, {1, 36, 27}, GPIO_NPINS, 2},
		{{0, 11, 26}, {1, 36, 27}, GPIO_NPINS, 0},
		{{1, -1, 26}, {1, 36, 27}, GPIO_NPINS, 0},
		{{1, 11, -1}, {1, 36, 27}, GPIO_NPINS, 0},
		{{1, 11, 26}, {0, 36, 27}, GPIO_NPINS, 1},
		{{1, 11, 26}, {1, 36, -1}, GPIO_NPINS, 1},
		{{1, 11, 26}, {1, 80, 27}, GPIO_NPINS, 2},
		{{1, 11, 26}, {1, 81, 27}, GPIO_NPINS, 1},
		{{1, 11, 26}, {1, 36, 80}, GPIO_NPINS, 2},
		{{1, 11, 26}, {1, 36, 81}, GPIO_NPINS, 1},
		{{1, 104, 96}, {1, 36, 27}, GPIO_NPINS_PXA27X, 2},
		{{1, 120, 96}, {1, 36, 27}, GPIO_NPINS_PXA27X, 2},
		{{1, 121, 96}, {1, 36, 27}, GPIO_NPINS_PXA27X, 0},
		{{1, 104, 121}, {1, 36, 27}, GPIO_NPINS_PXA27X, 0},
	};
	int row = 0;
	for (const auto &c : cases) {
		board(0xC2);
		gxpcic_slot_irqs[0] = c.s0;
		gxpcic_slot_irqs[1] = c.s1;
		pxagpio_npins = c.npins;
		attach();
		KT_EXPECT_EQ(row * 10 + sc.sc_nslots, row * 10 + c.slots);
		row++;
		// The common attach must be reached even in the rows that expect no socket.
		KT_ASSERT(common_sc == &sc);
		KT_EXPECT(sc.sc_dev == &self);
		KT_EXPECT_EQ(sc.sc_flags, 0u);
		for (int i = 0; i < c.slots; i++) {
			const struct gxpcic_slot &s = i == 0 ? c.s0 : c.s1;
			KT_EXPECT_EQ(sc.sc_irqpin[i], s.prdy);
			KT_EXPECT_EQ(sc.sc_irqcfpin[i], s.cd);
		}
	}
}

KTEST(gxpcic, each_socket_reads_its_own_pins_and_interrupts_on_the_ready_pins_fall)
{
	board(0xC2);
	attach();
	KT_ASSERT(common_setup != nullptr);
	struct pxapcic_socket so[2] = {};
	for (int i = 0; i < 2; i++) {
		so[i].socket = i;
		// Preset to wrong values, so the setup function must itself bring 7 to 1 and clear the
		// cookie.
		so[i].power_capability = 7;
		so[i].pcictag_cookie = &so[i];
		common_setup(&so[i]);
		KT_EXPECT_EQ(so[i].power_capability, 1);
		KT_EXPECT(so[i].pcictag_cookie == nullptr);
		KT_ASSERT(so[i].pcictag != nullptr);
	}
	const struct pxapcic_tag *t = so[0].pcictag;
	// One tag serves both sockets, so its functions must pick the pins by the socket passed in;
	// the opposite levels below expose a mix-up.
	KT_EXPECT(so[1].pcictag == t);
	// Card detect is low for a card; socket 1's pins are its own.
	id_bit = 8;
	levels[11] = 0;
	levels[36] = 1;
	KT_EXPECT_EQ(t->read(&so[0], PXAPCIC_CARD_STATUS), PXAPCIC_CARD_VALID);
	KT_EXPECT_EQ(t->read(&so[1], PXAPCIC_CARD_STATUS), PXAPCIC_CARD_INVALID);
	levels[11] = 1;
	levels[36] = 0;
	KT_EXPECT_EQ(t->read(&so[0], PXAPCIC_CARD_STATUS), PXAPCIC_CARD_INVALID);
	KT_EXPECT_EQ(t->read(&so[1], PXAPCIC_CARD_STATUS), PXAPCIC_CARD_VALID);
	levels[26] = 1;
	levels[27] = 0;
	KT_EXPECT(t->read(&so[0], PXAPCIC_CARD_READY) != 0);
	KT_EXPECT_EQ(t->read(&so[1], PXAPCIC_CARD_READY), 0);
	levels[26] = 0;
	levels[27] = 1;
	KT_EXPECT_EQ(t->read(&so[0], PXAPCIC_CARD_READY), 0);
	KT_EXPECT(t->read(&so[1], PXAPCIC_CARD_READY) != 0);
	// What the sockets may ask and power are allowed and touch no pin.
	trace[0] = '\0';
	t->write(&so[0], PXAPCIC_CARD_POWER, 1);
	t->write(&so[0], PXAPCIC_CARD_RESET, 0);
	t->set_power(&so[0], PXAPCIC_POWER_OFF);
	t->set_power(&so[0], PXAPCIC_POWER_3V);
	t->clear_intr(&so[0]);
	KT_EXPECT_STREQ(trace, "");
	// The card's interrupt.
	so[1].irqpin = 27;
	static int arg;
	void *ih = t->intr_establish(&so[1], IPL_BIO, nullptr, &arg);
	KT_EXPECT(ih == &intr_cookie);
	KT_EXPECT_EQ(intr_pin, 27u);
	KT_EXPECT_EQ(intr_edge, GPIO_INTR_FALLING);
	KT_EXPECT_EQ(intr_ipl, IPL_BIO);
	KT_EXPECT(intr_arg == &arg);
	t->intr_disestablish(&so[1], ih);
	// board() does not reset this counter, so 1 relies on no earlier disestablish.
	KT_EXPECT_EQ(intr_gone, 1);
}

KTEST(gxpcic, the_socket_matches_when_its_pins_have_their_functions)
{
	static const struct {
		int pin, code;
	} pins25[] = {
		{48, 0x12}, {49, 0x12}, {50, 0x12}, {51, 0x12}, {54, 0x12}, {55, 0x12}, {56, 0x01},
		{57, 0x01},
	}, pins27[] = {
		{48, 0x12}, {49, 0x12}, {50, 0x12}, {51, 0x12}, {55, 0x12}, {56, 0x01}, {57, 0x01},
	};
	struct cfdata cf = {};
	cf.cf_name = "gxpcic";
	for (int gen = 0; gen < 2; gen++) {
		// Both tables come from one declaration and so share a type, which lets one pointer take
		// either; the length is lost, hence n.
		const auto *pins = gen == 0 ? pins25 : pins27;
		const int n = gen == 0 ? 8 : 7;
		board(0xC2, gen == 0 ? CPU_GEN_PXA25X : CPU_GEN_PXA27X);
		KT_EXPECT_EQ(gxpcic_ca.ca_match(nullptr, &cf, &pxa), 0);
		for (int i = 0; i < n; i++)
			funcs[pins[i].pin] = (u_int)pins[i].code;
		KT_EXPECT_EQ(gxpcic_ca.ca_match(nullptr, &cf, &pxa), 1);
		// The level bit is no part of the function.
		funcs[48] |= GPIO_SET;
		KT_EXPECT_EQ(gxpcic_ca.ca_match(nullptr, &cf, &pxa), 1);
		// Each pin's function counts.
		for (int i = 0; i < n; i++) {
			// Flipping bit 0 turns 0x12 into 0x13 and 0x01 into 0x00. Restoring the value, level
			// bit included, keeps one pin wrong at a time.
			const u_int save = funcs[pins[i].pin];
			funcs[pins[i].pin] ^= 0x01;
			KT_EXPECT_EQ(pins[i].pin * 10 + gxpcic_ca.ca_match(nullptr, &cf, &pxa),
			    pins[i].pin * 10);
			funcs[pins[i].pin] = save;
		}
		// Another name is not it.
		pxa.pxa_name = "pxapcic";
		KT_EXPECT_EQ(gxpcic_ca.ca_match(nullptr, &cf, &pxa), 0);
	}
	// A PXA255's pins 52 and 53 are not the PXA270's.
	board(0xC2, CPU_GEN_PXA27X);
	for (const auto &p : pins27)
		funcs[p.pin] = (u_int)p.code;
	funcs[54] = 0;
	KT_EXPECT_EQ(gxpcic_ca.ca_match(nullptr, &cf, &pxa), 1);
	board(0xC2, CPU_GEN_PXA25X);
	for (const auto &p : pins27)
		funcs[p.pin] = (u_int)p.code;
	// Pin 54 is 0 after board(), but the PXA25x needs 0x12 there, so the seven pins that satisfied
	// the PXA27x are not enough.
	KT_EXPECT_EQ(gxpcic_ca.ca_match(nullptr, &cf, &pxa), 0);
}
