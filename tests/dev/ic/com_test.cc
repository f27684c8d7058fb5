// The serial console through the 16550 model: what the kernel prints comes
// out of the line, typed lines are read with their editing, and the magic
// sequence enters the debugger; a polled read keeps its keys from the
// receive interrupt.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "arch/arm/include/intr.h"
#include "dev/cons.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "dev/marvell/mvuartvar.h"
#include "tests/runner/ktest.h"

// These tests run without the interrupt framework: the priority level is
// only recorded, and nothing is ever pending.
struct cpu_info cpu_info_store;
volatile uint32_t pic_pending_ipls;
void
spl_lower_pending(int)
{
}
void
splx_call(int s)
{
	cpu_info_store.ci_cpl = s;
}

int debugger_entries;
void
cpu_Debugger(void)
{
	debugger_entries++;
}

namespace {

constexpr bus_addr_t UART0 = 0xF1012000;
constexpr int TCLK = 166666667;

// A bus-space tag on the machine's registers: handles are bus addresses.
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

void
console_up(void)
{
	test_bs.bs_map = t_map;
	test_bs.bs_r_1 = t_r_1;
	test_bs.bs_w_1 = t_w_1;
	test_bs.bs_barrier = t_barrier;
	// What an earlier case entered or turned off.
	debugger_entries = 0;
	db_fromconsole = 1;
	KT_ASSERT_EQ(mvuart_cnattach(&test_bs, UART0, 115200, TCLK, CREAD | CS8 | HUPCL), 0);
}

// Lets the line drain, then takes everything the UART sent.
int
console_take(char *buf, int max)
{
	hw_delay_ns(20000000);
	int n = (int)hw_test_console_read(buf, (uint32_t)max - 1);
	buf[n] = '\0';
	return n;
}

void
type(const char *s)
{
	hw_test_console_inject(s, (uint32_t)strlen(s));
}

} // namespace

KTEST(com_console, divisor_and_line_rate)
{
	KT_EXPECT_EQ(comspeed(115200, TCLK, COM_TYPE_16650), 90);
	KT_EXPECT_EQ(comspeed(9600, TCLK, COM_TYPE_NORMAL), 1085);
	// 2 Mbit/s from this clock is 4% off: refused.
	KT_EXPECT_EQ(comspeed(2000000, TCLK, COM_TYPE_NORMAL), -1);
	KT_EXPECT_EQ(comspeed(0, TCLK, COM_TYPE_NORMAL), -1);
	KT_EXPECT_EQ(cflag2lcr(CS8), LCR_8BITS);
	KT_EXPECT_EQ(cflag2lcr(CS7 | PARENB), LCR_7BITS | LCR_PEVEN);
	KT_EXPECT_EQ(cflag2lcr(CS5 | PARENB | PARODD | CSTOPB), LCR_PENAB | LCR_STOPB);
}

KTEST(com_console, printf_comes_out_of_the_line_byte_for_byte)
{
	console_up();
	uint64_t t0 = hw_clock_ns();
	printf("Copyright (c) 2025 The Zorvex Project.\n");
	printf("%s", "Zorvex 6.1.5 (DE2120)\n");
	printf("total memory = %d MB\n", 128);
	uint64_t t1 = hw_clock_ns();
	char out[256];
	console_take(out, sizeof(out));
	KT_EXPECT_STREQ(out, "Copyright (c) 2025 The Zorvex Project.\n\r"
			     "Zorvex 6.1.5 (DE2120)\n\r"
			     "total memory = 128 MB\n\r");
	// The line is paced: 10 bits of 16 x 90 clocks per character, of
	// which all but the FIFO's worth had to leave before printf returned.
	int n = (int)strlen(out);
	uint64_t char_ns = 10ull * 16 * 90 * 1000000000ull / TCLK;
	KT_EXPECT_GE(t1 - t0, (uint64_t)(n - 17) * char_ns);
}

KTEST(cons_cngetsn, line_with_editing)
{
	console_up();
	type("ab\bc#d@xyz\x15hello\x01wor\x7fld\r");
	char line[64];
	KT_EXPECT_EQ(cngetsn(line, sizeof(line)), 9);
	KT_EXPECT_STREQ(line, "hellowold");
	char out[256];
	console_take(out, sizeof(out));
	KT_EXPECT_STREQ(out, "ab\b \bc\b \bd\n\rxyz\n\rhello\awor\b \bld\n\r");
}

KTEST(cons_cngetsn, stops_accepting_at_size_minus_one)
{
	console_up();
	type("abcdef\n");
	char line[4];
	KT_EXPECT_EQ(cngetsn(line, sizeof(line)), 3);
	KT_EXPECT_STREQ(line, "abc");
	char out[64];
	console_take(out, sizeof(out));
	KT_EXPECT_STREQ(out, "abc\a\a\a\n\r");
}

KTEST(cons_magic, polled_sequence_enters_debugger)
{
	console_up();
	KT_ASSERT_EQ(cn_set_magic("ab"), 0);
	// "a a b": the second a breaks the sequence and is not looked at again.
	type("aab");
	for (int i = 0; i < 3; i++)
		cngetc();
	KT_EXPECT_EQ(debugger_entries, 0);
	type("xab");
	for (int i = 0; i < 3; i++)
		cngetc();
	KT_EXPECT_EQ(debugger_entries, 1);
	db_fromconsole = 0;
	type("ab");
	cngetc();
	cngetc();
	KT_EXPECT_EQ(debugger_entries, 1);
}

KTEST(cons_magic, table_and_string_forms)
{
	console_up();
	char m[CNS_MAGIC_MAX];
	KT_ASSERT_EQ(cn_get_magic(m, sizeof(m)), 0);
	KT_EXPECT_STREQ(m, CNS_BREAK_STR);
	KT_EXPECT_EQ(cn_get_magic(m, 1), EINVAL);

	// Three keys: x, the quote, a break.
	KT_ASSERT_EQ(cn_set_magic("x'''\x01"), 0);
	KT_EXPECT_EQ(cn_magic[0], 'x' | (1 << CNS_SHIFT));
	KT_EXPECT_EQ(cn_magic[1], '\'' | (2 << CNS_SHIFT));
	KT_EXPECT_EQ(cn_magic[2], CNC_BREAK | (CNS_TERM << CNS_SHIFT));
	KT_EXPECT_EQ(cn_magic[3], 0);
	KT_ASSERT_EQ(cn_get_magic(m, sizeof(m)), 0);
	KT_EXPECT_STREQ(m, "x'''\x01");

	char big[200];
	memset(big, 'k', sizeof(big));
	big[128] = '\0';
	KT_EXPECT_EQ(cn_set_magic(big), EINVAL);
	big[127] = '\0';
	KT_EXPECT_EQ(cn_set_magic(big), 0);
	KT_EXPECT_EQ(cn_magic[126] >> CNS_SHIFT, CNS_TERM);
}

namespace {
int polls_on, polls_off;
int
fake_getc(dev_t)
{
	return 'q';
}
void
fake_putc(dev_t, int c)
{
	if (c == '\r')
		polls_on += 100;	// counts carriage returns in the hundreds
}
void
fake_pollc(dev_t, int on)
{
	if (on)
		polls_on++;
	else
		polls_off++;
}
struct consdev fake_cons = {
	nullptr, nullptr, fake_getc, fake_putc, fake_pollc,
	nullptr, nullptr, nullptr, NODEV, CN_NORMAL,
};
} // namespace

KTEST(cons_mux, polled_mode_nests_and_newline_adds_return)
{
	cn_tab = &fake_cons;
	cnpollc(1);
	cnpollc(1);
	cnpollc(0);
	cnpollc(0);
	KT_EXPECT_EQ(polls_on, 1);
	KT_EXPECT_EQ(polls_off, 1);
	cnputc('\0');
	cnputc('\n');
	KT_EXPECT_EQ(polls_on, 101);
	cn_tab = nullptr;
	KT_EXPECT_EQ(cngetc(), 0);
	cnputc('x');
}

namespace {
uint8_t ring[2 * com_rbuf_size];
} // namespace

KTEST(com_intr, break_then_magic_enters_debugger_and_data_reaches_ring)
{
	console_up();
	// The console port as the attachment leaves it, receive interrupts on.
	struct com_softc sc = {};
	sc.sc_regs = comcons_info.regs;
	sc.sc_hwflags = COM_HW_DEV_OK | COM_HW_CONSOLE | COM_HW_FIFO;
	sc.sc_enabled = true;
	sc.sc_fifolen = 16;
	sc.sc_dev = cn_tab->cn_dev;
	sc.sc_rbuf = sc.sc_rbget = sc.sc_rbput = ring;
	sc.sc_ebuf = ring + sizeof(ring);
	sc.sc_rbavail = com_rbuf_size;
	sc.sc_r_hiwat = com_rbuf_hiwat;
	sc.sc_ier = IER_ERXRDY | IER_ERLS;
	CSR_WRITE_1(&sc.sc_regs, COM_REG_IER, sc.sc_ier);

	KT_EXPECT_EQ(comintr(&sc), 0);		// nothing pending
	hw_test_hook("uart_break", 0);
	hw_delay_ns(1000000);
	KT_EXPECT_EQ(comintr(&sc), 1);
	KT_EXPECT_EQ(debugger_entries, 1);	// the default magic: one break

	// A break followed by the rest of a longer sequence.
	KT_ASSERT_EQ(cn_set_magic("'\x01" "db"), 0);
	hw_test_hook("uart_break", 0);
	type("db");
	hw_delay_ns(1000000);
	KT_EXPECT_EQ(comintr(&sc), 1);
	KT_EXPECT_EQ(debugger_entries, 2);

	// Ordinary characters land in the ring with their line status.
	type("hi");
	hw_delay_ns(1000000);
	KT_EXPECT_EQ(comintr(&sc), 1);
	KT_EXPECT_EQ(sc.sc_rbavail, com_rbuf_size - 4);
	KT_EXPECT_EQ(ring[0], 'd');
	KT_EXPECT_EQ(ring[2], 'b');
	KT_EXPECT_EQ(ring[4], 'h');
	KT_EXPECT_EQ(ring[6], 'i');
	KT_EXPECT(sc.sc_rx_ready);
	KT_EXPECT_EQ(debugger_entries, 2);
}

KTEST(com_intr, break_on_other_port_reaches_ring)
{
	console_up();
	struct com_softc sc = {};
	sc.sc_regs = comcons_info.regs;
	sc.sc_hwflags = COM_HW_DEV_OK | COM_HW_FIFO;
	sc.sc_enabled = true;
	sc.sc_fifolen = 16;
	sc.sc_dev = 0x801;	// some other port
	sc.sc_rbuf = sc.sc_rbget = sc.sc_rbput = ring;
	sc.sc_ebuf = ring + sizeof(ring);
	sc.sc_rbavail = com_rbuf_size;
	sc.sc_r_hiwat = com_rbuf_hiwat;
	sc.sc_ier = IER_ERXRDY | IER_ERLS;
	CSR_WRITE_1(&sc.sc_regs, COM_REG_IER, sc.sc_ier);

	// Not the console: the break is the line discipline's, as a NUL
	// with its line status.
	hw_test_hook("uart_break", 0);
	type("z");
	hw_delay_ns(1000000);
	KT_EXPECT_EQ(comintr(&sc), 1);
	KT_EXPECT_EQ(sc.sc_rbavail, com_rbuf_size - 2);
	KT_EXPECT_EQ(ring[0], 0);
	KT_EXPECT(ring[1] & LSR_BI);
	KT_EXPECT_EQ(ring[2], 'z');
	KT_EXPECT(sc.sc_rx_ready);
	KT_EXPECT_EQ(debugger_entries, 0);
}

KTEST(com_intr, a_polled_console_read_keeps_its_keys_from_the_receive_interrupt)
{
	console_up();
	struct com_softc sc = {};
	sc.sc_regs = comcons_info.regs;
	sc.sc_hwflags = COM_HW_DEV_OK | COM_HW_CONSOLE | COM_HW_FIFO;
	sc.sc_enabled = true;
	sc.sc_fifolen = 16;
	sc.sc_dev = cn_tab->cn_dev;
	sc.sc_rbuf = sc.sc_rbget = sc.sc_rbput = ring;
	sc.sc_ebuf = ring + sizeof(ring);
	sc.sc_rbavail = com_rbuf_size;
	sc.sc_r_hiwat = com_rbuf_hiwat;
	sc.sc_ier = IER_ERXRDY | IER_ERLS;
	CSR_WRITE_1(&sc.sc_regs, COM_REG_IER, sc.sc_ier);
	com_console_softc = &sc;

	// A key arriving while a prompt's read echoes the last one.
	cnpollc(1);
	type("x");
	hw_delay_ns(1000000);
	KT_EXPECT_EQ(comintr(&sc), 0);
	KT_EXPECT_EQ(sc.sc_rbavail, com_rbuf_size);
	KT_EXPECT_EQ(cngetc(), 'x');
	cnpollc(0);

	// After the read, keys are the interrupt's again.
	type("y");
	hw_delay_ns(1000000);
	KT_EXPECT_EQ(comintr(&sc), 1);
	KT_EXPECT_EQ(sc.sc_rbavail, com_rbuf_size - 1);
	KT_EXPECT_EQ(ring[0], 'y');
	com_console_softc = nullptr;
}
