// What a board's start-up file reaches besides the routines its tests
// call: the port's start-up and table builders, the boot records, the
// SoCs' early bootstraps and consoles. None is reached by those routines;
// each stands in (weak, so a test that links the real one gets it) and
// panics if it ever is.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/termios.h"
#include "kern/kern_subr.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/include/machdep.h"
#include "arch/arm/arm32/arm32_boot.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/broadcom/bcm2835var.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"
#include "arch/arm/s3c2xx0/sscomvar.h"
#include "arch/arm/xscale/xscale_cpufunc.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/arm/xscale/pxa2x0_space.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "dev/ic/plcomvar.h"
#include "dev/ic/comvar.h"

// A weak definition gives way at link time to an ordinary one of the same name, with no
// duplicate-symbol error. The parameter lists below have to follow the headers, because in C++ a
// differing list declares another function and leaves the one the callers need undefined.
#define WEAK __attribute__((weak))
#define NOT_HERE() panic("%s: not reached by these tests", __func__)

// Variables cannot panic, so a stray read or write of one goes unnoticed. Those without an
// initialiser start as zero or null; only rootfstype and plcomcnspeed start with something else.
WEAK char *boot_args;
WEAK device_t booted_device;
WEAK const char *booted_kernel;
WEAK int booted_partition;
WEAK const char *rootfstype = "?";
WEAK const char *arm32_alloc_owner;
WEAK bool arm32_want_fiqstack;
WEAK pv_addr_t systempage, irqstack, abtstack, undstack, kernelstack;
WEAK pv_addr_t kernel_l1pt;
WEAK pv_addr_t kernel_pt_table[KERNEL_PT_COUNT];
WEAK pv_addr_t minidataclean;
WEAK paddr_t physical_start, physical_end, physical_freestart, physical_freeend;
WEAK u_int free_pages;
WEAK paddr_t msgbufphys;
// Null until something sets it, so a caller has to check it before calling through it.
WEAK bool (*bs_early_pa)(vaddr_t va, paddr_t *pa);
WEAK int plcomcnspeed = 115200;
WEAK tcflag_t plcomcnmode;
WEAK struct bus_space bcm2835_bs_tag, s3c2xx0_bs_tag, pxa2x0_bs_tag, pxa2x0_a4x_bs_tag;
WEAK vaddr_t xscale_cache_clean_addr;
WEAK vsize_t xscale_minidata_clean_size;
WEAK uint32_t ram_size;

// Parameters stay unnamed because no body uses them.
WEAK void arm32_mmu_init(const struct mmu_init_entry *) { NOT_HERE(); }
WEAK void arm32_write_sections(uint32_t, const struct mmu_init_entry *) { NOT_HERE(); }
WEAK void start(void) { NOT_HERE(); }
WEAK void arm32_one_bank(paddr_t, psize_t) { NOT_HERE(); }
WEAK void arm32_alloc_tables(vaddr_t) { NOT_HERE(); }
WEAK void arm32_alloc_tables_down(paddr_t, paddr_t, vaddr_t, pv_addr_t *) { NOT_HERE(); }
WEAK void arm32_alloc_page_tables_down(void) { NOT_HERE(); }
WEAK void arm32_valloc_pages_down(pv_addr_t *, u_int, bool) { NOT_HERE(); }
WEAK void arm32_build_kernel_tables(const struct pmap_devmap *) { NOT_HERE(); }
WEAK void arm32_build_window_tables(const struct pmap_devmap *, vaddr_t, vaddr_t, int)
{
	NOT_HERE();
}
WEAK bool arm32_devmap_pa(vaddr_t, paddr_t *) { NOT_HERE(); }
WEAK void arm32_boot_vm(void) { NOT_HERE(); }
// The callback is not run; the panic comes first.
WEAK void arm32_boot_vm_at(vaddr_t, void (*)(void)) { NOT_HERE(); }
WEAK void arm32_boot_args(char *) { NOT_HERE(); }
WEAK vaddr_t kernel_image_end(void) { NOT_HERE(); }
WEAK void cpu_reset(void) { NOT_HERE(); }
WEAK void consinit(void) { NOT_HERE(); }
WEAK void aprint_error_dev(device_t, const char *, ...) {}

WEAK void bcm2835_mbox_write(bus_space_tag_t, bus_space_handle_t, uint8_t, uint32_t)
{
	NOT_HERE();
}
WEAK void bcm2835_system_reset(void) { NOT_HERE(); }
WEAK int plcomcnattach(struct plcom_instance *, int, int, tcflag_t, int) { NOT_HERE(); }

WEAK void s3c2xx0_intr_bootstrap(vaddr_t) { NOT_HERE(); }
WEAK void s3c2440_softreset(void) { NOT_HERE(); }
WEAK void s3c2410_softreset(void) { NOT_HERE(); }
WEAK int s3c2410_sscom_cnattach(bus_space_tag_t, int, int, int, tcflag_t) { NOT_HERE(); }
// The panic comes before anything is stored through the three pointers, so no made-up clock rates
// reach a caller.
WEAK void s3c24x0_clock_freq2(vaddr_t, int *, int *, int *) { NOT_HERE(); }
WEAK int s3c2440_sscom_cnattach(bus_space_tag_t, int, int, int, tcflag_t) { NOT_HERE(); }

WEAK void pxa2x0_intr_bootstrap(vaddr_t) { NOT_HERE(); }
WEAK void pxa2x0_gpio_bootstrap(vaddr_t) { NOT_HERE(); }
WEAK void pxa2x0_clkman_bootstrap(vaddr_t) { NOT_HERE(); }
WEAK void xscale_map_minidataclean(vaddr_t) { NOT_HERE(); }
WEAK int comcnattach(bus_space_tag_t, bus_addr_t, int, int, int, tcflag_t) { NOT_HERE(); }
WEAK void gxlcd_cnattach(void) { NOT_HERE(); }
// Taking this function's address, as for a device-register hook, is harmless; only a call panics.
WEAK void vozavez_device_register(device_t, void *) { NOT_HERE(); }
