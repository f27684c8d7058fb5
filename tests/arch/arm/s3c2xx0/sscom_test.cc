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
#include "lib/libkern/libkern.h"
#include "arch/arm/s3c2xx0/s3c2410reg.h"
#include "arch/arm/s3c2xx0/sscomvar.h"
#include "tests/kern/tty/tty_env.h"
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
