// The IXP12x0's interrupts, interval timer, UART and PCI host and the
// IXM1200's routines, on the simulated board, in the image's own kernel
// booted to the root question.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/tty.h"
#include "sys/conf.h"
#include "sys/lwp.h"
#include "sys/uio.h"
#include "sys/sched.h"
#include "sys/termios.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "sys/exec_elf.h"
#include "sys/kmem.h"
#include "sys/debug_check.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/cpufunc_sa1.h"
#include "arch/arm/include/pmap.h"
#include "dev/cons.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/ixp12x0/ixp12x0reg.h"
#include "arch/arm/ixp12x0/ixp12x0var.h"
#include "arch/arm/ixp12x0/ixpcomvar.h"
#include "arch/brimos/ixm1200/ixm1200var.h"
#include "tests/runner/ktest.h"
#include "tests/arch/brimos/board_escape.h"

namespace {

board_escape escape;

} // namespace

void
ixm1200_test_escape(uint32_t how)
{
	board_escape_take(escape, how);
}

namespace {

// The whole boot, from the loader's entry to the root device question,
// where the wait for a key (at the console's level) ends it back here;
// true if it got there. The body runs at level 0, the clock ticking.
bool
boot(void)
{
	if (!board_boot_to_question(escape, 0, 0, 0, 0))
		return false;
	(void)spl0();
	return true;
}

uint32_t
reg(uint32_t pa)
{
	uint32_t v = 0;
	KT_EXPECT_EQ(hw_reg_read(pa, 4, &v), 0);
	return v;
}

constexpr uint32_t UART_CR = IXP12X0_SYS_HWBASE + IXPCOM_CR;
constexpr uint32_t TIMER = IXP12X0_PCI_HWBASE + IXPPCI_TIMER;

int
nop_handler(void *)
{
	return 1;
}

} // namespace

KTEST(ixpclk, index_12_runs_at_132_71_mhz_reloading_every_hundredth)
{
	KT_ASSERT(boot());
	KT_ASSERT(ixpclk_sc != nullptr);
	KT_EXPECT_EQ(hz, 100);
	KT_EXPECT_EQ(ixpclk_sc->sc_coreclock_freq, 132710000u);
	KT_EXPECT_EQ(ixpclk_sc->sc_clock_count, 1327100u);
	KT_EXPECT_EQ(ixpclk_sc->sc_count_per_usec, 132u);
	KT_EXPECT_EQ(reg(TIMER + IXPCLK_LOAD), 1327100u);
	KT_EXPECT_EQ(reg(TIMER + IXPCLK_CONTROL), IXPCLK_RUN);
	KT_EXPECT_EQ(ixpclk_timecounter.tc_frequency, 132710000u);
	KT_EXPECT_EQ(ccf_to_coreclock_count, 23u);
}

KTEST(ixpclk, delay_waits_its_counts)
{
	KT_ASSERT(boot());
	static const unsigned us[] = {1, 3, 100};
	for (unsigned n : us) {
		const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
		const uint32_t before = gettick();
		delay(n);
		const uint32_t after = gettick();
		hw_cpsr_set_if(HW_PSR_I, s);
		// The counter runs down, reloading at 1327100.
		const uint32_t waited = before >= after ? before - after : before + 1327100 - after;
		KT_EXPECT(waited >= 132 * n);
		KT_EXPECT(waited < 132 * n + 2000);
	}
}

KTEST(ixpclk, the_time_counter_runs_on_across_reloads)
{
	KT_ASSERT(boot());
	struct timecounter *tc = &ixpclk_timecounter;
	uint32_t last = tc->tc_get_timecount(tc);
	const int64_t e0 = hw_test_hook("ixm1200_timer_expiries", 0);
	for (int i = 0; i < 400; i++) {
		delay(250);
		const uint32_t now = tc->tc_get_timecount(tc);
		KT_EXPECT(now - last > 0 && now - last < 0x80000000u);
		last = now;
	}
	// A tenth of a second: ten reloads passed.
	KT_EXPECT(hw_test_hook("ixm1200_timer_expiries", 0) - e0 >= 9);
}

KTEST(ixp12x0_intr, a_pending_source_without_a_handler_is_counted_and_passed)
{
	KT_ASSERT(boot());
	static const int srcs[] = {3, 5, 31};
	for (int src : srcs) {
		const uint64_t strays = ixp12x0_stray_intrs;
		const uint64_t ev = intrq[src].iq_ev.ev_count;
		const int ticks = hardclock_ticks;
		const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
		struct trapframe tf = {};
		hw_test_hook("ixm1200_sys_pulse", (int64_t)(1u << src));
		ixp12x0_intr_dispatch(&tf);
		hw_cpsr_set_if(HW_PSR_I, s);
		KT_EXPECT_EQ(ixp12x0_stray_intrs - strays, 1u);
		KT_EXPECT_EQ(intrq[src].iq_ev.ev_count - ev, 1u);
		// The clock goes on.
		delay(30000);
		KT_EXPECT(hardclock_ticks - ticks >= 2);
	}
	// Bits the dispatcher does not serve are left alone.
	const uint64_t strays = ixp12x0_stray_intrs;
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	struct trapframe tf = {};
	hw_test_hook("ixm1200_sys_pulse", 0x7);
	ixp12x0_intr_dispatch(&tf);
	hw_cpsr_set_if(HW_PSR_I, s);
	KT_EXPECT_EQ(ixp12x0_stray_intrs, strays);
}

KTEST(ixp12x0_intr, the_uart_stays_masked_through_its_control_register_at_level_7)
{
	KT_ASSERT(boot());
	KT_ASSERT(ixpcom_sc != nullptr);
	// The receive interrupt on, as an open leaves it.
	ixpcom_sc->sc_ie |= CR_RIE;
	ixpcom_cr |= CR_RIE;
	ixpcom_write_cr(ixpcom_cr);
	KT_EXPECT((imask[IPL_SERIAL] & (1u << IXP12X0_INTR_UART)) != 0);
	KT_EXPECT((imask[IPL_VM] & (1u << IXP12X0_INTR_UART)) == 0);
	const int s = splhigh();
	// What a dispatch at this level programs.
	const uint32_t i = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	hardware_spl_level = IPL_HIGH;
	ixp12x0_set_intrmask(imask[IPL_HIGH], pci_imask[IPL_HIGH]);
	hw_cpsr_set_if(HW_PSR_I, i);
	KT_EXPECT_EQ(ixpcom_imask, CR_RIE | CR_XIE);
	KT_EXPECT_EQ(reg(UART_CR) & (CR_RIE | CR_XIE), 0u);
	// The driver's own writes keep the enables off.
	KT_EXPECT((ixpcom_cr & CR_RIE) != 0);
	ixpcom_write_cr(ixpcom_cr & ~ixpcom_imask);
	KT_EXPECT_EQ(reg(UART_CR) & (CR_RIE | CR_XIE), 0u);
	// The timer, at level 6, is blocked at 7 too.
	KT_EXPECT((pci_imask[IPL_HIGH] & (1u << (IXP12X0_INTR_TIMER1 - 32))) != 0);
	splx(s);
	KT_EXPECT_EQ(ixpcom_imask, 0u);
	KT_EXPECT((reg(UART_CR) & CR_RIE) != 0);
}

KTEST(ixp12x0_intr, levels_and_sources_out_of_range_and_masks_cumulate)
{
	KT_ASSERT(boot());
	// A PCI source with a handler is enabled, and blocked from its level up.
	void *ih = ixp12x0_intr_establish(32 + 7, IPL_VM, nop_handler, nullptr);
	KT_ASSERT(ih != nullptr);
	const uint32_t bit = 1u << 7;
	KT_EXPECT((pci_intr_enabled & bit) != 0);
	static const struct {
		int ipl;
		bool blocked;
	} cases[] = {
		{IPL_NONE, false}, {IPL_SOFTSERIAL, false}, {IPL_VM, true}, {IPL_SCHED, true},
		{IPL_HIGH, true},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ((pci_imask[c.ipl] & bit) != 0, c.blocked);
	ixp12x0_intr_disestablish(ih);
	KT_EXPECT_EQ(pci_intr_enabled & bit, 0u);
	KT_EXPECT_EQ(pci_imask[IPL_HIGH] & bit, 0u);
}

KTEST(ixpcom, the_console_runs_at_38400_with_divisor_5)
{
	KT_ASSERT(boot());
	KT_EXPECT_EQ((reg(UART_CR) & CR_BRD_MASK) >> CR_BRD_SHIFT, 5u);
	KT_EXPECT_EQ(reg(UART_CR) & (CR_UE | CR_DSS), CR_UE | CR_DSS);
	static const struct {
		int speed;
		uint32_t divisor;
	} cases[] = {{38400, 5}, {9600, 23}, {115200, 1}, {230400, 0}, {0, 0}};
	for (const auto &c : cases)
		KT_EXPECT_EQ(ixpcom_speed_bits(c.speed) >> CR_BRD_SHIFT, c.divisor);
}

KTEST(ixpcom, line_flags_give_the_control_bits)
{
	static const struct {
		tcflag_t cflag;
		uint32_t cr;
	} cases[] = {
		{CS8, CR_DSS}, {CS7, 0}, {CS5, 0}, {CS8 | PARENB, CR_DSS | CR_PE},
		{CS7 | PARENB | PARODD, CR_PE | CR_OES}, {CS8 | CSTOPB, CR_DSS | CR_SBS},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(cflag2cr(c.cflag), c.cr);
}

KTEST(ixpcom, speed_0_hangs_up_keeping_the_divisor_and_cs7_sends_seven_bits)
{
	KT_ASSERT(boot());
	KT_ASSERT(ixpcom_sc != nullptr && ixpcom_sc->sc_tty != nullptr);
	struct tty *tp = ixpcom_sc->sc_tty;
	struct termios t = {};
	t.c_ospeed = 0;
	t.c_cflag = CREAD | CS8;
	KT_EXPECT_EQ((*tp->t_param)(tp, &t), 0);
	KT_EXPECT_EQ((reg(UART_CR) & CR_BRD_MASK) >> CR_BRD_SHIFT, 5u);
	t.c_ospeed = 9600;
	t.c_cflag = CREAD | CS7;
	KT_EXPECT_EQ((*tp->t_param)(tp, &t), 0);
	KT_EXPECT_EQ((reg(UART_CR) & CR_BRD_MASK) >> CR_BRD_SHIFT, 23u);
	KT_EXPECT_EQ(reg(UART_CR) & CR_DSS, 0u);
	const int64_t n = hw_test_hook("ixm1200_uart", 1);
	cnputc(0xC1);
	KT_EXPECT_EQ(hw_test_hook("ixm1200_uart", 1), n + 1);
	// Differing input and output speeds are refused.
	t.c_ispeed = 4800;
	KT_EXPECT_EQ((*tp->t_param)(tp, &t), EINVAL);
}

// A kernel line on the console while a program's output runs: it goes out
// after what the program has queued, not inside its line; while the
// terminal lock is held it can go after the run under way only.
KTEST(ixpcom, a_kernel_line_waits_for_the_output_a_program_queued)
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
	KT_ASSERT(boot());
	KT_ASSERT(ixpcom_sc != nullptr && ixpcom_sc->sc_tty != nullptr);
	printf("\n");	// ends the question's line
	static char out[512];
	delay(10000);
	while (hw_test_console_read(out, sizeof(out) - 1) > 0)
		continue;
	const dev_t d = makedev((uint32_t)cdevsw_lookup_major(&ixpcom_cdevsw), 0);
	for (const auto &c : cases) {
		KT_ASSERT_EQ((*ixpcom_cdevsw.d_open)(d, TTY_FREAD | TTY_FWRITE, 0, curlwp), 0);
		struct tty *tp = ixpcom_sc->sc_tty;
		// The first write starts the run; the second waits behind it.
		const char *lines[] = {"a line from a program, longer than the FIFO\n",
			"and its next\n"};
		const int s = splsoftserial();
		for (const char *l : lines) {
			struct iovec iov = {(void *)l, strlen(l)};
			struct uio uio = {};
			uio.uio_iov = &iov;
			uio.uio_iovcnt = 1;
			uio.uio_resid = (ssize_t)strlen(l);
			uio.uio_rw = UIO_WRITE;
			uio_setup_sysspace(&uio);
			KT_EXPECT_EQ((*ixpcom_cdevsw.d_write)(d, &uio, 0), 0);
		}
		KT_EXPECT(tp->t_state & TTYS_BUSY);
		if (c.lock_held)
			mutex_spin_enter(&tty_lock);
		printf("kernel line\n");
		if (c.lock_held)
			mutex_spin_exit(&tty_lock);
		splx(s);
		// The soft interrupt that ends the run is a thread of its own.
		for (int i = 0; i < 60; i++) {
			delay(1000);
			yield();
		}
		const uint32_t n = hw_test_console_read(out, sizeof(out) - 1);
		out[n] = '\0';
		KT_EXPECT_STREQ(out, c.want);
		KT_EXPECT_EQ(tp->t_outq.cl_count, 0);
		KT_EXPECT(!(tp->t_state & TTYS_BUSY));
		KT_EXPECT_EQ((*ixpcom_cdevsw.d_close)(d, 0, 0, curlwp), 0);
	}
}

// A flush in the middle of a run: the run's end must not take what was
// queued after the flush for the bytes it sent.
KTEST(ixpcom, a_flush_during_a_run_keeps_what_was_queued_after_it)
{
	KT_ASSERT(boot());
	KT_ASSERT(ixpcom_sc != nullptr && ixpcom_sc->sc_tty != nullptr);
	printf("\n");
	static char out[512];
	delay(10000);
	while (hw_test_console_read(out, sizeof(out) - 1) > 0)
		continue;
	const dev_t d = makedev((uint32_t)cdevsw_lookup_major(&ixpcom_cdevsw), 0);
	KT_ASSERT_EQ((*ixpcom_cdevsw.d_open)(d, TTY_FREAD | TTY_FWRITE, 0, curlwp), 0);
	struct tty *tp = ixpcom_sc->sc_tty;
	auto put = [d](const char *l) {
		struct iovec iov = {(void *)l, strlen(l)};
		struct uio uio = {};
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_resid = (ssize_t)strlen(l);
		uio.uio_rw = UIO_WRITE;
		uio_setup_sysspace(&uio);
		return (*ixpcom_cdevsw.d_write)(d, &uio, 0);
	};
	const int s = splsoftserial();
	KT_EXPECT_EQ(put("a run of many bytes, far longer than the FIFO holds at once\n"), 0);
	KT_EXPECT(tp->t_state & TTYS_BUSY);
	mutex_spin_enter(&tty_lock);
	ttyflush(tp, TTY_FWRITE);
	mutex_spin_exit(&tty_lock);
	KT_EXPECT_EQ(put("kept\n"), 0);
	KT_EXPECT_EQ(tp->t_outq.cl_count, 6);
	splx(s);
	for (int i = 0; i < 60; i++) {
		delay(1000);
		yield();
	}
	const uint32_t n = hw_test_console_read(out, sizeof(out) - 1);
	out[n] = '\0';
	// What the FIFO already held goes out, then the line queued after.
	KT_EXPECT(n >= 6 && strcmp(out + n - 6, "kept\r\n") == 0);
	KT_EXPECT(strncmp(out, "a run of many bytes", 6) == 0);
	KT_EXPECT_EQ(tp->t_outq.cl_count, 0);
	KT_EXPECT(!(tp->t_state & TTYS_BUSY));
	KT_EXPECT_EQ((*ixpcom_cdevsw.d_close)(d, 0, 0, curlwp), 0);
}

KTEST(ixp12x0_pci, an_absent_device_reads_all_ones_and_every_pin_goes_to_source_50)
{
	KT_ASSERT(boot());
	KT_ASSERT(ixp12x0_softc != nullptr);
	struct ixp12x0_softc *sc = ixp12x0_softc;
	static const struct {
		int dev;
		pcireg_t id;
	} cases[] = {{2, 0x00081191}, {0, 0xffffffff}, {1, 0xffffffff}, {3, 0xffffffff}};
	for (const auto &c : cases)
		KT_EXPECT_EQ(ixp12x0_pci_conf_read(sc, ixp12x0_pci_make_tag(sc, 0, c.dev, 0), 0),
		    c.id);
	// Another bus: through the type-1 window, nothing there.
	KT_EXPECT_EQ(ixp12x0_pci_conf_read(sc, ixp12x0_pci_make_tag(sc, 1, 0, 0), 0), 0xffffffffu);
	pci_chipset_tag_t pc = &sc->sc_pci_chipset;
	for (uint8_t pin = 1; pin <= 4; pin++) {
		struct pci_attach_record pa = {};
		pa.pc = pc;
		pa.intrtag = ixp12x0_pci_make_tag(sc, 0, pin - 1, 0);
		pa.intrpin = pin;
		pci_intr_handle ih = -1;
		KT_EXPECT_EQ((*pc->intr_map)(&pa, &ih), 0);
		KT_EXPECT_EQ(ih, 50);
		KT_EXPECT_EQ(strcmp((*pc->intr_string)(pc->intr_cookie, ih), "IXM1200 irq 50"), 0);
		KT_EXPECT((*pc->intr_evcnt)(pc->intr_cookie, ih) == nullptr);
	}
	KT_EXPECT_EQ((*pc->bus_maxdevs)(sc, 0), 4);
}

KTEST(ixm1200_board, a_second_consinit_writes_nothing)
{
	KT_ASSERT(boot());
	const int64_t w = hw_test_hook("ixm1200_uart", 0);
	consinit();
	KT_EXPECT_EQ(hw_test_hook("ixm1200_uart", 0), w);
}

KTEST(ixm1200_board, the_symbol_size_is_the_largest_section_end)
{
	alignas(8) static char image[512];
	memset(image, 0, sizeof(image));
	KT_EXPECT_EQ(ixm1200_symbol_size(image), 0);
	struct Elf32_Ehdr *eh = (struct Elf32_Ehdr *)image;
	memcpy(eh->e_ident, "\177ELF", 4);
	eh->e_shoff = 128;
	eh->e_shnum = 0;
	KT_EXPECT_EQ(ixm1200_symbol_size(image), 0);
	struct Elf32_Shdr *sh = (struct Elf32_Shdr *)(image + 128);
	sh[0].sh_offset = 0;
	sh[0].sh_size = 9999;	// no offset: not counted
	sh[1].sh_offset = 0x200;
	sh[1].sh_size = 0x100;
	sh[2].sh_offset = 0x100;
	sh[2].sh_size = 0x40;
	eh->e_shnum = 3;
	KT_EXPECT_EQ(ixm1200_symbol_size(image), 0x300);
}

KTEST(ixm1200_board, the_clean_window_aliases_the_first_text_page)
{
	KT_ASSERT(boot());
	KT_EXPECT_EQ(ixp12x0_cache_clean_addr, ixp12x0_cc_base);
	KT_EXPECT_EQ(ixp12x0_cache_clean_size, 0x4000u);
	KT_EXPECT_EQ(ixp12x0_cc_base & 0x7FFF, 0u);
	paddr_t text;
	KT_ASSERT(pmap_extract(pmap_kernel(), IXM1200_IMAGE_PA, &text));
	for (vaddr_t va = ixp12x0_cc_base; va < ixp12x0_cc_base + 0x8000; va += PAGE_SIZE) {
		paddr_t pa;
		KT_ASSERT(pmap_extract(pmap_kernel(), va, &pa));
		KT_EXPECT_EQ(pa, text);
	}
	// A whole clean reads the window.
	cpu_dcache_wbinv_all();
}

// The data cache is cleaned by reading a line of the window for each of
// its 512 lines: a whole clean, a range of the cache's size, and the
// switch to another table do so; a small range goes by line and reads
// none.
KTEST(ixm1200_board, whole_cache_cleans_read_the_window_once_a_line)
{
	KT_ASSERT(boot());
	paddr_t text;
	KT_ASSERT(pmap_extract(pmap_kernel(), ixp12x0_cc_base, &text));
	alignas(32) static char buf[16384];
	static const struct {
		const char *what;
		int op;
		int64_t reads;
	} rows[] = {
		{"whole clean", 0, 512},
		{"16384-byte range", 1, 512},
		{"64-byte range", 2, 0},
		{"table switch", 3, 512},
	};
	for (const auto &r : rows) {
		hw_test_hook("ixm1200_clean_reads", (int64_t)text);
		switch (r.op) {
		case 0: cpu_dcache_wbinv_all(); break;
		case 1: cpu_dcache_wbinv_range((vaddr_t)buf, sizeof(buf)); break;
		case 2: cpu_dcache_wbinv_range((vaddr_t)buf, 64); break;
		default: cpu_setttb((uint32_t)kernel_l1pt.pv_pa); break;
		}
		const int64_t got = hw_test_hook("ixm1200_clean_reads", -1);
		if (got != r.reads) {
			ktest_fail_strings(__FILE__, __LINE__, "reads of the window:", r.what, "");
			KT_EXPECT_EQ(got, r.reads);
		}
	}
}

KTEST(ixpcom, a_speed_change_during_output_waits_for_the_next_transmit_interrupt)
{
	KT_ASSERT(boot());
	struct ixpcom_softc *sc = ixpcom_sc;
	KT_ASSERT(sc != nullptr && sc->sc_tty != nullptr);
	struct tty *tp = sc->sc_tty;
	static uint8_t msg[] = {'a', 'b', 'c'};
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	// A transmission under way: the window and the busy flag as the
	// start routine leaves them.
	sc->sc_tba = msg;
	sc->sc_tbc = sizeof(msg);
	sc->sc_tx_busy = true;
	struct termios t = {};
	t.c_ospeed = 9600;
	t.c_cflag = CREAD | CS8;
	tp->t_ospeed = 38400;
	const int err = (*tp->t_param)(tp, &t);
	const uint32_t held = (reg(UART_CR) & CR_BRD_MASK) >> CR_BRD_SHIFT;
	const int64_t n0 = hw_test_hook("ixm1200_uart", 1);
	(void)ixpcomintr(sc);
	const int64_t n1 = hw_test_hook("ixm1200_uart", 1);
	int64_t divisors[3];
	for (int i = 0; i < 3; i++)
		divisors[i] = hw_test_hook("ixm1200_uart", 2 + n0 + i);
	// The window drained: the next interrupt ends the transmission.
	(void)ixpcomintr(sc);
	const bool done = sc->sc_tx_done && !sc->sc_tx_busy;
	sc->sc_tx_done = false;
	t.c_ospeed = 38400;
	(void)(*tp->t_param)(tp, &t);
	hw_cpsr_set_if(HW_PSR_I, s);

	KT_EXPECT_EQ(err, 0);
	KT_EXPECT_EQ(held, 5u);
	KT_EXPECT_EQ(n1 - n0, 3);
	for (int64_t d : divisors)
		KT_EXPECT_EQ(d, 23);
	KT_EXPECT(done);
	KT_EXPECT_EQ((reg(UART_CR) & CR_BRD_MASK) >> CR_BRD_SHIFT, 5u);
}

// The root question reads the console by polling. Its receive interrupt
// is the terminal's and off until the terminal opens, so a key typed
// then waits in the UART for that read.
KTEST(ixpcom, a_key_typed_at_the_root_question_waits_for_its_polled_read)
{
	KT_ASSERT(boot());
	struct ixpcom_softc *sc = ixpcom_sc;
	KT_ASSERT(sc != nullptr);
	// The soft interrupt held off: what the hard one takes stays counted.
	const int s = splsoftserial();
	hw_test_console_inject("x", 1);
	for (int i = 0; i < 10; i++)
		delay(1000);
	const uint32_t cr = reg(UART_CR);
	const u_int polled = sc->sc_rbavail;
	// Taken by the interrupt, the keys would leave the read waiting for ever.
	KT_ASSERT_EQ(polled, (u_int)IXPCOM_RING_SIZE);
	KT_EXPECT_EQ(cr & CR_RIE, 0u);
	KT_EXPECT_EQ(cngetc(), '\n');	// the line the boot left for the question
	KT_EXPECT_EQ(cngetc(), 'x');
	splx(s);
}

// A full ring with the receive interrupt off, as the hard interrupt
// leaves it, while output still interrupts: what the line sends meanwhile
// waits in the UART, nothing is taken and nothing stops.
KTEST(ixpcom, a_full_ring_leaves_what_comes_in_the_uart_while_output_interrupts)
{
	KT_ASSERT(boot());
	struct ixpcom_softc *sc = ixpcom_sc;
	KT_ASSERT(sc != nullptr);
	const int s = splsoftserial();
	const uint32_t i = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	hw_test_console_inject("y", 1);
	for (int k = 0; k < 10; k++)
		delay(1000);
	const u_int avail = sc->sc_rbavail;
	const uint8_t flags = sc->sc_rx_flags;
	sc->sc_rbavail = 0;
	sc->sc_ie &= ~CR_RIE;
	KT_EXPECT_EQ(ixpcomintr(sc), 1);
	KT_EXPECT_EQ(sc->sc_rbavail, 0u);
	KT_EXPECT_EQ(reg(UART_CR) & CR_RIE, 0u);
	sc->sc_rbavail = avail;
	sc->sc_rx_flags = flags;
	sc->sc_rx_ready = false;
	hw_cpsr_set_if(HW_PSR_I, i);
	KT_EXPECT_EQ(cngetc(), '\n');	// the line the boot left for the question
	KT_EXPECT_EQ(cngetc(), 'y');
	splx(s);
}

// The debugging build's checks, in the image as it is linked.

namespace {

// The byte the poisoning leaves at a: the top byte of a x 0x9E3779B1.
uint8_t
poison_at(const volatile uint8_t *a)
{
	return (uint8_t)(((uint32_t)(uintptr_t)a * 0x9E3779B1u) >> 24);
}

vaddr_t stale_va;

void
unmap_with_a_stale_hint(void)
{
	static struct vm_map_entry stray;
	kernel_map->hint = &stray;
	uvm_debug_check_map = 1;
	uvm_km_free(kernel_map, stale_va, PAGE_SIZE, UVM_KMF_VAONLY);
}

} // namespace

KTEST(ixm1200_debug, kmem_blocks_are_poisoned_past_their_size_and_when_freed)
{
	KT_ASSERT(boot());
	const size_t n = 24;
	volatile uint8_t *p = (volatile uint8_t *)kmem_alloc(n, KM_SLEEP);
	KT_ASSERT(p != nullptr);
	// The byte past the caller's part keeps the pattern; the header in
	// front holds the rounded size.
	KT_EXPECT_EQ(p[n], poison_at(&p[n]));
	size_t stored;
	memcpy(&stored, (const uint8_t *)p - 8, sizeof(stored));
	KT_EXPECT_EQ(stored, n);
	for (size_t i = 0; i < n; i++)
		p[i] = 0;
	kmem_free((void *)p, n);
	int bad = 0;
	for (size_t i = 0; i <= n; i++)
		if (p[i] != poison_at(&p[i]))
			bad++;
	KT_EXPECT_EQ(bad, 0);
}

KTEST(ixm1200_debug, the_map_checks_start_off_and_a_stale_hint_stops_the_unmap)
{
	KT_ASSERT(boot());
	KT_EXPECT_EQ(uvm_debug_check_map, 0);
	KT_EXPECT_EQ(uvm_debug_check_rbtree, 0);
	// Switched on, ordinary use passes both walks.
	uvm_debug_check_map = uvm_debug_check_rbtree = 1;
	const vaddr_t va = uvm_km_alloc(kernel_map, 2 * PAGE_SIZE, 0, UVM_KMF_WIRED | UVM_KMF_ZERO);
	KT_ASSERT(va != 0);
	uvm_km_free(kernel_map, va, 2 * PAGE_SIZE, UVM_KMF_WIRED);
	uvm_debug_check_map = uvm_debug_check_rbtree = 0;

	stale_va = uvm_km_alloc(kernel_map, PAGE_SIZE, 0, UVM_KMF_VAONLY);
	KT_ASSERT(stale_va != 0);
	// The panic's debugger waits for a key that does not come.
	bool stopped = false;
	if (BOARD_ESCAPE_ARM(escape))
		stopped = escape.how == 0xFF;
	else
		unmap_with_a_stale_hint();
	board_escape_disarm(escape);
	KT_ASSERT(stopped);
	KT_ASSERT(panicstr != nullptr);
	const char want[] = "uvm_map_check failed: \"unmap_remove entry\" map=";
	KT_EXPECT(strncmp(panicstr, want, sizeof(want) - 1) == 0);
}
