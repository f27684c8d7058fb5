// The option board's two PC Card sockets over a stand-in FPGA and memory
// controller: each socket's status bits (card detect, voltage sense),
// power in its own nibble of the shared register with the other's kept,
// reset on the board's peripheral line with its settling time, the cards'
// interrupts on board lines 2 and 3; the memory controller's two-socket
// setting written before the first card, the card count per socket; and
// the attachment: both sockets set up, each with its bus, its timing and
// its card-detect input.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "dev/pcmcia/pcmciachip.h"
#include "arch/arm/sa11x0/sa11x0_pcicvar.h"
#include "arch/brimos/g42xxeb/obiovar.h"
#include "arch/brimos/g42xxeb/opiovar.h"
#include "tests/runner/ktest.h"

// Drives the option board's card driver through recorders in place of the FPGA, the memory
// controller and the neighbouring drivers. Register writes, resets and delays are appended to
// trace in the order they happen, so one string comparison checks both values and sequence.
// attached() runs the driver's attach routine, collects the two socket records from the arguments
// handed to config_found_ia() and empties the trace. The tests then call the driver through those
// sockets' pcictag table and the card-detect functions it registered.
extern struct cfattach opcic_ca;

// Only its address matters here: the test compares it with the pointer the driver passes to the
// card bus.
struct pcmcia_chip_functions sa11x0_pcmcia_functions;

namespace {

// Two distinct handles, compared but never dereferenced, so that an access sent to the wrong
// device fails in the accessors.
constexpr bus_space_handle_t FPGA = 0x1000, MEMCTL = 0x2000;

uint8_t fpga[8];
uint32_t memctl[0x40 / 4];
char trace[512];

// Appends one entry to the trace. Text past the buffer's 512 bytes is cut off, and a format with
// one conversion ignores the second number.
void
note(const char *fmt, u_int a, u_int b)
{
	char s[32];
	snprintf(s, sizeof(s), fmt, a, b);
	strlcat(trace, s, sizeof(trace));
}

// Reads leave no trace entry. An offset outside the eight registers gives 0xee rather than reading
// past the array.
uint8_t
t_r1(void *, bus_space_handle_t h, bus_size_t o)
{
	KT_EXPECT_EQ(h, FPGA);
	return o < sizeof(fpga) ? fpga[o] : 0xee;
}

// A write is traced even when its offset is outside the array, so a stray one still shows up in
// the comparison.
void
t_w1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	KT_EXPECT_EQ(h, FPGA);
	if (o < sizeof(fpga))
		fpga[o] = v;
	note("f%x=%02x ", (u_int)o, v);
}

void
t_w4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v)
{
	KT_EXPECT_EQ(h, MEMCTL);
	if (o < sizeof(memctl))
		memctl[o / 4] = v;
	note("m%x=%x ", (u_int)o, v);
}

struct bus_space tag;
struct opio_softc osc;
// Never dereferenced; the functions below only check that the driver passes on this same pointer.
struct obio_softc *const obio = (struct obio_softc *)0x5000;

int resets[2], reset_level[2];
int est_irq, est_ipl, est_type, dis_irq;
void *est_arg;
int (*dis_func)(void *);
int sapcic_intrs;
int found, threads;
int (*detect_fn[2])(void *, int);
void *detect_arg[2];
int detect_level[2];
struct pcmciabus_attach_args seen_paa[2];

} // namespace

void
obio_peripheral_reset(struct obio_softc *sc, int no, int onoff)
{
	KT_EXPECT(sc == obio);
	KT_EXPECT(no == 0 || no == 1);
	if (no != 0 && no != 1)
		return;
	resets[no]++;
	reset_level[no] = onoff;
	note("r%u=%u ", (u_int)no, (u_int)onoff);
}

// Every call returns the same static handler, so a second establish overwrites the first. The test
// therefore disestablishes one socket's interrupt before it establishes the next.
void *
obio_intr_establish(struct obio_softc *sc, int irq, int ipl, int type, int (*func)(void *),
    void *arg)
{
	KT_EXPECT(sc == obio);
	est_irq = irq;
	est_ipl = ipl;
	est_type = type;
	est_arg = arg;
	static struct obio_handler h;
	h.func = func;
	h.arg = arg;
	return &h;
}

void
obio_intr_disestablish(struct obio_softc *sc, int irq, int (*func)(void *))
{
	KT_EXPECT(sc == obio);
	dis_irq = irq;
	dis_func = func;
}

// Keeps the card-detect function and its argument for each input, so a test can call them as the
// input's change would.
struct opio_input *
opio_intr_establish(struct opio_softc *sc, int input, int level, int (*func)(void *, int),
    void *arg)
{
	KT_EXPECT(sc == &osc);
	KT_EXPECT(input == 0 || input == 1);
	if (input != 0 && input != 1)
		return nullptr;
	detect_fn[input] = func;
	detect_arg[input] = arg;
	detect_level[input] = level;
	return nullptr;
}

// Counts how often the card-detect path hands on to the common socket code; the interrupt test
// also uses it as the card's handler.
int
sapcic_intr(void *)
{
	sapcic_intrs++;
	return 1;
}

// No thread is started, which is why event_thread is still null after the attach.
void
sapcic_kthread_create(void *)
{
	threads++;
}

// The arguments are copied because they need to outlive the call. A third bus would be counted but
// not stored, so the check for two still catches it.
device_t
config_found_ia(device_t, const char *ifattr, void *aux, cfprint_t print)
{
	KT_EXPECT_STREQ(ifattr, "pcmciabus");
	KT_EXPECT_EQ(print(aux, "opcic0"), QUIET);
	if (found < 2)
		memcpy(&seen_paa[found], aux, sizeof(seen_paa[0]));
	found++;
	static struct device bus;
	return &bus;
}

void *
device_private(device_t dev)
{
	return dev->dv_private;
}

// Records the delay and moves the model's time on by it. The cast comes before the multiplication
// so that long delays do not overflow 32 bits.
void
delay(unsigned int us)
{
	note("D%u ", us, 0);
	hw_delay_ns((uint64_t)us * 1000);
}

namespace {

// Storage for the driver's record, 4096 bytes in 64-bit units for alignment; attached() checks
// that the driver's size fits.
uint64_t softc[512];
struct device self;
struct sapcic_socket *so[2];

// The board attached: both sockets, as their records are after it.
void
attached(void)
{
	tag = {};
	tag.bs_r_1 = t_r1;
	tag.bs_w_1 = t_w1;
	tag.bs_w_4 = t_w4;
	memset(fpga, 0, sizeof(fpga));
	memset(memctl, 0, sizeof(memctl));
	trace[0] = '\0';
	osc = {};
	osc.sc_ioh = FPGA;
	osc.sc_memctl_ioh = MEMCTL;
	osc.sc_obio = obio;
	// Zeroed, as autoconfiguration hands a driver its record.
	memset(softc, 0, sizeof(softc));
	KT_ASSERT(opcic_ca.ca_devsize <= sizeof(softc));
	self = {};
	self.dv_private = softc;
	// Without this reset config_found_ia() would see two buses already and keep the previous
	// sockets.
	found = threads = 0;
	struct opio_attach_args oa = {};
	oa.oa_sc = &osc;
	oa.oa_iot = &tag;
	opcic_ca.ca_attach(nullptr, &self, &oa);
	// The socket records lie inside the driver's own record, and the pch pointers are the way to
	// reach them.
	for (int i = 0; i < 2; i++)
		so[i] = (struct sapcic_socket *)seen_paa[i].pch;
	// Drops what the attach itself wrote, so a test's trace holds only its own accesses.
	trace[0] = '\0';
}

} // namespace

KTEST(opcic, attach_sets_up_both_sockets_with_their_bus_timing_and_card_detect)
{
	tag = {};
	// Only the four-byte write is provided, so the attach has no other bus access to use. The
	// setup is done here because attached() would discard the trace this test compares.
	tag.bs_w_4 = t_w4;
	trace[0] = '\0';
	osc = {};
	osc.sc_ioh = FPGA;
	osc.sc_memctl_ioh = MEMCTL;
	osc.sc_obio = obio;
	self = {};
	self.dv_private = softc;
	struct opio_attach_args oa = {};
	oa.oa_sc = &osc;
	oa.oa_iot = &tag;
	KT_EXPECT_EQ(opcic_ca.ca_match(nullptr, nullptr, &oa), 1);
	opcic_ca.ca_attach(nullptr, &self, &oa);
	// The card mode at 0x14 goes first, then one timing register for each socket.
	KT_EXPECT_STREQ(trace, "m14=3 m38=4081 m3c=4081 ");
	KT_ASSERT_EQ(found, 2);
	KT_EXPECT_EQ(threads, 2);
	for (int i = 0; i < 2; i++) {
		const struct pcmciabus_attach_args &paa = seen_paa[i];
		KT_EXPECT_STREQ(paa.paa_busname, "pcmcia");
		KT_EXPECT(paa.pct == &sa11x0_pcmcia_functions);
		struct sapcic_socket *s = (struct sapcic_socket *)paa.pch;
		KT_ASSERT(s != nullptr);
		KT_EXPECT_EQ(s->socket, i);
		KT_EXPECT(s->sc != nullptr && s->sc->sc_dev == &self);
		KT_EXPECT(s->sc->sc_iot == &tag);
		KT_EXPECT_EQ(s->sc->sc_lock, 0);
		KT_EXPECT_EQ(s->power_capability, 3);
		KT_EXPECT_EQ(s->laststatus, 63);
		KT_EXPECT_EQ(s->event, 0);
		KT_EXPECT_EQ(s->shutdown, 0);
		KT_EXPECT(s->event_thread == nullptr);
		KT_EXPECT(s->pcmcia != nullptr);
		KT_EXPECT(detect_fn[i] != nullptr);
		KT_EXPECT(detect_arg[i] == s);
		KT_EXPECT_EQ(detect_level[i], OPIO_LEVEL);
	}
	KT_EXPECT(seen_paa[0].pch != seen_paa[1].pch);
}

KTEST(opcic, each_socket_reads_its_own_status_bits)
{
	attached();
	const struct sapcic_tag *t = so[0]->pcictag;
	KT_ASSERT(t != nullptr);
	KT_EXPECT(so[1]->pcictag == t);
	// Card detect is active low on two bits, and both must be 0 for a card: 0x00 is a card, 0x01
	// and 0x02 are not. Bits 4 and 5 are the voltage senses, also passed on unchanged in sense.
	// The remaining bits must not matter, as 0x0c and 0xc0 show.
	static const struct {
		uint8_t st;
		int card, vs1, vs2;
	} cases[] = {
		{0x00, 1, 1, 1}, {0x01, 0, 1, 1}, {0x02, 0, 1, 1}, {0x03, 0, 1, 1},
		{0x10, 1, 0, 1}, {0x20, 1, 1, 0}, {0x30, 1, 0, 0}, {0x0c, 1, 1, 1},
		{0xc0, 1, 1, 1},
	};
	for (const auto &c : cases)
		for (int i = 0; i < 2; i++) {
			// The other socket's register gets the complement, so reading the wrong one gives a
			// wrong answer.
			fpga[OPIO_SOCKET0] = i == 0 ? c.st : (uint8_t)~c.st;
			fpga[OPIO_SOCKET1] = i == 1 ? c.st : (uint8_t)~c.st;
			// Folded into both sides of the comparison so that a failure shows its case: status
			// 0x10 on socket 1 gives 161, and the bit read becomes the last digit.
			const int key = c.st * 10 + i;
			KT_EXPECT_EQ(key * 10 + t->read(so[i], SAPCIC_STATUS_CARD), key * 10 + c.card);
			KT_EXPECT_EQ(key * 10 + t->read(so[i], SAPCIC_STATUS_VS1), key * 10 + c.vs1);
			KT_EXPECT_EQ(key * 10 + t->read(so[i], SAPCIC_STATUS_VS2), key * 10 + c.vs2);
			KT_EXPECT_EQ(t->read(so[i], SAPCIC_STATUS_READY), 1);
		}
}

KTEST(opcic, power_goes_to_the_sockets_own_nibble_keeping_the_other)
{
	attached();
	const struct sapcic_tag *t = so[0]->pcictag;
	// Socket 0 owns the high nibble and socket 1 the low one; arguments 0, 1 and 2 become 2, 6 and
	// a. Setting socket 0 to 2 on 0x5a gives 0xaa: the 5 is replaced and the low a is kept.
	static const struct {
		int sock, arg;
		uint8_t before, after;
	} cases[] = {
		{0, 0, 0x00, 0x20}, {0, 1, 0x00, 0x60}, {0, 2, 0x00, 0xa0},
		{1, 0, 0x00, 0x02}, {1, 1, 0x00, 0x06}, {1, 2, 0x00, 0x0a},
		{0, 1, 0xff, 0x6f}, {1, 2, 0xff, 0xfa}, {0, 2, 0x5a, 0xaa}, {1, 0, 0xa5, 0xa2},
	};
	for (const auto &c : cases) {
		fpga[OPIO_POWER] = c.before;
		// Sampled for each case, because the call must leave the interrupt-disable bit as it found
		// it.
		const uint32_t psr = hw_cpsr_read() & HW_PSR_I;
		t->set_power(so[c.sock], c.arg);
		KT_EXPECT_EQ(fpga[OPIO_POWER], c.after);
		// Interrupts as they were.
		KT_EXPECT_EQ(hw_cpsr_read() & HW_PSR_I, psr);
	}
}

KTEST(opcic, reset_drives_the_sockets_peripheral_line_and_settles)
{
	attached();
	const struct sapcic_tag *t = so[0]->pcictag;
	t->write(so[1], SAPCIC_CONTROL_RESET, 1);
	t->write(so[0], SAPCIC_CONTROL_RESET, 0);
	// The socket number is the peripheral line's number, and the half second of settling follows
	// the release as well as the assertion.
	KT_EXPECT_STREQ(trace, "r1=1 D500000 r0=0 D500000 ");
	// The other controls do nothing here.
	trace[0] = '\0';
	t->write(so[0], SAPCIC_CONTROL_LINEENABLE, 1);
	t->write(so[0], SAPCIC_CONTROL_WAITENABLE, 1);
	t->write(so[1], SAPCIC_CONTROL_POWERSELECT, 1);
	t->clear_intr(0);
	KT_EXPECT_STREQ(trace, "");
}

KTEST(opcic, card_interrupts_are_board_lines_2_and_3_on_their_falling_edge)
{
	attached();
	const struct sapcic_tag *t = so[0]->pcictag;
	static int arg;
	for (int i = 0; i < 2; i++) {
		void *ih = t->intr_establish(so[i], IPL_BIO, sapcic_intr, &arg);
		KT_EXPECT_EQ(est_irq, 2 + i);
		KT_EXPECT_EQ(est_ipl, IPL_BIO);
		KT_EXPECT_EQ(est_type, IST_EDGE_FALLING);
		KT_EXPECT(est_arg == &arg);
		t->intr_disestablish(so[i], ih);
		KT_EXPECT_EQ(dis_irq, 2 + i);
		// The driver was given just the socket and the handle, yet it has to name the original
		// function to the board bus.
		KT_EXPECT(dis_func == sapcic_intr);
	}
}

// The first card in either socket sets the two-socket card mode; each
// socket's card counted by its own bit.
KTEST(opcic, card_detect_counts_each_sockets_card_and_sets_the_card_mode_first)
{
	attached();
	sapcic_intrs = 0;
	// A level of 0 means a card is in. The mode is written although the attach wrote it too,
	// because no card has been counted yet.
	KT_EXPECT_EQ(detect_fn[0](detect_arg[0], 0), 1);
	KT_EXPECT_STREQ(trace, "m14=3 ");
	KT_EXPECT_EQ(sapcic_intrs, 1);
	trace[0] = '\0';
	// A second card: the mode is set already.
	detect_fn[1](detect_arg[1], 0);
	KT_EXPECT_STREQ(trace, "");
	// Removed, one at a time: the mode is written again only when none was left.
	detect_fn[0](detect_arg[0], 1);
	detect_fn[0](detect_arg[0], 0);
	KT_EXPECT_STREQ(trace, "");
	// Level 2 has one detect bit set and level 3 both, so each counts as a removal and no card is
	// left.
	detect_fn[0](detect_arg[0], 2);
	detect_fn[1](detect_arg[1], 3);
	// Only the two low bits decide, so 4 is an insertion. It is the first card after none, which
	// brings the single mode write.
	detect_fn[1](detect_arg[1], 0x4);
	KT_EXPECT_STREQ(trace, "m14=3 ");
	// All seven calls are handed on, whether or not the mode was written.
	KT_EXPECT_EQ(sapcic_intrs, 7);
}
