/*
 * Stands in for the kernel services an S3C2440 unit driver calls, so that it can attach and run
 * against the model alone. units_attach hands the driver a bus tag whose handles are plain
 * physical addresses; the driver's later calls to autoconfiguration, wsmouse and callout land in
 * the stubs here, which record them in globals for a test to read. Those records carry over from
 * one attachment to the next.
 */
#include "tests/arch/arm/s3c2xx0/s3c2440_units_env.h"

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/callout.h"
#include "sys/device.h"
#include "sys/hw.h"
#include "sys/timetc.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "dev/wscons/wsmousevar.h"
#include "dev/sdmmc/sdmmcchip.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"
#include "tests/arch/arm/s3c2xx0/s3c2xx0_env.h"

struct wsmousedev_attach_args units_wsmouse_args;
struct sdmmcbus_attach_args units_sdmmc_args;
struct units_input units_inputs[32];
int units_ninputs;
void (*units_callout_fn)(void *);
void *units_callout_arg;
int units_callout_ticks = -1;

namespace {

// Handles are the registers' physical addresses.
int
units_map(void *, bus_addr_t a, bus_size_t, int, bus_space_handle_t *h)
{
	*h = a;
	return 0;
}

void *
units_vaddr(void *, bus_space_handle_t h)
{
	return (void *)h;
}

struct bus_space units_tag;
struct device units_dev;
struct device units_child;

} // namespace

// One static device serves every attachment, so a second call overwrites what the first returned.
device_t
units_attach(struct cfattach *ca, void *priv, size_t size, const char *xname, void (*before)(void))
{
	s3c_env_attach();
	if (before != nullptr)
		before();
	units_tag.bs_map = units_map;
	units_tag.bs_vaddr = units_vaddr;
	// Only 1- and 4-byte single accesses are filled in here.
	units_tag.bs_r_1 = generic_bs_r_1;
	units_tag.bs_r_4 = generic_bs_r_4;
	units_tag.bs_w_1 = generic_bs_w_1;
	units_tag.bs_w_4 = generic_bs_w_4;
	memset(priv, 0, size);
	units_dev = {};
	units_dev.dv_private = priv;
	strlcpy(units_dev.dv_xname, xname, sizeof(units_dev.dv_xname));
	struct s3c2xx0_attach_args sa = {};
	sa.sa_iot = &units_tag;
	ca->ca_attach(nullptr, &units_dev, &sa);
	return &units_dev;
}

void
units_wait(uint64_t us)
{
	// Steps of 1 us let an interrupt's handler run before much more time passes.
	for (uint64_t i = 0; i < us; i++) {
		hw_delay_ns(1000);
		s3c2xx0_splx(IPL_NONE);
	}
}

void
units_run_callout(void)
{
	if (units_callout_ticks < 0)
		return;
	// Cleared before the call, so a routine that reschedules itself leaves its new ticks in place.
	units_callout_ticks = -1;
	units_callout_fn(units_callout_arg);
}

// The pointer or SD/MMC bus child, and the pointer's input.
device_t
config_found_ia(device_t, const char *ia, void *aux, cfprint_t)
{
	if (strcmp(ia, "sdmmcbus") == 0) {
		// Copied because aux need not outlive the attach call.
		units_sdmmc_args = *(struct sdmmcbus_attach_args *)aux;
		return &units_child;
	}
	if (strcmp(ia, "wsmousedev") != 0)
		return nullptr;
	units_wsmouse_args = *(struct wsmousedev_attach_args *)aux;
	return &units_child;
}

int
wsmousedevprint(void *, const char *)
{
	return 0;
}

void
wsmouse_input(struct device *, u_int btns, int x, int y, int, int, u_int flags)
{
	if (units_ninputs < (int)__arraycount(units_inputs))
		units_inputs[units_ninputs] = {btns, x, y, flags};
	// Counts past the array too: a 33rd input is dropped but leaves 33 here.
	units_ninputs++;
}

void
callout_init(callout_t *, u_int)
{
}

void
callout_setfunc(callout_t *, void (*fn)(void *), void *arg)
{
	units_callout_fn = fn;
	units_callout_arg = arg;
}

void
callout_schedule(callout_t *, int ticks)
{
	units_callout_ticks = ticks;
}

// The clock's conversions come with the time-of-day layer, whose start-up
// setting of the system time no test here calls.
void
tc_setclock(const struct timespec *)
{
	panic("tc_setclock: not in these tests");
}
