// The MINI2440's initarm: the boot loader's boot-information block, the
// device windows under the loader's table, the interrupt mask and the
// console; the fixed 64 MiB of SDRAM, the boot allocations from the area
// below the image, the kernel's tables and the switch to them, the VM
// system. The start-up's stages show on port B bits 5-7. Also the
// boot-information lookups, the device-register hook that names the boot
// device and hands the network device its address, the console and the
// reboot.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/vmparam.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/hw.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/device.h"
#include "sys/termios.h"
#include "common/lib/libprop/proplib.h"
#include "dev/cons.h"
#include "kern/kern_subr.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/bootconfig.h"
#include "arch/arm/include/machdep.h"
#include "arch/arm/arm32/arm32_board.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/s3c2xx0/s3c2440reg.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"
#include "arch/arm/s3c2xx0/sscomvar.h"
#include "arch/brimos/mini2440/mini2440var.h"

int comcnspeed = 115200;
tcflag_t comcnmode = CREAD | CS8 | HUPCL;

alignas(4) char bootinfo[BOOTINFO_SIZE];
struct btinfo_rootdevice *bi_rdev;
struct btinfo_net *bi_net;
struct btinfo_common *bi_path;
paddr_t physical_freeend_low;

#define DEVMAP_ENTRY(va, pa) \
	{(va), (pa), 0x100000, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE}

const struct pmap_devmap mini2440_devmap[] = {
	DEVMAP_ENTRY(MINI2440_GPIO_VBASE, S3C2410_GPIO_BASE),
	DEVMAP_ENTRY(MINI2440_INTCTL_VBASE, S3C2410_INTCTL_BASE),
	DEVMAP_ENTRY(MINI2440_CLKMAN_VBASE, S3C2410_CLKMAN_BASE),
	DEVMAP_ENTRY(MINI2440_UART_VBASE, S3C2410_UART0_BASE),
	{0, 0, 0, 0, 0},
};

#undef DEVMAP_ENTRY

namespace {

constexpr uint32_t GPIO_PBDAT = 0x14;

// Before the device map the GPIO block is reached through the loader's
// identity mapping.
bool gpio_mapped;

// A stage on port B: bits 0-4 kept, bits 7..5 the stage's pattern.
void
stage_mark(uint8_t bits765)
{
	const uint32_t pa = S3C2410_GPIO_BASE + GPIO_PBDAT;
	uint32_t v = 0;
	if (!gpio_mapped) {
		(void)hw_reg_read(pa, 1, &v);
		(void)hw_reg_write(pa, 1, (v & 0x1f) | ((uint32_t)bits765 << 5));
		return;
	}
	v = bus_space_read_1(&s3c2xx0_bs_tag, MINI2440_GPIO_VBASE, GPIO_PBDAT);
	bus_space_write_1(&s3c2xx0_bs_tag, MINI2440_GPIO_VBASE, GPIO_PBDAT,
	    (uint8_t)((v & 0x1f) | ((uint32_t)bits765 << 5)));
}

void
alloc_tables(void)
{
	arm32_one_bank(MINI2440_SDRAM_START, (psize_t)MINI2440_SDRAM_PAGES * PAGE_SIZE);
	arm32_alloc_tables_down(MINI2440_POOL_START, MINI2440_POOL_END, 0, nullptr);
	physical_freeend_low = physical_freeend;
}

// The part of the boot area below the allocations goes to the VM system
// too (the loader's table and block among it, no longer used).
void
before_pmap(void)
{
	uvm_page_physload(atop(MINI2440_POOL_START), atop(physical_freeend_low),
	    atop(MINI2440_POOL_START), atop(physical_freeend_low), 0);
}

// The watchdog resets the chip when its count runs out; until then the
// CPU waits.
[[noreturn]] void
mini2440_reset(void)
{
	s3c2440_softreset();
	for (;;)
		hw_delay_ns(1000000);
}

bool
names_driver(const char *devname, device_t dev)
{
	char name[17];
	memcpy(name, devname, 16);
	name[16] = '\0';
	return device_is_a(dev, name);
}

} // namespace

void
mini2440_copy_bootinfo(const void *arg)
{
	const uint32_t pa = (uint32_t)(uintptr_t)arg;
	uint32_t magic = 0;
	memset(bootinfo, 0, sizeof(bootinfo));
	if (pa == 0 || pa < hw_ram_base() || pa - hw_ram_base() > hw_ram_size() - BOOTINFO_SIZE)
		return;
	hw_phys_read(pa + 8, &magic, 4);
	if (magic == BOOTINFO_MAGIC)
		hw_phys_read(pa, bootinfo, BOOTINFO_SIZE);
}

// By the length words: a zero length, or an entry reaching the block's
// end (no whole header after it), ends the walk. A length that is not a
// multiple of 4 ends it too: the entries are read as words.
void *
lookup_bootinfo(int type)
{
	size_t off = 0;
	for (;;) {
		struct btinfo_common h;
		memcpy(&h, bootinfo + off, sizeof(h));
		if (h.len == 0 || h.len % 4 != 0 ||
		    h.len > BOOTINFO_SIZE - off - sizeof(struct btinfo_common))
			return nullptr;
		if ((int)h.type == type)
			return bootinfo + off;
		off += h.len;
	}
}

vaddr_t
initarm(void *arg)
{
	boothowto = 0;
	mini2440_copy_bootinfo(arg);
	char *args = nullptr;
	if (struct btinfo_common *ba = (struct btinfo_common *)lookup_bootinfo(BTINFO_BOOTARGS)) {
		args = (char *)(ba + 1);
		bootinfo[BOOTINFO_SIZE - 1] = '\0';
	}

	stage_mark(0x6);
	if (set_cpufuncs() != 0)
		panic("cpu not recognized!");

	bs_early_pa = arm32_devmap_pa;
	const vaddr_t startup_l1 = KERNEL_BASE +
	    ((hw_cp15_read(2, 0, 0, 0) & ~0x3fffu) - MINI2440_SDRAM_START);
	pmap_devmap_bootstrap(startup_l1, mini2440_devmap);
	pmap_devmap_register(mini2440_devmap);
	gpio_mapped = true;

	bus_space_write_4(&s3c2xx0_bs_tag, MINI2440_INTCTL_VBASE, INTCTL_INTMSK, 0xffffffff);
	stage_mark(0x5);
	s3c2xx0_intr_bootstrap(MINI2440_INTCTL_VBASE);
	stage_mark(0x3);
	consinit();
	stage_mark(0x7);
	// Printed once the console is there to show it.
	if (args != nullptr)
		printf("Bootloader args are %s\n", args);

	bi_rdev = (struct btinfo_rootdevice *)lookup_bootinfo(BTINFO_ROOTDEVICE);
	bi_net = (struct btinfo_net *)lookup_bootinfo(BTINFO_NET);
	bi_path = (struct btinfo_common *)lookup_bootinfo(BTINFO_BOOTPATH);

	alloc_tables();
	// The low vectors; the image 2 MiB into the kernel's window.
	arm32_build_window_tables(mini2440_devmap, 0, MINI2440_IMAGE_PA - MINI2440_SDRAM_START,
	    PTE_CACHE);

	cpu_domains(0x40000001);
	cpu_setttb((uint32_t)kernel_l1pt.pv_pa);
	cpu_tlb_flushID();
	cpu_domains(0x40000000);

	arm32_boot_vm_at(0, before_pmap);
	cpu_reset_needs_v4_MMU_disable = 1;

	static char noargs[1] = "";
	arm32_boot_args(args != nullptr ? args : noargs);
	arm_device_register = mini2440_device_register;
	return kernelstack.pv_va + USPACE;
}

// The boot device from the loader's root entry: a network device by its
// driver, a disk by its driver and unit; the first network device the
// loader's address entry names gets it as "mac-address".
void
mini2440_device_register(device_t dev, void *)
{
	const devclass_t cls = device_class(dev);
	if (cls == DV_IFNET) {
		if (bi_rdev != nullptr && names_driver(bi_rdev->devname, dev)) {
			booted_device = dev;
			rootfstype = "nfs";
			if (bi_path != nullptr)
				booted_kernel = (const char *)(bi_path + 1);
		}
		if (bi_net != nullptr && names_driver(bi_net->devname, dev)) {
			prop_data_t pd = prop_data_create_data(bi_net->mac_address,
			    sizeof(bi_net->mac_address));
			if (pd == nullptr ||
			    !prop_dictionary_set(device_properties(dev), "mac-address", pd))
				printf("WARNING: Unable to set mac-address property for %s\n",
				    device_xname(dev));
			if (pd != nullptr)
				prop_object_release(pd);
			bi_net = nullptr;
		}
	} else if (cls == DV_DISK) {
		if (bi_rdev != nullptr && names_driver(bi_rdev->devname, dev) &&
		    (uint32_t)device_unit(dev) == bi_rdev->unit) {
			booted_device = dev;
			booted_partition = (int)bi_rdev->partition;
			rootfstype = "?";
			if (bi_path != nullptr)
				booted_kernel = (const char *)(bi_path + 1);
		}
	}
}

namespace {

int
mini2440_cons_attach(void)
{
	int pclk;
	s3c24x0_clock_freq2(MINI2440_CLKMAN_VBASE, nullptr, nullptr, &pclk);
	return s3c2440_sscom_cnattach(&s3c2xx0_bs_tag, 0, comcnspeed, pclk, comcnmode) != 0;
}

const struct arm32_board mini2440_board = {"mini2440", mini2440_devmap, nullptr,
    mini2440_cons_attach,
    nullptr, nullptr, mini2440_reset, 0,
    nullptr, "rebooting...\n", "rebooting...\n"};
ARM32_BOARD(mini2440_board);

} // namespace
