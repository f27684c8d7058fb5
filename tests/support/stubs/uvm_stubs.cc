// What the VM system asks of its optional layers and neighbours, for a test
// that links the VM system without them: no swap (no slot is ever handed
// out, so none is read, written or freed), no device pager, no page cache
// of vnodes, no hardening of the address space, no page daemon to kick.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/mutex.h"
#include "sys/pax.h"
#include "sys/vnode.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_swap.h"
#include "uvm/uvm_device.h"
#include "uvm/uvm_vnode.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_pager.h"
#include "uvm/uvm_object.h"
#include "sys/buf.h"
#include "sys/module.h"
#include "sys/cpu.h"
#include "sys/resource.h"
#include "kern/kern_subr.h"
#include "common/lib/libprop/proplib.h"

__attribute__((weak)) kmutex_t uvm_swap_data_lock;
__attribute__((weak)) kmutex_t uvm_fpageqlock;

__attribute__((weak)) void
uvm_kick_pdaemon(void)
{
}

__attribute__((weak)) int
uvm_swap_alloc(int *, bool)
{
	return 0;
}

__attribute__((weak)) void
uvm_swap_free(int, int)
{
}

__attribute__((weak)) void
uvm_swap_markbad(int, int)
{
}

__attribute__((weak)) int
uvm_swap_get(struct vm_page *, int, int)
{
	return EIO;
}

__attribute__((weak)) int
uvm_swap_put(int, struct vm_page **, int, int)
{
	return EIO;
}

__attribute__((weak)) bool
uvm_swapisfull(void)
{
	return true;
}

__attribute__((weak)) struct uvm_object *
udv_attach(dev_t, vm_prot_t, voff_t, vsize_t)
{
	return nullptr;
}

__attribute__((weak)) bool
uvn_text_p(struct uvm_object *)
{
	return false;
}

__attribute__((weak)) void
ubc_purge(struct uvm_object *)
{
}

__attribute__((weak)) void
pax_mprotect(struct lwp *, vm_prot_t *, vm_prot_t *)
{
}

__attribute__((weak)) void
pax_aslr(struct lwp *, vaddr_t *, vaddr_t, int)
{
}

__attribute__((weak)) extern const struct uvm_pagerops uvm_deviceops = {};

__attribute__((weak)) void
uvm_pager_init(void)
{
}

// No buffer cache to give memory back, no modules to unload, no dump
// device, the limits the kernel starts with.
__attribute__((weak)) kmutex_t bufcache_lock;

__attribute__((weak)) int
buf_drain(int)
{
	return 0;
}

__attribute__((weak)) void
module_thread_kick(void)
{
}

__attribute__((weak)) dev_t dumpdev = NODEV;

__attribute__((weak)) void
cpu_dumpconf(void)
{
}

__attribute__((weak)) u_int ncpu;

__attribute__((weak)) rlim_t maxsmap = 8LL * 1024 * 1024;
__attribute__((weak)) rlim_t maxdmap = 512LL * 1024 * 1024;

__attribute__((weak)) struct prop_copyout_vmops prop_copyout_vmops;

// Only asked of objects the vnode pager recognises, which needs it linked.
__attribute__((weak)) bool
uvn_needs_writefault_p(struct uvm_object *)
{
	return false;
}

// Without the vnode pager no vnode's pages are held by it, so the file
// systems read and write through the buffer cache and never ask this.
__attribute__((weak)) const struct uvm_pagerops *uvm_vnodeops_p;

__attribute__((weak)) int
ubc_uiomove(struct uvm_object *, struct uio *, vsize_t, int, int)
{
	return EIO;
}
