// The TWINTAIL console, in the image's own kernel on the board: the
// full-function UART when it maps, the Bluetooth UART when only it does,
// no console when neither does; only the attached UART's clock is turned on.
// A refused mapping is injected by the test through the tag's own map
// routine.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/bus.h"
#include "sys/lwp.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "dev/ic/comvar.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/brimos/g42xxeb/g42xxebvar.h"
#include "tests/runner/ktest.h"

extern struct bus_space pxa2x0_a4x_bs_tag;

namespace {

constexpr uint32_t CKEN_PA = PXA2X0_CLKMAN_BASE + CLKMAN_CKEN;

int (*real_map)(void *, bus_addr_t, bus_size_t, int, bus_space_handle_t *);
bus_addr_t refused[2];

int
refusing_map(void *c, bus_addr_t a, bus_size_t s, int f, bus_space_handle_t *h)
{
	for (bus_addr_t r : refused)
		if (r != 0 && a == r)
			return ENOMEM;
	return real_map(c, a, s, f, h);
}

uint32_t
cken(void)
{
	uint32_t v = 0;
	KT_EXPECT_EQ(hw_reg_read(CKEN_PA, 4, &v), 0);
	return v;
}

// As the start-up has it before the kernel's page table: handles are
// addresses in the device map consinit registers.
bool
in_devmap(vaddr_t va, paddr_t *pa)
{
	const struct pmap_devmap *d = pmap_devmap_find_va(va, 1);
	if (d == nullptr)
		return false;
	*pa = d->pd_pa + (va - d->pd_va);
	return true;
}

// consinit with the given addresses refused; the clock enables before
// and after.
void
consinit_refusing(bus_addr_t a, bus_addr_t b, uint32_t *before, uint32_t *after)
{
	curcpu()->ci_curlwp = &lwp0;
	bs_early_pa = in_devmap;
	refused[0] = a;
	refused[1] = b;
	real_map = pxa2x0_a4x_bs_tag.bs_map;
	pxa2x0_a4x_bs_tag.bs_map = refusing_map;
	// Every clock off first, so that the one consinit turns on shows.
	KT_EXPECT_EQ(hw_reg_write(CKEN_PA, 4, 0), 0);
	*before = cken();
	consinit();
	*after = cken();
	pxa2x0_a4x_bs_tag.bs_map = real_map;
}

} // namespace

KTEST(g42xxeb_consinit, the_full_function_uart_is_the_console_when_it_maps)
{
	uint32_t before, after;
	consinit_refusing(0, 0, &before, &after);
	KT_EXPECT_EQ(before, 0u);
	KT_EXPECT_EQ(after, (uint32_t)CKEN_FFUART);
	KT_EXPECT(com_is_console(&pxa2x0_a4x_bs_tag, G42XXEB_FFUART_BASE, nullptr));
	KT_EXPECT(!com_is_console(&pxa2x0_a4x_bs_tag, G42XXEB_BTUART_BASE, nullptr));
}

KTEST(g42xxeb_consinit, a_full_function_uart_that_does_not_map_brings_the_bluetooth_uart)
{
	uint32_t before, after;
	consinit_refusing(G42XXEB_FFUART_BASE, 0, &before, &after);
	KT_EXPECT_EQ(before, 0u);
	KT_EXPECT_EQ(after, (uint32_t)CKEN_BTUART);
	KT_EXPECT(com_is_console(&pxa2x0_a4x_bs_tag, G42XXEB_BTUART_BASE, nullptr));
	KT_EXPECT(!com_is_console(&pxa2x0_a4x_bs_tag, G42XXEB_FFUART_BASE, nullptr));
}

KTEST(g42xxeb_consinit, neither_uart_mapping_leaves_no_console_and_the_clocks_alone)
{
	uint32_t before, after;
	consinit_refusing(G42XXEB_FFUART_BASE, G42XXEB_BTUART_BASE, &before, &after);
	KT_EXPECT_EQ(before, 0u);
	KT_EXPECT_EQ(after, 0u);
	KT_EXPECT(!com_is_console(&pxa2x0_a4x_bs_tag, G42XXEB_FFUART_BASE, nullptr));
	KT_EXPECT(!com_is_console(&pxa2x0_a4x_bs_tag, G42XXEB_BTUART_BASE, nullptr));
}
