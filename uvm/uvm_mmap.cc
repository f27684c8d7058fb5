// The memory-mapping calls: a process managing its own address space.
// Each call checks and page-rounds its arguments, then runs the map
// operations on the caller's map.

#include "sys/types.h"
#include "uvm/uvm_device.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/syscallvar.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/fcntl.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/vnode_if.h"
#include "sys/mman.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_mmap.h"
#include "miscfs/specfs/specdev.h"
#include "sys/pax.h"

// Without the PaX code every mapping is as asked.
#include "sys/verified_exec.h"

#pragma weak veriexec_verify

// The device pager, in images that map devices.

// The user address space the calls accept.
constexpr vaddr_t USER_MIN = 0x1000;
// Exclusive upper bound: a range may end exactly here but not beyond it.
constexpr vaddr_t USER_MAX = 0xC0000000;

// The old zero-device number and the zero device.
constexpr dev_t ZERODEV_OLD = 3;
const dev_t zerodev = makedev(0, 12);

namespace {

// Refuses ranges outside USER_MIN to USER_MAX. mmap callers get their own error codes, and the
// wrap test precedes the ceiling test so that each case keeps its own code. With ismmap,
// 0xBFFFF000 + 0x1000 ends at 0xC0000000 and passes, + 0x2000 gives EFBIG, and 0xFFFFF000 + 0x1000
// gives EOVERFLOW. With ismmap false all of these failures are EINVAL.
int
range_test(vaddr_t addr, vsize_t size, bool ismmap)
{
	const vaddr_t end = addr + size;
	if (addr < USER_MIN)
		return EINVAL;
	if (end < addr || end > 0xFFFFFFFFUL)
		return ismmap ? EOVERFLOW : EINVAL;
	if (end > USER_MAX)
		return ismmap ? EFBIG : EINVAL;
	return 0;
}

// Whether [va, va + size) passes the top of the 32-bit address space a
// program has; the host's wider words would otherwise let such a range
// through as one that ends beyond 0xFFFFFFFF.
bool
wraps32(vaddr_t va, vsize_t size)
{
	constexpr vaddr_t top = 0xFFFFFFFFUL;
	// Subtracting from top, once va is known not to exceed it, keeps the test itself from
	// overflowing. A range ending exactly at 4 GiB also counts as wrapping: for va 0xFFFFF000,
	// size 0x1000 is more than the 0xFFF left.
	return va > top || size > top - va;
}

// The page-rounded range of an address and a length.
void
page_range(uint32_t uaddr, uint32_t len, vaddr_t *addr, vsize_t *size)
{
	// The start moves down to its page and the length grows by the same amount before rounding up,
	// so every touched page is covered. With 4 KiB pages, address 0x1234 and length 0x10 give
	// 0x1000 and size 0x1000. Length 0 gives size 0 only when the address is page-aligned.
	const vaddr_t pageoff = uaddr & PAGE_MASK;
	*addr = uaddr - pageoff;
	*size = round_page((vsize_t)len + pageoff);
}

struct vm_map *
own_map(struct lwp *l)
{
	return &l->l_proc->p_vmspace->vm_map;
}

rlim_t
cur_limit(struct proc *p, int which)
{
	// A process with no limit record counts as unlimited.
	return p->p_limit != nullptr ? p->p_limit->pl_rlimit[which].rlim_cur : RLIM_INFINITY;
}

vsize_t
locklimit(struct proc *p)
{
	// Keeps only the low 32 bits of the limit. uvm_mmap reads a result of 0 as "no limit to
	// check".
	return (vsize_t)(uint32_t)cur_limit(p, RLIMIT_MEMLOCK);
}

// The wired-page ceiling of the whole system: a third of memory.
vsize_t
wiredmax(void)
{
	return (vsize_t)uvmexp.npages / 3;
}

vsize_t
mapped_size(struct vm_map *map)
{
	vsize_t size = 0;
	// The entries form a ring closed by the map's header, so the walk ends on meeting the header
	// again, at once for an empty map. The cost grows with the number of entries.
	for (struct vm_map_entry *e = map->header.next; e != &map->header; e = e->next)
		size += e->end - e->start;
	return size;
}

// The alignment asked for in bits 24-31 of the flags, 0 for none.
int
flag_alignment(int flags, struct vm_map *map, vsize_t *align)
{
	// The field holds a power of two: 16 asks for 64 KiB alignment. A value below the page size is
	// EINVAL, and one at or above the map's top is ENOMEM. *align is set to 0 first, so it is
	// defined on every return.
	const unsigned log2 = ((unsigned)flags & MAP_ALIGNMENT_MASK) >> MAP_ALIGNMENT_SHIFT;
	*align = 0;
	if (log2 == 0)
		return 0;
	// Tested before the shift below, which relies on a small count.
	if (log2 >= 32)
		return EINVAL;
	const vsize_t a = (vsize_t)1 << log2;
	if (a < PAGE_SIZE)
		return EINVAL;
	if (a >= vm_map_max(map))
		return ENOMEM;
	*align = a;
	return 0;
}

} // namespace

vaddr_t
uvm_default_mapaddr(struct proc *p, vaddr_t base, vsize_t size)
{
	// Places mappings maxdmap bytes above base, which the callers here set to the start of the
	// data segment, so the heap keeps its room to grow. The size does not affect the result.
	return round_page(base + (vaddr_t)maxdmap);
}

// Back end of sys_mmap. It checks the request, finds the backing object (none, a device's or a
// vnode's), clears the range for a fixed mapping, enters the new mapping and wires it if asked.
// *addr is a hint, or the exact address with MAP_FIXED, and holds the chosen address on success.
int
uvm_mmap(struct vm_map *map, vaddr_t *addr, vsize_t size, vm_prot_t prot,
    vm_prot_t maxprot, int flags, struct vnode *vp, voff_t foff, vsize_t locklim)
{
	// An empty request succeeds with *addr untouched and nothing mapped.
	if (size == 0)
		return 0;
	// The offset must be page-aligned already, which sys_mmap sees to, and prot may not ask for
	// more than maxprot allows.
	if ((foff & PAGE_MASK) != 0 || (prot & ~maxprot) != 0)
		return EINVAL;

	// Every check comes before anything already mapped is removed, so a
	// refused fixed mapping leaves the old one in place.
	const bool fixed = (flags & MAP_FIXED) != 0;
	uvm_flag_t uvmflag = 0;
	if (!fixed) {
		*addr = round_page(*addr);
	} else {
		if ((*addr & PAGE_MASK) != 0)
			return EINVAL;
		uvmflag |= UVM_FLAG_FIXED;
	}
	vsize_t align;
	int error = flag_alignment(flags, map, &align);
	if (error != 0)
		return error;
	// A fixed address leaves nothing to choose, so the alignment becomes a plain test and is then
	// dropped from the request to uvm_map.
	if (align != 0 && fixed) {
		if ((*addr & (align - 1)) != 0)
			return EINVAL;
		align = 0;
	}
	// The new size is added to everything mapped now, including pages a fixed mapping is about to
	// replace, because the old range is still in place at this point.
	if (!VM_MAP_IS_KERNEL(map) && curproc != nullptr &&
	    (uint64_t)mapped_size(map) + size > (uint64_t)cur_limit(curproc, RLIMIT_AS))
		return ENOMEM;

	struct uvm_object *uobj = nullptr;
	voff_t uoff = foff;
	int advice = UVM_ADV_NORMAL;
	if (vp == nullptr) {
		// Anonymous memory has no object and so no offset. A private mapping is copy-on-write,
		// while a shared one asks for the anon layer, through which its inheritors see the same
		// pages.
		uoff = UVM_UNKNOWN_OFFSET;
		uvmflag |= (flags & MAP_SHARED) != 0 ? UVM_FLAG_ANONLAYER : UVM_FLAG_COW;
	} else {
		if ((prot & VM_PROT_EXECUTE) != 0 && vp->v_mount != nullptr &&
		    (vp->v_mount->mnt_flag & MNT_NOEXEC) != 0)
			return EACCES;
	}
	if (vp != nullptr && vp->v_type == VCHR) {
		// Device memory: the driver's frames, at the highest protection
		// the driver grants.
		vm_prot_t want = (flags & MAP_SHARED) != 0 ? maxprot : (maxprot & ~VM_PROT_WRITE);
		// Counts the protection value down until the driver accepts one: a shared mapping with
		// maxprot 7 tries 7, 6, 5 and so on to 1. A driver that refuses them all ends in EINVAL.
		for (; uobj == nullptr && want > 0; want--)
			uobj = udv_attach(v_rdev(vp), want, foff, size);
		if (uobj == nullptr)
			return EINVAL;
		if ((flags & MAP_SHARED) == 0)
			uvmflag |= UVM_FLAG_COW;
		advice = UVM_ADV_RANDOM;
	} else if (vp != nullptr) {
		// The file system may veto the mapping here, before any reference is taken.
		error = VOP_MMAP(vp, prot, curlwp->l_cred);
		if (error != 0)
			return error;
		uobj = &vp->v_uobj;
		// This reference belongs to the new mapping. If uvm_map fails below, pgo_detach gives it
		// back.
		vref(vp);
		if ((prot & VM_PROT_EXECUTE) != 0)
			vn_markexec(vp);
		if ((flags & MAP_SHARED) == 0)
			uvmflag |= UVM_FLAG_COW;
		const bool wrmap = (flags & MAP_SHARED) != 0 && (maxprot & VM_PROT_WRITE) != 0;
		// The vnode lock is taken only while one of the marks is still missing, so repeated
		// mappings of the same file skip it. VV_MAPPED is set under the vnode lock, and VI_WRMAP
		// under the interlock as well.
		if ((vp->v_vflag & VV_MAPPED) == 0 || (wrmap && (vp->v_iflag & VI_WRMAP) == 0)) {
			vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
			vp->v_vflag |= VV_MAPPED;
			if (wrmap) {
				mutex_enter(vp->v_interlock);
				vp->v_iflag |= VI_WRMAP;
				mutex_exit(vp->v_interlock);
			}
			VOP_UNLOCK(vp);
		}
	}

	if (fixed)
		uvm_unmap1(map, *addr, *addr + size, 0);

	// The sharing mode also decides what fork does: a shared mapping stays shared with the child,
	// a private one is copied.
	uvmflag |= UVM_MAPFLAG(prot, maxprot,
	    (flags & MAP_SHARED) != 0 ? MAP_INHERIT_SHARE : MAP_INHERIT_COPY, advice, 0);
	error = uvm_map(map, addr, size, uobj, uoff, align, uvmflag);
	if (error != 0) {
		// No mapping took over the object's reference, so it is dropped here.
		if (uobj != nullptr)
			uobj->pgops->pgo_detach(uobj);
		return error;
	}

	// Wires the pages now if the caller asked for it or if the map wires all new mappings.
	// PROT_NONE memory is left out, since none of its pages may be accessed.
	if (prot != VM_PROT_NONE &&
	    ((flags & MAP_WIRED) != 0 || (map->flags & VM_MAP_WIRENEW) != 0)) {
		vm_map_lock(map);
		// The map lock is held across the limit checks and into the wiring, so the map's wired
		// count cannot change in between. The system-wide ceiling is counted in pages, the process
		// limit in bytes, and a locklim of 0 skips the latter.
		if (atop(size) + (vsize_t)uvmexp.wired > wiredmax() ||
		    (locklim != 0 && locklim < size + ptoa(pmap_wired_count(vm_map_pmap(map))))) {
			vm_map_unlock(map);
			uvm_unmap(map, *addr, *addr + size);
			return ENOMEM;
		}
		// UVM_LOCK_HELD tells the callee that the lock is already taken; no unlock follows here.
		// On failure the whole new mapping is removed again, so the caller never gets one that is
		// only partly set up.
		error = uvm_map_pageable(map, *addr, *addr + size, false, UVM_LOCK_HELD);
		if (error != 0) {
			uvm_unmap(map, *addr, *addr + size);
			return error;
		}
	}
	return 0;
}

// Turns the user's request into page-aligned terms, works out from the descriptor the highest
// protection the mapping may ever have, and hands over to uvm_mmap. The file reference from
// fd_getfile is held until uvm_mmap is done, so each early return after it must release it.
int
sys_mmap(struct lwp *l, const struct sys_mmap_args *uap, register_t *retval)
{
	struct proc * const p = l->l_proc;
	vaddr_t addr = uap->addr;
	const vsize_t len = uap->len;
	vm_prot_t prot = uap->prot & VM_PROT_ALL;
	int flags = uap->flags;
	// The 64-bit offset arrives as two 32-bit halves: high 1 and low 0x1000 make 0x100001000.
	off_t pos = (off_t)(((uint64_t)uap->pos_hi << 32) | uap->pos_lo);
	int fd = uap->fd;

	if ((flags & MAP_COPY) != 0)
		flags = (flags & ~MAP_COPY) | MAP_PRIVATE;
	if ((flags & (MAP_SHARED | MAP_PRIVATE)) == (MAP_SHARED | MAP_PRIVATE))
		return EINVAL;
	if (p->p_vmspace == nullptr)
		return ENOMEM;

	// An offset inside a page is allowed: the mapping starts at the page holding it, and the
	// remainder is added to the returned address. With 4 KiB pages, offset 0x1234 and length
	// 0x1000 map 0x2000 bytes from file offset 0x1000 and return the base plus 0x234.
	const vsize_t pageoff = (vsize_t)(pos & PAGE_MASK);
	const vsize_t size = round_page(len + pageoff);
	int error;
	if ((flags & MAP_FIXED) != 0) {
		// The fixed address names the byte at pos, so the page base lies pageoff lower and must
		// then be aligned.
		addr -= pageoff;
		if ((addr & PAGE_MASK) != 0)
			return EINVAL;
		error = range_test(addr, size, true);
		if (error != 0)
			return error;
	} else if (addr == 0 || (flags & MAP_TRYFIXED) == 0) {
		// Without MAP_TRYFIXED a hint is only weighed against the default address: a top-down map
		// takes the lower of the two, a bottom-up map the higher. With a default of 0x40000000, a
		// hint of 0x10000000 is used top-down and ignored bottom-up. A hint of 0 always yields the
		// default.
		struct vmspace * const vm = p->p_vmspace;
		const vaddr_t def = p->p_emul != nullptr && p->p_emul->e_vm_default_addr != nullptr
		    ? p->p_emul->e_vm_default_addr(p, vm->vm_daddr, size)
		    : uvm_default_mapaddr(p, vm->vm_daddr, size);
		if ((vm->vm_map.flags & VM_MAP_DOWNWARD) != 0 && addr != 0)
			addr = addr < def ? addr : def;
		else
			addr = addr > def ? addr : def;
	}

	struct file *fp = nullptr;
	struct vnode *vp = nullptr;
	vm_prot_t maxprot;
	if ((flags & MAP_ANON) != 0) {
		if (fd != -1)
			return EINVAL;
		maxprot = VM_PROT_ALL;
		pos = 0;
	} else {
		fp = fd_getfile((unsigned)fd);
		if (fp == nullptr)
			return EBADF;
		if (fp->f_type != DTYPE_VNODE) {
			fd_putfile((unsigned)fd);
			return ENODEV;
		}
		vp = (struct vnode *)fp->f_data;
		if (vp->v_type != VREG && vp->v_type != VCHR && vp->v_type != VBLK) {
			fd_putfile((unsigned)fd);
			return ENODEV;
		}
		pos -= (off_t)pageoff;
		// Character devices are exempt from these checks, as their offsets are for the driver to
		// interpret. For the rest, the unsigned sum avoids signed overflow while testing that the
		// end stays within off_t.
		if (vp->v_type != VCHR) {
			if (pos < 0) {
				fd_putfile((unsigned)fd);
				return EINVAL;
			}
			if ((uint64_t)pos + size > (uint64_t)INT64_MAX) {
				fd_putfile((unsigned)fd);
				return EOVERFLOW;
			}
		}
		struct vattr va;
		if (vp->v_type == VCHR) {
			vn_lock(vp, LK_SHARED | LK_RETRY);
			error = VOP_GETATTR(vp, &va, l->l_cred);
			VOP_UNLOCK(vp);
			if (error == 0 && (va.va_rdev == zerodev || va.va_rdev == ZERODEV_OLD)) {
				// The zero device maps as anonymous memory.
				fd_putfile((unsigned)fd);
				// The file is already released, so fp is cleared to keep the common exit from
				// releasing it a second time.
				fp = nullptr;
				vp = nullptr;
				flags |= MAP_ANON;
				maxprot = VM_PROT_ALL;
				pos = 0;
				goto anon;
			}
		}
		// A file mapping that names neither mode becomes private. A character device is always
		// mapped shared, even if MAP_PRIVATE was given.
		if ((flags & (MAP_SHARED | MAP_PRIVATE)) == 0 || vp->v_type == VCHR) {
			flags = (flags & ~MAP_PRIVATE) |
			    (vp->v_type == VCHR ? MAP_SHARED : MAP_PRIVATE);
		}
		// maxprot bounds later mprotect calls too, so it is built from how the file was opened.
		// Read needs FREAD. Write needs FWRITE only for a shared mapping, because private writes
		// go to copies and never reach the file.
		maxprot = VM_PROT_EXECUTE;
		error = 0;
		if ((fp->f_flag & FREAD) != 0)
			maxprot |= VM_PROT_READ;
		else if ((prot & VM_PROT_READ) != 0)
			error = EACCES;
		if (error == 0 && (flags & MAP_SHARED) != 0) {
			if ((fp->f_flag & FWRITE) != 0) {
				vn_lock(vp, LK_SHARED | LK_RETRY);
				error = VOP_GETATTR(vp, &va, l->l_cred);
				VOP_UNLOCK(vp);
				if (error == 0) {
					// Immutable, append-only or snapshot files.
					if ((va.va_flags & 0x260006) != 0) {
						// A shared mapping of such a file still works without PROT_WRITE, but
						// maxprot stays without write, so it cannot be made writable later.
						if ((prot & VM_PROT_WRITE) != 0)
							error = EPERM;
					} else {
						maxprot |= VM_PROT_WRITE;
					}
				}
			} else if ((prot & VM_PROT_WRITE) != 0) {
				error = EACCES;
			}
		} else if (error == 0) {
			maxprot |= VM_PROT_WRITE;
		}
		// A file verified exec refuses cannot be mapped executable.
		if (error == 0 && veriexec_verify != nullptr &&
		    veriexec_verify(l, vp, "(mmap)", VERIEXEC_INDIRECT, nullptr) != 0) {
			// If execution was not asked for, the mapping goes ahead, but losing the right in
			// maxprot stops a later mprotect from adding it.
			if ((prot & VM_PROT_EXECUTE) != 0)
				error = EPERM;
			else
				maxprot &= ~VM_PROT_EXECUTE;
		}
		if (error != 0) {
			fd_putfile((unsigned)fd);
			return error;
		}
	}
anon:
	// Both hooks work on the final values and can change them through the pointers, so they run
	// after maxprot is settled and before anything is mapped.
	pax_mprotect(l, &prot, &maxprot);
	pax_aslr(l, &addr, uap->addr, flags);
	error = uvm_mmap(own_map(l), &addr, size, prot, maxprot, flags, vp, (voff_t)pos,
	    locklimit(p));
	if (fp != nullptr)
		fd_putfile((unsigned)fd);
	if (error == 0)
		retval[0] = (register_t)(addr + pageoff);
	return error;
}

int
sys_munmap(struct lwp *l, const struct sys_munmap_args *uap, register_t *retval)
{
	vaddr_t addr;
	vsize_t size;
	page_range(uap->addr, uap->len, &addr, &size);
	// Tested before the range, so an empty request succeeds at any page-aligned address, even 0.
	if (size == 0)
		return 0;
	int error = range_test(addr, size, false);
	if (error != 0)
		return error;
	struct vm_map * const map = own_map(l);
	struct vm_map_entry *dead;
	vm_map_lock(map);
	// The entries are unlinked under the map lock but detached after it is released, so that
	// dropping references to their objects does not hold up other users of the map.
	uvm_unmap_remove(map, addr, addr + size, &dead, 0);
	vm_map_unlock(map);
	if (dead != nullptr)
		uvm_unmap_detach(dead, 0);
	return 0;
}

int
sys_mprotect(struct lwp *l, const struct sys_mprotect_args *uap, register_t *retval)
{
	vaddr_t addr;
	vsize_t size;
	page_range(uap->addr, uap->len, &addr, &size);
	const int error = range_test(addr, size, false);
	if (error != 0)
		return error;
	return uvm_map_protect(own_map(l), addr, addr + size, uap->prot & VM_PROT_ALL, false);
}

int
sys_minherit(struct lwp *l, const struct sys_minherit_args *uap, register_t *retval)
{
	vaddr_t addr;
	vsize_t size;
	page_range(uap->addr, uap->len, &addr, &size);
	const int error = range_test(addr, size, false);
	if (error != 0)
		return error;
	// The cast turns negative values into large ones, so a single comparison refuses both ends.
	if ((unsigned)uap->inherit > MAP_INHERIT_NONE)
		return EINVAL;
	return uvm_map_inherit(own_map(l), addr, addr + size, (vm_inherit_t)uap->inherit);
}

int
sys_madvise(struct lwp *l, const struct sys_madvise_args *uap, register_t *retval)
{
	vaddr_t addr;
	vsize_t size;
	page_range(uap->addr, uap->len, &addr, &size);
	const int error = range_test(addr, size, false);
	if (error != 0)
		return error;
	struct vm_map * const map = own_map(l);
	switch (uap->behav) {
	case MADV_NORMAL:
	case MADV_RANDOM:
	case MADV_SEQUENTIAL:
		return uvm_map_advice(map, addr, addr + size, uap->behav);
	case MADV_WILLNEED:
		return uvm_map_willneed(map, addr, addr + size);
	// MADV_DONTNEED only deactivates the pages, while MADV_FREE gives them up.
	case MADV_DONTNEED:
		return uvm_map_clean(map, addr, addr + size, PGO_DEACTIVATE);
	case MADV_FREE:
		return uvm_map_clean(map, addr, addr + size, PGO_FREE);
	default:
		return EINVAL;
	}
}

int
sys___msync13(struct lwp *l, const struct sys___msync13_args *uap, register_t *retval)
{
	const int flags = uap->flags;
	// Some flag is required, and MS_ASYNC and MS_SYNC exclude each other. MS_INVALIDATE alone is
	// accepted and is treated as synchronous below, since only MS_ASYNC turns waiting off.
	if ((flags & ~(MS_ASYNC | MS_SYNC | MS_INVALIDATE)) != 0 || flags == 0 ||
	    (flags & (MS_ASYNC | MS_SYNC)) == (MS_ASYNC | MS_SYNC))
		return EINVAL;
	vaddr_t addr;
	vsize_t size;
	page_range(uap->addr, uap->len, &addr, &size);
	int error = range_test(addr, size, false);
	if (error != 0)
		return error;
	struct vm_map * const map = own_map(l);
	// A zero length means the whole map entry that contains the address. Its bounds are copied
	// under the read lock, which is released before the cleaning starts.
	if (size == 0) {
		struct vm_map_entry *e;
		vm_map_lock_read(map);
		const bool found = uvm_map_lookup_entry(map, addr, &e);
		if (found) {
			addr = e->start;
			size = e->end - e->start;
		}
		vm_map_unlock_read(map);
		if (!found)
			return EINVAL;
	}
	int uvmflags = PGO_CLEANIT;
	if ((flags & MS_ASYNC) == 0)
		uvmflags |= PGO_SYNCIO;
	if ((flags & MS_INVALIDATE) != 0)
		uvmflags |= PGO_FREE;
	return uvm_map_clean(map, addr, addr + size, uvmflags);
}

int
sys_mlock(struct lwp *l, const struct sys_mlock_args *uap, register_t *retval)
{
	vaddr_t addr;
	vsize_t size;
	page_range(uap->addr, uap->len, &addr, &size);
	int error = range_test(addr, size, false);
	if (error != 0)
		return error;
	struct vm_map * const map = own_map(l);
	// The full size is added to the current counts, so pages of the range that are wired already
	// count twice. Both the system ceiling and the process limit answer EAGAIN.
	if (atop(size) + (vsize_t)uvmexp.wired > wiredmax())
		return EAGAIN;
	if ((uint64_t)size + ptoa(pmap_wired_count(vm_map_pmap(map))) >
	    (uint64_t)cur_limit(l->l_proc, RLIMIT_MEMLOCK))
		return EAGAIN;
	error = uvm_map_pageable(map, addr, addr + size, false, 0);
	// An unmapped part of the range shows up as EFAULT from the map code, while callers of mlock
	// and munlock expect ENOMEM for it.
	return error == EFAULT ? ENOMEM : error;
}

int
sys_munlock(struct lwp *l, const struct sys_munlock_args *uap, register_t *retval)
{
	vaddr_t addr;
	vsize_t size;
	page_range(uap->addr, uap->len, &addr, &size);
	int error = range_test(addr, size, false);
	if (error != 0)
		return error;
	error = uvm_map_pageable(own_map(l), addr, addr + size, true, 0);
	return error == EFAULT ? ENOMEM : error;
}

int
sys_mlockall(struct lwp *l, const struct sys_mlockall_args *uap, register_t *retval)
{
	const int flags = uap->flags;
	if (flags == 0 || (flags & ~(MCL_CURRENT | MCL_FUTURE)) != 0)
		return EINVAL;
	return uvm_map_pageable_all(own_map(l), flags, locklimit(l->l_proc));
}

int
sys_munlockall(struct lwp *l, const void *, register_t *retval)
{
	(void)uvm_map_pageable_all(own_map(l), 0, 0);
	return 0;
}

// Writes one byte per page to the user's vector, 1 for resident and 0 for not. On an error part
// way through, the bytes already written stay.
int
sys_mincore(struct lwp *l, const struct sys_mincore_args *uap, register_t *retval)
{
	const vaddr_t start = uap->addr;
	// Unlike the calls that use page_range, an unaligned address is refused instead of rounded
	// down.
	if ((start & PAGE_MASK) != 0)
		return EINVAL;
	const vsize_t size = round_page((vsize_t)uap->len);
	const vaddr_t end = start + size;
	if (size == 0 || end < start || end > 0xFFFFFFFFUL)
		return EINVAL;
	struct vmspace * const vm = l->l_proc->p_vmspace;
	void * const vec = (void *)(vaddr_t)uap->vec;
	// The vector is wired first because it is written with the map, amap and object locks held,
	// where a page fault could need those same locks. It takes one byte per page, hence atop(size)
	// bytes.
	int error = uvm_vslock(vm, vec, atop(size), VM_PROT_WRITE);
	if (error != 0)
		return error;

	struct vm_map * const map = &vm->vm_map;
	vm_map_lock_read(map);
	struct vm_map_entry *entry;
	if (!uvm_map_lookup_entry(map, start, &entry)) {
		error = ENOMEM;
		goto out;
	}
	{
		uint8_t *p = (uint8_t *)vec;
		for (; entry != &map->header && entry->start < end; entry = entry->next) {
			// A hole before end is an error: this entry stops short and the next one is missing or
			// does not adjoin it.
			if (entry->end < end &&
			    (entry->next == &map->header || entry->next->start > entry->end)) {
				error = ENOMEM;
				goto out;
			}
			// Clips the entry to the requested range, which may begin or end in its middle.
			vaddr_t lim = end < entry->end ? end : entry->end;
			vaddr_t va = start > entry->start ? start : entry->start;
			struct uvm_object * const uobj =
			    UVM_ET_ISOBJ(entry) ? entry->object.uvm_obj : nullptr;
			// Device objects map their own pages: always resident.
			if (uobj != nullptr && uobj->pgops->pgo_fault != nullptr) {
				for (; va < lim; va += PAGE_SIZE, p++)
					(void)subyte(p, 1);
				continue;
			}
			struct vm_amap * const amap = entry->aref.ar_amap;
			if (amap != nullptr)
				amap_lock(amap);
			if (uobj != nullptr)
				mutex_enter(uobj->vmobjlock);
			for (; va < lim; va += PAGE_SIZE, p++) {
				int resident = 0;
				// The anon layer is looked up first because its pages lie over the object's. An
				// anon without a page in memory leaves the answer to the object below.
				if (amap != nullptr) {
					struct vm_anon * const an = amap_lookup(&entry->aref,
					    va - entry->start);
					if (an != nullptr && an->an_page != nullptr)
						resident = 1;
				}
				// The page's place in the object is the entry's offset plus the distance into the
				// entry: va 0x12000 in an entry at 0x10000 with offset 0x3000 is object offset
				// 0x5000.
				if (resident == 0 && uobj != nullptr &&
				    uvm_pagelookup(uobj, entry->offset + (va - entry->start)) != nullptr)
					resident = 1;
				(void)subyte(p, resident);
			}
			if (uobj != nullptr)
				mutex_exit(uobj->vmobjlock);
			if (amap != nullptr)
				amap_unlock(amap);
		}
	}
// Reached on success as well as on error: the map lock goes first, then the vector is unwired with
// the same size it was wired with.
out:
	vm_map_unlock_read(map);
	uvm_vsunlock(vm, vec, atop(size));
	return error;
}

int
sys_sbrk(struct lwp *, const struct sys_sbrk_args *, register_t *)
{
	return ENOSYS;
}

int
sys_sstk(struct lwp *, const struct sys_sstk_args *, register_t *)
{
	return ENOSYS;
}

namespace {

// Gives the blank reserved entry at e its neighbour's object, rights and
// attributes, so that [newva, newva + newsize) is one mapping.
int
mremap_extend(struct vm_map *map, vaddr_t e, vaddr_t end)
{
	vm_map_lock(map);
	struct vm_map_entry *blank;
	if (!uvm_map_lookup_entry(map, e, &blank) || blank->start != e) {
		vm_map_unlock(map);
		return ENOENT;
	}
	struct vm_map_entry * const prev = blank->prev;
	// The blank must still be exactly the reserved range, with nothing behind it, and must
	// directly follow the mapping it is to extend.
	if (blank->end != end || blank->object.uvm_obj != nullptr ||
	    blank->aref.ar_amap != nullptr || blank->protection != VM_PROT_NONE ||
	    prev == &map->header || prev->end != e) {
		vm_map_unlock(map);
		return EINVAL;
	}
	struct uvm_object * const uobj = prev->object.uvm_obj;
	if (uobj != nullptr) {
		// The extension continues the object where the neighbour stops: offset 0x3000 and length
		// 0x2000 continue at 0x5000. A sum that wraps is refused before a reference is taken.
		const voff_t off = prev->offset + (voff_t)(prev->end - prev->start);
		if (off < prev->offset) {
			vm_map_unlock(map);
			return E2BIG;
		}
		mutex_enter(uobj->vmobjlock);
		// The blank is an entry of its own until it is merged, so it needs its own reference to
		// the object.
		uobj->pgops->pgo_reference(uobj);
		mutex_exit(uobj->vmobjlock);
		blank->object.uvm_obj = uobj;
		blank->offset = off;
	}
	blank->etype = prev->etype;
	// The blank has no amap of its own, so a copy-on-write extension must be marked to get one
	// before its first private write.
	if (UVM_ET_ISCOPYONWRITE(prev))
		blank->etype |= UVM_ET_NEEDSCOPY;
	// The no-join mark would keep the two entries from merging.
	blank->flags &= ~UVM_MAP_NOJOIN;
	blank->protection = prev->protection;
	blank->max_protection = prev->max_protection;
	blank->inheritance = prev->inheritance;
	blank->advice = prev->advice;
	blank->wired_count = 0;
	(void)uvm_mapent_trymerge(map, blank, 0);
	// The merge result is ignored because two adjoining entries with the same attributes map the
	// range just as well as one.
	vm_map_unlock(map);
	return 0;
}

} // namespace

// Resizes in place where it can, otherwise reserves a new range, moves the pages there and removes
// the old one. Addresses and sizes must be page-aligned. *newvap is written only on success.
int
uvm_mremap(struct vm_map *oldmap, vaddr_t oldva, vsize_t oldsize, struct vm_map *newmap,
    vaddr_t *newvap, vsize_t newsize, struct proc *newproc, int flags)
{
	const bool fixed = (flags & MAP_FIXED) != 0;
	vaddr_t newva = fixed ? *newvap : 0;
	if ((oldva & PAGE_MASK) != 0 || (newva & PAGE_MASK) != 0 ||
	    (oldsize & PAGE_MASK) != 0 || (newsize & PAGE_MASK) != 0)
		return EINVAL;
	if (oldsize == 0 || newsize == 0 || wraps32(oldva, oldsize) || wraps32(newva, newsize))
		return EINVAL;
	vsize_t align;
	int error = flag_alignment(flags, newmap, &align);
	if (error != 0)
		return error;
	if (align != 0 && fixed && (newva & (align - 1)) != 0)
		return EINVAL;

	// In place: same map, not moved, the old address meeting the alignment.
	if (oldmap == newmap && (!fixed || newva == oldva) &&
	    (align == 0 || (oldva & (align - 1)) == 0)) {
		if (newsize == oldsize) {
			*newvap = oldva;
			return 0;
		}
		if (newsize < oldsize) {
			// Shrinking only cuts off the tail, so the address stays and nothing can collide.
			uvm_unmap(oldmap, oldva + newsize, oldva + oldsize);
			*newvap = oldva;
			return 0;
		}
		vaddr_t tail = oldva + oldsize;
		// Growing in place needs the space just behind the mapping to be free. If the reservation
		// fails, an unfixed request goes on to move, while a fixed one fails.
		if (uvm_map_reserve(oldmap, newsize - oldsize, 0, 0, &tail, UVM_FLAG_FIXED)) {
			error = mremap_extend(oldmap, oldva + oldsize, oldva + newsize);
			if (error != 0) {
				uvm_unmap(oldmap, oldva + oldsize, oldva + newsize);
				return error;
			}
			*newvap = oldva;
			return 0;
		}
		if (fixed)
			return ENOMEM;
	}

	// Moving.
	if (!fixed) {
		struct vmspace * const vm = newproc->p_vmspace;
		newva = newproc->p_emul != nullptr && newproc->p_emul->e_vm_default_addr != nullptr
		    ? newproc->p_emul->e_vm_default_addr(newproc, vm->vm_daddr, newsize)
		    : uvm_default_mapaddr(newproc, vm->vm_daddr, newsize);
	}
	// Reserving the whole new range first means that a lack of space is found while the old
	// mapping is still untouched.
	if (!uvm_map_reserve(newmap, newsize, 0, align, &newva, fixed ? UVM_FLAG_FIXED : 0))
		return ENOMEM;
	const vsize_t copy = MIN(oldsize, newsize);
	vaddr_t dst = newva;
	// UVM_EXTRACT_PRESET places the old pages in the range just reserved. When shrinking, only
	// newsize bytes are carried over; when growing, the rest stays blank for mremap_extend.
	error = uvm_map_extract(oldmap, oldva, copy, newmap, &dst, UVM_EXTRACT_PRESET);
	if (error != 0) {
		uvm_unmap(newmap, newva, newva + newsize);
		return error;
	}
	if (newsize > oldsize) {
		error = mremap_extend(newmap, newva + oldsize, newva + newsize);
		if (error != 0) {
			uvm_unmap(newmap, newva, newva + newsize);
			return error;
		}
	}
	// The old range goes only after every step that can fail, so an error leaves the caller's
	// mapping as it was.
	uvm_unmap(oldmap, oldva, oldva + oldsize);
	*newvap = newva;
	return 0;
}

int
sys_mremap(struct lwp *l, const struct sys_mremap_args *uap, register_t *retval)
{
	const int flags = uap->flags;
	retval[0] = 0;
	// Only MAP_FIXED and the alignment bits have a meaning here. Sizes are rounded up to pages
	// below, but an unaligned address is left for uvm_mremap to refuse.
	if ((flags & ~(MAP_FIXED | MAP_ALIGNMENT_MASK)) != 0)
		return EINVAL;
	vaddr_t newva = uap->new_address;
	struct proc * const p = l->l_proc;
	const int error = uvm_mremap(own_map(l), uap->old_address, round_page(uap->old_size),
	    own_map(l), &newva, round_page(uap->new_size), p, flags);
	if (error == 0)
		retval[0] = (register_t)newva;
	return error;
}

// Its system calls' records.
SYSCALL_RECORD(SYS_sbrk, sys_sbrk, const struct sys_sbrk_args *);
SYSCALL_RECORD(SYS_sstk, sys_sstk, const struct sys_sstk_args *);
SYSCALL_RECORD(SYS_munmap, sys_munmap, const struct sys_munmap_args *);
SYSCALL_RECORD(SYS_mprotect, sys_mprotect, const struct sys_mprotect_args *);
SYSCALL_RECORD(SYS_madvise, sys_madvise, const struct sys_madvise_args *);
SYSCALL_RECORD(SYS_mincore, sys_mincore, const struct sys_mincore_args *);
SYSCALL_RECORD(SYS_mmap, sys_mmap, const struct sys_mmap_args *);
SYSCALL_RECORD(SYS_mlock, sys_mlock, const struct sys_mlock_args *);
SYSCALL_RECORD(SYS_munlock, sys_munlock, const struct sys_munlock_args *);
SYSCALL_RECORD(SYS_mlockall, sys_mlockall, const struct sys_mlockall_args *);
// This call takes no arguments, so its record carries an untyped pointer.
SYSCALL_RECORD(SYS_munlockall, sys_munlockall, const void *);
SYSCALL_RECORD(SYS_minherit, sys_minherit, const struct sys_minherit_args *);
SYSCALL_RECORD(SYS___msync13, sys___msync13, const struct sys___msync13_args *);
SYSCALL_RECORD(SYS_mremap, sys_mremap, const struct sys_mremap_args *);
