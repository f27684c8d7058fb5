// The PL011 driver behind a discipline that stops taking input: the ring
// fills, the receive interrupts go off, the UART's FIFO overruns, and the
// losses are reported once a minute; taking input again drains the ring
// and turns the interrupts back on. A kernel line on the console comes
// after what a program has queued on its terminal.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/callout.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/uio.h"
#include "sys/tty.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/timevar.h"
#include "dev/cons.h"
#include "dev/ic/plcomreg.h"
#include "dev/ic/plcomvar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/kern/tty/tty_env.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/broadcom/bcm2835reg.h"
#include "arch/arm/broadcom/bcm2835var.h"
#include "arch/arm/broadcom/bcm2835_tmr.h"

// The RPI's tables link its SoC bus, whose pmap wants the board's table.
__attribute__((weak)) pv_addr_t kernel_l1pt;

namespace {

constexpr bus_addr_t UART0 = 0x20201000;
constexpr int UART_HZ = 3000000;
constexpr uint32_t ENQ = 0x05;
// What one answer overfills: the ring, the FIFO and this many more.
constexpr u_int LOST = 100;
constexpr u_int KEPT = plcom_rbuf_size + 16;

struct device dev;
struct plcom_softc sc;

uint32_t
imsc(void)
{
	return bus_space_read_4(&bcm2835_bs_tag, sc.sc_pi.pi_ioh, pl011com_imsc);
}

// The discipline: refusing, it blocks the line's input first, so the
// driver keeps what it could not pass on.
bool refusing;
char got[2 * KEPT];
u_int ngot;

int
stub_rint(int c, struct tty *tp)
{
	if (refusing) {
		(void)(*tp->t_hwiflow)(tp, 1);
		return -1;
	}
	if (ngot < sizeof(got))
		got[ngot++] = (char)c;
	return 0;
}

// The far end's answer: records of five digits and a space from 0.
char
answer_byte(u_int i)
{
	char rec[8];
	snprintf(rec, sizeof(rec), "%05u ", i / 6);
	return rec[i % 6];
}

void
console_take(char *buf, int max)
{
	hw_delay_ns(20000000);
	const int n = (int)hw_test_console_read(buf, (uint32_t)max - 1);
	buf[n] = '\0';
}

// An ENQ answered past the ring while the discipline refuses, then taken.
void
burst(struct tty *tp)
{
	refusing = true;
	const int64_t lost = hw_test_hook("pl011_answer", KEPT + LOST);
	bus_space_write_4(&bcm2835_bs_tag, sc.sc_pi.pi_ioh, plcom_dr, ENQ);
	// Half a FIFO of characters at 115200 bit/s between interrupts.
	for (u_int i = 0; i < (KEPT + LOST) / 8 + 4; i++) {
		hw_delay_ns(8 * 87000);
		(void)plcomintr(&sc);
		yield();
	}
	KT_EXPECT_EQ(sc.sc_rbavail, 0u);
	KT_EXPECT_EQ(sc.sc_rx_flags & (PLCOM_RX_TTY_OVERFLOWED | PLCOM_RX_IBUF_OVERFLOWED),
	    PLCOM_RX_TTY_OVERFLOWED | PLCOM_RX_IBUF_OVERFLOWED);
	KT_EXPECT_EQ(imsc() & (PL011_INT_RX | PL011_INT_RT), 0u);
	KT_EXPECT_EQ(hw_test_hook("pl011_answer", 0) - lost, (int64_t)LOST);

	// Taking again: the whole ring is passed on and the interrupts return;
	// then the FIFO's 16, the last marked as overrun.
	refusing = false;
	ngot = 0;
	KT_EXPECT_EQ((*tp->t_hwiflow)(tp, 0), 1);
	yield();
	KT_EXPECT_EQ(sc.sc_rbavail, plcom_rbuf_size);
	KT_EXPECT_EQ(sc.sc_rx_flags, 0);
	KT_EXPECT_EQ(imsc() & (PL011_INT_RX | PL011_INT_RT), PL011_INT_RX | PL011_INT_RT);
	(void)plcomintr(&sc);
	yield();
	KT_ASSERT_EQ(ngot, KEPT);
	for (u_int i = 0; i < KEPT; i++)
		KT_ASSERT_EQ(got[i], answer_byte(i));
}

// The board's first UART, in its static device window.
struct plcom_instance
uart0(bus_space_tag_t iot)
{
	struct plcom_instance pi = {};
	pi.pi_type = PLCOM_TYPE_PL011;
	pi.pi_flags = PLC_FLAG_32BIT_ACCESS;
	pi.pi_iot = iot;
	pi.pi_iobase = UART0;
	pi.pi_size = 0x90;
	pi.pi_ioh = BCM2835_IOPHYSTOVIRT(UART0);
	return pi;
}

void
ticks(int n)
{
	for (int i = 0; i < n; i++) {
		callout_hardclock();
		callout_softclock(nullptr);
	}
}

// Attached as the console, opened with RTS/CTS flow control (so that the
// discipline can block input), the losses of some bursts logged.
void
run(int bursts, const char *line)
{
	tty_boot();
	// The busy wait counts the system timer, as on the board.
	static struct bcm2835tmr_softc tmr;
	tmr.sc_iot = &bcm2835_bs_tag;
	tmr.sc_ioh = BCM2835_IOPHYSTOVIRT(BCM2835_STIMER_BASE);
	bcm2835tmr_sc = &tmr;
	struct plcom_instance pi = uart0(&bcm2835_bs_tag);
	KT_ASSERT_EQ(plcomcnattach(&pi, 115200, UART_HZ, CREAD | CS8 | HUPCL, -1), 0);
	strlcpy(dev.dv_xname, "plcom0", sizeof(dev.dv_xname));
	sc.sc_dev = &dev;
	sc.sc_frequency = UART_HZ;
	sc.sc_pi = pi;
	sc.sc_hwflags = PLCOM_HW_TXFIFO_DISABLE;
	plcom_attach_subr(&sc);
	const dev_t d = makedev((uint32_t)cdevsw_lookup_major(&plcom_cdevsw), 0);
	KT_ASSERT_EQ((*plcom_cdevsw.d_open)(d, TTY_FREAD | TTY_FWRITE, 0, curlwp), 0);
	struct tty *tp = sc.sc_tty;
	struct termios t = tp->t_termios;
	t.c_cflag |= CRTSCTS;
	KT_ASSERT_EQ((*plcom_cdevsw.d_ioctl)(d, TIOCSETA, &t, 3, curlwp), 0);
	struct ttyldisc disc = *tp->t_ldisc;
	disc.l_rint = stub_rint;
	struct ttyldisc *saved = tp->t_ldisc;
	tp->t_ldisc = &disc;
	char out[1024];
	console_take(out, sizeof(out));

	for (int b = 0; b < bursts; b++)
		burst(tp);
	// Nothing before the minute is up, one line at it, and none a minute
	// later with nothing lost since.
	ticks(60 * hz - 1);
	console_take(out, sizeof(out));
	KT_EXPECT(strstr(out, "silo overflow") == nullptr);
	ticks(1);
	console_take(out, sizeof(out));
	KT_EXPECT_STREQ(out, line);
	ticks(60 * hz);
	console_take(out, sizeof(out));
	KT_EXPECT_STREQ(out, "");
	tp->t_ldisc = saved;
}

} // namespace

KTEST(plcom_tty, a_refusing_discipline_fills_the_ring_and_one_burst_is_logged)
{
	run(1, "plcom0: 1 silo overflow, 1 ibuf flood\n\r");
}

KTEST(plcom_tty, two_bursts_in_a_minute_are_logged_once)
{
	run(2, "plcom0: 2 silo overflows, 2 ibuf floods\n\r");
}

KTEST(plcom_tty, a_polled_console_read_turns_the_receive_interrupts_off_until_it_ends)
{
	tty_boot();
	static struct bcm2835tmr_softc tmr;
	tmr.sc_iot = &bcm2835_bs_tag;
	tmr.sc_ioh = BCM2835_IOPHYSTOVIRT(BCM2835_STIMER_BASE);
	bcm2835tmr_sc = &tmr;
	struct plcom_instance pi = uart0(&bcm2835_bs_tag);
	KT_ASSERT_EQ(plcomcnattach(&pi, 115200, UART_HZ, CREAD | CS8 | HUPCL, -1), 0);
	strlcpy(dev.dv_xname, "plcom0", sizeof(dev.dv_xname));
	sc = {};
	sc.sc_dev = &dev;
	sc.sc_frequency = UART_HZ;
	sc.sc_pi = pi;
	plcom_attach_subr(&sc);
	const uint32_t rx = PL011_INT_RX | PL011_INT_RT;
	KT_EXPECT_EQ(imsc() & rx, rx);	// the console's, from attachment
	cnpollc(1);
	KT_EXPECT_EQ(imsc() & rx, 0u);
	cnpollc(0);
	KT_EXPECT_EQ(imsc() & rx, rx);
}

// A kernel line on the console while a program's output runs: it goes out
// after what the program has queued, not inside its line; while the
// terminal lock is held it can go after the run under way only.
KTEST(plcom_tty, a_kernel_line_waits_for_the_output_a_program_queued)
{
	static const struct {
		bool lock_held;
		const char *want;
	} cases[] = {
		{false, "a line from a program, longer than the FIFO\r\nand its next\r\n"
			"kernel line\n\r"},
		{true, "a line from a program, longer than the FIFO\r\nkernel line\n\r"
			"and its next\r\n"},
	};
	tty_boot();
	static struct bcm2835tmr_softc tmr;
	tmr.sc_iot = &bcm2835_bs_tag;
	tmr.sc_ioh = BCM2835_IOPHYSTOVIRT(BCM2835_STIMER_BASE);
	bcm2835tmr_sc = &tmr;
	struct plcom_instance pi = uart0(&bcm2835_bs_tag);
	KT_ASSERT_EQ(plcomcnattach(&pi, 115200, UART_HZ, CREAD | CS8 | HUPCL, -1), 0);
	strlcpy(dev.dv_xname, "plcom0", sizeof(dev.dv_xname));
	sc = {};
	sc.sc_dev = &dev;
	sc.sc_frequency = UART_HZ;
	sc.sc_pi = pi;
	plcom_attach_subr(&sc);
	const dev_t d = makedev((uint32_t)cdevsw_lookup_major(&plcom_cdevsw), 0);
	char out[512];
	console_take(out, sizeof(out));
	for (const auto &c : cases) {
		KT_ASSERT_EQ((*plcom_cdevsw.d_open)(d, TTY_FREAD | TTY_FWRITE, 0, curlwp), 0);
		struct tty *tp = sc.sc_tty;
		// The first write starts the run; the second waits behind it.
		const char *lines[] = {"a line from a program, longer than the FIFO\n",
			"and its next\n"};
		for (const char *l : lines) {
			struct iovec iov = {(void *)l, strlen(l)};
			struct uio uio = {};
			uio.uio_iov = &iov;
			uio.uio_iovcnt = 1;
			uio.uio_resid = (ssize_t)strlen(l);
			uio.uio_rw = UIO_WRITE;
			KT_EXPECT_EQ((*plcom_cdevsw.d_write)(d, &uio, 0), 0);
		}
		KT_EXPECT(tp->t_state & TTYS_BUSY);
		if (c.lock_held)
			mutex_spin_enter(&tty_lock);
		printf("kernel line\n");
		if (c.lock_held)
			mutex_spin_exit(&tty_lock);
		// A FIFO's worth at 115200 bit/s between interrupts.
		for (int i = 0; i < 8; i++) {
			hw_delay_ns(16 * 87000);
			(void)plcomintr(&sc);
			yield();
		}
		console_take(out, sizeof(out));
		KT_EXPECT_STREQ(out, c.want);
		KT_EXPECT_EQ(tp->t_outq.cl_count, 0);
		KT_EXPECT(!(tp->t_state & TTYS_BUSY));
		KT_EXPECT_EQ((*plcom_cdevsw.d_close)(d, 0, 0, curlwp), 0);
	}
}

// The PL011's divisor: the integer part and the fraction in 64ths rounded
// to the nearest, as the UART's manual works its 230400 bit/s at 4 MHz; a
// fraction that rounds up to a whole one carries into the integer part.
KTEST(plcom_tty, the_pl011_divisor_fraction_is_rounded_to_the_nearest)
{
	static const struct {
		long speed, hz;
		int ibrd, fbrd;
	} cases[] = {
		{230400, 4000000, 1, 5},
		{115200, 3000000, 1, 40},
		{38400, 3000000, 4, 57},	// 56.5 64ths
		{115200, 3680000, 2, 0},	// 63.78 64ths
		{9600, 48000000, 312, 32},
	};
	for (const auto &c : cases) {
		const int div = pl011comspeed(c.speed, c.hz);
		KT_EXPECT_EQ(div >> 6, c.ibrd);
		KT_EXPECT_EQ(div & 0x3f, c.fbrd);
	}
	// A speed above frequency / 16 has no divisor.
	KT_EXPECT_EQ(pl011comspeed(230400, 3000000), -1);
}

// The console's port is named by its tag and address alone, with its
// handle, until the unit that takes it over attaches; then no port is.
KTEST(plcom_tty, the_console_port_is_known_until_its_unit_attaches)
{
	tty_boot();
	static struct bcm2835tmr_softc tmr;
	tmr.sc_iot = &bcm2835_bs_tag;
	tmr.sc_ioh = BCM2835_IOPHYSTOVIRT(BCM2835_STIMER_BASE);
	bcm2835tmr_sc = &tmr;
	static struct bus_space other = bcm2835_bs_tag;
	bus_space_handle_t h = 0;
	KT_EXPECT_EQ(plcom_is_console(&bcm2835_bs_tag, UART0, &h), 0);

	struct plcom_instance pi = uart0(&bcm2835_bs_tag);
	KT_ASSERT_EQ(plcomcnattach(&pi, 115200, UART_HZ, CREAD | CS8, -1), 0);
	static const struct {
		bus_space_tag_t iot;
		bus_addr_t addr;
		int want;
	} cases[] = {
		{&bcm2835_bs_tag, UART0, 1},
		{&bcm2835_bs_tag, UART0 + 0x1000, 0},
		{&other, UART0, 0},
		{nullptr, UART0, 0},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(plcom_is_console(c.iot, c.addr, nullptr), c.want);
	KT_EXPECT_EQ(plcom_is_console(&bcm2835_bs_tag, UART0, &h), 1);
	KT_EXPECT_EQ(h, pi.pi_ioh);

	strlcpy(dev.dv_xname, "plcom0", sizeof(dev.dv_xname));
	sc.sc_dev = &dev;
	sc.sc_frequency = UART_HZ;
	sc.sc_pi = pi;
	plcom_attach_subr(&sc);
	KT_ASSERT(sc.sc_hwflags & PLCOM_HW_CONSOLE);
	KT_EXPECT_EQ(plcom_is_console(&bcm2835_bs_tag, UART0, &h), 0);
}

namespace {

struct bus_space unmap_tag;
int unmaps;
bus_space_handle_t unmapped_h;
bus_size_t unmapped_size;

// The window is the board's static one: there is nothing to give back.
void
record_unmap(void *, bus_space_handle_t h, bus_size_t size)
{
	unmaps++;
	unmapped_h = h;
	unmapped_size = size;
}

} // namespace

// Detached, the console gives its register window back (handle and the
// size it was attached with) and its port is no longer the console's.
KTEST(plcom_tty, a_detached_console_unmaps_its_window)
{
	tty_boot();
	unmap_tag = bcm2835_bs_tag;
	unmap_tag.bs_unmap = record_unmap;
	struct plcom_instance pi = uart0(&unmap_tag);
	KT_ASSERT_EQ(plcomcnattach(&pi, 115200, UART_HZ, CREAD | CS8, -1), 0);
	KT_EXPECT(cn_tab != nullptr);
	KT_EXPECT_EQ(plcom_is_console(&unmap_tag, UART0, nullptr), 1);
	plcomcndetach();
	KT_EXPECT_EQ(unmaps, 1);
	KT_EXPECT_EQ(unmapped_h, pi.pi_ioh);
	KT_EXPECT_EQ(unmapped_size, (bus_size_t)0x90);
	KT_EXPECT(cn_tab == nullptr);
	KT_EXPECT_EQ(plcom_is_console(&unmap_tag, UART0, nullptr), 0);
}

// A port of a type the driver does not know is refused at attach, named,
// before any state is set up.
KTEST(plcom_tty, an_unknown_port_type_is_refused_at_attach)
{
	ktest_console_capture();
	strlcpy(dev.dv_xname, "plcom0", sizeof(dev.dv_xname));
	sc.sc_dev = &dev;
	sc.sc_pi.pi_type = 7;
	plcom_attach_subr(&sc);
	KT_EXPECT(strstr(ktest_console_captured(), "Unknown plcom type: 7\n") != nullptr);
	KT_EXPECT(sc.sc_tty == nullptr);
	KT_EXPECT(!(sc.sc_hwflags & PLCOM_HW_DEV_OK));
}

namespace {

int enables, disables, enable_error;

int
hook_enable(struct plcom_softc *)
{
	enables++;
	return enable_error;
}

void
hook_disable(struct plcom_softc *)
{
	disables++;
}

} // namespace

// A board's power hooks: the enable hook runs at each first open (its
// failure fails the open), the disable hook at each last close.
KTEST(plcom_tty, the_board_hooks_run_at_the_first_open_and_the_last_close)
{
	tty_boot();
	static struct bcm2835tmr_softc tmr;
	tmr.sc_iot = &bcm2835_bs_tag;
	tmr.sc_ioh = BCM2835_IOPHYSTOVIRT(BCM2835_STIMER_BASE);
	bcm2835tmr_sc = &tmr;
	strlcpy(dev.dv_xname, "plcom0", sizeof(dev.dv_xname));
	sc = {};
	sc.sc_dev = &dev;
	sc.sc_frequency = UART_HZ;
	sc.sc_pi.pi_type = PLCOM_TYPE_PL011;
	sc.sc_pi.pi_flags = PLC_FLAG_32BIT_ACCESS;
	sc.sc_pi.pi_iot = &bcm2835_bs_tag;
	sc.sc_pi.pi_iobase = UART0;
	sc.sc_pi.pi_size = 0x90;
	sc.sc_pi.pi_ioh = BCM2835_IOPHYSTOVIRT(UART0);
	sc.enable = hook_enable;
	sc.disable = hook_disable;
	plcom_attach_subr(&sc);
	KT_EXPECT(!sc.enabled);
	const dev_t d = makedev((uint32_t)cdevsw_lookup_major(&plcom_cdevsw), 0);

	enable_error = EIO;
	ktest_console_capture();
	KT_EXPECT_EQ((*plcom_cdevsw.d_open)(d, TTY_FREAD | TTY_FWRITE, 0, curlwp), EIO);
	KT_EXPECT(strstr(ktest_console_captured(), "plcom0: device enable failed\n") != nullptr);
	KT_EXPECT_EQ(enables, 1);
	KT_EXPECT(!sc.enabled);

	enable_error = 0;
	for (int round = 0; round < 2; round++) {
		KT_ASSERT_EQ((*plcom_cdevsw.d_open)(d, TTY_FREAD | TTY_FWRITE, 0, curlwp), 0);
		KT_EXPECT(sc.enabled);
		// A second open of an open port runs no hook.
		KT_ASSERT_EQ((*plcom_cdevsw.d_open)(d, TTY_FREAD | TTY_FWRITE, 0, curlwp), 0);
		KT_EXPECT_EQ(enables, 2 + round);
		KT_EXPECT_EQ((*plcom_cdevsw.d_close)(d, 0, 0, curlwp), 0);
		KT_EXPECT_EQ(disables, 1 + round);
		KT_EXPECT(!sc.enabled);
	}
}

namespace {

// The UART's window as the machine has it, but for a receive FIFO that
// never runs dry: its flags always say data waits (and the transmitter
// is idle), its data is 0x5a.
struct bus_space stuck_rx_tag;

uint32_t
stuck_rx_r_4(void *cookie, bus_space_handle_t h, bus_size_t o)
{
	if (o == plcom_fr)
		return PL01X_FR_TXFE;
	if (o == plcom_dr)
		return 0x5a;
	return bcm2835_bs_tag.bs_r_4(cookie, h, o);
}

} // namespace

// Draining the receiver at the first open stops after 50000 reads and says
// so with the last byte read; the open goes on.
KTEST(plcom_tty, a_receiver_that_never_runs_dry_is_given_up_on_at_open)
{
	tty_boot();
	static struct bcm2835tmr_softc tmr;
	tmr.sc_iot = &bcm2835_bs_tag;
	tmr.sc_ioh = BCM2835_IOPHYSTOVIRT(BCM2835_STIMER_BASE);
	bcm2835tmr_sc = &tmr;
	stuck_rx_tag = bcm2835_bs_tag;
	stuck_rx_tag.bs_r_4 = stuck_rx_r_4;
	strlcpy(dev.dv_xname, "plcom0", sizeof(dev.dv_xname));
	sc = {};
	sc.sc_dev = &dev;
	sc.sc_frequency = UART_HZ;
	sc.sc_pi.pi_type = PLCOM_TYPE_PL011;
	sc.sc_pi.pi_flags = PLC_FLAG_32BIT_ACCESS;
	sc.sc_pi.pi_iot = &stuck_rx_tag;
	sc.sc_pi.pi_iobase = UART0;
	sc.sc_pi.pi_size = 0x90;
	sc.sc_pi.pi_ioh = BCM2835_IOPHYSTOVIRT(UART0);
	plcom_attach_subr(&sc);
	const dev_t d = makedev((uint32_t)cdevsw_lookup_major(&plcom_cdevsw), 0);
	ktest_console_capture();
	KT_EXPECT_EQ((*plcom_cdevsw.d_open)(d, TTY_FREAD | TTY_FWRITE | TTY_FNONBLOCK, 0, curlwp), 0);
	KT_EXPECT(strstr(ktest_console_captured(), ": plcom_iflush timeout 5a\n") != nullptr);
}

namespace {

// The UART's window with a carrier line the test drives: the flags show
// DCD as set here (receiver empty, transmitter idle), and a change is a
// pending carrier interrupt until the next one is asked for.
struct bus_space dcd_tag;
bool dcd_up, dcd_pending;

uint32_t
dcd_r_4(void *cookie, bus_space_handle_t h, bus_size_t o)
{
	if (o == plcom_fr)
		return PL01X_FR_RXFE | PL01X_FR_TXFE | (dcd_up ? (uint32_t)PL01X_FR_DCD : 0u);
	if (o == pl011com_mis)
		return dcd_pending ? (uint32_t)PL011_INT_DCDRM : 0u;
	return bcm2835_bs_tag.bs_r_4(cookie, h, o);
}

void
carrier(bool up)
{
	dcd_up = up;
	dcd_pending = true;
	(void)plcomintr(&sc);
	dcd_pending = false;
	hw_delay_ns(1000000);
}

} // namespace

// Pulse capture on the carrier line: the capabilities, a mode outside
// them refused, only the edges the mode asks for stamped (the first edge
// after a new counter only marks where counting starts), the carrier
// timestamp request; and the modem bits set, added and cleared.
KTEST(plcom_tty, carrier_pulses_are_captured_as_asked_and_modem_bits_follow_requests)
{
	tty_boot();
	static struct bcm2835tmr_softc tmr;
	tmr.sc_iot = &bcm2835_bs_tag;
	tmr.sc_ioh = BCM2835_IOPHYSTOVIRT(BCM2835_STIMER_BASE);
	bcm2835tmr_sc = &tmr;
	dcd_tag = bcm2835_bs_tag;
	dcd_tag.bs_r_4 = dcd_r_4;
	strlcpy(dev.dv_xname, "plcom0", sizeof(dev.dv_xname));
	sc = {};
	sc.sc_dev = &dev;
	sc.sc_frequency = UART_HZ;
	sc.sc_pi.pi_type = PLCOM_TYPE_PL011;
	sc.sc_pi.pi_flags = PLC_FLAG_32BIT_ACCESS;
	sc.sc_pi.pi_iot = &dcd_tag;
	sc.sc_pi.pi_iobase = UART0;
	sc.sc_pi.pi_size = 0x90;
	sc.sc_pi.pi_ioh = BCM2835_IOPHYSTOVIRT(UART0);
	plcom_attach_subr(&sc);
	const dev_t d = makedev((uint32_t)cdevsw_lookup_major(&plcom_cdevsw), 0);
	struct lwp *l = curlwp;
	KT_ASSERT_EQ((*plcom_cdevsw.d_open)(d, TTY_FREAD | TTY_FWRITE | TTY_FNONBLOCK, 0, l), 0);
	auto ioc = [&](u_long cmd, void *arg) {
		return (*plcom_cdevsw.d_ioctl)(d, cmd, arg, FREAD | FWRITE, l);
	};

	KT_EXPECT_EQ(ioc(PPS_IOC_CREATE, nullptr), 0);
	int32_t cap = 0;
	KT_EXPECT_EQ(ioc(PPS_IOC_GETCAP, &cap), 0);
	KT_EXPECT_EQ(cap, 0x1033);
	struct pps_params pp = {};
	pp.mode = 0x4;
	KT_EXPECT_EQ(ioc(PPS_IOC_SETPARAMS, &pp), EINVAL);
	pp.mode = PPS_CAPTUREASSERT | PPS_TSFMT_TSPEC;
	KT_EXPECT_EQ(ioc(PPS_IOC_SETPARAMS, &pp), 0);
	carrier(true);	// marks the counter
	carrier(false);	// a clear edge: not asked for
	carrier(true);
	struct pps_info info = {};
	KT_EXPECT_EQ(ioc(PPS_IOC_FETCH, &info), 0);
	KT_EXPECT_EQ(info.assert_sequence, 1u);
	KT_EXPECT_EQ(info.clear_sequence, 0u);
	KT_EXPECT_EQ(info.current_mode, PPS_CAPTUREASSERT | PPS_TSFMT_TSPEC);
	struct dcd_timestamp ts = {};
	KT_EXPECT_EQ(ioc(TIOCDCDTIMESTAMP, &ts), 0);
	KT_EXPECT_EQ(ts.tv_sec, (int64_t)((uint64_t)info.assert_tu.sec_hi << 32 |
	    info.assert_tu.sec_lo));
	KT_EXPECT_EQ(ts.tv_usec, (int32_t)(info.assert_tu.nsec / 1000));

	int bits = TIOCM_DTR | TIOCM_RTS;
	KT_EXPECT_EQ(ioc(TIOCMBIC, &bits), 0);
	int got = -1;
	KT_EXPECT_EQ(ioc(TIOCMGET, &got), 0);
	KT_EXPECT_EQ(got & (TIOCM_DTR | TIOCM_RTS), 0);
	bits = TIOCM_RTS;
	KT_EXPECT_EQ(ioc(TIOCMBIS, &bits), 0);
	KT_EXPECT_EQ(ioc(TIOCMGET, &got), 0);
	KT_EXPECT_EQ(got & (TIOCM_DTR | TIOCM_RTS), TIOCM_RTS);
	bits = TIOCM_DTR;
	KT_EXPECT_EQ(ioc(TIOCMSET, &bits), 0);
	KT_EXPECT_EQ(ioc(TIOCMGET, &got), 0);
	KT_EXPECT_EQ(got & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR);
	KT_EXPECT_EQ((*plcom_cdevsw.d_close)(d, 0, 0, l), 0);
}

namespace {

// The UART's window with a receive interrupt held with nothing received:
// it stays pending until control is written 0. The control writes are
// kept in order.
struct bus_space stuck_intr_tag;
bool rx_stuck;
uint32_t cr_writes[8];
int ncr_writes;

uint32_t
stuck_intr_r_4(void *cookie, bus_space_handle_t h, bus_size_t o)
{
	if (o == plcom_fr)
		return PL01X_FR_RXFE | PL01X_FR_TXFE;
	if (o == pl011com_mis)
		return rx_stuck ? (uint32_t)PL011_INT_RX : 0u;
	return bcm2835_bs_tag.bs_r_4(cookie, h, o);
}

void
stuck_intr_w_4(void *cookie, bus_space_handle_t h, bus_size_t o, uint32_t v)
{
	if (o == pl011com_cr) {
		if (ncr_writes < 8)
			cr_writes[ncr_writes++] = v;
		if (v == 0)
			rx_stuck = false;
	}
	bcm2835_bs_tag.bs_w_4(cookie, h, o, v);
}

} // namespace

// A receive interrupt with the FIFO empty is cleared by turning the UART
// off and back on; the handler takes it as serviced.
KTEST(plcom_tty, a_receive_interrupt_with_nothing_received_is_cleared_by_a_reset)
{
	tty_boot();
	static struct bcm2835tmr_softc tmr;
	tmr.sc_iot = &bcm2835_bs_tag;
	tmr.sc_ioh = BCM2835_IOPHYSTOVIRT(BCM2835_STIMER_BASE);
	bcm2835tmr_sc = &tmr;
	stuck_intr_tag = bcm2835_bs_tag;
	stuck_intr_tag.bs_r_4 = stuck_intr_r_4;
	stuck_intr_tag.bs_w_4 = stuck_intr_w_4;
	strlcpy(dev.dv_xname, "plcom0", sizeof(dev.dv_xname));
	sc = {};
	sc.sc_dev = &dev;
	sc.sc_frequency = UART_HZ;
	sc.sc_pi.pi_type = PLCOM_TYPE_PL011;
	sc.sc_pi.pi_flags = PLC_FLAG_32BIT_ACCESS;
	sc.sc_pi.pi_iot = &stuck_intr_tag;
	sc.sc_pi.pi_iobase = UART0;
	sc.sc_pi.pi_size = 0x90;
	sc.sc_pi.pi_ioh = BCM2835_IOPHYSTOVIRT(UART0);
	plcom_attach_subr(&sc);
	const dev_t d = makedev((uint32_t)cdevsw_lookup_major(&plcom_cdevsw), 0);
	KT_ASSERT_EQ((*plcom_cdevsw.d_open)(d, TTY_FREAD | TTY_FWRITE | TTY_FNONBLOCK, 0, curlwp), 0);
	const uint32_t running = sc.sc_cr;
	KT_ASSERT((running & PL011_CR_UARTEN) != 0);
	ncr_writes = 0;
	rx_stuck = true;
	KT_EXPECT_EQ(plcomintr(&sc), 1);
	KT_EXPECT(!rx_stuck);
	KT_ASSERT_EQ(ncr_writes, 2);
	KT_EXPECT_EQ(cr_writes[0], 0u);
	KT_EXPECT_EQ(cr_writes[1], running);
	// Nothing pending: no reset.
	ncr_writes = 0;
	KT_EXPECT_EQ(plcomintr(&sc), 0);
	KT_EXPECT_EQ(ncr_writes, 0);
	KT_EXPECT_EQ((*plcom_cdevsw.d_close)(d, 0, 0, curlwp), 0);
}

// The last close switches a port other than the console off, its receive
// interrupts left unmasked for the next open; the next open runs it again.
KTEST(plcom_tty, the_last_close_switches_a_port_off_and_the_next_open_on)
{
	tty_boot();
	static struct bcm2835tmr_softc tmr;
	tmr.sc_iot = &bcm2835_bs_tag;
	tmr.sc_ioh = BCM2835_IOPHYSTOVIRT(BCM2835_STIMER_BASE);
	bcm2835tmr_sc = &tmr;
	strlcpy(dev.dv_xname, "plcom0", sizeof(dev.dv_xname));
	sc = {};
	sc.sc_dev = &dev;
	sc.sc_frequency = UART_HZ;
	sc.sc_pi.pi_type = PLCOM_TYPE_PL011;
	sc.sc_pi.pi_flags = PLC_FLAG_32BIT_ACCESS;
	sc.sc_pi.pi_iot = &bcm2835_bs_tag;
	sc.sc_pi.pi_iobase = UART0;
	sc.sc_pi.pi_size = 0x90;
	sc.sc_pi.pi_ioh = BCM2835_IOPHYSTOVIRT(UART0);
	plcom_attach_subr(&sc);
	const dev_t d = makedev((uint32_t)cdevsw_lookup_major(&plcom_cdevsw), 0);
	auto cr = [] {
		return bus_space_read_4(&bcm2835_bs_tag, sc.sc_pi.pi_ioh, pl011com_cr);
	};
	for (int round = 0; round < 2; round++) {
		KT_ASSERT_EQ((*plcom_cdevsw.d_open)(d, TTY_FREAD | TTY_FWRITE | TTY_FNONBLOCK, 0,
		    curlwp), 0);
		KT_EXPECT((cr() & PL011_CR_UARTEN) != 0);
		KT_EXPECT_EQ((*plcom_cdevsw.d_close)(d, 0, 0, curlwp), 0);
		KT_EXPECT_EQ(cr() & (PL011_CR_UARTEN | PL011_CR_TXE | PL011_CR_RXE),
		    (uint32_t)(PL011_CR_TXE | PL011_CR_RXE));
		KT_EXPECT_EQ(imsc(), (uint32_t)(PL011_INT_RX | PL011_INT_RT));
	}
}
