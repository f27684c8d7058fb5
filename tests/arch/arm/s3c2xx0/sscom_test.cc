// The S3C2xx0 UART driver's rules: the baud-rate divisor for a speed and
// clock (within 3 % or none), and the line-control byte of each
// character size, stop-bit and parity setting; on the model's UART 1,
// what attachment and the terminal's parameters write.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/termios.h"
#include "sys/tty.h"
#include "sys/conf.h"
#include "sys/ttycom.h"
#include "sys/proc.h"
#include "sys/poll.h"
#include "dev/cons.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/s3c2xx0/s3c2410reg.h"
#include "arch/arm/s3c2xx0/sscomvar.h"
#include "tests/kern/tty/tty_env.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/runner/ktest.h"

// The SoC attachment's interrupt masks: not part of these rules.
void sscom_mask_rx(struct sscom_softc *) {}
void sscom_unmask_rx(struct sscom_softc *) {}
void sscom_mask_tx(struct sscom_softc *) {}
void sscom_unmask_tx(struct sscom_softc *) {}

// The divisor is the clock over 16 times the speed, rounded, less one;
// a speed it misses by more than 3 % (30 in 1000, the error itself
// rounded) has none, nor has a speed of 0 or below, nor one above the
// clock / 16.
KTEST(sscom, the_divisor_of_each_speed_within_three_percent)
{
	const struct {
		long speed, freq;
		int want;
	} rows[] = {
		{115200, 50000000, 26},
		{9600, 50000000, 325},
		{38400, 50000000, 80},
		{1000, 16480, 0},	// +30 in 1000
		{1000, 16496, -1},	// +31
		{1000, 15520, 0},	// -30
		{1000, 15504, -1},	// -31
		{1000, 16, -1},		// no divisor at all
		{3125000, 50000000, 0},
		{4000000, 50000000, -1},
		{0, 50000000, -1},
		{-9600, 50000000, -1},
		{1, 32, 1},
		{2, 64, 1},
		{2, 48, -1},	// 1.5 rounds to 2: 25 % off
	};
	for (const auto &r : rows)
		KT_EXPECT_EQ(sscomspeed(r.speed, r.freq), r.want);
}

// Character size in bits 0-1 (5 to 8 bits as 0 to 3), two stop bits
// 0x04, parity in bits 3-5: odd 0x20, even 0x28, none without PARENB.
KTEST(sscom, the_line_control_byte_of_each_setting)
{
	const struct {
		tcflag_t cflag;
		uint8_t want;
	} rows[] = {
		{CS5, 0x00}, {CS6, 0x01}, {CS7, 0x02}, {CS8, 0x03},
		{CS8 | CSTOPB, 0x07}, {CS7 | PARENB, 0x2a}, {CS7 | PARENB | PARODD, 0x22},
		{CS8 | PARODD, 0x03}, {CS5 | CSTOPB | PARENB | PARODD, 0x24},
		{CS8 | CREAD | CLOCAL | HUPCL, 0x03},
	};
	for (const auto &r : rows)
		KT_EXPECT_EQ(cflag2lcr(r.cflag), r.want);
}

namespace {

constexpr uint32_t UART1 = 0x50004000;
constexpr uint32_t ULCON = 0x00, UCON = 0x04, UFCON = 0x08, UBRDIV = 0x28;

int
map_pa(void *, bus_addr_t a, bus_size_t, int, bus_space_handle_t *h)
{
	*h = a;
	return 0;
}

// The registers by physical address, through the machine's bus.
uint32_t
pa_read(bus_space_handle_t h, bus_size_t o, uint32_t width)
{
	uint32_t v = 0;
	if (hw_reg_read((uint32_t)(h + o), width, &v) != 0)
		panic("sscom test: read %#x", (unsigned)(h + o));
	return v;
}

void
pa_write(bus_space_handle_t h, bus_size_t o, uint32_t width, uint32_t v)
{
	if (hw_reg_write((uint32_t)(h + o), width, v) != 0)
		panic("sscom test: write %#x", (unsigned)(h + o));
}

uint8_t r1(void *, bus_space_handle_t h, bus_size_t o) { return (uint8_t)pa_read(h, o, 1); }
uint16_t r2(void *, bus_space_handle_t h, bus_size_t o) { return (uint16_t)pa_read(h, o, 2); }
uint32_t r4(void *, bus_space_handle_t h, bus_size_t o) { return pa_read(h, o, 4); }
void w1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v) { pa_write(h, o, 1, v); }
void w2(void *, bus_space_handle_t h, bus_size_t o, uint16_t v) { pa_write(h, o, 2, v); }
void w4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v) { pa_write(h, o, 4, v); }
void
wm1(void *, bus_space_handle_t h, bus_size_t o, const uint8_t *p, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		pa_write(h, o, 1, p[i]);
}

struct bus_space uart_tag;
struct device uart_dev;
struct sscom_softc uart;

uint32_t
uart_reg(uint32_t off)
{
	return (uint32_t)hw_test_hook("s3c_reg", UART1 + off);
}

// UART 1 of the model attached as a terminal (not the console) on a
// 50 MHz clock.
struct tty *
attached_uart()
{
	static bool booted;
	if (!booted)
		tty_boot();
	booted = true;
	uart_tag = {};
	uart_tag.bs_map = map_pa;
	uart_tag.bs_r_1 = r1;
	uart_tag.bs_r_2 = r2;
	uart_tag.bs_r_4 = r4;
	uart_tag.bs_w_1 = w1;
	uart_tag.bs_w_2 = w2;
	uart_tag.bs_w_4 = w4;
	uart_tag.bs_wm_1 = wm1;
	uart_dev = {};
	strlcpy(uart_dev.dv_xname, "sscom1", sizeof uart_dev.dv_xname);
	memset(&uart, 0, sizeof uart);
	uart.sc_dev = &uart_dev;
	uart.sc_unit = 1;
	uart.sc_frequency = 50000000;
	uart.sc_iot = &uart_tag;
	uart.sc_ioh = UART1;
	sscom_attach_subr(&uart);
	return uart.sc_tty;
}

// Attached and set to 115200 8N1.
struct tty *
running_uart()
{
	struct tty *tp = attached_uart();
	struct termios t = tp->t_termios;
	t.c_ospeed = 115200;
	t.c_ispeed = 0;
	t.c_cflag = CS8 | CREAD | CLOCAL;
	KT_EXPECT_EQ(tp->t_param(tp, &t), 0);
	return tp;
}

} // namespace

// Attachment: the FIFOs' default (triggers, reset, on) and the control
// register's low byte, a terminal whose output and parameter routines are
// the driver's.
KTEST(sscom, attach_sets_the_fifos_and_the_control_register)
{
	struct tty *tp = attached_uart();
	KT_ASSERT(tp != nullptr);
	KT_EXPECT_EQ(uart_reg(UFCON) & 0xf1, 0x91u);
	KT_EXPECT_EQ(uart_reg(UCON) & 0xff, 0xc5u);
	KT_EXPECT(uart.sc_hwflags & SSCOM_HW_DEV_OK);
	KT_EXPECT(!(uart.sc_hwflags & SSCOM_HW_CONSOLE));
	KT_EXPECT(tp->t_param != nullptr && tp->t_oproc != nullptr);
}

// Parameters: the divisor and line-control byte written, a speed with no
// divisor or different input and output speeds refused with the
// registers left; hardware flow control makes RTS the flow line and
// asks for CTS (modem status bit 0), without it DTR and RTS go together.
KTEST(sscom, parameters_write_the_divisor_and_line_control_or_are_refused)
{
	struct tty *tp = attached_uart();
	KT_ASSERT(tp != nullptr);
	const struct {
		speed_t ospeed, ispeed;
		tcflag_t cflag;
		int error;
		uint32_t ubrdiv, ulcon;
		uint8_t mcr_rts, msr_cts;
	} rows[] = {
		{115200, 0, CS8 | CREAD, 0, 26, 0x03, 0, 0},
		{9600, 9600, CS7 | PARENB | CSTOPB | CREAD, 0, 325, 0x2e, 0, 0},
		{38400, 0, CS8 | CRTSCTS | CREAD, 0, 80, 0x03, UMCON_RTS, 0x01},
		{4000000, 0, CS8 | CREAD, EINVAL, 80, 0x03, UMCON_RTS, 0x01},
		{9600, 19200, CS8 | CREAD, EINVAL, 80, 0x03, UMCON_RTS, 0x01},
		{57600, 0, CS6 | PARENB | PARODD | CREAD, 0, 53, 0x21, 0, 0},
	};
	for (const auto &r : rows) {
		struct termios t = tp->t_termios;
		t.c_ospeed = r.ospeed;
		t.c_ispeed = r.ispeed;
		t.c_cflag = r.cflag;
		KT_EXPECT_EQ(tp->t_param(tp, &t), r.error);
		KT_EXPECT_EQ(uart_reg(UBRDIV), r.ubrdiv);
		KT_EXPECT_EQ(uart_reg(ULCON), r.ulcon);
		KT_EXPECT_EQ(uart.sc_mcr_rts, r.mcr_rts);
		KT_EXPECT_EQ(uart.sc_msr_cts, r.msr_cts);
		if (r.error == 0)
			KT_EXPECT_EQ(tp->t_ospeed, (int)r.ospeed);
	}
}

// Output: the first 16 bytes go to the FIFO at once, the rest at each
// transmit interrupt, all of them on the line in order; the interrupt
// after the last ends the run.
KTEST(sscom, output_fills_the_fifo_and_each_transmit_interrupt_sends_the_rest)
{
	const struct {
		int len;
		u_int left_after_start;
	} rows[] = {{5, 0}, {16, 0}, {17, 1}, {40, 24}};
	for (const auto &r : rows) {
		struct tty *tp = running_uart();
		char text[64];
		for (int i = 0; i < r.len; i++)
			text[i] = (char)('a' + i % 26);
		const int64_t sent0 = hw_test_hook("s3c_uart_sent", 1);
		KT_ASSERT_EQ(b_to_q((const u_char *)text, r.len, &tp->t_outq), 0);
		tp->t_oproc(tp);
		KT_EXPECT(uart.sc_tx_busy);
		KT_EXPECT_EQ(uart.sc_tbc, r.left_after_start);
		KT_EXPECT(uart.sc_hwflags & SSCOM_HW_TXINT);
		int intrs = 0;
		while (uart.sc_tx_busy && intrs < 10) {
			KT_EXPECT_EQ(sscomtxintr(&uart), 1);
			intrs++;
		}
		KT_EXPECT_EQ(intrs, (int)(r.left_after_start + 15) / 16 + 1);
		KT_EXPECT(uart.sc_tx_done);
		KT_EXPECT(!(uart.sc_hwflags & SSCOM_HW_TXINT));
		KT_EXPECT_EQ(hw_test_hook("s3c_uart_sent", 1) - sent0, r.len);
		int wrong = 0;
		for (int i = 0; i < r.len; i++)
			wrong += hw_test_hook("s3c_uart_sent_byte", 1 << 16 | (sent0 + i)) != text[i];
		KT_EXPECT_EQ(wrong, 0);
	}
}

// Input: each byte with its error status in the ring, in order; a ring
// that fills stops taking bytes, marks the overflow and turns the error
// interrupt off.
KTEST(sscom, received_bytes_go_to_the_ring_with_their_status_until_it_is_full)
{
	struct tty *tp = running_uart();
	(void)tp;
	static const struct {
		uint8_t c, err;
	} bytes[] = {{'z', 0}, {'o', UERSTAT_PARITY}, {'r', UERSTAT_FRAME}, {0, UERSTAT_BREAK},
	    {'v', UERSTAT_OVERRUN}, {'x', 0}};
	const u_int avail = uart.sc_rbavail;
	for (const auto &b : bytes)
		(void)hw_test_hook("s3c_uart_rx", 1 << 16 | b.err << 8 | b.c);
	// Six characters' time at 115200 b/s, and the receive time-out's three.
	hw_delay_ns(10 * 87000);
	KT_EXPECT_EQ(sscomrxintr(&uart), 1);
	KT_EXPECT_EQ(uart.sc_rbavail, avail - 6);
	KT_EXPECT(uart.sc_rx_ready);
	for (int i = 0; i < 6; i++) {
		KT_EXPECT_EQ(uart.sc_rbuf[2 * i], bytes[i].c);
		KT_EXPECT_EQ(uart.sc_rbuf[2 * i + 1], bytes[i].err);
	}
	// Room for two more only.
	uart.sc_rbavail = 2;
	for (int i = 0; i < 4; i++)
		(void)hw_test_hook("s3c_uart_rx", 1 << 16 | ('0' + i));
	hw_delay_ns(8 * 87000);
	const uint8_t *put = uart.sc_rbput;
	KT_EXPECT_EQ(sscomrxintr(&uart), 1);
	KT_EXPECT_EQ(uart.sc_rbavail, 0u);
	KT_EXPECT_EQ(uart.sc_rbput, put + 4);
	KT_EXPECT_EQ(put[0], '0');
	KT_EXPECT_EQ(put[2], '1');
	KT_EXPECT(uart.sc_rx_flags & SSCOM_RX_IBUF_OVERFLOWED);
	KT_EXPECT_EQ(uart_reg(UCON) & UCON_ERRINT, 0u);
	KT_EXPECT(!(uart.sc_hwflags & SSCOM_HW_RXINT));
}

extern const struct cdevsw sscom_cdevsw;
extern int hz;

// The requests the driver answers itself: break on and off in the
// control register, the modem lines set, added and taken away (RTS
// reaching the register, DTR only the shadow), read back with the
// modem status the last interrupt saw, the flags read; others pass.
KTEST(sscom, modem_and_break_requests)
{
	(void)running_uart();
	// The modem status as an interrupt reads it: DCD and DSR always, CTS
	// from the modem status register (the model's line is on).
	(void)sscomrxintr(&uart);
	const dev_t dev = makedev(0, 1);
	const struct {
		u_long cmd;
		int arg;
		int error;
		uint8_t umcon;	// the shadow's DTR and RTS
		int reg;	// UMCON, -1 not looked at
		bool sbreak;
	} rows[] = {
		{TIOCMSET, TIOCM_DTR | TIOCM_RTS, 0, UMCON_DTR | UMCON_RTS, 1, false},
		{TIOCMBIC, TIOCM_RTS, 0, UMCON_DTR, 0, false},
		{TIOCMBIS, TIOCM_RTS, 0, UMCON_DTR | UMCON_RTS, 1, false},
		{TIOCMBIC, TIOCM_DTR, 0, UMCON_RTS, 1, false},
		{TIOCSDTR, 0, 0, UMCON_DTR | UMCON_RTS, 1, false},
		{TIOCCDTR, 0, 0, UMCON_RTS, 1, false},
		{TIOCMSET, TIOCM_DTR, 0, UMCON_DTR, 0, false},
		{TIOCSBRK, 0, 0, UMCON_DTR, 0, true},
		{TIOCCBRK, 0, 0, UMCON_DTR, 0, false},
	};
	for (const auto &r : rows) {
		int arg = r.arg;
		KT_EXPECT_EQ(sscom_cdevsw.d_ioctl(dev, r.cmd, &arg, 0, curlwp), r.error);
		KT_EXPECT_EQ(uart.sc_umcon & (UMCON_DTR | UMCON_RTS), r.umcon);
		if (r.reg >= 0)
			KT_EXPECT_EQ(uart_reg(0x0c) & 0x11, (uint32_t)r.reg);
		KT_EXPECT_EQ((uart.sc_ucon & UCON_SBREAK) != 0, r.sbreak);
		KT_EXPECT_EQ((uart_reg(UCON) & UCON_SBREAK) != 0, r.sbreak);
	}
	const struct {
		uint8_t umcon;
		int want;
	} gets[] = {
		{UMCON_DTR | UMCON_RTS, TIOCM_RTS | TIOCM_CD | TIOCM_DSR | TIOCM_CTS | TIOCM_LE},
		{UMCON_DTR, TIOCM_CD | TIOCM_DSR | TIOCM_CTS | TIOCM_LE},
	};
	for (const auto &g : gets) {
		uart.sc_umcon = g.umcon;
		int bits = -1;
		KT_EXPECT_EQ(sscom_cdevsw.d_ioctl(dev, TIOCMGET, &bits, 0, curlwp), 0);
		KT_EXPECT_EQ(bits, g.want);
	}
	uart.sc_swflags = 0x5a;
	int flags = 0;
	KT_EXPECT_EQ(sscom_cdevsw.d_ioctl(dev, TIOCGFLAGS, &flags, 0, curlwp), 0);
	KT_EXPECT_EQ(flags, 0x5a);
	KT_EXPECT_EQ(sscom_cdevsw.d_ioctl(dev, _IO('z', 99), &flags, 0, curlwp), EPASSTHROUGH);
	// A unit not attached.
	KT_EXPECT_EQ(sscom_cdevsw.d_ioctl(makedev(0, 2), TIOCGFLAGS, &flags, 0, curlwp), EIO);
}

// A change of parameters while a run is being sent waits: the registers
// keep the old divisor, what is left of the run is held, and the next
// transmit interrupt with the FIFO empty loads the change and gives the
// run back.
KTEST(sscom, a_change_while_sending_waits_for_the_fifo_to_empty)
{
	struct tty *tp = running_uart();
	char text[40];
	memset(text, 'q', sizeof text);
	KT_ASSERT_EQ(b_to_q((const u_char *)text, (int)sizeof text, &tp->t_outq), 0);
	tp->t_oproc(tp);
	KT_ASSERT(uart.sc_tx_busy);
	KT_ASSERT_EQ(uart.sc_tbc, 24u);
	struct termios t = tp->t_termios;
	t.c_ospeed = 9600;
	t.c_ispeed = 0;
	KT_EXPECT_EQ(tp->t_param(tp, &t), 0);
	KT_EXPECT(uart.sc_heldchange);
	KT_EXPECT_EQ(uart.sc_tbc, 0u);
	KT_EXPECT_EQ(uart.sc_heldtbc, 24u);
	KT_EXPECT_EQ(uart_reg(UBRDIV), 26u);
	KT_EXPECT_EQ(sscomtxintr(&uart), 1);
	KT_EXPECT(!uart.sc_heldchange);
	KT_EXPECT_EQ(uart_reg(UBRDIV), 325u);
	KT_EXPECT_EQ(uart.sc_heldtbc, 0u);
	// The run goes on from where it was held.
	KT_EXPECT_EQ(uart.sc_tbc, 8u);
}

namespace {

// What the driver hands its terminal's discipline, recorded.
int rint_codes[4096];
int rint_n;
int rint_refuse_from = -1;	// the call from which l_rint answers -1
int starts, modems, last_modem = -1, opens, closes;

int
rec_rint(int c, struct tty *)
{
	const int i = rint_n++;
	if (i < (int)(sizeof rint_codes / sizeof rint_codes[0]))
		rint_codes[i] = c;
	return rint_refuse_from >= 0 && i >= rint_refuse_from ? -1 : 0;
}

int rec_start(struct tty *) { starts++; return 0; }
int rec_modem(struct tty *, int on) { modems++; last_modem = on; return 1; }
struct ttyldisc rec_disc, orig_disc;

int rec_open(dev_t dev, struct tty *tp) { opens++; return orig_disc.l_open(dev, tp); }
int rec_close(struct tty *tp, int flag) { closes++; return orig_disc.l_close(tp, flag); }

// The terminal's discipline swapped for the recording one.
void
record_discipline(struct tty *tp)
{
	orig_disc = rec_disc = *tp->t_ldisc;
	rec_disc.l_rint = rec_rint;
	rec_disc.l_start = rec_start;
	rec_disc.l_modem = rec_modem;
	rec_disc.l_open = rec_open;
	rec_disc.l_close = rec_close;
	tp->t_ldisc = &rec_disc;
	rint_n = 0;
	rint_refuse_from = -1;
	starts = modems = opens = closes = 0;
	last_modem = -1;
}

// n bytes (i & 0xff, status err) received by UART 1 and taken into the
// ring, 16 (the FIFO) at a time.
void
receive(int n, uint8_t err)
{
	for (int done = 0; done < n;) {
		const int k = n - done < 16 ? n - done : 16;
		for (int i = 0; i < k; i++)
			(void)hw_test_hook("s3c_uart_rx", 1 << 16 | err << 8 | ((done + i) & 0xff));
		hw_delay_ns((uint64_t)(k + 4) * 87000);
		KT_EXPECT_EQ(sscomrxintr(&uart), 1);
		done += k;
	}
}

uint8_t modem_status;

int
test_modem_status(struct sscom_softc *)
{
	return modem_status;
}

} // namespace

// The soft interrupt hands each byte of the ring to the discipline: a
// frame error or a break marked TTY_FE, a parity error TTY_PE, an overrun
// counted; the ring's room comes back whole.
KTEST(sscom, the_soft_interrupt_gives_each_byte_its_error_marks)
{
	struct tty *tp = running_uart();
	record_discipline(tp);
	static const struct {
		uint8_t c, err;
		int code;
	} rows[] = {{'a', 0, 'a'}, {'b', UERSTAT_PARITY, 'b' | TTY_PE},
	    {'c', UERSTAT_FRAME, 'c' | TTY_FE}, {0, UERSTAT_BREAK, TTY_FE},
	    {'e', UERSTAT_OVERRUN, 'e'}, {'f', UERSTAT_PARITY | UERSTAT_FRAME, 'f' | TTY_FE | TTY_PE},
	    {'g', 0, 'g'}};
	for (const auto &r : rows)
		(void)hw_test_hook("s3c_uart_rx", 1 << 16 | r.err << 8 | r.c);
	hw_delay_ns(12 * 87000);
	KT_EXPECT_EQ(sscomrxintr(&uart), 1);
	KT_EXPECT_EQ(uart.sc_rbavail, sscom_rbuf_size - 7);
	thread_sleep(1);
	KT_ASSERT_EQ(rint_n, 7);
	for (int i = 0; i < 7; i++)
		KT_EXPECT_EQ(rint_codes[i], rows[i].code);
	KT_EXPECT_EQ(uart.sc_overflows, 1u);
	KT_EXPECT_EQ(uart.sc_floods, 0u);
	KT_EXPECT_EQ(uart.sc_rbavail, sscom_rbuf_size);
	KT_EXPECT(uart.sc_rbget == uart.sc_rbput);
	KT_EXPECT(!uart.sc_rx_ready);
}

// A discipline that refuses a byte, its terminal not blocked, drops the
// rest of the run: the ring is empty after. Blocked, it keeps them and
// marks the terminal's overflow.
KTEST(sscom, a_refused_byte_drops_the_run_or_keeps_it_while_blocked)
{
	const struct {
		bool blocked;
		int delivered;
		u_int left;
	} rows[] = {{false, 3, 0}, {true, 3, 8}};
	for (const auto &r : rows) {
		struct tty *tp = running_uart();
		record_discipline(tp);
		rint_refuse_from = 2;
		if (r.blocked)
			uart.sc_rx_flags |= SSCOM_RX_TTY_BLOCKED;
		receive(10, 0);
		thread_sleep(1);
		KT_EXPECT_EQ(rint_n, r.delivered);
		KT_EXPECT_EQ(sscom_rbuf_size - uart.sc_rbavail, r.left);
		KT_EXPECT_EQ((uart.sc_rx_flags & SSCOM_RX_TTY_OVERFLOWED) != 0, r.blocked);
		if (r.blocked) {
			// The byte refused is the first kept.
			KT_EXPECT_EQ(uart.sc_rbget[0], 2);
		} else {
			KT_EXPECT(uart.sc_rbget == uart.sc_rbput);
		}
	}
}

// A ring filled to its last slot: the receiver and its error interrupt
// go off, the soft interrupt counts a flood, hands over all 2048 bytes
// in order across the ring's end, and turns both back on.
KTEST(sscom, a_full_ring_stops_the_receiver_until_the_soft_interrupt_empties_it)
{
	struct tty *tp = running_uart();
	record_discipline(tp);
	receive((int)sscom_rbuf_size, 0);
	KT_EXPECT_EQ(uart.sc_rbavail, 0u);
	KT_EXPECT(uart.sc_rbput == uart.sc_rbuf);
	KT_EXPECT(uart.sc_rx_flags & SSCOM_RX_IBUF_OVERFLOWED);
	KT_EXPECT(!(uart.sc_hwflags & SSCOM_HW_RXINT));
	KT_EXPECT_EQ(uart_reg(UCON) & UCON_ERRINT, 0u);
	thread_sleep(1);
	KT_EXPECT_EQ(uart.sc_floods, 1u);
	KT_ASSERT_EQ(rint_n, (int)sscom_rbuf_size);
	int wrong = 0;
	for (int i = 0; i < rint_n; i++)
		wrong += rint_codes[i] != (i & 0xff);
	KT_EXPECT_EQ(wrong, 0);
	KT_EXPECT_EQ(uart.sc_rbavail, sscom_rbuf_size);
	KT_EXPECT(uart.sc_rbget == uart.sc_rbuf);
	KT_EXPECT(!(uart.sc_rx_flags & SSCOM_RX_IBUF_OVERFLOWED));
	KT_EXPECT(uart.sc_hwflags & SSCOM_HW_RXINT);
	KT_EXPECT_EQ(uart_reg(UCON) & UCON_ERRINT, (uint32_t)UCON_ERRINT);
	// The ring takes bytes again from its start.
	receive(3, 0);
	thread_sleep(1);
	KT_EXPECT_EQ(rint_n, (int)sscom_rbuf_size + 3);
}

// With hardware flow control RTS is the flow line: the ring's room
// falling below 512 drops it, the soft interrupt raising the room to 1536
// or more raises it again; the terminal's own block and unblock do the
// same. Without flow control the terminal's request is not the driver's.
KTEST(sscom, hardware_flow_control_drops_and_raises_rts)
{
	struct tty *tp = attached_uart();
	record_discipline(tp);
	struct termios t = tp->t_termios;
	t.c_ospeed = 115200;
	t.c_ispeed = 0;
	t.c_cflag = CS8 | CREAD | CLOCAL | CRTSCTS;
	KT_ASSERT_EQ(tp->t_param(tp, &t), 0);
	KT_EXPECT_EQ(uart.sc_r_hiwat, 512u);
	KT_EXPECT_EQ(uart.sc_r_lowat, 1536u);
	// The terminal's block and unblock.
	KT_EXPECT_EQ(tp->t_hwiflow(tp, 1), 1);
	KT_EXPECT_EQ(uart_reg(0x0c) & UMCON_RTS, 0u);
	KT_EXPECT(uart.sc_rx_flags & SSCOM_RX_TTY_BLOCKED);
	uart.sc_rx_flags |= SSCOM_RX_TTY_OVERFLOWED;
	KT_EXPECT_EQ(tp->t_hwiflow(tp, 0), 1);
	KT_EXPECT_EQ(uart_reg(0x0c) & UMCON_RTS, (uint32_t)UMCON_RTS);
	KT_EXPECT_EQ(uart.sc_rx_flags & (SSCOM_RX_TTY_BLOCKED | SSCOM_RX_TTY_OVERFLOWED), 0);
	KT_EXPECT(uart.sc_rx_ready);
	thread_sleep(1);

	const int rows[][3] = {
		// bytes received, RTS after, blocked after
		{1535, 1, 0},	// room 513
		{1, 1, 0},	// room 512: not yet below
		{1, 0, 1},	// room 511
	};
	for (const auto &r : rows) {
		receive(r[0], 0);
		KT_EXPECT_EQ(uart_reg(0x0c) & UMCON_RTS, (uint32_t)r[1]);
		KT_EXPECT_EQ((uart.sc_rx_flags & SSCOM_RX_IBUF_BLOCKED) != 0, r[2] != 0);
	}
	thread_sleep(1);
	KT_EXPECT_EQ(rint_n, 1537);
	KT_EXPECT_EQ(uart_reg(0x0c) & UMCON_RTS, (uint32_t)UMCON_RTS);
	KT_EXPECT(!(uart.sc_rx_flags & SSCOM_RX_IBUF_BLOCKED));

	t.c_cflag = CS8 | CREAD | CLOCAL;
	KT_ASSERT_EQ(tp->t_param(tp, &t), 0);
	KT_EXPECT_EQ(uart.sc_r_hiwat, 0u);
	KT_EXPECT_EQ(uart.sc_r_lowat, 0u);
	const uint32_t umcon = uart_reg(0x0c);
	KT_EXPECT_EQ(tp->t_hwiflow(tp, 1), 0);
	KT_EXPECT_EQ(uart_reg(0x0c), umcon);
	KT_EXPECT(!(uart.sc_rx_flags & SSCOM_RX_TTY_BLOCKED));
}

// Under hardware flow control a fall of CTS stops the output (what is left
// of the run dropped) and its rise starts it again through the
// discipline; without CLOCAL a change of carrier reaches the discipline,
// with CLOCAL it does not.
KTEST(sscom, cts_stops_and_starts_output_and_carrier_reaches_the_discipline)
{
	struct tty *tp = attached_uart();
	record_discipline(tp);
	uart.sc_read_modem_status = test_modem_status;
	modem_status = MSTS_CTS | MSTS_DCD;
	(void)sscomrxintr(&uart);
	struct termios t = tp->t_termios;
	t.c_ospeed = 115200;
	t.c_ispeed = 0;
	t.c_cflag = CS8 | CREAD | CRTSCTS;
	KT_ASSERT_EQ(tp->t_param(tp, &t), 0);
	KT_EXPECT_EQ(uart.sc_msr_mask, (uint8_t)(MSTS_CTS | MSTS_DCD));
	thread_sleep(1);
	starts = modems = 0;

	uart.sc_tbc = 7;
	modem_status = MSTS_DCD;
	(void)sscomrxintr(&uart);
	KT_EXPECT_EQ(uart.sc_tbc, 0u);
	thread_sleep(1);
	KT_EXPECT(uart.sc_tx_stopped);
	KT_EXPECT_EQ(starts, 0);
	KT_EXPECT_EQ(modems, 0);

	uart.sc_tbc = 7;
	modem_status = MSTS_DCD | MSTS_CTS;
	(void)sscomrxintr(&uart);
	KT_EXPECT_EQ(uart.sc_tbc, 7u);
	thread_sleep(1);
	KT_EXPECT(!uart.sc_tx_stopped);
	KT_EXPECT_EQ(starts, 1);
	uart.sc_tbc = 0;

	modem_status = MSTS_CTS;
	(void)sscomrxintr(&uart);
	thread_sleep(1);
	KT_EXPECT_EQ(modems, 1);
	KT_EXPECT_EQ(last_modem, 0);
	modem_status = MSTS_CTS | MSTS_DCD;
	(void)sscomrxintr(&uart);
	thread_sleep(1);
	KT_EXPECT_EQ(modems, 2);
	KT_EXPECT_EQ(last_modem, 1);

	t.c_cflag = CS8 | CREAD | CLOCAL;
	KT_ASSERT_EQ(tp->t_param(tp, &t), 0);
	KT_EXPECT_EQ(uart.sc_msr_mask, 0);
	modems = 0;
	modem_status = 0;
	(void)sscomrxintr(&uart);
	thread_sleep(1);
	KT_EXPECT_EQ(modems, 0);
	KT_EXPECT(!uart.sc_st_check);
}

// The first open sets 9600 8N1 with HUPCL (the port's software flags
// 0x02, 0x04 and 0x08 adding CLOCAL, CRTSCTS and MDMBUF), raises DTR and
// empties the ring; a second open leaves the parameters; a unit not
// attached has none. Close goes through the discipline once.
KTEST(sscom, open_sets_the_defaults_and_the_flags_the_port_asks_for)
{
	const struct {
		int swflags;
		tcflag_t extra;
		uint8_t umcon;
	} rows[] = {
		{0, 0, UMCON_DTR | UMCON_RTS},
		{0x02, CLOCAL, UMCON_DTR | UMCON_RTS},
		{0x04, CRTSCTS, UMCON_DTR | UMCON_RTS},
		{0x08, MDMBUF, UMCON_DTR},
	};
	for (const auto &r : rows) {
		struct tty *tp = attached_uart();
		record_discipline(tp);
		uart.sc_swflags = r.swflags;
		const dev_t dev = makedev(0, 1);
		KT_EXPECT_EQ(sscom_cdevsw.d_open(dev, TTY_FNONBLOCK, 0, curlwp), 0);
		KT_EXPECT_EQ(opens, 1);
		KT_EXPECT_EQ(tp->t_ospeed, 9600);
		KT_EXPECT_EQ(tp->t_cflag, CREAD | CS8 | HUPCL | r.extra);
		KT_EXPECT_EQ(uart_reg(UBRDIV), 325u);
		KT_EXPECT_EQ(uart_reg(ULCON), 0x03u);
		KT_EXPECT_EQ(uart.sc_umcon & (UMCON_DTR | UMCON_RTS), r.umcon);
		KT_EXPECT(uart.sc_hwflags & SSCOM_HW_RXINT);
		KT_EXPECT(uart.sc_hwflags & SSCOM_HW_TXINT);
		KT_EXPECT_EQ(uart.sc_rbavail, sscom_rbuf_size);
		KT_EXPECT(tp->t_state & TTYS_ISOPEN);
		// Open again: the parameters stay.
		struct termios t = tp->t_termios;
		t.c_ospeed = 115200;
		t.c_ispeed = 0;
		KT_EXPECT_EQ(tp->t_param(tp, &t), 0);
		KT_EXPECT_EQ(sscom_cdevsw.d_open(dev, TTY_FNONBLOCK, 0, curlwp), 0);
		KT_EXPECT_EQ(tp->t_ospeed, 115200);
		KT_EXPECT_EQ(uart_reg(UBRDIV), 26u);
		KT_EXPECT_EQ(sscom_cdevsw.d_close(dev, 0, 0, curlwp), 0);
		KT_EXPECT_EQ(closes, 1);
		KT_EXPECT(!(tp->t_state & TTYS_ISOPEN));
		KT_EXPECT_EQ(sscom_cdevsw.d_close(dev, 0, 0, curlwp), 0);
		KT_EXPECT_EQ(closes, 1);
	}
	KT_EXPECT_EQ(sscom_cdevsw.d_open(makedev(0, 2), TTY_FNONBLOCK, 0, curlwp), ENXIO);
	KT_EXPECT_EQ(sscom_cdevsw.d_open(makedev(0, 3), TTY_FNONBLOCK, 0, curlwp), ENXIO);
	KT_EXPECT(sscom_cdevsw.d_tty(makedev(0, 1)) == uart.sc_tty);
	KT_EXPECT(sscom_cdevsw.d_tty(makedev(0, 0)) == nullptr);
	KT_EXPECT(sscom_cdevsw.d_tty(makedev(0, 3)) == nullptr);
	KT_EXPECT_EQ(sscom_cdevsw.d_read(makedev(0, 2), nullptr, 0), EIO);
	KT_EXPECT_EQ(sscom_cdevsw.d_write(makedev(0, 2), nullptr, 0), EIO);
	KT_EXPECT_EQ(sscom_cdevsw.d_poll(makedev(0, 2), POLLIN, curlwp), POLLHUP);
}

// A stop while a run is out drops what is left and marks it flushed, so
// the soft interrupt's end of the run takes nothing more from the queue;
// a run that ends by itself takes its bytes from the queue.
KTEST(sscom, a_stop_drops_the_run_and_its_end_takes_nothing_from_the_queue)
{
	const struct {
		bool stop;
		int left_in_queue;
	} rows[] = {{false, 0}, {true, 40}};
	for (const auto &r : rows) {
		struct tty *tp = running_uart();
		record_discipline(tp);
		char text[40];
		memset(text, 'k', sizeof text);
		KT_ASSERT_EQ(b_to_q((const u_char *)text, (int)sizeof text, &tp->t_outq), 0);
		tp->t_oproc(tp);
		KT_ASSERT(uart.sc_tx_busy);
		if (r.stop) {
			sscom_cdevsw.d_stop(tp, 0);
			KT_EXPECT_EQ(uart.sc_tbc, 0u);
			KT_EXPECT(uart.sc_tx_flushed);
		}
		for (int i = 0; i < 10 && uart.sc_tx_busy; i++)
			(void)sscomtxintr(&uart);
		KT_EXPECT(!uart.sc_tx_busy);
		thread_sleep(1);
		KT_EXPECT(!(tp->t_state & TTYS_BUSY));
		KT_EXPECT(!uart.sc_tx_flushed);
		KT_EXPECT_EQ(tp->t_outq.cl_count, r.left_in_queue);
		KT_EXPECT_EQ(starts, 1);
	}
}

// Detach: a console port stays, any other goes; only deactivation is
// answered.
KTEST(sscom, detach_keeps_a_console_and_only_deactivation_is_answered)
{
	(void)attached_uart();
	uart_dev.dv_private = &uart;
	KT_EXPECT_EQ(sscom_detach(&uart_dev, 0), 0);
	uart.sc_hwflags |= SSCOM_HW_CONSOLE;
	KT_EXPECT_EQ(sscom_detach(&uart_dev, 0), EBUSY);
	uart.sc_hwflags &= ~SSCOM_HW_CONSOLE;
	uart.sc_hwflags |= SSCOM_HW_KGDB;
	KT_EXPECT_EQ(sscom_detach(&uart_dev, 0), EBUSY);
	KT_EXPECT_EQ(sscom_activate(&uart_dev, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(sscom_activate(&uart_dev, (devact_t)(DVACT_DEACTIVATE + 1)), EOPNOTSUPP);
}

namespace {

void unmap(void *, bus_space_handle_t, bus_size_t) {}

const struct sscom_uart_info uart1_info = {1, 0, 0, 0, UART1};

int
sent_from(int64_t at, int i)
{
	return (int)hw_test_hook("s3c_uart_sent_byte", 1 << 16 | (at + i));
}

} // namespace

// The console's set-up: FIFOs on, the divisor and line control of its
// rate and flags, the transmitter and receiver polled, RTS up; its bytes
// go out as written, and its detach gives the console back.
KTEST(sscom, the_console_is_set_up_and_polled)
{
	(void)attached_uart();
	uart_tag.bs_unmap = unmap;
	KT_ASSERT_EQ(sscom_cnattach(&uart_tag, &uart1_info, 38400, 50000000, CS7 | PARENB), 0);
	KT_EXPECT_EQ(uart_reg(UBRDIV), 80u);
	KT_EXPECT_EQ(uart_reg(ULCON), 0x2au);
	KT_EXPECT_EQ(uart_reg(UCON) & 0xfff, 0x005u);
	KT_EXPECT_EQ(uart_reg(UFCON) & 0xf1, 0x91u);
	KT_EXPECT_EQ(uart_reg(0x0c) & 0x11, (uint32_t)UMCON_RTS);
	KT_ASSERT(cn_tab != nullptr);
	const int64_t at = hw_test_hook("s3c_uart_sent", 1);
	const char text[] = "boot\r\n";
	for (int i = 0; text[i] != '\0'; i++)
		cn_tab->cn_putc(cn_tab->cn_dev, text[i]);
	KT_EXPECT_EQ(hw_test_hook("s3c_uart_sent", 1) - at, 6);
	for (int i = 0; text[i] != '\0'; i++)
		KT_EXPECT_EQ(sent_from(at, i), text[i]);
	(void)hw_test_hook("s3c_uart_rx", 1 << 16 | 'k');
	hw_delay_ns(2 * 87000);
	KT_EXPECT_EQ(cn_tab->cn_getc(cn_tab->cn_dev), 'k');
	sscom_cndetach();
	KT_EXPECT(cn_tab == nullptr);
}

// Keys that arrive while the console writes are read ahead, 20 at most,
// and a read takes them first, oldest first; those past the 20 wait in
// the FIFO and follow.
KTEST(sscom, keys_read_ahead_while_writing_come_first_and_in_order)
{
	(void)attached_uart();
	KT_ASSERT_EQ(sscom_cnattach(&uart_tag, &uart1_info, 115200, 50000000, CS8), 0);
	const int batches[] = {16, 8};
	int key = 0;
	for (int n : batches) {
		for (int i = 0; i < n; i++)
			(void)hw_test_hook("s3c_uart_rx", 1 << 16 | ('A' + key + i));
		hw_delay_ns((uint64_t)(n + 2) * 87000);
		for (int i = 0; i < n; i++)
			cn_tab->cn_putc(cn_tab->cn_dev, '.');
		key += n;
	}
	int wrong = 0;
	for (int i = 0; i < 24; i++)
		wrong += cn_tab->cn_getc(cn_tab->cn_dev) != 'A' + i;
	KT_EXPECT_EQ(wrong, 0);
}

// The port the console was set up on attaches as the console: the
// soft-carrier flag, the full control word, DTR and RTS up and its
// receiver on; its parameters always local and without hang-up, and its
// first open takes the console's rate. A polled read turns the error
// interrupt off and puts it back after.
KTEST(sscom, the_console_port_attaches_local_and_a_polled_read_quiets_errors)
{
	tty_boot();
	uart_tag = {};
	uart_tag.bs_map = map_pa;
	uart_tag.bs_r_1 = r1;
	uart_tag.bs_r_2 = r2;
	uart_tag.bs_r_4 = r4;
	uart_tag.bs_w_1 = w1;
	uart_tag.bs_w_2 = w2;
	uart_tag.bs_w_4 = w4;
	uart_tag.bs_wm_1 = wm1;
	KT_ASSERT_EQ(sscom_cnattach(&uart_tag, &uart1_info, 57600, 50000000, CS8 | CREAD | HUPCL),
	    0);
	uart_dev = {};
	strlcpy(uart_dev.dv_xname, "sscom1", sizeof uart_dev.dv_xname);
	memset(&uart, 0, sizeof uart);
	uart.sc_dev = &uart_dev;
	uart.sc_unit = 1;
	uart.sc_frequency = 50000000;
	sscom_attach_subr(&uart);
	struct tty *tp = uart.sc_tty;
	KT_ASSERT(tp != nullptr);
	KT_EXPECT(uart.sc_iot == &uart_tag);
	KT_EXPECT_EQ(uart.sc_ioh, (bus_space_handle_t)UART1);
	KT_EXPECT(uart.sc_hwflags & SSCOM_HW_CONSOLE);
	KT_EXPECT(uart.sc_hwflags & SSCOM_HW_RXINT);
	KT_EXPECT(!(uart.sc_hwflags & SSCOM_HW_TXINT));
	KT_EXPECT_EQ(uart.sc_swflags & 0x01, 0x01);
	KT_EXPECT_EQ(uart_reg(UCON) & 0xfff, (uint32_t)UCON_DEFAULT);
	KT_EXPECT_EQ(uart.sc_umcon & (UMCON_DTR | UMCON_RTS), UMCON_DTR | UMCON_RTS);
	KT_EXPECT_EQ(uart_reg(0x0c) & UMCON_RTS, (uint32_t)UMCON_RTS);

	record_discipline(tp);
	KT_EXPECT_EQ(sscom_cdevsw.d_open(makedev(0, 1), TTY_FNONBLOCK, 0, curlwp), 0);
	KT_EXPECT_EQ(tp->t_ospeed, 57600);
	KT_EXPECT_EQ(uart_reg(UBRDIV), 53u);
	KT_EXPECT_EQ(tp->t_cflag & (CLOCAL | HUPCL), CLOCAL);
	struct termios t = tp->t_termios;
	t.c_cflag = CS7 | CREAD | HUPCL;
	KT_EXPECT_EQ(tp->t_param(tp, &t), 0);
	KT_EXPECT_EQ(tp->t_cflag & (CLOCAL | HUPCL), CLOCAL);
	KT_EXPECT_EQ(uart_reg(ULCON), 0x02u);

	uart.sc_ucon |= UCON_ERRINT;
	cn_tab->cn_pollc(cn_tab->cn_dev, 1);
	KT_EXPECT_EQ(uart_reg(UCON) & UCON_ERRINT, 0u);
	cn_tab->cn_pollc(cn_tab->cn_dev, 0);
	KT_EXPECT_EQ(uart_reg(UCON) & UCON_ERRINT, (uint32_t)UCON_ERRINT);
	uart_dev.dv_private = &uart;
	KT_EXPECT_EQ(sscom_detach(&uart_dev, 0), EBUSY);
}

// Under flow control the receiver's block is lifted only once the ring
// has 1536 bytes of room again: a discipline that takes 1024 of 1537
// bytes and refuses the next (its terminal blocked) leaves 1535 and the
// block; one that takes 1025 leaves 1536 and lifts it.
KTEST(sscom, the_receive_block_lifts_at_1536_bytes_of_room)
{
	const struct {
		int taken;
		bool blocked;
	} rows[] = {{1024, true}, {1025, false}};
	for (const auto &r : rows) {
		struct tty *tp = attached_uart();
		record_discipline(tp);
		struct termios t = tp->t_termios;
		t.c_ospeed = 115200;
		t.c_ispeed = 0;
		t.c_cflag = CS8 | CREAD | CLOCAL | CRTSCTS;
		KT_ASSERT_EQ(tp->t_param(tp, &t), 0);
		receive(1537, 0);
		KT_ASSERT(uart.sc_rx_flags & SSCOM_RX_IBUF_BLOCKED);
		uart.sc_rx_flags |= SSCOM_RX_TTY_BLOCKED;
		rint_refuse_from = r.taken;
		thread_sleep(1);
		KT_EXPECT_EQ(rint_n, r.taken + 1);
		KT_EXPECT_EQ(uart.sc_rbavail, 511u + (u_int)r.taken);
		KT_EXPECT_EQ((uart.sc_rx_flags & SSCOM_RX_IBUF_BLOCKED) != 0, r.blocked);
		KT_EXPECT(uart.sc_rx_flags & SSCOM_RX_TTY_OVERFLOWED);
	}
}

// The first overrun or flood of the ring after a quiet spell starts the
// one-minute report; at its end the counts start again from nothing.
KTEST(sscom, overruns_and_floods_are_reported_after_a_minute_and_counted_afresh)
{
	const struct {
		int bytes;
		uint8_t err;
		u_int overflows, floods, errors;
	} rows[] = {{2, UERSTAT_OVERRUN, 2, 0, 2}, {(int)sscom_rbuf_size, 0, 0, 1, 1}};
	for (const auto &r : rows) {
		struct tty *tp = running_uart();
		record_discipline(tp);
		receive(r.bytes, r.err);
		thread_sleep(1);
		KT_EXPECT_EQ(uart.sc_overflows, r.overflows);
		KT_EXPECT_EQ(uart.sc_floods, r.floods);
		KT_EXPECT_EQ(uart.sc_errors, r.errors);
		thread_sleep(60 * hz - 3);
		KT_EXPECT_EQ(uart.sc_errors, r.errors);
		thread_sleep(4);
		KT_EXPECT_EQ(uart.sc_overflows, 0u);
		KT_EXPECT_EQ(uart.sc_floods, 0u);
		KT_EXPECT_EQ(uart.sc_errors, 0u);
	}
}
