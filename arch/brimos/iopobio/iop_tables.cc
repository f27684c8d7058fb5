// The I/O-processor boards' start-up tables.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/arm32_boot.h"
#include "arch/arm/xscale/xscale_cpufunc.h"
#include "arch/brimos/iopobio/iop_tables.h"

namespace {

// Wraps the port's table code with the values these boards share: iop_alloc_tables takes the boot
// pages from the pool, and iop_build_kernel_tables, which must come after it, maps the kernel and
// devices and changes over to the new tables.
constexpr vaddr_t DEVWIN_VBASE = 0xFE400000;
constexpr vaddr_t XSCALE_CACHE_CLEAN = 0xFF000000;

} // namespace

void
iop_alloc_tables(paddr_t pool_start, paddr_t pool_end)
{
	KASSERT(xscale_minidata_clean_size <= PAGE_SIZE);
	arm32_alloc_tables_down(pool_start, pool_end, ARM32_VECTOR_PAGE, &minidataclean);
}

void
iop_build_kernel_tables(paddr_t image_off, const struct pmap_devmap *devmap)
{
	const struct arm32_kernel_layout layout = {image_off, ARM32_VECTOR_PAGE, PTE_CACHE, 4,
	    DEVWIN_VBASE, xscale_map_minidataclean};

	arm32_map_kernel(&layout, devmap);
	arm32_free_after_image();
	xscale_cache_clean_addr = XSCALE_CACHE_CLEAN;
	// The switch comes last, when the mappings have been entered and the cache clean address is
	// set.
	arm32_switch_tables();
}
