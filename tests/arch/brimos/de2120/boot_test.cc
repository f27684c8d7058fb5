// The whole start-up on the DE2120's simulated board: from the boot
// loader's jump to the scheduler loop, with the clock interrupt, the idle
// LWP, soft interrupts and callouts running.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/cpu.h"
#include "sys/lwp.h"
#include "sys/intr.h"
#include "sys/callout.h"
#include "arch/arm/include/cpu.h"
#include "kern/init_main.h"
#include "secmodel/secmodel.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/brimos/de2120/de2120var.h"
#include "tests/runner/ktest.h"

extern volatile int hardclock_ticks;
extern int hz;
extern struct lwp lwp0;

namespace {

void *boot_jb[5];
const char *volatile boot_end = "";
char steps[4096];
size_t nsteps;
int ticks_at_scheduler = -1;
uint64_t ns_at_scheduler;

// A callout armed as the scheduler loop starts schedules a soft interrupt;
// both run from the clock.
callout_t probe_callout;
void *probe_softint;
int softint_tick = -1;
bool softint_on_lwp;

void
probe_soft(void *)
{
	softint_tick = hardclock_ticks;
	softint_on_lwp = curlwp != &lwp0 && !cpu_intr_p();
}

void
probe_fire(void *)
{
	softint_schedule(probe_softint);
}

void
trace(const char *name)
{
	size_t n = strlen(name);
	if (nsteps + n + 2 < sizeof(steps)) {
		memcpy(steps + nsteps, name, n);
		nsteps += n;
		steps[nsteps++] = ' ';
		steps[nsteps] = '\0';
	}
	if (strcmp(name, "uvm_scheduler") == 0) {
		ticks_at_scheduler = hardclock_ticks;
		ns_at_scheduler = hw_clock_ns();
		probe_softint = softint_establish(SOFTINT_CLOCK | SOFTINT_MPSAFE, probe_soft, nullptr);
		callout_init(&probe_callout, CALLOUT_MPSAFE);
		callout_reset(&probe_callout, 5 * hz, probe_fire, nullptr);
	}
}

// Each name of want appears in steps, in that order.
bool
in_order(const char *const *want, size_t n)
{
	const char *at = steps;
	for (size_t i = 0; i < n; i++) {
		char w[64];
		snprintf(w, sizeof(w), "%s ", want[i]);
		const char *p = strstr(at, w);
		if (p == nullptr) {
			ktest_fail_strings(__FILE__, __LINE__, "step missing or out of order", want[i], at);
			return false;
		}
		at = p + strlen(w);
	}
	return true;
}

} // namespace

uint64_t
boot_test_scheduler_ns(void)
{
	return ns_at_scheduler;
}

// Reached from the machine (host side): a clock event well after boot, or
// a halt waiting for a key.
void
boot_test_escape(const char *why)
{
	boot_end = why;
	__builtin_longjmp(boot_jb, 1);
}

KTEST(de2120_boot, power_on_to_the_scheduler_loop_with_the_clock_running)
{
	kernel_main_trace = trace;
	static const char args[] = "-s";
	hw_phys_write(0x00f00000, args, sizeof(args));
	if (__builtin_setjmp(boot_jb) == 0)
		hw_kernel_start(0, 0, 0, 0x00f00000);
	if (strcmp(boot_end, "later") != 0) {
		ktest_fail_strings(__FILE__, __LINE__, "boot ended in", boot_end, steps);
		return;
	}

	static const char *const order[] = {"consinit", "uvm_init", "kprintf_init", "cpu_startup",
	    "callout_startup", "proc0_init", "lwp0_init", "sleeptab_init", "mi_cpu_attach",
	    "loginit", "initclocks", "yield", "cpu_rootconf", "uvm_scheduler"};
	KT_EXPECT(in_order(order, __arraycount(order)));
	KT_EXPECT_EQ(boothowto & 0x2, 0x2);	// the boot string reached the flags
	KT_EXPECT_EQ(cold, 0);
	KT_EXPECT(curcpu()->ci_data.cpu_idlelwp != nullptr);
	// The built-in traditional models are in place before any program.
	KT_EXPECT(secmodel_registered());

	// Ten virtual seconds and more in the scheduler loop: hz ticks a second.
	const uint64_t ns = hw_clock_ns() - ns_at_scheduler;
	KT_EXPECT_GE(ns, 10000000000ull);
	const int want = (int)(ns * (uint64_t)hz / 1000000000ull);
	const int ticks = hardclock_ticks - ticks_at_scheduler;
	KT_EXPECT_GE(ticks, want - 1);
	KT_EXPECT_LE(ticks, want + 1);
	// The callout fired on its tick and its soft interrupt ran on the
	// soft-interrupt LWP.
	KT_EXPECT_EQ(softint_tick, ticks_at_scheduler + 5 * hz);
	KT_EXPECT(softint_on_lwp);
}

namespace {
vaddr_t initarm_sp;

void
run_initarm(void)
{
	marvell_mmu_init();
	initarm_sp = initarm(nullptr);
	boot_test_escape("initarm");
}

// Runs initarm on the start-up table as marvell_start leaves it; the
// result says how it ended ("initarm", or "halt" after a panic).
const char *
initarm_once(const char *bootargs)
{
	hw_phys_write(0x00f00000, bootargs, (uint32_t)strlen(bootargs) + 1);
	u_boot_args[3] = 0x00f00000;
	if (__builtin_setjmp(boot_jb) == 0)
		run_initarm();
	return boot_end;
}

char console[1024];

const char *
console_text(void)
{
	hw_delay_ns(20000000);
	size_t n = hw_test_console_read(console, sizeof(console) - 1);
	console[n] = '\0';
	return console;
}
} // namespace

KTEST(de2120_boot, initarm_switches_to_the_kernel_tables)
{
	KT_ASSERT_EQ(strcmp(initarm_once("single ask"), "initarm"), 0);
	KT_EXPECT_EQ(initarm_sp, kernelstack.pv_va + USPACE);
	KT_EXPECT_EQ(physmem, 32768);
	KT_EXPECT_STREQ(boot_args, "single ask");
	KT_EXPECT_EQ(boothowto, 0x3);
	// The kernel's own first-level table, only the kernel's domain a
	// client, the vectors high.
	KT_EXPECT_EQ(kernel_l1pt.pv_pa & 0x3fff, 0ul);
	KT_EXPECT_EQ(hw_cp15_read(2, 0, 0, 0), (uint32_t)kernel_l1pt.pv_pa);
	KT_EXPECT_EQ(hw_cp15_read(3, 0, 0, 0), 0x40000000u);
	KT_EXPECT_EQ(hw_cp15_read(1, 0, 0, 0) & 0x2000u, 0x2000u);
	KT_EXPECT_EQ(vector_page, 0xFFFF0000ul);
	// lwp0's u-area and the SoC's registers are mapped in it.
	*(volatile uint32_t *)kernelstack.pv_va = 0x600d;
	uint32_t word;
	hw_phys_read((uint32_t)kernelstack.pv_pa, &word, 4);
	KT_EXPECT_EQ(word, 0x600du);
	// The PCI Express windows: 128 MiB of memory at 0xE0000000, 1 MiB of
	// I/O at 0xF2000000.
	bool mem = false, io = false;
	for (int n = 0; n < 8; n++) {
		uint32_t ctrl, base;
		hw_reg_read(0xF1020000 + 16 * n, 4, &ctrl);
		hw_reg_read(0xF1020004 + 16 * n, 4, &base);
		mem |= ctrl == 0x07FF5941 && base == 0xE0000000;
		io |= ctrl == 0x000F5141 && base == 0xF2000000;
	}
	KT_EXPECT(mem);
	KT_EXPECT(io);
	KT_EXPECT(strstr(console_text(), "\n\rZorvex/brimos (de2120) booting ...\n\r") != nullptr);
}

KTEST(de2120_boot, unknown_soc_model_panics)
{
	hw_test_hook("orion.devid", 0x1234);
	// Before the console exists the panic cannot be seen, and with no
	// console to wait on the board resets at once.
	KT_EXPECT_STREQ(initarm_once(""), "reset");
	KT_EXPECT_STREQ(console_text(), "");
	KT_EXPECT_STREQ(panicstr, "unknown model...\n");
}
