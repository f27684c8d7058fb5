// The device pager: a character device's memory mapped into processes.
// One object per mapped device, found again by device number; its faults
// ask the driver for each page's frame and enter it directly.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/conf.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/queue.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_device.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"

namespace {

// Holds at most one entry per device number. udv_attach inserts it, and udv_detach removes it with
// the last reference.
LIST_HEAD(udv_list_head, uvm_device) udv_list = LIST_HEAD_INITIALIZER(udv_list);
// Guards udv_list and the hold flags; before the objects' locks.
kmutex_t udv_lock;
bool udv_inited;

void
udv_reference(struct uvm_object *uobj)
{
	mutex_enter(uobj->vmobjlock);
	uobj->uo_refs++;
	mutex_exit(uobj->vmobjlock);
}

// Walks the list, so the caller must hold udv_lock; a null result holds good only until that lock
// is dropped.
struct uvm_device *
udv_lookup(dev_t device)
{
	struct uvm_device *udv;
	LIST_FOREACH(udv, &udv_list, u_list)
		if (udv->u_device == device)
			return udv;
	return nullptr;
}

// Drops one reference. The last one must first wait out a thread that has set UVM_DEVICE_HOLD,
// because that thread is about to add a reference. The object's lock is taken before udv_lock
// here.
void
udv_detach(struct uvm_object *uobj)
{
	struct uvm_device *udv = (struct uvm_device *)uobj;
	for (;;) {
		mutex_enter(uobj->vmobjlock);
		if (uobj->uo_refs > 1) {
			uobj->uo_refs--;
			mutex_exit(uobj->vmobjlock);
			return;
		}
		mutex_enter(&udv_lock);
		if ((udv->u_flags & UVM_DEVICE_HOLD) == 0)
			break;
		udv->u_flags |= UVM_DEVICE_WANTED;
		mutex_exit(uobj->vmobjlock);
		// The sleep gives up udv_lock without retaking it, so the loop reads the count afresh: if
		// the holder raised it from 1 to 2, this call now just lowers it to 1.
		mtsleep(udv, PNORELOCK, "udv_detach", 0, &udv_lock);
	}
	// Both locks are still held from the last test, so udv_attach cannot find the object before it
	// leaves the list.
	LIST_REMOVE(udv, u_list);
	if ((udv->u_flags & UVM_DEVICE_WANTED) != 0)
		wakeup(udv);
	mutex_exit(&udv_lock);
	mutex_exit(uobj->vmobjlock);
	uvm_obj_destroy(uobj, true);
	kmem_free(udv, sizeof(*udv));
}

// Entered with the map read-locked and the object and any amap locked; each return path has
// released them all.
int
udv_fault(void *arg, vaddr_t vaddr, struct vm_page **pps, int npages, int centeridx,
    vm_prot_t access_type, int flags)
{
	struct uvm_faultinfo * const ufi = (struct uvm_faultinfo *)arg;
	struct vm_map_entry * const entry = ufi->entry;
	struct uvm_object * const uobj = entry->object.uvm_obj;
	struct uvm_device * const udv = (struct uvm_device *)uobj;
	const dev_t device = udv->u_device;

	// A private copy of device memory means nothing.
	if (UVM_ET_ISCOPYONWRITE(entry) || cdevsw_lookup(device) == nullptr) {
		uvmfault_unlockall(ufi, entry->aref.ar_amap, uobj);
		return EIO;
	}
	// For an entry starting at 0x10000 with offset 0x2000, a window starting at 0x13000 begins at
	// device offset 0x5000.
	const voff_t curr_offset = entry->offset + (vaddr - entry->start);
	const vm_prot_t mapprot = entry->protection;
	int error = 0;
	vaddr_t curr_va = vaddr;
	voff_t off = curr_offset;
	for (int lcv = 0; lcv < npages; lcv++, off += PAGE_SIZE, curr_va += PAGE_SIZE) {
		if ((flags & PGO_ALLPAGES) == 0 && lcv != centeridx)
			continue;
		if (pps[lcv] == PGO_DONTCARE)
			continue;
		const paddr_t mdpgno = cdev_mmap(device, (off_t)off, mapprot);
		// Pages entered before the driver's refusal stay mapped, so the loop is left by break and
		// still reaches pmap_update.
		if (mdpgno == (paddr_t)-1) {
			error = EIO;
			break;
		}
		const paddr_t paddr = ptoa(mdpgno);
		const u_int mmapflags = pmap_mmap_flags(mdpgno);
		if (pmap_enter(ufi->orig_map->pmap, curr_va, paddr, mapprot,
		    (u_int)mapprot | PMAP_CANFAIL | mmapflags) != 0) {
			// The locks must go before sleeping for memory; ERESTART then makes the fault handler
			// look everything up again.
			pmap_update(ufi->orig_map->pmap);
			uvmfault_unlockall(ufi, entry->aref.ar_amap, uobj);
			uvm_wait("udv_fault");
			return ERESTART;
		}
	}
	pmap_update(ufi->orig_map->pmap);
	uvmfault_unlockall(ufi, entry->aref.ar_amap, uobj);
	return error;
}

} // namespace

const struct uvm_pagerops uvm_deviceops = {
	udv_init, udv_reference, udv_detach, udv_fault, nullptr, nullptr,
};

void
udv_init(void)
{
	if (udv_inited)
		return;
	udv_inited = true;
	LIST_INIT(&udv_list);
	mutex_init(&udv_lock, MUTEX_DEFAULT, IPL_NONE);
}

struct uvm_object *
udv_attach(dev_t device, vm_prot_t accessprot, voff_t off, vsize_t size)
{
	udv_init();
	const struct cdevsw *cdev = cdevsw_lookup(device);
	if (cdev == nullptr || cdev->d_mmap == nullptr)
		return nullptr;
	if ((cdev->d_flag & D_NEGOFFSAFE) == 0 && off != UVM_UNKNOWN_OFFSET && (off_t)off < 0)
		return nullptr;
	// Every page must be mappable before anything is set up.
	for (voff_t o = off; o < off + (voff_t)size; o += PAGE_SIZE)
		if (cdev_mmap(device, (off_t)o, accessprot) == (paddr_t)-1)
			return nullptr;

	for (;;) {
		mutex_enter(&udv_lock);
		struct uvm_device *udv = udv_lookup(device);
		if (udv != nullptr) {
			if ((udv->u_flags & UVM_DEVICE_HOLD) != 0) {
				udv->u_flags |= UVM_DEVICE_WANTED;
				mtsleep(udv, PNORELOCK, "udv_attach", 0, &udv_lock);
				continue;
			}
			// The hold keeps udv_detach from freeing the object while udv_lock is dropped, so
			// udv_reference can take the object's lock without both being held.
			udv->u_flags |= UVM_DEVICE_HOLD;
			mutex_exit(&udv_lock);
			udv_reference(&udv->u_obj);
			mutex_enter(&udv_lock);
			if ((udv->u_flags & UVM_DEVICE_WANTED) != 0)
				wakeup(udv);
			udv->u_flags &= ~(UVM_DEVICE_WANTED | UVM_DEVICE_HOLD);
			mutex_exit(&udv_lock);
			return &udv->u_obj;
		}
		mutex_exit(&udv_lock);
		struct uvm_device *nudv = (struct uvm_device *)kmem_zalloc(sizeof(*nudv), KM_SLEEP);
		uvm_obj_init(&nudv->u_obj, &uvm_deviceops, true, 1);
		mutex_enter(&udv_lock);
		// The allocation may sleep, so it ran without udv_lock and another thread may have
		// attached the same device. The loser discards its object and loops to reference the
		// winner's.
		if (udv_lookup(device) != nullptr) {
			mutex_exit(&udv_lock);
			uvm_obj_destroy(&nudv->u_obj, true);
			kmem_free(nudv, sizeof(*nudv));
			continue;
		}
		nudv->u_flags = 0;
		nudv->u_device = device;
		LIST_INSERT_HEAD(&udv_list, nudv, u_list);
		mutex_exit(&udv_lock);
		return &nudv->u_obj;
	}
}

bool
uvm_obj_is_device(const struct uvm_object *uobj)
{
	return uobj->pgops == &uvm_deviceops;
}
