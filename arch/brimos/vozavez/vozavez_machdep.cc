// The Vozavez module's initarm: the device windows in the start-up table,
// the interrupt, GPIO and clock units' early bases, the module's pins,
// the boot arguments (the expansion board and the console among them),
// the serial number from the flash, the SDRAM the start code sized, the
// boot allocations from the pool below the image, the kernel's tables
// and the switch to them, and the VM system. Also the console's choice
// and the reboot.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/vmparam.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/hw.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/hook.h"
#include "sys/pmf.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"
#include "dev/cons.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/bootconfig.h"
#include "arch/arm/include/machdep.h"
#include "arch/arm/arm32/arm32_board.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/xscale/xscale_cpufunc.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/arm/xscale/pxa2x0_space.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/brimos/vozavez/vozavezvar.h"
#include "arch/brimos/vozavez/gxlcdvar.h"

char console[16];
char bootargs[255];
int comcnspeed = 115200;
tcflag_t comcnmode = CREAD | CS8 | HUPCL;
uint32_t system_serial_high, system_serial_low;
pv_addr_t minidataclean;

#define DEVMAP_ENTRY(va, pa) \
	{(va), (pa), 0x100000, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE}

const struct pmap_devmap vozavez_devmap[] = {
	DEVMAP_ENTRY(VOZAVEZ_GPIO_VBASE, PXA2X0_GPIO_BASE),
	DEVMAP_ENTRY(VOZAVEZ_CLKMAN_VBASE, PXA2X0_CLKMAN_BASE),
	DEVMAP_ENTRY(VOZAVEZ_INTCTL_VBASE, PXA2X0_INTCTL_BASE),
	DEVMAP_ENTRY(VOZAVEZ_FFUART_VBASE, VOZAVEZ_FFUART_BASE),
	DEVMAP_ENTRY(VOZAVEZ_STUART_VBASE, 0x40700000u),
	DEVMAP_ENTRY(VOZAVEZ_BTUART_VBASE, 0x40200000u),
	DEVMAP_ENTRY(VOZAVEZ_HWUART_VBASE, 0x41600000u),
	DEVMAP_ENTRY(VOZAVEZ_LCDC_VBASE, 0x44000000u),
	{0, 0, 0, 0, 0},
};

#undef DEVMAP_ENTRY

namespace {

constexpr vaddr_t XSCALE_CACHE_CLEAN = 0xFF000000;
constexpr u_int MSGBUF_PAGES = ARM32_MSGBUF_PAGES;
constexpr uint32_t FLASH_CMD_READ_ID = 0x0090, FLASH_CMD_READ_ARRAY = 0x00FF;
constexpr uint32_t FLASH_SERIAL = 0x10A, FLASH_SERIAL_ALT = 0x102;
// What the loader's words may point at: the SDRAM the start-up table
// maps at the kernel's base.
constexpr uint32_t LOADER_WINDOW = 0x04000000u;
constexpr uint32_t ARGS_MAX = 64;

// The expansion board the arguments name; its set-up runs once the
// console is there, so that what it says is seen.
char expansion[256];
bool expansion_given;

// Before the pmap: a handle in the device map.
bool
devmap_pa(vaddr_t va, paddr_t *pa)
{
	const struct pmap_devmap *d = pmap_devmap_find_va(va, 1);
	if (d == nullptr)
		return false;
	*pa = d->pd_pa + (va - d->pd_va);
	return true;
}

// A string the loader left at physical pa, or null outside the window.
const char *
loader_string(uint32_t pa)
{
	if (pa < VOZAVEZ_SDRAM_BASE || pa - VOZAVEZ_SDRAM_BASE >= LOADER_WINDOW)
		return nullptr;
	return (const char *)(KERNEL_BASE + (pa - VOZAVEZ_SDRAM_BASE));
}

// The key's value in bootargs (up to a blank, at most max characters)
// into val; the key, its value and one blank after them cut out.
bool
take_key(const char *key, char *val, size_t max)
{
	char *at = strstr(bootargs, key);
	if (at == nullptr)
		return false;
	char *v = at + strlen(key);
	size_t n = 0;
	while (v[n] != '\0' && v[n] != ' ')
		n++;
	const size_t keep = n < max ? n : max;
	memcpy(val, v, keep);
	val[keep] = '\0';
	char *rest = v + n;
	if (*rest == ' ')
		rest++;
	memmove(at, rest, strlen(rest) + 1);
	return true;
}

void
set_console(const char *name)
{
	strlcpy(console, name, sizeof(console));
	consinit();
}

void
pointer_form_args(const char *line)
{
	strlcpy(bootargs, line != nullptr ? line : "", sizeof(bootargs));
	if (take_key("expansion=", expansion, sizeof(expansion) - 1) ||
	    take_key("busheader=", expansion, sizeof(expansion) - 1))
		expansion_given = true;
	char name[sizeof(console)];
	if (take_key("console=", name, sizeof(name) - 1))
		set_console(name);
}

// An argument onto bootargs after a blank; false once one did not fit.
bool
append_arg(const char *arg, size_t *len)
{
	if (*len != 0) {
		if (*len + 1 >= sizeof(bootargs))
			return false;
		bootargs[(*len)++] = ' ';
	}
	const size_t n = strlen(arg);
	const size_t room = sizeof(bootargs) - 1 - *len;
	memcpy(bootargs + *len, arg, n < room ? n : room);
	*len += n < room ? n : room;
	bootargs[*len] = '\0';
	return n <= room;
}

void
vector_form_args(uint32_t argc, uint32_t argv_pa)
{
	const uint32_t *argv = (const uint32_t *)loader_string(argv_pa);
	size_t len = 0;
	bootargs[0] = '\0';
	if (argc > ARGS_MAX)
		argc = ARGS_MAX;
	for (uint32_t i = 1; argv != nullptr && i < argc; i++) {
		const char *arg = loader_string(argv[i]);
		if (arg == nullptr)
			continue;
		if (strncmp(arg, "busheader=", 10) == 0 || strncmp(arg, "expansion=", 10) == 0) {
			strlcpy(expansion, arg + 10, sizeof(expansion));
			expansion_given = true;
			continue;
		}
		if (strncmp(arg, "console=", 8) == 0)
			set_console(arg + 8);
		if (!append_arg(arg, &len))
			break;
	}
}

void
alloc_tables(void)
{
	bootconfig.dram_block_count = 1;
	bootconfig.dram_blocks[0].address = VOZAVEZ_SDRAM_BASE;
	bootconfig.dram_blocks[0].page_count = ram_size / PAGE_SIZE;
	physical_start = VOZAVEZ_SDRAM_BASE;
	physical_end = VOZAVEZ_SDRAM_BASE + (paddr_t)ram_size;
	physmem = ram_size / PAGE_SIZE;
	physical_freestart = VOZAVEZ_POOL_START;
	physical_freeend = VOZAVEZ_IMAGE_PA;
	free_pages = (u_int)((VOZAVEZ_IMAGE_PA - VOZAVEZ_POOL_START) / PAGE_SIZE);
	arm32_alloc_page_tables_down();

	arm32_valloc_pages_down(&systempage, 1);
	systempage.pv_va = 0;
	arm32_valloc_pages_down(&irqstack, 1);
	arm32_valloc_pages_down(&abtstack, 1);
	arm32_valloc_pages_down(&undstack, 1);
	// lwp0's u-area; host frames need the whole of USPACE.
	arm32_valloc_pages_down(&kernelstack, UPAGES);
	KASSERT(xscale_minidata_clean_size <= PAGE_SIZE);
	arm32_valloc_pages_down(&minidataclean, 1);
	// Zeroed like every page this start-up takes: a reset does not keep
	// the previous boot's messages here.
	pv_addr_t msgbuf;
	arm32_valloc_pages_down(&msgbuf, MSGBUF_PAGES);
	msgbufphys = msgbuf.pv_pa;
}

} // namespace

// Pointer form when the first word is an SDRAM address (its top nibble
// 0xa): the fourth points at a command line. Otherwise an argument count
// and vector.
void
vozavez_read_args(void)
{
	boothowto = 0;
	expansion_given = false;
	if ((u_boot_args[0] & 0xF0000000u) == 0xA0000000u)
		pointer_form_args(loader_string(u_boot_args[3]));
	else
		vector_form_args(u_boot_args[0], u_boot_args[1]);
	boot_args = bootargs;
	parse_mi_bootargs(boot_args);
}

// Eight bytes from the flash's identifier space, at the second place when
// the first holds none.
void
vozavez_read_serial(void)
{
	uint8_t sn[8];
	const uint32_t where[] = {FLASH_SERIAL, FLASH_SERIAL_ALT};
	for (uint32_t at : where) {
		bool blank = true;
		(void)hw_reg_write(0, 2, FLASH_CMD_READ_ID);
		for (uint32_t i = 0; i < sizeof(sn); i++) {
			uint32_t v = 0xFF;
			(void)hw_reg_read(at + i, 1, &v);
			sn[i] = (uint8_t)v;
			blank = blank && sn[i] == 0xFF;
		}
		(void)hw_reg_write(0, 2, FLASH_CMD_READ_ARRAY);
		if (!blank)
			break;
	}
	system_serial_high = (uint32_t)sn[0] << 24 | (uint32_t)sn[1] << 16 |
	    (uint32_t)sn[2] << 8 | sn[3];
	system_serial_low = (uint32_t)sn[4] << 24 | (uint32_t)sn[5] << 16 |
	    (uint32_t)sn[6] << 8 | sn[7];
	printf("system serial: 0x");
	for (uint8_t b : sn)
		printf("%02x", b);
	printf("\n");
}

vaddr_t
initarm(void *)
{
	if (set_cpufuncs() != 0)
		panic("cpu not recognized!");
	bs_early_pa = devmap_pa;
	const vaddr_t startup_l1 = KERNEL_BASE +
	    ((hw_cp15_read(2, 0, 0, 0) & ~0x3FFFu) - VOZAVEZ_SDRAM_BASE);
	pmap_devmap_bootstrap(startup_l1, vozavez_devmap);

	// The 32.768 kHz oscillator on.
	bus_space_write_4(&pxa2x0_bs_tag, VOZAVEZ_CLKMAN_VBASE, CLKMAN_OSCC, 2);
	pxa2x0_intr_bootstrap(VOZAVEZ_INTCTL_VBASE);
	pxa2x0_gpio_bootstrap(VOZAVEZ_GPIO_VBASE);
	pxa2x0_clkman_bootstrap(VOZAVEZ_CLKMAN_VBASE);
	cpu_domains(0x40000001);

	gxio_config_pin();

	vozavez_read_args();
	consinit();
	printf("\nZorvex/brimos (vozavez) booting ...\n");
	gxio_config_expansion(expansion_given ? expansion : nullptr);
	vozavez_read_serial();

	alloc_tables();
	arm32_build_window_tables(vozavez_devmap, 0, VOZAVEZ_IMAGE_PA - VOZAVEZ_SDRAM_BASE,
	    PTE_NOCACHE);
	xscale_setup_minidata(kernel_l1pt.pv_va, minidataclean.pv_va, minidataclean.pv_pa);
	xscale_cache_clean_addr = XSCALE_CACHE_CLEAN;

	cpu_setttb((uint32_t)kernel_l1pt.pv_pa);
	cpu_tlb_flushID();
	cpu_domains(0x40000000);	// only the kernel's domain 15 from now on

	arm32_boot_vm_at(0, nullptr);
	arm32_boot_args(bootargs);
	arm_device_register = vozavez_device_register;
	return kernelstack.pv_va + USPACE;
}

// The console the boot arguments name: the FFUART by default or as
// "ffuart"/"ttyS0,SPEED"; any other name none.
namespace {


} // namespace

namespace {

int
vozavez_cons_attach(void)
{
	if (strncmp(console, "ttyS", 4) == 0 && console[4] != '\0' && console[5] == ',') {
		comcnspeed = 0;
		for (const char *p = console + 6; *p >= '0' && *p <= '9'; p++)
			comcnspeed = comcnspeed * 10 + (*p - '0');
	}
	if (console[0] == '\0' || strcasecmp(console, "ffuart") == 0 ||
	    strncmp(console, "ttyS0,", 6) == 0) {
		pmap_devmap_register(vozavez_devmap);
		if (comcnattach(&pxa2x0_a4x_bs_tag, VOZAVEZ_FFUART_BASE, comcnspeed,
		    (int)VOZAVEZ_UART_HZ, COM_TYPE_PXA2x0, comcnmode) == 0) {
			const uint32_t cken = bus_space_read_4(&pxa2x0_bs_tag, VOZAVEZ_CLKMAN_VBASE,
			    CLKMAN_CKEN);
			bus_space_write_4(&pxa2x0_bs_tag, VOZAVEZ_CLKMAN_VBASE, CLKMAN_CKEN,
			    cken | CKEN_FFUART);
			return 0;
		}
	}
	if (console[0] == '\0' || strcasecmp(console, "lcd") == 0)
		gxlcd_cnattach();
	return 0;
}

const struct arm32_board vozavez_board = {"vozavez", vozavez_devmap, nullptr, vozavez_cons_attach,
    nullptr, nullptr, cpu_reset, ARM32_BOARD_REBOOT_TRACE | ARM32_BOARD_PMF | ARM32_BOARD_SPL_ONCE,
    nullptr, "rebooting...\n", "rebooting...\n"};
ARM32_BOARD(vozavez_board);

} // namespace
