/*
 * Supplies the kernel functions and globals that the S3C2xx0 drivers need in a test, and builds
 * the SoC's soft state over the model's registers. A test calls s3c_env_attach first, which starts
 * the interrupt controller afresh and drops the recorded time counter. The clock hooks then only
 * record what the drivers hand them, in globals the test reads. Tick counts and the soft interrupt
 * table carry over from one attach to the next, so tests compare against an earlier value.
 */
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/s3c2xx0/s3c2410reg.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"
#include "tests/arch/arm/panic_catch.h"
#include "tests/arch/arm/s3c2xx0/s3c2xx0_env.h"

struct pmap kernel_pmap_store;
int hz = 100;
int stathz, profhz;
struct timecounter *s3c_env_tc;
int s3c_env_hardclocks, s3c_env_statclocks;

namespace {

struct s3c2xx0_softc softc;

void *
env_vaddr(void *, bus_space_handle_t h)
{
	return (void *)h;
}

// Handles are the registers' physical addresses.
struct bus_space env_tag;

} // namespace

// The registers are mapped one to one.
bool
pmap_extract(struct pmap *, vaddr_t va, paddr_t *pa)
{
	if (va < S3C2410_MEMCTL_BASE || va >= 0x60000000u)
		return false;
	*pa = va;
	return true;
}

void
tc_init(struct timecounter *tc)
{
	s3c_env_tc = tc;
}

void
hardclock(struct clockframe *)
{
	s3c_env_hardclocks++;
}

void
statclock(struct clockframe *)
{
	s3c_env_statclocks++;
}

void
s3c_env_attach(void)
{
	env_tag.bs_vaddr = env_vaddr;
	env_tag.bs_r_1 = generic_bs_r_1;
	env_tag.bs_r_2 = generic_armv4_bs_r_2;
	env_tag.bs_r_4 = generic_bs_r_4;
	env_tag.bs_w_1 = generic_bs_w_1;
	env_tag.bs_w_2 = generic_armv4_bs_w_2;
	env_tag.bs_w_4 = generic_bs_w_4;
	softc = {};
	softc.sc_iot = &env_tag;
	softc.sc_intctl_ioh = S3C2410_INTCTL_BASE;
	softc.sc_gpio_ioh = S3C2410_GPIO_BASE;
	softc.sc_memctl_ioh = S3C2410_MEMCTL_BASE;
	softc.sc_clkman_ioh = S3C2410_CLKMAN_BASE;
	softc.sc_timer_ioh = S3C2410_TIMER_BASE;
	// Fixed rates rather than ones derived from the clock registers; the LCD test's divisor of 4
	// depends on the 100 MHz HCLK.
	softc.sc_fclk = 200000000;
	softc.sc_hclk = 100000000;
	softc.sc_pclk = 50000000;
	s3c2xx0_softc = &softc;
	timer4_reload_value = 0;
	s3c_env_tc = nullptr;
	// Level high keeps interrupts out while the controller is set up; the splx at the end opens
	// them once the masks are in place.
	curcpu()->ci_cpl = IPL_HIGH;
	s3c2410_intr_init(&softc);
	s3c2xx0_splx(IPL_NONE);
}

uint32_t
s3c_env_reg(uint32_t pa)
{
	return (uint32_t)hw_test_hook("s3c_reg", pa);
}

const char *
s3c_env_panic(void (*fn)(void *), void *arg)
{
	// Cleared before and after, so neither an earlier panic nor this one stays recorded.
	panicstr = nullptr;
	const char *msg = panic_catch(fn, arg);
	panicstr = nullptr;
	return msg;
}

// What the external interrupts' bus takes of autoconfiguration and the
// soft interrupts: a device record, no children, soft interrupts that run
// when a test says.
struct s3c_env_softint s3c_env_softints[8];
int s3c_env_nsoftints;

void *
device_private(device_t dev)
{
	return dev == nullptr ? nullptr : dev->dv_private;
}

cfdata_t
config_search_ia(cfsubmatch_t, device_t, const char *, void *)
{
	return nullptr;
}

int
config_match(device_t, cfdata_t, void *)
{
	return 0;
}

device_t
config_attach(device_t, cfdata_t, void *, cfprint_t)
{
	return nullptr;
}

void *
softint_establish(u_int, void (*fn)(void *), void *arg)
{
	// With all eight slots taken the caller gets null.
	if (s3c_env_nsoftints >= (int)__arraycount(s3c_env_softints))
		return nullptr;
	struct s3c_env_softint *si = &s3c_env_softints[s3c_env_nsoftints++];
	*si = {fn, arg, false};
	return si;
}

void
softint_schedule(void *cookie)
{
	((struct s3c_env_softint *)cookie)->pending = true;
}

void
s3c_env_run_softints(void)
{
	for (int i = 0; i < s3c_env_nsoftints; i++)
		if (s3c_env_softints[i].pending) {
			// Cleared before the call, so a handler that schedules itself again stays pending for
			// the next run.
			s3c_env_softints[i].pending = false;
			s3c_env_softints[i].fn(s3c_env_softints[i].arg);
		}
}
