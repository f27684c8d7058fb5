// The BRH's display and the BECC's interrupts, timer, PCI configuration,
// bus space and revision on the simulated board, in the image's own
// kernel, booted to the root device question.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/machdep.h"
#include "lib/libkern/libkern.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/becc/beccvar.h"
#include "arch/brimos/adi_brh/brhvar.h"
#include "dev/sysmon/sysmon_taskq.h"
#include "dev/sysmon/sysmon_dev.h"
#include "dev/sysmon/sysmon_power.h"
#include "dev/sysmon/sysmonvar.h"
#include "sys/lwp.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/fcntl.h"
#include "sys/malloc.h"
#include "sys/timevar.h"
#include "sys/reboot.h"
#include "uvm/uvm_extern.h"
#include "tests/runner/ktest.h"
#include "tests/arch/brimos/board_escape.h"

extern "C" void hw_kernel_start(uint32_t, uint32_t, uint32_t, uint32_t);

namespace {

board_escape escape;
char console[16384];

} // namespace

void
brh_test_escape(uint32_t how)
{
	board_escape_take(escape, how);
}

namespace {

// The whole boot, to the root device question; true if it got there.
bool
boot(void)
{
	hw_test_hook("brh_load", BRH_IMAGE_PA);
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
	const uint32_t n = hw_test_console_read(console, (uint32_t)(sizeof(console) - 1));
	console[n] = '\0';
	return console;
}

int
occurrences(const char *s, const char *what)
{
	int n = 0;
	for (const char *p = strstr(s, what); p != nullptr; p = strstr(p + 1, what))
		n++;
	return n;
}

int
last_shown(void)
{
	const int n = (int)hw_test_hook("brh_display", -1);
	return n < 1 ? -1 : (int)hw_test_hook("brh_display", n - 1);
}

void
assert_source(int n, bool level)
{
	hw_test_hook("becc_source", n | (level ? 64 : 0));
}

int order[8];
uint32_t cpl_seen[8];
int norder;

// The device stops asserting once served.
int
handler(void *arg)
{
	const int tag = (int)(uintptr_t)arg;
	if (norder < 8) {
		cpl_seen[norder] = (uint32_t)curcpu()->ci_cpl;
		order[norder++] = tag;
	}
	assert_source(tag, false);
	return 1;
}

} // namespace

KTEST(brh_7seg, characters_show_as_their_segments_and_the_snake_starts_again)
{
	KT_ASSERT(boot());
	static const struct {
		char c;
		int byte;
	} cases[] = {
		{'0', 0x40}, {'7', 0x38}, {'9', 0x18}, {'.', 0x7f}, {'a', 0xff}, {' ', 0xff},
	};
	for (const auto &c : cases) {
		brh_7seg(c.c);
		KT_EXPECT_EQ(last_shown(), c.byte);
	}
	brh_7seg_snake();
	brh_7seg_snake();
	KT_EXPECT_EQ(last_shown(), 0xdf);
	brh_7seg('1');
	brh_7seg_snake();
	KT_EXPECT_EQ(last_shown(), 0xfe);
}

KTEST(becc_intr, a_blocked_source_waits_in_ipending_until_the_mask_drops)
{
	KT_ASSERT(boot());
	norder = 0;
	void *ih = becc_intr_establish(25, IPL_VM, handler, (void *)25);
	KT_ASSERT(ih != nullptr);
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, 0);
	(void)spl0();
	const int s = splvm();
	assert_source(25, true);
	hw_intr_point();
	KT_EXPECT_EQ(norder, 0);
	KT_EXPECT_EQ(becc_ipending, 1u << 25);
	// Still masked in the controller while it waits.
	KT_EXPECT_EQ(becc_intr_enabled & (1u << 25), 0u);
	const int high = splhigh();
	splx(high);
	hw_intr_point();
	KT_EXPECT_EQ(norder, 0);
	splx(s);
	hw_intr_point();
	KT_EXPECT_EQ(norder, 1);
	if (norder == 1)
		KT_EXPECT_EQ(cpl_seen[0] & (1u << 25), 1u << 25);
	KT_EXPECT_EQ(becc_ipending, 0u);
	KT_EXPECT_EQ(becc_intr_enabled & (1u << 25), 1u << 25);
	becc_intr_disestablish(ih);
}

KTEST(becc_intr, two_pending_sources_are_served_lowest_first)
{
	KT_ASSERT(boot());
	norder = 0;
	void *hi = becc_intr_establish(29, IPL_VM, handler, (void *)29);
	void *lo = becc_intr_establish(19, IPL_VM, handler, (void *)19);
	KT_ASSERT(hi != nullptr && lo != nullptr);
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, 0);
	const int s = splvm();
	assert_source(29, true);
	assert_source(19, true);
	splx(s);
	(void)spl0();
	hw_intr_point();
	KT_EXPECT_EQ(norder, 2);
	KT_EXPECT_EQ(order[0], 19);
	KT_EXPECT_EQ(order[1], 29);
	becc_intr_disestablish(hi);
	becc_intr_disestablish(lo);
}

KTEST(becc_pci, unreachable_devices_read_all_ones_without_a_cycle)
{
	KT_ASSERT(boot());
	struct pci_chipset_tag *pc = &becc_softc->sc_pci_chipset;
	static const int devs[] = {0, 4, 5, 31};
	for (int d : devs) {
		const int64_t before = hw_test_hook("becc_conf_cycles", 0);
		KT_EXPECT_EQ(becc_pci_conf_read(pc, becc_pci_make_tag(pc, 0, d, 0), 0), 0xffffffffu);
		KT_EXPECT_EQ(hw_test_hook("becc_conf_cycles", 0), before);
	}
}

KTEST(becc_pci, a_read_nobody_answers_is_all_ones_and_the_bus_stays_usable)
{
	KT_ASSERT(boot());
	struct pci_chipset_tag *pc = &becc_softc->sc_pci_chipset;
	const int64_t faults = hw_test_hook("becc_conf_faults", 0);
	KT_EXPECT_EQ(becc_pci_conf_read(pc, becc_pci_make_tag(pc, 0, 2, 0), 0), 0xffffffffu);
	KT_EXPECT_EQ(hw_test_hook("becc_conf_faults", 0), faults + 1);
	// The error was cleared: the IDE chip at device 1 still answers.
	const pcireg_t id = becc_pci_conf_read(pc, becc_pci_make_tag(pc, 0, 1, 0), 0);
	KT_EXPECT_EQ(id & 0xffff, 0x1191u);
	KT_EXPECT_EQ(becc_pcicore_read(BECC_PCI_CSR) & BECC_PCI_STATUS_ERRMASK, 0u);
	// On another bus the cycle is type 1 and nobody answers either.
	KT_EXPECT_EQ(becc_pci_conf_read(pc, becc_pci_make_tag(pc, 1, 0, 0), 0), 0xffffffffu);
	KT_EXPECT_EQ(becc_pci_conf_read(pc, becc_pci_make_tag(pc, 0, 1, 0), 0), id);
}

KTEST(becc_space, a_mapping_of_the_whole_window_is_accepted_one_byte_more_refused)
{
	KT_ASSERT(boot());
	bus_space_handle_t h;
	struct bus_space *memt = &becc_softc->sc_pci_memt, *iot = &becc_softc->sc_pci_iot;
	static const struct {
		bool io;
		bus_addr_t a;
		bus_size_t size;
		int error;
	} cases[] = {
		{false, 0x2000000, 0x2000000, 0},
		{false, 0x2000000, 0x2000001, EINVAL},
		{false, 0x3fffffc, 4, 0},
		{false, 0x3fffffd, 4, EINVAL},
		{false, 0x1fffffc, 4, EINVAL},
		{true, 0x0, 0x10000, 0},
		{true, 0xfffc, 8, EINVAL},
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(bus_space_map(c.io ? iot : memt, c.a, c.size, 0, &h), c.error);
		if (c.error == 0 && !c.io)
			KT_EXPECT_EQ(h, (bus_space_handle_t)(BRH_PCI_MEM1_VBASE + c.a - 0x2000000));
	}
}

KTEST(becc_timer, hz_100_preloads_332999_and_delay_1_waits_34_counts)
{
	KT_ASSERT(boot());
	// The boot touched no register the chip does not have.
	KT_EXPECT_EQ(hw_test_hook("becc_errors", 0), 0);
	KT_EXPECT_EQ(counts_per_hz, 333000u);
	KT_EXPECT_EQ(hw_test_hook("becc_preload", 0), 332999);
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	static const u_int waits[] = {1, 3, 100};
	for (u_int us : waits) {
		const uint32_t t0 = becc_read(BECC_TCVRA);
		delay(us);
		const uint32_t t1 = becc_read(BECC_TCVRA);
		const uint32_t counts = t0 >= t1 ? t0 - t1 : t0 + counts_per_hz - t1;
		KT_EXPECT_GE(counts, 34 * us);
	}
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, s & (HW_PSR_I | HW_PSR_F));
}

// Before the clock interrupt, delay() runs on timer A at 100 Hz whatever
// hz is: the calibration's own period.
KTEST(becc_timer, the_calibration_runs_timer_a_at_100_hz)
{
	KT_ASSERT(boot());
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	counts_per_hz = 0;
	becc_calibrate_delay();
	KT_EXPECT_EQ(counts_per_hz, 333000u);
	KT_EXPECT_EQ(hw_test_hook("becc_preload", 0), 332999);
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, s & (HW_PSR_I | HW_PSR_F));
}

KTEST(becc_rev, a_revision_0_chip_gets_64_mb_two_dma_ranges_and_one_message)
{
	hw_test_hook("becc_rev", 0);
	KT_ASSERT(boot());
	const char *out = console_text();
	KT_EXPECT_EQ(occurrences(out, "BECC <= Rev7: memory truncated to 64M\n"), 1);
	KT_EXPECT_EQ(physmem, 0x4000);
	KT_EXPECT_EQ(physical_end, (paddr_t)0xC4000000u);
	KT_EXPECT_EQ(becc_softc->sc_pci_dmat._nranges, 2);
	KT_EXPECT_EQ(becc_softc->sc_pci_dma_range[0].dr_busbase, (bus_addr_t)0xC8000000u);
	KT_EXPECT(strstr(out, "rev. <= 7") != nullptr);
}

namespace {

// A buffer loaded through the PCI DMA tag, as the IDE controller's bus
// master reaches it: at its bus address, and at its own physical
// address, which only a chip past revision 0 maps one to one.
void
check_dma(int rev)
{
	hw_test_hook("becc_rev", rev);
	KT_ASSERT(boot());
	bus_dma_tag_t t = &becc_softc->sc_pci_dmat;
	uint32_t *buf = (uint32_t *)malloc(PAGE_SIZE, M_DEVBUF, M_NOWAIT);
	KT_ASSERT(buf != nullptr);
	buf[0] = 0x5eed0000u | (uint32_t)rev;
	paddr_t pa;
	KT_ASSERT(pmap_extract(pmap_kernel(), (vaddr_t)buf, &pa));
	bus_dmamap_t map;
	KT_ASSERT(bus_dmamap_create(t, PAGE_SIZE, 1, PAGE_SIZE, 0, 0, &map) == 0);
	KT_ASSERT(bus_dmamap_load(t, map, buf, 4, nullptr, 0) == 0);
	bus_dmamap_sync(t, map, 0, 4, BUS_DMASYNC_PREWRITE);
	const bus_addr_t a = map->dm_segs[0].ds_addr;
	KT_EXPECT_EQ(a, rev == 0 ? (bus_addr_t)(pa + 0x8000000u) : (bus_addr_t)pa);
	KT_EXPECT_EQ(hw_test_hook("becc_dma_peek", (int64_t)a), (int64_t)buf[0]);
	KT_EXPECT_EQ(hw_test_hook("becc_dma_peek", (int64_t)pa), rev == 0 ? -1 : (int64_t)buf[0]);
	// The two windows are 32 MB each from 0xC8000000: the bus address
	// past them aborts.
	KT_EXPECT_EQ(hw_test_hook("becc_dma_peek", 0xCC000000), -1);
	bus_dmamap_unload(t, map);
	bus_dmamap_destroy(t, map);
	free(buf, M_DEVBUF);
}

} // namespace

KTEST(becc_dma, a_revision_0_chip_reaches_memory_through_its_two_windows_only) { check_dma(0); }
KTEST(becc_dma, a_later_chip_also_reaches_memory_at_its_own_address) { check_dma(2); }

namespace {

struct hz_case {
	int hz, stathz, profhz;
	uint32_t counts;
	const char *said;
};

const struct hz_case hz_cases[] = {
	{250, 0, 0, 133200, "clock: hz=250 stathz=0 profhz=0\n\r"},
	// 33.3 MHz is no multiple of 64: the period rounds down.
	{64, 128, 1024, 520312,
	    "Cannot get 128 Hz statclock\n\rCannot get 1024 Hz profclock\n\r"
	    "clock: hz=64 stathz=0 profhz=0\n\r"},
};

void
check_hz(const struct hz_case &c)
{
	hz = c.hz;
	stathz = c.stathz;
	profhz = c.profhz;
	KT_ASSERT(boot());
	const char *out = console_text();
	KT_EXPECT_EQ(counts_per_hz, c.counts);
	KT_EXPECT_EQ(hw_test_hook("becc_preload", 0), (int64_t)c.counts - 1);
	KT_EXPECT_EQ(stathz, 0);
	if (strstr(out, c.said) == nullptr)
		ktest_fail_strings(__FILE__, __LINE__, "the boot does not say", c.said, out);
}

} // namespace

// One boot per case: the clock starts once.
KTEST(becc_timer, hz_250_preloads_133199) { check_hz(hz_cases[0]); }
KTEST(becc_timer, hz_64_rounds_its_period_down_and_refuses_the_other_clocks) { check_hz(hz_cases[1]); }

KTEST(becc_rev, a_revision_past_the_names_prints_its_number)
{
	hw_test_hook("becc_rev", 5);
	KT_ASSERT(boot());
	const char *out = console_text();
	KT_EXPECT(strstr(out, "ADI Big Endian Companion Chip, rev. 5\n") != nullptr);
	KT_EXPECT_EQ(physmem, 0x8000);
	KT_EXPECT_EQ(becc_softc->sc_pci_dmat._nranges, 3);
}

KTEST(becc_intr, a_source_above_31_panics)
{
	KT_ASSERT(boot());
	uint32_t how = 0;
	if (BOARD_ESCAPE_ARM(escape)) {
		how = escape.how;
	} else {
		(void)becc_intr_establish(32, IPL_VM, handler, nullptr);
		board_escape_disarm(escape);
	}
	(void)how;
	KT_EXPECT(strstr(console_text(), "becc_intr_establish: IRQ 32 out of range") != nullptr);
}

KTEST(becc_intr, a_level_past_the_mask_table_panics)
{
	KT_ASSERT(boot());
	uint32_t how = 0;
	if (BOARD_ESCAPE_ARM(escape)) {
		how = escape.how;
	} else {
		(void)becc_intr_establish(3, NIPL, handler, nullptr);
		board_escape_disarm(escape);
	}
	(void)how;
	KT_EXPECT(strstr(console_text(), "becc_intr_establish: IPL 8 out of range") != nullptr);
}


// The press reaches the system monitor through its task queue: stopping
// the queue's thread runs what is queued. A power daemon holding the
// events reads it as the reset button pressed.
KTEST(beccbut, a_press_reaches_the_system_monitor_as_pressed)
{
	KT_ASSERT(boot());
	const dev_t power = makedev(101, 2);
	KT_ASSERT_EQ(sysmonopen(power, FREAD, 0, curlwp), 0);
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, 0);
	(void)spl0();
	hw_test_hook("becc_source", 128 | 30);
	hw_intr_point();
	sysmon_task_queue_fini();
	sysmon_task_queue_init();
	struct power_event pev;
	struct iovec iov = {&pev, sizeof(pev)};
	struct uio uio;
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = 0;
	uio.uio_resid = sizeof(pev);
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	KT_EXPECT_EQ(sysmonread(power, &uio, IO_NDELAY), 0);
	KT_EXPECT_EQ(pev.pev_switch_type, PSWITCH_TYPE_RESET);
	KT_EXPECT_EQ(pev.pev_event, PSWITCH_EVENT_PRESSED);
	KT_EXPECT_EQ(sysmonclose(power, FREAD, 0, curlwp), 0);
}

namespace {

// Runs fn until the board resets or waits for a key that will not come;
// true if it left so, with how it left in *how.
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

void
run_sysmon_queue(void)
{
	sysmon_task_queue_fini();
}

} // namespace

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

// The console follows each newline with a return.
const struct {
	int cold, howto;
	int shown;	// the display's last byte, or -1 when the reboot shows none
	const char *said;
} reboot_cases[] = {
	{1, 0, -1, "rebooting...\n\r"},
	{0, RB_NOSYNC | RB_HALT, 0x00, "rebooting...\n\r\r"},	// '8'
};

// Either way the board waits for the key, says so and resets; nothing is
// synced. The short line is the cold one.
void
check_reboot(int i)
{
	const auto &c = reboot_cases[i];
	KT_ASSERT(boot());
	(void)console_text();
	const int before = last_shown();
	const int was = cold;
	cold = c.cold;
	reboot_howto = c.howto;
	uint32_t how = 99;
	KT_EXPECT(until_escape(reboot_now, &how));
	// The board is past its reset with the MMU off: no interrupt may
	// run now, so they stay off.
	cold = was;
	KT_EXPECT_EQ(how, (uint32_t)HW_RESET_WARM);
	char want[160];
	snprintf(want, sizeof(want), "The operating system has halted.\n\r"
	    "Please press any key to reboot.\n\r\n\r%s", c.said);
	KT_EXPECT_STREQ(console_text(), want);
	KT_EXPECT_EQ(last_shown(), c.shown < 0 ? before : c.shown);
}

} // namespace

KTEST(brh_reboot, a_cold_reboot_waits_for_a_key_and_resets) { check_reboot(0); }
KTEST(brh_reboot, a_halt_shows_8_waits_for_a_key_and_resets) { check_reboot(1); }

// With no power daemon the system monitor itself takes the press as a
// reboot, running the queued event in the queue's own thread: the board
// resets warm after the disks are synced.
KTEST(beccbut, a_press_with_no_daemon_reboots_the_board)
{
	KT_ASSERT(boot());
	(void)console_text();
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, 0);
	(void)spl0();
	hw_test_hook("becc_source", 128 | 30);
	hw_intr_point();
	uint32_t how = 99;
	KT_EXPECT(until_escape(run_sysmon_queue, &how));
	KT_EXPECT_EQ(how, (uint32_t)HW_RESET_WARM);
	const char *out = console_text();
	KT_EXPECT(strstr(out, "beccbut0: reset button pressed, rebooting!\n") != nullptr);
	KT_EXPECT(strstr(out, "syncing disks") != nullptr);
	// To its last byte, still in the transmitter at the reset (the
	// console follows each newline with a return).
	const char *last = strstr(out, "rebooting...\n");
	KT_EXPECT(last != nullptr && strcmp(last, "rebooting...\n\r\r") == 0);
	KT_EXPECT(strstr(out, "The operating system has halted.") == nullptr);
}
