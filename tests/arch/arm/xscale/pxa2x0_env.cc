#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/pmap.h"
#include "tests/arch/arm/panic_catch.h"
#include "tests/arch/arm/xscale/pxa2x0_env.h"

struct pmap kernel_pmap_store;
char pxa_env_console[4096];

namespace {

struct window {
	vaddr_t va;
	paddr_t pa;
	vsize_t size;
};
const struct window windows[] = {
	{PXA_ENV_ICU_VA, 0x40D00000u, 0x100000},
	{PXA_ENV_CLKMAN_VA, 0x41300000u, 0x100000},
	{PXA_ENV_GPIO_VA, 0x40E00000u, 0x100000},
	{PXA_ENV_FFUART_VA, 0x40100000u, 0x100000},
	{PXA_ENV_BTUART_VA, 0x40200000u, 0x100000},
	{PXA_ENV_OST_VA, 0x40A00000u, 0x100000},
	{PXA_ENV_DMAC_VA, 0x40000000u, 0x100000},
};

size_t console_len;
void (*saved_putc)(int);

void
capture(int c)
{
	if (c != '\r' && console_len < sizeof(pxa_env_console) - 1)
		pxa_env_console[console_len++] = (char)c;
	pxa_env_console[console_len] = '\0';
}

} // namespace

void
pxa_env_reset(void)
{
	console_len = 0;
	pxa_env_console[0] = '\0';
}

void
pxa_env_capture(bool on)
{
	if (on) {
		console_len = 0;
		pxa_env_console[0] = '\0';
		saved_putc = v_putc;
		v_putc = capture;
	} else {
		v_putc = saved_putc;
	}
}

const char *
pxa_env_panic(void (*fn)(void *), void *arg)
{
	panicstr = nullptr;
	const char *msg = panic_catch(fn, arg);
	panicstr = nullptr;
	return msg;
}

bool
pmap_extract(struct pmap *, vaddr_t va, paddr_t *pa)
{
	for (const struct window &w : windows) {
		if (va - w.va < w.size) {
			*pa = w.pa + (va - w.va);
			return true;
		}
	}
	return false;
}

const char *
device_xname(device_t dev)
{
	return dev != nullptr ? dev->dv_xname : "pxa0";
}
