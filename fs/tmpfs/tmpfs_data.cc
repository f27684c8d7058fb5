// tmpfs file data, moved through each file's anonymous object directly:
// a page is fetched busy from the object, mapped at a kernel window for
// the copy and released dirty. The page cache's windows replace this once
// they exist. Also the small services of the rest of the kernel that
// tmpfs reaches through one routine each.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "lib/libkern/libkern.h"
#include "fs/tmpfs/tmpfs.h"
#include "fs/tmpfs/tmpfs_vnops.h"

void	getnanotime(struct timespec *) __attribute__((weak));

// Applies fn to [off, off + len) of the object, page by page, through a
// kernel window; write marks the pages dirty.
int
tmpfs_aobj_apply(struct uvm_object *uobj, off_t off, size_t len, bool write,
    int (*fn)(char *, size_t, void *), void *arg)
{
	vaddr_t va = uvm_km_alloc(kernel_map, PAGE_SIZE, 0, UVM_KMF_VAONLY | UVM_KMF_WAITVA);
	int error = 0;

	while (error == 0 && len > 0) {
		size_t pgoff = (size_t)(off & PAGE_MASK);
		size_t n = MIN(len, PAGE_SIZE - pgoff);
		struct vm_page *pg = nullptr;
		int npages = 1;

		mutex_enter(uobj->vmobjlock);
		error = uobj->pgops->pgo_get(uobj, trunc_page(off), &pg, &npages, 0,
		    write ? VM_PROT_READ | VM_PROT_WRITE : VM_PROT_READ, 0, PGO_SYNCIO);
		if (error)
			break;
		pmap_kenter_pa(va, pg->phys_addr, VM_PROT_READ | VM_PROT_WRITE, 0);
		pmap_update(pmap_kernel());
		error = fn((char *)va + pgoff, n, arg);
		pmap_kremove(va, PAGE_SIZE);
		pmap_update(pmap_kernel());

		mutex_enter(uobj->vmobjlock);
		if (write)
			pg->flags &= ~PG_CLEAN;
		uvm_page_unbusy(&pg, 1);
		mutex_exit(uobj->vmobjlock);
		off += (off_t)n;
		len -= n;
	}
	uvm_km_free(kernel_map, va, PAGE_SIZE, UVM_KMF_VAONLY);
	return error;
}

static int
tmpfs_move(char *p, size_t n, void *arg)
{
	return uiomove(p, n, (struct uio *)arg);
}

static int
tmpfs_zero(char *p, size_t n, void *arg)
{
	memset(p, 0, n);
	return 0;
}

int
tmpfs_aobj_uiomove(struct uvm_object *uobj, off_t off, size_t len, struct uio *uio)
{
	return tmpfs_aobj_apply(uobj, off, len, uio->uio_rw == UIO_WRITE, tmpfs_move, uio);
}

void
tmpfs_aobj_zero(struct uvm_object *uobj, off_t from, off_t to)
{
	if (from < to)
		(void)tmpfs_aobj_apply(uobj, from, (size_t)(to - from), true, tmpfs_zero, nullptr);
}

void
tmpfs_timestamp(struct timespec *ts)
{
	if (getnanotime != nullptr)
		getnanotime(ts);
	else
		ts->tv_sec = ts->tv_nsec = 0;
}

// Vnode events reach kqueue watchers once kqueue exists.
void
tmpfs_knote(struct vnode *vp, long hint)
{
	(void)vp;
	(void)hint;
}

void
tmpfs_setsize(struct vnode *vp, off_t size)
{
	vp->v_size = vp->v_writesize = size;
}

void	spec_node_init(struct vnode *, dev_t) __attribute__((weak));

// Device vnodes join the special-file layer once the kernel has it.
void
tmpfs_spec_node_init(struct vnode *vp, dev_t rdev)
{
	if (spec_node_init != nullptr)
		spec_node_init(vp, rdev);
}
