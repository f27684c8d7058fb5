// The HDL-G's way out (power off, reset, the halt that cannot power off)
// and its on-board bus: the buttons' interrupt, the bus's mappings and its
// print routine.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/reboot.h"
#include "sys/hw.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "lib/libkern/libkern.h"
#include "dev/sysmon/sysmon_taskq.h"
#include "dev/sysmon/sysmon_dev.h"
#include "dev/sysmon/sysmon_power.h"
#include "sys/lwp.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/fcntl.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/include/machdep.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/xscale/i80321_intr.h"
#include "arch/arm/xscale/i80321var.h"
#include "arch/arm/xscale/i80321_timer.h"
#include "arch/arm/include/cpu.h"
#include "arch/brimos/hdlg/hdlgvar.h"
#include "arch/brimos/hdlg/obiovar.h"
#include "tests/runner/ktest.h"

// Checks the HDL-G board code on simulated hardware: which power command ends a run, what a button
// press does, how on-board bus addresses map and how PCI pins route. The hdlg_ helpers declared
// here run kernel code until the board powers off, resets or waits for a key, then bring control
// back to the test. Tests that need attached devices or the VM system call hdlg_boot first; the
// others just run as lwp0. hw_test_hook sets or reads the simulated board's state, and
// hdlg_console_text returns what was printed since its last call.
bool	hdlg_until_escape(void (*fn)(void), uint32_t *how);
bool	hdlg_boot(void);
void	hdlg_as_lwp0(void);
const char *hdlg_console_text(void);

namespace {

// hdlg_until_escape takes a function without arguments, so the flags for cpu_reboot reach
// reboot_now through this variable.
int reboot_howto;

void
reboot_now(void)
{
	cpu_reboot(reboot_howto, nullptr);
}

// The hook packs the count of writes above the low byte and the last value written into it: 0x302
// is three writes, the last of them 2. Callers take the difference of two readings, so the count
// need not start at zero.
int
board_power_writes(void)
{
	return (int)(hw_test_hook("hdlg_power_writes", 0) >> 8);
}

int
board_last_power(void)
{
	return (int)(hw_test_hook("hdlg_power_writes", 0) & 0xff);
}

} // namespace

namespace {

struct reboot_case {
	const char *what;
	int howto, ignore_power;
	uint32_t how;		// how the run ends
	// In the tables a run that ends in power-off last writes 1 and one that ends in a reset last
	// writes 2. The board that ignores the command gets both, hence two writes ending in 2.
	int power_writes, last_power, cold_bit;
	const char *said, *not_said;
};

// Runs one case from a known board state and compares how it ended, the power commands written and
// the console text. A null said or not_said skips that search.
void
check_reboot(const struct reboot_case &c, int is_cold)
{
	hdlg_console_text();	// drains what came before
	hw_test_hook("hdlg_ignore_power", c.ignore_power);
	const int before = board_power_writes();
	// Cleared first, so a COLDHALT bit found afterwards was set by this run.
	hw_reg_write(HDLG_PWR_CTRL, 1, 0);
	cold = is_cold;
	reboot_howto = c.howto;
	dumpdev = makedev(99, 0);
	if (c.ignore_power)
		hw_test_console_inject("k", 1);	// the key the halt waits for
	// hdlg_until_escape writes this only on an escape; it stays 99 if cpu_reboot returns.
	uint32_t how = 99;
	const bool escaped = hdlg_until_escape(reboot_now, &how);
	// Points into the helper's one static buffer: the next hdlg_console_text call overwrites it,
	// so the searches below come first.
	const char *out = hdlg_console_text();
	KT_EXPECT(escaped);
	// Names the failing case and shows its output, which the plain comparisons below cannot do.
	// The cold bit is compared here alone, with both sides reduced to true or false.
	if (how != c.how || board_power_writes() - before != c.power_writes ||
	    board_last_power() != c.last_power ||
	    ((hw_test_hook("hdlg_ctrl", 0) & HDLG_PWR_CTRL_COLDHALT) != 0) != (c.cold_bit != 0))
		ktest_fail_strings(__FILE__, __LINE__, "wrong way out:", c.what, out);
	KT_EXPECT_EQ(how, c.how);
	KT_EXPECT_EQ(board_power_writes() - before, c.power_writes);
	KT_EXPECT_EQ(board_last_power(), c.last_power);
	if (c.said != nullptr && strstr(out, c.said) == nullptr)
		ktest_fail_strings(__FILE__, __LINE__, c.what, "does not say", c.said);
	if (c.not_said != nullptr && strstr(out, c.not_said) != nullptr)
		ktest_fail_strings(__FILE__, __LINE__, c.what, "says", c.not_said);
	// Unmasks IRQ and FIQ again, since the run ended somewhere inside the reboot path and not by a
	// normal return.
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, 0);
}

} // namespace

KTEST(hdlg_reboot, while_cold_it_always_powers_off)
{
	// The request makes no difference while cold: each row expects one write of 1 and the
	// cold-halt bit, and the text of the requested action must not appear.
	static const struct reboot_case cases[] = {
		{"a reboot asked", RB_NOSYNC, 0, HW_RESET_POWEROFF, 1, 1, 1, nullptr, "rebooting"},
		{"a dump asked", RB_NOSYNC | RB_DUMP, 0, HW_RESET_POWEROFF, 1, 1, 1, nullptr, "dump"},
		{"a halt asked", RB_HALT, 0, HW_RESET_POWEROFF, 1, 1, 1, nullptr, "SHUTDOWN"},
	};
	hdlg_as_lwp0();
	i80321_calibrate_delay();
	// The console has to be up before check_reboot drains and searches its output.
	consinit();
	for (const auto &c : cases)
		check_reboot(c, 1);
}

namespace {

// Once running, the request decides; each case on a boot of its own, as
// the way out leaves the devices shut down.
const struct reboot_case running_cases[] = {
	{"halt", RB_NOSYNC | RB_HALT, 0, HW_RESET_POWEROFF, 1, 1, 0, nullptr, "SHUTDOWN FAILED"},
	{"reboot", RB_NOSYNC, 0, HW_RESET_WARM, 1, 2, 0, "rebooting...\n", "SHUTDOWN"},
	{"dump with halt", RB_NOSYNC | RB_HALT | RB_DUMP, 0, HW_RESET_POWEROFF, 1, 1, 0, nullptr,
	    "dump"},
	{"dump", RB_NOSYNC | RB_DUMP, 0, HW_RESET_WARM, 1, 2, 0, "dump to dev", nullptr},
	{"halt on a board that ignores the power command", RB_NOSYNC | RB_HALT, 1, HW_RESET_WARM,
	    2, 2, 0,
	    "SHUTDOWN FAILED!\nThe operating system has halted.\nPlease press any key to "
	    "reboot.\n\nrebooting...\n", nullptr},
};

void
running_case(int i)
{
	// Without a finished boot the devices are not attached and the result would mean nothing, so
	// the case is reported and skipped.
	if (!hdlg_boot()) {
		ktest_fail_strings(__FILE__, __LINE__, "no boot for", running_cases[i].what, "");
		return;
	}
	check_reboot(running_cases[i], 0);
}

} // namespace

// The number is a row of running_cases; a row inserted in the middle shifts the cases under these
// test names.
KTEST(hdlg_reboot, running_halt_powers_off) { running_case(0); }
KTEST(hdlg_reboot, running_reboot_resets) { running_case(1); }
KTEST(hdlg_reboot, running_dump_with_halt_does_not_dump) { running_case(2); }
KTEST(hdlg_reboot, running_dump_dumps_then_resets) { running_case(3); }
KTEST(hdlg_reboot, running_halt_that_cannot_power_off_waits_then_resets) { running_case(4); }

namespace {

// Holds four presses; run_queued_tasks still reads further events from the ring but does not
// record them.
int queued[4];	// switch types, in the order the power service queued them
int nqueued;

dev_t
power_minor()
{
	return makedev(101, 2);
}

// The press reaches the switch through the task queue's thread: stopping
// the thread runs what is queued, and it starts again for the next press.
// With the power minor held the events wait in its ring, read here.
void
run_queued_tasks()
{
	sysmon_task_queue_fini();
	sysmon_task_queue_init();
	for (;;) {
		struct power_event pev;
		struct iovec iov = {&pev, sizeof(pev)};
		struct uio uio;
		// The uio is built anew on each turn because a read uses up its residual count and moves
		// its offset.
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = 0;
		uio.uio_resid = sizeof(pev);
		uio.uio_rw = UIO_READ;
		uio_setup_sysspace(&uio);
		// IO_NDELAY makes an empty ring return an error instead of sleeping, and that error ends
		// the loop.
		if (sysmonread(power_minor(), &uio, IO_NDELAY) != 0)
			break;
		if (pev.pev_event == PSWITCH_EVENT_PRESSED && nqueued < 4)
			queued[nqueued++] = pev.pev_switch_type;
	}
}

} // namespace

namespace {

struct device btn_dev;
struct btn_obio_softc btn_sc;

// A record of the driver's own, its handler not established.
void
btn_record(u_int mask)
{
	memset(&btn_sc, 0, sizeof(btn_sc));
	memset(&btn_dev, 0, sizeof(btn_dev));
	strlcpy(btn_dev.dv_xname, "btn0", sizeof(btn_dev.dv_xname));
	btn_sc.sc_dev = &btn_dev;
	btn_sc.sc_iot = &obio_bs_tag;
	btn_sc.sc_ioh = HDLG_BTN_STATUS;
	// With a mask of 0 neither button counts as registered with the system monitor, so a press
	// takes the driver's print path.
	btn_sc.sc_mask = mask;
	// Both enables start set, so a test can tell whether the handler turned them off.
	hw_reg_write(HDLG_BTN_ENABLE, 1, BTN_ENABLE_POWER | BTN_ENABLE_RESET);
	nqueued = 0;
}

} // namespace

KTEST(hdlg_btn, the_attached_buttons_report_one_press_through_the_shared_source)
{
	// The order matters: the third row's press makes the driver turn off both enables and drop its
	// handler, so the reset press in the fourth row must go unreported.
	static const struct {
		const char *what;
		uint8_t status;
		int which;	// the switch queued, -1 none
	} cases[] = {
		{"no button state", 0xFF, -1},
		{"neither pressed", 0x11, -1},
		{"both pressed: power", 0xEE, 0},
		{"a second press, reset", 0xEF, -1},
	};
	KT_ASSERT(hdlg_boot());
	device_t dev = device_find_by_xname("btn0");
	KT_ASSERT(dev != nullptr);
	struct btn_obio_softc *sc = (struct btn_obio_softc *)device_private(dev);
	KT_EXPECT_EQ(sc->sc_mask, (u_int)(BTN_POWER_REGISTERED | BTN_RESET_REGISTERED));
	KT_EXPECT_EQ(hw_test_hook("hdlg_enables", 0), 3);
	KT_EXPECT(sc->sc_ih != nullptr);
	// A power daemon holds the events, so the power button does not halt.
	KT_ASSERT_EQ(sysmonopen(power_minor(), FREAD, 0, curlwp), 0);
	nqueued = 0;
	int queued_before = 0;
	for (const auto &c : cases) {
		hw_test_hook("hdlg_buttons", c.status);
		(void)spl0();
		hw_intr_point();
		run_queued_tasks();
		const bool fired = nqueued > queued_before;
		bool ok = fired == (c.which >= 0);
		// which indexes the driver's own switches, so the type queued is compared with the one it
		// registered. With both buttons down, power (0) wins.
		if (fired)
			ok = ok && queued[nqueued - 1] == sc->sc_smpsw[c.which].smpsw_type &&
			    hw_test_hook("hdlg_enables", 0) == 0 && sc->sc_ih == nullptr;
		if (!ok)
			ktest_fail_strings(__FILE__, __LINE__, "button case:", c.what, "");
		queued_before = nqueued;
		// Releases the buttons, so the next row starts without a press left over.
		hw_test_hook("hdlg_buttons", 0xFF);
	}
	KT_EXPECT_EQ(nqueued, 1);
	KT_EXPECT_EQ(sysmonclose(power_minor(), FREAD, 0, curlwp), 0);
	// The console's handler on the same source is still there.
	KT_EXPECT(!TAILQ_EMPTY(&intrq[30].iq_list));
	KT_EXPECT_EQ(hw_test_hook("hdlg_source", 0), 0);
}

// Calls the handler directly. The source is shared with the console, so the return value has to
// tell a press (1) from an interrupt that belongs to another device (0).
KTEST(hdlg_btn, a_status_of_no_buttons_is_not_claimed)
{
	static const struct {
		uint8_t status;
		int handled;
	} cases[] = {
		{0xFF, 0},
		{0x11, 0},
		{0xFE, 1},
		{0xEF, 1},
	};
	hdlg_as_lwp0();
	consinit();
	for (const auto &c : cases) {
		btn_record(0);
		hw_test_hook("hdlg_buttons", c.status);
		KT_EXPECT_EQ(btn_intr(&btn_sc), c.handled);
		hw_test_hook("hdlg_buttons", 0xFF);
	}
}

KTEST(hdlg_btn, without_the_system_monitor_a_press_is_only_said)
{
	// A clear bit means pressed, bit 0 for power and bit 4 for reset: 0xFE is power, 0xEF is
	// reset, and 0xEE is both, of which power is named.
	static const struct {
		uint8_t status;
		const char *said;
	} cases[] = {
		{0xFE, "btn0: power button pressed\n"},
		{0xEF, "btn0: reset button pressed\n"},
		{0xEE, "btn0: power button pressed\n"},
	};
	hdlg_as_lwp0();
	consinit();
	for (const auto &c : cases) {
		btn_record(0);
		hdlg_console_text();
		hw_test_hook("hdlg_buttons", c.status);
		KT_EXPECT_EQ(btn_intr(&btn_sc), 1);
		KT_EXPECT(strstr(hdlg_console_text(), c.said) != nullptr);
		KT_EXPECT_EQ(nqueued, 0);
		// Unlike a press reported to the system monitor, a printed one leaves both buttons
		// enabled.
		KT_EXPECT_EQ(hw_test_hook("hdlg_enables", 0), 3);
		hw_test_hook("hdlg_buttons", 0xFF);
	}
}

KTEST(hdlg_obio, a_range_of_the_static_map_needs_no_new_mapping)
{
	hdlg_as_lwp0();
	// No boot has run here, so the static table must be registered before bus_space_map can find
	// these ranges.
	pmap_devmap_register(hdlg_devmap);
	// The first two rows map one to one. The others keep their offset in a moved window:
	// 0xFFFFE500 lies 0x500 into the page seen at 0xFE410000, giving 0xFE410500.
	static const struct {
		bus_addr_t pa;
		bus_size_t size;
		bus_space_handle_t want;
	} cases[] = {
		{0xFE800000, 8, 0xFE800000},
		{0xFE8D0002, 1, 0xFE8D0002},
		{0x90000100, 0x100, 0xFE400100},
		{0xFFFFE500, 0x100, 0xFE410500},
	};
	for (const auto &c : cases) {
		bus_space_handle_t h = 0;
		KT_EXPECT_EQ(bus_space_map(&obio_bs_tag, c.pa, c.size, 0, &h), 0);
		KT_EXPECT_EQ(h, c.want);
		bus_space_unmap(&obio_bs_tag, h, c.size);
	}
	// Before the VM system nothing else can be mapped.
	bus_space_handle_t h = 0;
	// The same address maps once the kernel has booted, as the later test of ranges outside the
	// static map shows.
	KT_EXPECT_EQ(bus_space_map(&obio_bs_tag, 0xFE900000, 8, 0, &h), ENOMEM);
}

namespace {

// Expected to panic, so neither output is read; hdlg_until_escape brings control back to the test.
void
alloc_now(void)
{
	bus_addr_t a;
	bus_space_handle_t h;
	(void)obio_bs_tag.bs_alloc(obio_bs_tag.bs_cookie, 0, 0xFFFFFFFF, 8, 8, 0, 0, &a, &h);
}

} // namespace

KTEST(hdlg_obio, allocation_is_not_implemented)
{
	hdlg_as_lwp0();
	uint32_t how;
	KT_ASSERT(hdlg_until_escape(alloc_now, &how));
	KT_EXPECT_STREQ(panicstr, "obio_bs_alloc(): not implemented");
}

KTEST(hdlg_obio, a_range_outside_the_static_map_is_mapped_uncached)
{
	KT_ASSERT(hdlg_boot());
	// Pages are counted by what the range touches, not by its size: two bytes at 0xFE900FFF
	// straddle a boundary and take 2, and 0x2000 bytes from offset 0x10 reach into a third page.
	static const struct {
		bus_addr_t pa;
		bus_size_t size;
		int pages;
	} cases[] = {
		{0xFE900000, 8, 1},
		{0xFE900FFF, 2, 2},
		{0xA0100010, 0x2000, 3},
	};
	for (const auto &c : cases) {
		bus_space_handle_t h = 0;
		KT_ASSERT_EQ(bus_space_map(&obio_bs_tag, c.pa, c.size, 0, &h), 0);
		KT_EXPECT_EQ(h & PAGE_MASK, c.pa & PAGE_MASK);
		// A handle below the static windows shows that new kernel address space was used.
		KT_EXPECT(h < 0xFE000000ul);
		for (int i = 0; i < c.pages; i++) {
			const vaddr_t va = trunc_page(h) + (vaddr_t)i * PAGE_SIZE;
			pd_entry_t *pde;
			pt_entry_t *pte;
			KT_ASSERT(pmap_get_pde_pte(pmap_kernel(), va, &pde, &pte));
			// Every page of the range must have all of these bits clear to count as uncached, not
			// just the first.
			KT_EXPECT_EQ(*pte & 0x4Cu, 0u);
			paddr_t pa = 0;
			KT_EXPECT(pmap_extract(pmap_kernel(), va, &pa));
			KT_EXPECT_EQ(pa, trunc_page(c.pa) + (paddr_t)i * PAGE_SIZE);
		}
		bus_space_unmap(&obio_bs_tag, h, c.size);
		KT_EXPECT(!pmap_extract(pmap_kernel(), trunc_page(h), nullptr));
	}
}

KTEST(hdlg_obio, print_names_what_the_entry_gives)
{
	hdlg_as_lwp0();
	// A size or width of 0 and an interrupt of -1 are left out of the text. Size 8 prints the last
	// address, 0xfe8d0000 + 8 - 1, and the xint number is the interrupt less 27, so 30 prints as
	// 3.
	static const struct {
		struct obio_attach_args oba;
		const char *want;
	} cases[] = {
		{{&obio_bs_tag, 0xFE800000, 0, 0, -1}, " addr 0xfe800000"},
		{{&obio_bs_tag, 0xFE800000, 0, 0, 30}, " addr 0xfe800000 xint 3"},
		{{&obio_bs_tag, 0xFE8D0000, 8, 1, 27},
		    " addr 0xfe8d0000-0xfe8d0007 width 1 xint 0"},
	};
	consinit();
	for (const auto &c : cases) {
		hdlg_console_text();
		struct obio_attach_args oba = c.oba;
		KT_EXPECT_EQ(obio_print(&oba, nullptr), UNCONF);
		const char *out = hdlg_console_text();
		if (strcmp(out, c.want) != 0)
			ktest_fail_strings(__FILE__, __LINE__, "printed", out, c.want);
	}
}

KTEST(hdlg_pci, interrupts_route_by_device_and_pin_on_the_own_bus)
{
	// Devices 1 and 2 have a line for pin 1 alone, while pins 1 to 3 of device 3 share interrupt
	// 29.
	static const struct {
		int bus, dev, pin;
		int result, irq;
	} cases[] = {
		{0, 1, 1, 0, 27},
		{0, 2, 1, 0, 28},
		{0, 3, 1, 0, 29},
		{0, 3, 2, 0, 29},
		{0, 3, 3, 0, 29},
		{0, 3, 4, 1, -1},	// pin D of device 3 has no line
		{0, 1, 2, 1, -1},
		{0, 4, 1, 1, -1},
		{1, 1, 1, 1, -1},	// behind a bridge: not the own bus
	};
	KT_ASSERT(hdlg_boot());
	KT_ASSERT(i80321_softc != nullptr);
	pci_chipset_tag_t pc = &i80321_softc->sc_pci_chipset;
	for (const auto &c : cases) {
		struct pci_attach_record pa = {};
		pa.pc = pc;
		pa.bus = (u_int)c.bus;
		pa.device = (u_int)c.dev;
		pa.function = 0;
		pa.intrtag = pc->make_tag(pc->conf_cookie, c.bus, c.dev, 0);
		pa.intrpin = (uint8_t)c.pin;
		// Drained before the call, because a refusal must print exactly one known line and nothing
		// else.
		hdlg_console_text();
		pci_intr_handle ih = -1;
		const int r = pc->intr_map(&pa, &ih);
		const char *out = hdlg_console_text();
		KT_EXPECT_EQ(r, c.result);
		if (c.result == 0) {
			KT_EXPECT_EQ(ih, c.irq);
			KT_EXPECT_STREQ(pc->intr_string(pc->intr_cookie, ih),
			    c.irq == 27 ? "irq 27" : c.irq == 28 ? "irq 28" : "irq 29");
		} else {
			char want[64];
			snprintf(want, sizeof(want), "hdlg_pci_intr_map: no mapping for %d/%d/0\n", c.bus,
			    c.dev);
			KT_EXPECT_STREQ(out, want);
		}
	}
	KT_EXPECT(pc->intr_evcnt(pc->intr_cookie, 27) == nullptr);
}
