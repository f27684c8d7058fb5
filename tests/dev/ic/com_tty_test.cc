// The UART as a terminal, through the 16550 model: identification,
// opening, output, input through the soft interrupt, line parameters and
// the RTS side of receive flow control.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/uio.h"
#include "sys/tty.h"
#include "sys/timepps.h"
#include "sys/device.h"
#include "sys/pmf.h"
#include "dev/cons.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "dev/marvell/mvuartvar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/tty/tty_env.h"

namespace {

constexpr bus_addr_t UART0 = 0xF1012000;
constexpr int TCLK = 166666667;

int
t_map(void *, bus_addr_t a, bus_size_t, int, bus_space_handle_t *h)
{
	*h = a;
	return 0;
}

uint8_t
t_r_1(void *, bus_space_handle_t h, bus_size_t o)
{
	uint32_t v = 0;
	KT_EXPECT_EQ(hw_reg_read((uint32_t)(h + o), 1, &v), 0);
	return (uint8_t)v;
}

void
t_w_1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	KT_EXPECT_EQ(hw_reg_write((uint32_t)(h + o), 1, v), 0);
}

void
t_barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int)
{
}

struct bus_space test_bs;
struct com_softc sc;

// The console port attached as a plain 16550 (so that it is identified).
void
port_up(bool broken_fifo)
{
	tty_boot();
	test_bs.bs_map = t_map;
	test_bs.bs_r_1 = t_r_1;
	test_bs.bs_w_1 = t_w_1;
	test_bs.bs_barrier = t_barrier;
	KT_ASSERT_EQ(mvuart_cnattach(&test_bs, UART0, 115200, TCLK, CREAD | CS8 | HUPCL), 0);
	if (broken_fifo)
		hw_test_hook("uart_fifo_broken", 1);
	sc.sc_xname = "com0";
	sc.sc_regs = comcons_info.regs;
	sc.sc_frequency = TCLK;
	sc.sc_type = COM_TYPE_NORMAL;
	sc.sc_unit = 0;
	com_attach_subr(&sc);
}

int
console_take(char *buf, int max)
{
	hw_delay_ns(20000000);
	int n = (int)hw_test_console_read(buf, (uint32_t)max - 1);
	buf[n] = '\0';
	return n;
}

dev_t
comdev(void)
{
	return makedev(12, 0);
}

int
xfer(char *buf, int len, bool rd, int *n)
{
	struct iovec iov = {buf, (size_t)len};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = len;
	uio.uio_rw = rd ? UIO_READ : UIO_WRITE;
	int error = rd ? comread(comdev(), &uio, TTY_IO_NDELAY) : comwrite(comdev(), &uio, 0);
	*n = len - uio.uio_resid;
	return error;
}

// Lets what was typed arrive and runs both interrupt halves.
void
arrive(int nchars)
{
	hw_delay_ns((uint64_t)(nchars + 8) * 100000);	// past the receive time-out
	(void)comintr(&sc);
	comsoft(&sc);
}

bool
rts(void)
{
	return (CSR_READ_1(&sc.sc_regs, COM_REG_MCR) & MCR_RTS) != 0;
}

} // namespace

KTEST(com_tty, broken_fifo_is_reported_and_the_port_runs_without_it)
{
	port_up(true);
	char out[512];
	console_take(out, sizeof(out));
	KT_EXPECT(strstr(out, ": ns16550, broken fifo\n") != nullptr);
	KT_EXPECT(strstr(out, "com0: console\n") != nullptr);
	KT_EXPECT(!(sc.sc_hwflags & COM_HW_FIFO));
	KT_EXPECT_EQ(sc.sc_fifolen, 1u);
	KT_EXPECT(sc.sc_tty != nullptr);
}

KTEST(com_tty, open_write_read_and_line_parameters)
{
	port_up(false);
	char out[512];
	console_take(out, sizeof(out));
	KT_EXPECT(strstr(out, ": ns16550a, working fifo\n") != nullptr);
	KT_ASSERT_EQ(comopen(comdev(), TTY_FREAD | TTY_FWRITE, 0, curlwp), 0);
	struct tty *tp = comtty(comdev());
	KT_EXPECT(tp->t_state & TTYS_ISOPEN);
	KT_EXPECT(tp->t_cflag & CLOCAL);		// the console is always local
	KT_EXPECT_EQ(tp->t_ospeed, 115200);

	int n;
	KT_EXPECT_EQ(xfer(const_cast<char *>("hi\n"), 3, false, &n), 0);
	for (int i = 0; i < 4; i++)
		arrive(4);
	console_take(out, sizeof(out));
	KT_EXPECT_STREQ(out, "hi\r\n");
	KT_EXPECT_EQ(tp->t_outq.cl_count, 0);

	hw_test_console_inject("ok\r", 3);
	arrive(3);
	char in[16];
	KT_EXPECT_EQ(xfer(in, sizeof(in), true, &n), 0);
	KT_EXPECT_EQ(n, 3);
	KT_EXPECT(memcmp(in, "ok\n", 3) == 0);

	struct termios t = tp->t_termios;
	t.c_ospeed = t.c_ispeed = 2000000;	// 4% off from this clock
	KT_EXPECT_EQ(comioctl(comdev(), TIOCSETA, &t, 3, curlwp), EINVAL);
	t.c_ospeed = t.c_ispeed = 9600;
	KT_EXPECT_EQ(comioctl(comdev(), TIOCSETA, &t, 3, curlwp), 0);
	KT_EXPECT_EQ(sc.sc_dlbl | (sc.sc_dlbh << 8), 1085);

	int bits = 0;
	KT_EXPECT_EQ(comioctl(comdev(), TIOCMGET, &bits, 3, curlwp), 0);
	KT_EXPECT_EQ(bits & (TIOCM_DTR | TIOCM_CD | TIOCM_CTS), TIOCM_DTR | TIOCM_CD | TIOCM_CTS);
	int flags = -1;
	KT_EXPECT_EQ(comioctl(comdev(), TIOCGFLAGS, &flags, 3, curlwp), 0);
	KT_EXPECT_EQ(flags, TIOCFLAG_SOFTCAR);
	for (int i = 0; i < 4; i++)
		arrive(8);	// the echo leaves the line
	KT_EXPECT_EQ(tp->t_outq.cl_count, 0);
	KT_EXPECT_EQ(comclose(comdev(), 0, 0, curlwp), 0);
	KT_EXPECT(!(tp->t_state & TTYS_ISOPEN));
}

KTEST(com_tty, carrier_edges_are_captured_as_pulses)
{
	port_up(false);
	KT_ASSERT_EQ(comopen(comdev(), TTY_FREAD | TTY_FWRITE, 0, curlwp), 0);
	int cap = 0;
	KT_EXPECT_EQ(comioctl(comdev(), PPS_IOC_GETCAP, &cap, 3, curlwp), 0);
	KT_EXPECT_EQ(cap & (PPS_CAPTUREASSERT | PPS_CAPTURECLEAR),
	    PPS_CAPTUREASSERT | PPS_CAPTURECLEAR);
	struct pps_params pp;
	memset(&pp, 0, sizeof(pp));
	pp.api_version = PPS_API_VERS_1;
	pp.mode = PPS_CAPTUREASSERT | PPS_CAPTURECLEAR | PPS_TSFMT_TSPEC;
	KT_EXPECT_EQ(comioctl(comdev(), PPS_IOC_SETPARAMS, &pp, 3, curlwp), 0);
	// The console line is local, so its modem-status interrupt is off:
	// switch it on to see the carrier.
	sc.sc_ier |= IER_EMSC;
	CSR_WRITE_1(&sc.sc_regs, COM_REG_IER, sc.sc_ier);

	// Drop, raise, drop a second apart; the first edge only marks where
	// the time counter's comparisons start.
	static const int edges[] = {0, 1, 0};	// a second apart on the board
	for (int on : edges) {
		hw_delay_ns(1000000000ull);
		hw_test_hook("uart_dcd", on);
		(void)comintr(&sc);
	}
	struct pps_info info;
	memset(&info, 0, sizeof(info));
	KT_EXPECT_EQ(comioctl(comdev(), PPS_IOC_FETCH, &info, 3, curlwp), 0);
	KT_EXPECT_EQ(info.assert_sequence, 1u);
	KT_EXPECT_EQ(info.clear_sequence, 1u);
	// The clear came after the assert.
	const int64_t a = (int64_t)info.assert_tu.sec_lo * 1000000000 + info.assert_tu.nsec;
	const int64_t c = (int64_t)info.clear_tu.sec_lo * 1000000000 + info.clear_tu.nsec;
	KT_EXPECT_GT(c, a);
	struct dcd_timestamp ts;
	KT_EXPECT_EQ(comioctl(comdev(), TIOCDCDTIMESTAMP, &ts, 3, curlwp), 0);
	KT_EXPECT_EQ(ts.tv_sec, (int64_t)info.assert_tu.sec_lo);
	KT_EXPECT_EQ(ts.tv_usec, info.assert_tu.nsec / 1000);
	KT_EXPECT_EQ(comclose(comdev(), 0, 0, curlwp), 0);
}

namespace {
int budget;
int
budget_rint(int, struct tty *)
{
	return budget-- > 0 ? 0 : -1;
}
} // namespace

KTEST(com_tty, rts_drops_below_512_free_slots_and_rises_at_1536)
{
	port_up(false);
	KT_ASSERT_EQ(comopen(comdev(), TTY_FREAD | TTY_FWRITE, 0, curlwp), 0);
	struct tty *tp = comtty(comdev());
	struct termios t = tp->t_termios;
	t.c_cflag |= CRTSCTS;
	KT_ASSERT_EQ(comioctl(comdev(), TIOCSETA, &t, 3, curlwp), 0);
	KT_EXPECT(rts());

	// Nothing leaves the ring while the soft interrupt is held off.
	static char chunk[17] = "abcdefghijklmnop";
	for (int i = 0; i < 1536 / 16; i++) {
		hw_test_console_inject(chunk, 16);
		hw_delay_ns(18 * 100000);
		(void)comintr(&sc);
	}
	KT_EXPECT_EQ(sc.sc_rbavail, 512u);
	KT_EXPECT(rts());
	hw_test_console_inject("q", 1);
	hw_delay_ns(10 * 100000);
	(void)comintr(&sc);
	KT_EXPECT_EQ(sc.sc_rbavail, 511u);
	KT_EXPECT(!rts());

	// A discipline that takes 1024 characters, then refuses while the
	// terminal blocks input: 1535 free, RTS stays down.
	struct ttyldisc disc = *tp->t_ldisc;
	disc.l_rint = budget_rint;
	struct ttyldisc *saved = tp->t_ldisc;
	tp->t_ldisc = &disc;
	KT_EXPECT_EQ(comhwiflow(tp, 1), 1);
	budget = 1024;
	comsoft(&sc);
	KT_EXPECT_EQ(sc.sc_rbavail, 1535u);
	KT_EXPECT(!rts());
	tp->t_ldisc = saved;

	// Unblocked, the rest drains and RTS comes back.
	KT_EXPECT_EQ(comhwiflow(tp, 0), 1);
	comsoft(&sc);
	KT_EXPECT_EQ(sc.sc_rbavail, 2048u);
	KT_EXPECT(rts());
}

// A kernel line on the console while a program's output runs: it goes out
// after what the program has queued, not inside its line; while the
// terminal lock is held it can go after the run under way only.
KTEST(com_tty, a_kernel_line_waits_for_the_output_a_program_queued)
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
	port_up(false);
	char out[512];
	console_take(out, sizeof(out));
	for (const auto &c : cases) {
		KT_ASSERT_EQ(comopen(comdev(), TTY_FREAD | TTY_FWRITE, 0, curlwp), 0);
		struct tty *tp = comtty(comdev());
		// The first write starts the run; the second waits behind it.
		int n;
		char l1[] = "a line from a program, longer than the FIFO\n";
		char l2[] = "and its next\n";
		KT_EXPECT_EQ(xfer(l1, (int)strlen(l1), false, &n), 0);
		KT_EXPECT_EQ(xfer(l2, (int)strlen(l2), false, &n), 0);
		KT_EXPECT(tp->t_state & TTYS_BUSY);
		if (c.lock_held)
			mutex_spin_enter(&tty_lock);
		printf("kernel line\n");
		if (c.lock_held)
			mutex_spin_exit(&tty_lock);
		for (int i = 0; i < 8; i++)
			arrive(16);
		console_take(out, sizeof(out));
		KT_EXPECT_STREQ(out, c.want);
		KT_EXPECT_EQ(tp->t_outq.cl_count, 0);
		KT_EXPECT(!(tp->t_state & TTYS_BUSY));
		KT_EXPECT_EQ(comclose(comdev(), 0, 0, curlwp), 0);
	}
}

// The power hooks: suspended, the UART enables no interrupt; resumed, its
// registers are the record's again, the line still working; at shutdown
// its FIFO is off.
KTEST(com_tty, suspend_resume_and_shutdown_hooks)
{
	port_up(false);
	char out[512];
	console_take(out, sizeof(out));
	KT_ASSERT_EQ(comopen(comdev(), TTY_FREAD | TTY_FWRITE, 0, curlwp), 0);
	static struct device dev;
	dev.dv_private = &sc;
	const uint8_t ier = sc.sc_ier;
	KT_ASSERT(ier != 0);
	KT_EXPECT_EQ(CSR_READ_1(&sc.sc_regs, COM_REG_IER), ier);

	KT_EXPECT(com_suspend(&dev, PMF_Q_NONE));
	KT_EXPECT_EQ(CSR_READ_1(&sc.sc_regs, COM_REG_IER), 0);
	// Whatever the registers held while suspended, resume reloads them.
	CSR_WRITE_1(&sc.sc_regs, COM_REG_LCR, 0);
	KT_EXPECT(com_resume(&dev, PMF_Q_NONE));
	KT_EXPECT_EQ(CSR_READ_1(&sc.sc_regs, COM_REG_IER), ier);
	KT_EXPECT_EQ(CSR_READ_1(&sc.sc_regs, COM_REG_LCR), sc.sc_lcr);
	int n;
	char line[] = "after resume\n";
	KT_EXPECT_EQ(xfer(line, (int)strlen(line), false, &n), 0);
	for (int i = 0; i < 4; i++)
		arrive(16);
	console_take(out, sizeof(out));
	KT_EXPECT_STREQ(out, "after resume\r\n");

	KT_ASSERT(sc.sc_hwflags & COM_HW_FIFO);
	KT_EXPECT((CSR_READ_1(&sc.sc_regs, COM_REG_IIR) & IIR_FIFO_MASK) != 0);
	// A card's UART switched off answers no access (a bus error on the
	// board): the hooks leave it alone.
	sc.sc_enabled = false;
	KT_EXPECT(com_suspend(&dev, PMF_Q_NONE));
	KT_EXPECT(com_cleanup(&dev, 0));
	sc.sc_enabled = true;
	KT_EXPECT_EQ(CSR_READ_1(&sc.sc_regs, COM_REG_IER), ier);
	KT_EXPECT((CSR_READ_1(&sc.sc_regs, COM_REG_IIR) & IIR_FIFO_MASK) != 0);
	KT_EXPECT(com_cleanup(&dev, 0));
	KT_EXPECT_EQ(CSR_READ_1(&sc.sc_regs, COM_REG_IIR) & IIR_FIFO_MASK, 0);
	KT_EXPECT_EQ(comclose(comdev(), 0, 0, curlwp), 0);
}
