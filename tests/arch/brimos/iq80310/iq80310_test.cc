// The IQ80310's display, board interrupts, timer, i80312 and clock chip on the
// simulated board, in the image's own kernel, booted to the root device
// question.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "sys/timevar.h"
#include "sys/reboot.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/machdep.h"
#include "lib/libkern/libkern.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/pcireg.h"
#include "arch/arm/xscale/i80200_intr.h"
#include "arch/arm/xscale/i80312var.h"
#include "arch/brimos/iq80310/iq80310var.h"
#include "dev/i2c/i2cvar.h"
#include "dev/i2c/m41t00var.h"
#include "sys/uio.h"
#include "sys/device.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet6/in6_var.h"
#include "tests/runner/ktest.h"
#include "tests/arch/brimos/board_escape.h"

extern "C" void hw_kernel_start(uint32_t, uint32_t, uint32_t, uint32_t);
extern struct cfdriver m41trtc_cd;

namespace {

board_escape escape;
char console[8192];

} // namespace

void
iq80310_test_escape(uint32_t how)
{
	board_escape_take(escape, how);
}

namespace {

// Runs fn until the board resets or waits for a key that will not come
// (0xFF); false if fn returned.
bool
until_escape(void (*fn)(void), uint32_t *how)
{
	if (BOARD_ESCAPE_ARM(escape)) {
		*how = escape.how;
		return true;
	}
	fn();
	board_escape_disarm(escape);
	return false;
}

// The whole boot, to the root device question; true if it got there.
bool
boot(void)
{
	hw_test_hook("iq80310_load", IQ80310_IMAGE_PA);
	if (BOARD_ESCAPE_ARM(escape)) {
		hw_test_console_inject("\n", 1);
		return escape.how == 0xFF;
	}
	hw_kernel_start(0, 0, 0, 0);
	board_escape_disarm(escape);
	return false;
}

const char *
console_text(void)
{
	hw_delay_ns(20000000);
	const uint32_t n = hw_test_console_read(console, (uint32_t)(sizeof(console) - 1));
	uint32_t k = 0;
	for (uint32_t i = 0; i < n; i++)
		if (console[i] != '\r')
			console[k++] = console[i];
	console[k] = '\0';
	return console;
}

int
display_pair(void)
{
	const int n = (int)hw_test_hook("iq80310_display", -1);
	if (n < 2)
		return -1;
	return ((int)hw_test_hook("iq80310_display", n - 2) & 0xff) << 8 |
	    ((int)hw_test_hook("iq80310_display", n - 1) & 0xff);
}

void
source(int n, bool level)
{
	hw_test_hook("iq80310_source", n | (level ? 8 : 0));
}

// What the handlers saw: their tag in call order, and ci_cpl then.
int order[8];
uint32_t cpl_seen[8];
int norder;

int
handler(void *arg)
{
	const int tag = (int)(uintptr_t)arg;
	if (norder < 8) {
		cpl_seen[norder] = (uint32_t)curcpu()->ci_cpl;
		order[norder++] = tag;
	}
	source(tag / 10, false);	// the device stops asserting
	return 1;
}

} // namespace

KTEST(iq80310_7seg, characters_show_as_their_segments_and_the_snake_starts_again)
{
	static const struct {
		char a, b;
		int pair;
	} cases[] = {
		{'0', '9', 0x4018}, {'5', '.', 0x127f}, {'a', ' ', 0xffff}, {'8', '1', 0x0079},
	};
	for (const auto &c : cases) {
		iq80310_7seg(c.a, c.b);
		KT_EXPECT_EQ(display_pair(), c.pair);
	}
	iq80310_7seg_snake();
	iq80310_7seg_snake();
	KT_EXPECT_EQ(display_pair(), 0xdffd);
	iq80310_7seg('1', '2');
	iq80310_7seg_snake();
	KT_EXPECT_EQ(display_pair(), 0xfefe);
}

KTEST(iq80310_intr, a_blocked_source_waits_for_the_drop_to_a_level_blocking_none)
{
	KT_ASSERT(boot());
	norder = 0;
	// Source 6: one of the three without a mask bit.
	void *ih = iq80310_intr_establish(6, IPL_VM, handler, (void *)60);
	KT_ASSERT(ih != nullptr);
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, 0);
	(void)spl0();
	const int s = splvm();
	source(6, true);
	hw_intr_point();
	KT_EXPECT_EQ(norder, 0);
	KT_EXPECT_EQ(iq80310_ipending, 1u << 6);
	// The external IRQ stays off at the core while it waits.
	KT_EXPECT_EQ(i80200_intctl & I80200_INTCTL_IM, 0u);
	// A drop to a level that still blocks sources lets nothing in.
	const int vm = splhigh();
	splx(vm);
	hw_intr_point();
	KT_EXPECT_EQ(norder, 0);
	splx(s);
	hw_intr_point();
	KT_EXPECT_EQ(norder, 1);
	if (norder == 1) {
		KT_EXPECT_EQ(order[0], 60);
		KT_EXPECT_EQ(cpl_seen[0] & (1u << 6), 1u << 6);
	}
	KT_EXPECT_EQ(iq80310_ipending, 0u);
	KT_EXPECT_EQ(i80200_intctl & I80200_INTCTL_IM, I80200_INTCTL_IM);
	iq80310_intr_disestablish(ih);
}

KTEST(iq80310_intr, cards_sharing_a_source_hold_it_until_the_last_lets_go)
{
	// The IQ80310's slots by pin alone: A on 5, B on 6, C on 7, D on 4.
	const struct {
		unsigned dev, pin;
		bool level;
		uint32_t asserted;
	} steps[] = {
	    {4, 1, true, 1u << 5},
	    {5, 1, true, 1u << 5},
	    {4, 1, false, 1u << 5},
	    {6, 4, true, 1u << 5 | 1u << 4},
	    {5, 1, false, 1u << 4},
	    {6, 2, true, 1u << 4 | 1u << 6},
	    {6, 3, true, 1u << 4 | 1u << 6 | 1u << 7},
	    {6, 4, false, 1u << 6 | 1u << 7},
	    {6, 2, false, 1u << 7},
	    {6, 3, false, 0},
	};
	for (const auto &st : steps)
		KT_EXPECT_EQ((uint32_t)hw_test_hook("iq80310_pin",
		    (int64_t)(st.dev << 8 | st.pin << 1 | (st.level ? 1u : 0u))), st.asserted);
}

KTEST(iq80310_intr, two_handlers_on_one_source_run_in_registration_order)
{
	KT_ASSERT(boot());
	norder = 0;
	void *a = iq80310_intr_establish(7, IPL_VM, handler, (void *)71);
	void *b = iq80310_intr_establish(7, IPL_SCHED, handler, (void *)72);
	KT_ASSERT(a != nullptr && b != nullptr);
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, 0);
	(void)spl0();
	source(7, true);
	hw_intr_point();
	KT_EXPECT_EQ(norder, 2);
	KT_EXPECT_EQ(order[0], 71);
	KT_EXPECT_EQ(order[1], 72);
	// The queue's mask holds what both levels block.
	KT_EXPECT_EQ(cpl_seen[0] & iq80310_imask[IPL_SCHED], iq80310_imask[IPL_SCHED]);
	iq80310_intr_disestablish(a);
	iq80310_intr_disestablish(b);
}

KTEST(iq80310_intr, the_level_masks_nest_and_level_4_blocks_level_5)
{
	KT_ASSERT(boot());
	// The disk chip's source 5 at the VM level, the console's 3 and the
	// clock's 0 above it.
	KT_EXPECT_EQ(iq80310_imask[IPL_NONE], 0u);
	KT_EXPECT_EQ(iq80310_imask[IPL_SOFTCLOCK], 0u);
	KT_EXPECT_EQ(iq80310_imask[IPL_SOFTNET], 0u);
	KT_EXPECT_EQ(iq80310_imask[IPL_SOFTSERIAL], iq80310_imask[IPL_VM]);
	KT_EXPECT(iq80310_imask[IPL_VM] & (1u << 5));
	KT_EXPECT_EQ(iq80310_imask[IPL_SCHED] & iq80310_imask[IPL_VM], iq80310_imask[IPL_VM]);
	KT_EXPECT(iq80310_imask[IPL_SCHED] & (1u << 0));
	KT_EXPECT_EQ(iq80310_imask[IPL_HIGH], (1u << 0) | (1u << 3) | (1u << 5));
	// Sources 5 to 7 have no mask bit: always enabled.
	KT_EXPECT_EQ(iq80310_intr_enabled & 0xe0u, 0xe0u);
}

namespace {

void
establish_irq8(void)
{
	(void)iq80310_intr_establish(8, IPL_VM, handler, nullptr);
}

void
establish_ipl8(void)
{
	(void)iq80310_intr_establish(3, NIPL, handler, nullptr);
}

void
external_irq_without_dispatch(void)
{
	i80200_icu_init();
	i80200_irq_init();
	i80200_intr_enable(I80200_INTCTL_IM);
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, 0);
	source(6, true);
	hw_intr_point();
}

const struct {
	const char *what;
	void (*fn)(void);
	const char *said;
} panic_cases[] = {
	{"IRQ 8", establish_irq8, "panic: iq80310_intr_establish: IRQ 8 out of range"},
	{"IPL 8", establish_ipl8, "panic: iq80310_intr_establish: IPL 8 out of range"},
	{"no dispatch", external_irq_without_dispatch,
	    "panic: external IRQ with no dispatch routine"},
};

void
check_panic(int i)
{
	KT_ASSERT(boot());
	console_text();
	uint32_t how = 0;
	KT_EXPECT(until_escape(panic_cases[i].fn, &how));
	const char *out = console_text();
	if (strstr(out, panic_cases[i].said) == nullptr)
		ktest_fail_strings(__FILE__, __LINE__, panic_cases[i].what, "does not say",
		    panic_cases[i].said);
}

} // namespace

KTEST(iq80310_intr, registering_irq_8_panics) { check_panic(0); }
KTEST(iq80310_intr, registering_at_level_8_panics) { check_panic(1); }
KTEST(iq80310_intr, an_external_irq_before_the_board_layer_panics) { check_panic(2); }

namespace {

int reboot_howto;

void
reboot_now(void)
{
	// The key waits on the line for the console, not for an interrupt.
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	hw_test_console_inject("x", 1);
	cpu_reboot(reboot_howto, nullptr);
}

const char halt_lines[] = "The operating system has halted.\nPlease press any key to reboot.\n\n";

const struct {
	const char *what;
	int cold, howto;
	int display;	// the segment pair shown last, or -1 when the reboot shows none
	const char *said;
} reboot_cases[] = {
	{"cold", 1, 0, -1, "rebooting...\n"},
	{"halt", 0, RB_NOSYNC | RB_HALT, 0x7f7f, "rebooting...\n"},	// ".."
};

// Either way the board waits for the key, says so and resets; nothing is
// synced, and only a halt asked shows the two dots.
void
check_reboot(int i)
{
	const auto &c = reboot_cases[i];
	KT_ASSERT(boot());
	(void)console_text();
	const int before = display_pair();
	const int was = cold;
	cold = c.cold;
	reboot_howto = c.howto;
	uint32_t how = 0;
	KT_EXPECT(until_escape(reboot_now, &how));
	// The board is past its reset with the MMU off: no interrupt may
	// run now, so they stay off.
	cold = was;
	KT_EXPECT_EQ(how, (uint32_t)HW_RESET_WARM);
	char want[160];
	snprintf(want, sizeof(want), "%s%s", halt_lines, c.said);
	KT_EXPECT_STREQ(console_text(), want);
	KT_EXPECT_EQ(display_pair(), c.display < 0 ? before : c.display);
}

} // namespace

KTEST(iq80310_reboot, a_cold_reboot_waits_for_a_key_and_resets) { check_reboot(0); }
KTEST(iq80310_reboot, a_halt_shows_two_dots_waits_for_a_key_and_resets) { check_reboot(1); }

namespace {

struct hz_case {
	int hz, want_hz;
	uint32_t counts;
	const char *said;
};

const struct hz_case hz_cases[] = {
	{100, 100, 330000, "clock: hz=100 stathz=0 profhz=0\n"},
	{128, 100, 330000, "Cannot get 128 Hz clock; using 100 Hz\nclock: hz=100 stathz=0 profhz=0\n"},
	{64, 64, 515625, "clock: hz=64 stathz=0 profhz=0\n"},
	{40, 100, 330000, "Cannot get 40 Hz clock; using 100 Hz\n"},
	{1000, 1000, 33000, "clock: hz=1000 stathz=0 profhz=0\n"},
};

void
check_hz(const struct hz_case &c)
{
	hz = c.hz;
	KT_ASSERT(boot());
	const char *out = console_text();
	KT_EXPECT_EQ(hz, c.want_hz);
	KT_EXPECT_EQ(counts_per_hz, c.counts);
	// The preload's three bytes as written, low first.
	KT_EXPECT_EQ((uint32_t)hw_test_hook("iq80310_preload", 0), c.counts);
	if (strstr(out, c.said) == nullptr)
		ktest_fail_strings(__FILE__, __LINE__, "the boot does not say", c.said, out);
}

} // namespace

// One boot per case: the clock starts once.
KTEST(iq80310_clock, hz_100_preloads_330000) { check_hz(hz_cases[0]); }
KTEST(iq80310_clock, hz_128_does_not_divide_33_mhz_and_runs_at_100) { check_hz(hz_cases[1]); }
// 33 MHz is 64 times 515625: 64 Hz is a rate the counter gives.
KTEST(iq80310_clock, hz_64_divides_33_mhz_and_preloads_515625) { check_hz(hz_cases[2]); }
KTEST(iq80310_clock, hz_40_is_below_50_and_runs_at_100) { check_hz(hz_cases[3]); }
KTEST(iq80310_clock, hz_1000_preloads_33000) { check_hz(hz_cases[4]); }

KTEST(iq80310_clock, counts_never_have_a_zero_low_chunk_and_delay_waits_33_ticks_a_us)
{
	iq80310_calibrate_delay();
	KT_EXPECT_EQ((uint32_t)hw_test_hook("iq80310_preload", 0), 0x050910u);
	int zero = 0;
	for (int i = 0; i < 2000; i++)
		if ((iq80310_counter_read() & 0x3f) == 0)
			zero++;
	KT_EXPECT_EQ(zero, 0);
	static const u_int waits[] = {1, 7, 100, 2500};
	for (u_int us : waits) {
		const uint64_t t0 = hw_clock_ns();
		delay(us);
		const uint64_t ns = hw_clock_ns() - t0;
		KT_EXPECT_GE(ns, (uint64_t)us * 1000);
	}
	// delay(0) reads the counter once and returns.
	const uint64_t t0 = hw_clock_ns();
	delay(0);
	KT_EXPECT_LT(hw_clock_ns() - t0, (uint64_t)1000);
}

KTEST(iq80310_clock, the_time_counter_runs_with_the_ticks)
{
	KT_ASSERT(boot());
	(void)spl0();
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, 0);
	const uint32_t base0 = iq80310_base;
	for (int i = 0; i < 50; i++) {
		delay(10000);
		hw_intr_point();
	}
	// Half a second: about fifty periods added to the base.
	const uint32_t periods = (iq80310_base - base0) / counts_per_hz;
	KT_EXPECT_GE(periods, 45u);
	KT_EXPECT_LE(periods, 55u);
}

KTEST(iq80310_i80312, configuration_access_refusals_faults_and_windows)
{
	KT_ASSERT(boot());
	struct i80312_softc *sc = i80312_softc;
	KT_ASSERT(sc != nullptr);
	struct i80312_conf cc;
	// Type 0 on the secondary bus reaches device 20, not 21.
	KT_EXPECT_EQ(i80312_pci_conf_setup(sc, i80312_pci_make_tag(sc, 1, 20, 0), 0, &cc), 0);
	KT_EXPECT_EQ(cc.addr, 1u << 31);
	KT_EXPECT_EQ(i80312_pci_conf_setup(sc, i80312_pci_make_tag(sc, 1, 21, 0), 0, &cc), 1);
	KT_EXPECT_EQ(i80312_pci_conf_read(sc, i80312_pci_make_tag(sc, 1, 21, 0), 0), 0xffffffffu);
	// Behind the bridge: type 1, whatever the device.
	KT_EXPECT_EQ(i80312_pci_conf_setup(sc, i80312_pci_make_tag(sc, 2, 25, 1), 8, &cc), 0);
	KT_EXPECT_EQ(cc.type, 1);
	KT_EXPECT_EQ(cc.addr, (2u << 16) | (25u << 11) | (1u << 8) | 8u | 1u);
	// An absent device faults: all ones, and the next access works.
	const int64_t faults = hw_test_hook("iq80310_conf_faults", 0);
	KT_EXPECT_EQ(i80312_pci_conf_read(sc, i80312_pci_make_tag(sc, 1, 3, 0), PCI_ID_REG),
	    0xffffffffu);
	KT_EXPECT_EQ(hw_test_hook("iq80310_conf_faults", 0), faults + 1);
	KT_EXPECT_EQ(PCI_VENDOR(i80312_pci_conf_read(sc, i80312_pci_make_tag(sc, 1, 4, 0),
	    PCI_ID_REG)), 0x1191u);

	// I/O mappings end before the window's last byte.
	static const struct {
		bus_addr_t addr;
		bus_size_t size;
		int error;
	} io[] = {
		{0x1000, 0x100, 0}, {0xff00, 0xff, 0}, {0xff00, 0x100, EINVAL},
		{0xffff, 1, EINVAL}, {0x10000, 1, EINVAL},
	};
	for (const auto &c : io) {
		bus_space_handle_t h = 0;
		KT_EXPECT_EQ(i80312_io_bs_map(sc, c.addr, c.size, 0, &h), c.error);
		if (c.error == 0)
			KT_EXPECT_EQ(h, I80312_SIOW_VBASE + c.addr);
	}
	// Memory: inside the secondary window only.
	bus_space_handle_t h = 0;
	KT_EXPECT_EQ(i80312_mem_bs_map(sc, 0x88000000u + 0x1234, 0x10, 0, &h), 0);
	KT_EXPECT_EQ(h & PAGE_MASK, 0x234u);
	i80312_mem_bs_unmap(sc, h, 0x10);
	KT_EXPECT_EQ(i80312_mem_bs_map(sc, 0x80000000u, 0x10, 0, &h), EINVAL);
}

KTEST(iq80310_i80312, one_private_size_alone_warns_and_enables_nothing)
{
	KT_ASSERT(boot());
	struct i80312_softc sc = *i80312_softc;
	console_text();
	sc.sc_sder = 0;
	sc.sc_privio_size = 0;
	i80312_private_spaces(&sc);
	const char *out = console_text();
	KT_EXPECT(strstr(out, "iopxs0: WARNING: privmem_size 0x04000000 privio_size 0x00000000\n"
	    "iopxs0: private bus spaces not enabled\n") != nullptr);
	KT_EXPECT_EQ(sc.sc_sder & PPB_SDER_PMSE, 0);
	sc.sc_privio_size = 0x10000;
	i80312_private_spaces(&sc);
	KT_EXPECT_EQ(sc.sc_sder & PPB_SDER_PMSE, PPB_SDER_PMSE);
	KT_EXPECT_EQ(strstr(console_text(), "WARNING"), nullptr);
}

KTEST(iq80310_i80312, memory_bounds_and_the_secondary_reset_at_start)
{
	KT_ASSERT(boot());
	KT_EXPECT_EQ(physical_start, (paddr_t)0xa0000000u);
	KT_EXPECT_EQ(physical_end, (paddr_t)0xa4000000u);
	KT_EXPECT_EQ(hw_test_hook("iq80310_secondary_resets", 0), 1);
}

namespace {

struct m41t00_softc *
rtc(void)
{
	return (struct m41t00_softc *)device_lookup_private(&m41trtc_cd, 0);
}

void
set_regs(const uint8_t (&r)[M41T00_NTIME])
{
	for (int i = 0; i < M41T00_NTIME; i++)
		hw_test_hook("m41t00_reg", 1 << 16 | i << 8 | r[i]);
}

uint8_t
reg(int n)
{
	return (uint8_t)hw_test_hook("m41t00_reg", n);
}

// Times against python's datetime (seconds since 1970, UTC) and the
// chip's registers 0 to 6 for them; the weekday is datetime's, Sunday 0.
const struct {
	int64_t secs;
	uint8_t regs[M41T00_NTIME];
} times[] = {
	{4102444799, {0x59, 0x59, 0x23, 0x04, 0x31, 0x12, 0x99}},	// 2099-12-31 23:59:59
	{1767225600, {0x00, 0x00, 0x00, 0x04, 0x01, 0x01, 0x26}},	// 2026-01-01 00:00:00
	{951827696, {0x56, 0x34, 0x12, 0x02, 0x29, 0x02, 0x00}},	// 2000-02-29 12:34:56
	{2147483648, {0x08, 0x14, 0x03, 0x02, 0x19, 0x01, 0x38}},	// 2038-01-19 03:14:08
};

int
rw(dev_t dev, off_t off, uint8_t *buf, int len, bool write, int *done)
{
	struct iovec iov = {buf, (size_t)len};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = off;
	uio.uio_resid = len;
	uio.uio_rw = write ? UIO_WRITE : UIO_READ;
	uio_setup_sysspace(&uio);
	const int error = write ? m41t00_cdevsw.d_write(dev, &uio, 0) :
	    m41t00_cdevsw.d_read(dev, &uio, 0);
	*done = len - uio.uio_resid;
	return error;
}

} // namespace

KTEST(iq80310_m41t00, times_read_and_written_as_python_reckons_them)
{
	KT_ASSERT(boot());
	struct m41t00_softc *sc = rtc();
	KT_ASSERT(sc != nullptr);
	for (const auto &t : times) {
		set_regs(t.regs);
		struct timeval tv = {};
		KT_EXPECT_EQ(m41t00_gettime(&sc->sc_todr, &tv), 0);
		KT_EXPECT_EQ((int64_t)tv.tv_sec, t.secs);
		// Bit 7 of the seconds is not the time's.
		hw_test_hook("m41t00_reg", 1 << 16 | (t.regs[0] | 0x80));
		KT_EXPECT_EQ(m41t00_gettime(&sc->sc_todr, &tv), 0);
		KT_EXPECT_EQ((int64_t)tv.tv_sec, t.secs);
		set_regs({0, 0, 0, 0, 0, 0, 0});
		tv = {};
		tv.tv_sec = (time_t)t.secs;
		tv.tv_usec = 123;
		KT_EXPECT_EQ(m41t00_settime(&sc->sc_todr, &tv), 0);
		for (int i = 0; i < M41T00_NTIME; i++)
			KT_EXPECT_EQ(reg(i), t.regs[i]);
	}
}

KTEST(iq80310_m41t00, a_write_at_second_59_is_taken_and_unsettled_seconds_give_up)
{
	KT_ASSERT(boot());
	struct m41t00_softc *sc = rtc();
	KT_ASSERT(sc != nullptr);
	console_text();
	// The chip moves on by one between the reads: 59, then 0.
	hw_test_hook("m41t00_sec_step", 1);
	struct timeval tv = {};
	tv.tv_sec = (time_t)times[0].secs;
	KT_EXPECT_EQ(m41t00_settime(&sc->sc_todr, &tv), 0);
	KT_EXPECT_EQ(strstr(console_text(), "try again"), nullptr);
	// By two: never settles. Ten tries, then EIO with the bus let go.
	hw_test_hook("m41t00_sec_step", 2);
	KT_EXPECT_EQ(m41t00_settime(&sc->sc_todr, &tv), EIO);
	const char *out = console_text();
	int tries = 0;
	for (const char *p = out; (p = strstr(p, ", try again\n")) != nullptr; p++)
		tries++;
	KT_EXPECT_EQ(tries, M41T00_SET_TRIES);
	KT_EXPECT(strstr(out, "m41trtc0: m41t00_clock_write: init 59, final 1, try again\n") !=
	    nullptr);
	hw_test_hook("m41t00_sec_step", 0);
	KT_EXPECT_EQ(iic_acquire_bus(sc->sc_tag, 0), 0);
	iic_release_bus(sc->sc_tag, 0);
	KT_EXPECT_EQ(m41t00_gettime(&sc->sc_todr, &tv), 0);
}

KTEST(iq80310_m41t00, the_register_device_is_exclusive_and_ends_at_register_7)
{
	KT_ASSERT(boot());
	const dev_t dev = makedev(0, 0);
	KT_EXPECT_EQ(m41t00_cdevsw.d_open(dev, 0, 0, nullptr), 0);
	KT_EXPECT_EQ(m41t00_cdevsw.d_open(dev, 0, 0, nullptr), EBUSY);
	set_regs(times[0].regs);
	hw_test_hook("m41t00_reg", 1 << 16 | 7 << 8 | 0x83);
	uint8_t buf[10] = {};
	int done = -1;
	KT_EXPECT_EQ(rw(dev, 6, buf, 10, false, &done), 0);
	KT_EXPECT_EQ(done, 2);
	KT_EXPECT_EQ(buf[0], 0x99);
	KT_EXPECT_EQ(buf[1], 0x83);
	KT_EXPECT_EQ(rw(dev, 8, buf, 1, false, &done), EINVAL);
	KT_EXPECT_EQ(rw(dev, -1, buf, 1, false, &done), EINVAL);
	const uint8_t minutes[2] = {0x42, 0x13};
	KT_EXPECT_EQ(rw(dev, 1, (uint8_t *)minutes, 2, true, &done), 0);
	KT_EXPECT_EQ(done, 2);
	KT_EXPECT_EQ(reg(1), 0x42);
	KT_EXPECT_EQ(reg(2), 0x13);
	KT_EXPECT_EQ(m41t00_cdevsw.d_close(dev, 0, 0, nullptr), 0);
	KT_EXPECT_EQ(m41t00_cdevsw.d_open(dev, 0, 0, nullptr), 0);
	KT_EXPECT_EQ(m41t00_cdevsw.d_open(makedev(0, 1), 0, 0, nullptr), ENXIO);
	// Another address is not this chip.
	struct i2c_attach_args ia = {};
	ia.ia_addr = 0x51;
	KT_EXPECT_EQ(m41trtc_ca.ca_match(nullptr, nullptr, &ia), 0);
	ia.ia_addr = 0x68;
	KT_EXPECT_EQ(m41trtc_ca.ca_match(nullptr, nullptr, &ia), 1);
}

// The IPv6 address control in this kernel: a privileged request from a
// user who is not the super-user fails with 1; the rest runs raised to
// the network level and restores the old level with the re-enable test,
// so a source left pending with the core's external IRQ off is served
// after the call.
KTEST(iq80310_in6_control, refuses_a_user_and_restores_with_the_re_enable_test)
{
	KT_ASSERT(boot());
	struct lwp user = *curlwp;
	user.l_cred = kauth_cred_alloc();
	kauth_cred_setuid(user.l_cred, 100);
	kauth_cred_seteuid(user.l_cred, 100);
	struct ifnet ifp;
	memset(&ifp, 0, sizeof(ifp));
	char req[288];
	memset(req, 0, sizeof(req));
	KT_EXPECT_EQ(in6_control(nullptr, IN6IOC_ADD_ADDR, req, &ifp, &user), 1);
	kauth_cred_free(user.l_cred);

	norder = 0;
	void *ih = iq80310_intr_establish(6, IPL_NET, handler, (void *)60);
	KT_ASSERT(ih != nullptr);
	KT_EXPECT_EQ(iq80310_imask[IPL_NET] & (1u << 6), 1u << 6);
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, 0);
	(void)spl0();
	(void)splnet();
	source(6, true);
	hw_intr_point();
	KT_EXPECT_EQ(norder, 0);
	KT_EXPECT_EQ(iq80310_ipending, 1u << 6);
	KT_EXPECT_EQ(i80200_intctl & I80200_INTCTL_IM, 0u);
	// Down to a level blocking none, without the test: only the
	// restore at the end of the call lets the source in.
	curcpu()->ci_cpl = 0;
	// A request this kernel does not carry, refused at once: nothing
	// inside lowers the level.
	KT_EXPECT_EQ(in6_control(nullptr, 0x8090690c, req, &ifp, curlwp), EOPNOTSUPP);
	KT_EXPECT_EQ(curcpu()->ci_cpl, 0);
	KT_EXPECT_EQ(i80200_intctl & I80200_INTCTL_IM, I80200_INTCTL_IM);
	hw_intr_point();
	KT_EXPECT_EQ(norder, 1);
	if (norder == 1)
		KT_EXPECT_EQ(cpl_seen[0] & iq80310_imask[IPL_NET], iq80310_imask[IPL_NET]);
	KT_EXPECT_EQ(iq80310_ipending, 0u);
	iq80310_intr_disestablish(ih);
}
