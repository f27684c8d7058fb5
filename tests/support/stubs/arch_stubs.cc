// What the board's start-up asks of the VM system, the exception code, the
// console's debugger entry, the shutdown hooks and autoconfiguration, for a
// start-up test that links the board code without them: lwp0's u-area is
// only recorded, nothing else is done, no device record has properties.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/kthread.h"
#include "sys/device.h"
#include "sys/hook.h"
#include "dev/cons.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "arch/arm/include/trap.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/ras.h"
#include "kern/init_main.h"
#include "uvm/uvm_pmap.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/include/bootconfig.h"

// A test without the port's idle loop waits for nothing.
__attribute__((weak)) void
cpu_idle(void)
{
}

__attribute__((weak)) void
uvm_lwp_setuarea(struct lwp *l, vaddr_t addr)
{
	l->l_addr = (struct pcb *)addr;
}

__attribute__((weak)) void
uvm_setpagesize(void)
{
}

__attribute__((weak)) void
uvm_page_physload(paddr_t, paddr_t, paddr_t, paddr_t, int)
{
}

__attribute__((weak)) void
arm_trap_init(void)
{
}

__attribute__((weak)) void
undefined_init(void)
{
}

__attribute__((weak)) void
set_stackptr(u_int, u_int)
{
}

__attribute__((weak)) void
cpu_Debugger(void)
{
}

__attribute__((weak)) void
doshutdownhooks(void)
{
}

__attribute__((weak)) prop_dictionary_t
device_properties(device_t)
{
	return nullptr;
}

__attribute__((weak)) device_t
device_parent(device_t)
{
	return nullptr;
}

__attribute__((weak)) bool
device_is_a(device_t, const char *)
{
	return false;
}

// The port's calls into the process and thread code, for a test that links
// the port without it: no LWP work before user mode, no profiling, no
// restartable sequences, the default process limit, no root search.
__attribute__((weak)) void
lwp_userret(struct lwp *)
{
}

__attribute__((weak)) void
addupc_task(struct lwp *, vaddr_t, u_int)
{
}

__attribute__((weak)) vaddr_t
ras_lookup(struct proc *, vaddr_t)
{
	return (vaddr_t)-1;
}

__attribute__((weak)) int maxproc = 532;

__attribute__((weak)) void
rootconf(void)
{
}

// The debugger's memory access without the pmap: no address is mapped.
__attribute__((weak)) struct pmap kernel_pmap_store;

__attribute__((weak)) bool
pmap_extract(pmap_t, vaddr_t, paddr_t *)
{
	return false;
}

// DMA memory in a machine test without the VM system: none to allocate.
__attribute__((weak)) int
uvm_pglistalloc(psize_t, paddr_t, paddr_t, paddr_t, paddr_t, struct pglist *, int, int)
{
	return ENOMEM;
}

__attribute__((weak)) void
uvm_pglistfree(struct pglist *)
{
}

// The boot device's name in a board test without autoconfiguration, where
// no device is ever booted from.
__attribute__((weak)) const char *
device_xname(device_t)
{
	return "<unknown>";
}

// No boot-argument scanner: no option is given.
__attribute__((weak)) int
get_bootconf_option(const char *, const char *, int, void *)
{
	return 0;
}
