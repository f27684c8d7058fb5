// The ARM port's answers to the machine-independent kernel after initarm:
// the late start-up step, the vector page, the idle halt, the sync before
// a reboot, the physical-memory range check and the root-device report.
// Attaching the device tree (cpu_configure, device_register) belongs with
// autoconfiguration.

#include "sys/types.h"
#include "sys/param.h"
#include "arch/arm/include/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/msgbuf.h"
#include "sys/mount.h"
#include "sys/device.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/machdep.h"
#include "arch/arm/include/pmap.h"
#include "uvm/uvm_extern.h"
#include "kern/init_main.h"

int cpu_do_powersave;
int kernel_debug;
const char *booted_kernel;

// The device the system booted from; autoconfiguration's own definition
// replaces this one.
__attribute__((weak)) struct device *booted_device;

const uint32_t *arm32_vector_image;

struct vm_map *phys_map;

namespace {

constexpr uint32_t MSGBUFSIZE = ARM32_MSGBUF_PAGES * PAGE_SIZE;
constexpr vsize_t PHYS_MAP_SIZE = 1228800;	// 300 pages

// Where the message buffer is reached: the pmap's reserved window once it
// exists, else its place under the start-up table.
vaddr_t
map_msgbuf(void)
{
	for (uint32_t off = 0; off < MSGBUFSIZE; off += PAGE_SIZE)
		pmap_kenter_pa(msgbufaddr + off, msgbufphys + off,
		    VM_PROT_READ | VM_PROT_WRITE, 0);
	pmap_update(pmap_kernel());
	return msgbufaddr;
}

} // namespace

void
cpu_startup(void)
{
	cpu_setup(boot_args);
	vector_page_setprot(VM_PROT_READ);
	pmap_postinit();

	initmsgbuf((void *)map_msgbuf(), MSGBUFSIZE);

	printf("%s%s", copyright, version);
	banner_memory("total memory", (uint64_t)physmem * PAGE_SIZE);
	vaddr_t minaddr = 0, maxaddr;
	phys_map = uvm_km_suballoc(kernel_map, &minaddr, &maxaddr, PHYS_MAP_SIZE, 0, false,
	    nullptr);
	banner_memory("avail memory", (uint64_t)banner_free_pages() * PAGE_SIZE);

	// lwp0 runs on the u-area initarm gave it: its PCB at the start, its
	// trap frame at the top of the kernel stack.
	vaddr_t uarea = uvm_lwp_getuarea(&lwp0);
	struct pcb *pcb = lwp_getpcb(&lwp0);
	curcpu()->ci_curpcb = pcb;
	pcb->pcb_flags = 0;
	pcb->pcb_arm32.pcb32_sp = uarea + USPACE;
	pcb->pcb_tf = (struct trapframe *)(uarea + USPACE - sizeof(struct trapframe));
}
INIT_STEP(cpu_startup);

// The boards have nothing to do once the kernel's services are up.
int
machdep_init(void)
{
	return 0;
}

void
arm32_vector_init(vaddr_t va, u_int which)
{
	if (arm32_vector_image != nullptr) {
		uint32_t *vectors = (uint32_t *)va;
		const uint32_t *src = arm32_vector_image;
		constexpr size_t data = ARM_VEC_DATA_OFFSET / sizeof(uint32_t);
		for (int n = 0; n < 8; n++) {
			if ((which & (1u << n)) == 0)
				continue;
			vectors[n] = src[n];
			vectors[n + data] = src[n + data];
		}
		cpu_icache_sync_range(va, 64);
	}
	vector_page = va;
	if (va == 0xFFFF0000)
		cpu_control(CPU_CONTROL_VECRELOC, CPU_CONTROL_VECRELOC);
}

void
halt(void)
{
	for (;;)
		cpu_sleep(0);
}

void
bootsync(void)
{
	static bool bootsyncdone;

	if (bootsyncdone)
		return;
	bootsyncdone = true;
	if (hw_cpsr_read() & HW_PSR_I) {
		hw_cpsr_set_if(HW_PSR_I, 0);
		printf("Warning IRQ's disabled during boot()\n");
	}
	vfs_shutdown();
}

int
mm_md_physacc(paddr_t pa, int prot)
{
	return pa < (paddr_t)physmem * PAGE_SIZE ? 0 : EFAULT;
}

void
cpu_rootconf(void)
{
	const char *name = "<unknown>";
	if (booted_device != nullptr)
		name = device_xname(booted_device);
	aprint_normal("boot device: %s\n", name);
	rootconf();
}
INIT_STEP(cpu_rootconf);


// The VM system's free pages.
u_int
banner_free_pages(void)
{
	return (u_int)uvmexp.free;
}
