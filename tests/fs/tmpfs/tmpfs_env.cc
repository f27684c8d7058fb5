/*
 * Boots the VM, process and VFS layers, mounts tmpfs as root and turns the running test into a
 * user process. User memory consists of kernel pages mapped a second time at user addresses: tests
 * fill them through the kernel view, and system calls get the user address. tmpfs_env_boot has to
 * come first, since it sets up the pages behind ukva and ustr and the address space that
 * tmpfs_env_become gives to each process.
 */
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kthread.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_bio.h"
#include "arch/arm/include/pte.h"
#include "lib/libkern/libkern.h"
#include "fs/tmpfs/tmpfs_vnops.h"
#include "tests/uvm/uvm_env.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/support/tsup_proc.h"
#include "tests/support/tsup_user.h"

struct mount *tmpfs_env_rootmount;

namespace {

// Kernel addresses of the user pages, by page number from TMPFS_UBASE.
uint8_t *upage[TMPFS_UPAGES];
vaddr_t ustr_next = TMPFS_UBASE;
bool booted;
struct vmspace *user_vmspace;

paddr_t
kpa(vaddr_t va)
{
	paddr_t pa = 0;
	KASSERT(pmap_extract(pmap_kernel(), va, &pa));
	return pa;
}

// User pages at TMPFS_UBASE, mapped through a table of our own in the
// first megabyte, as the MMU will walk them for the user-memory routines.
vaddr_t
kpage(void)
{
	return uvm_km_alloc(kernel_map, PAGE_SIZE, 0, UVM_KMF_WIRED | UVM_KMF_ZERO);
}

void
user_setup(void)
{
	const vaddr_t l2va = kpage();
	// In the kernel's domain, the one the fixture's access control lets through.
	tsup_user_table(TMPFS_UBASE, kpa(l2va), PMAP_DOMAIN_KERNEL);
	for (int i = 0; i < TMPFS_UPAGES; i++) {
		const vaddr_t va = kpage();
		upage[i] = (uint8_t *)va;
		tsup_user_page((uint32_t *)l2va, TMPFS_UBASE + (vaddr_t)i * PAGE_SIZE, kpa(va));
	}
	tsup_user_flush();
}

} // namespace

void *
tmpfs_env_user_range(vaddr_t uva, size_t len)
{
	// The first megabyte belongs to the table made by user_setup, and each table made here starts
	// on a megabyte boundary.
	KASSERT((uva & 0xfffff) == 0 && uva >= 0x100000);
	len = round_page(len);
	vaddr_t kva = uvm_km_alloc(kernel_map, len, 0, UVM_KMF_WIRED | UVM_KMF_ZERO);
	uint32_t *l2 = nullptr;
	for (size_t off = 0; off < len; off += PAGE_SIZE) {
		const vaddr_t va = uva + off;
		// One table serves one megabyte: 0x180000 bytes at 0x100000 need a second one at 0x200000.
		if (l2 == nullptr || (va & 0xfffff) == 0) {
			const vaddr_t l2va = kpage();
			l2 = (uint32_t *)l2va;
			tsup_user_table(va, kpa(l2va), PMAP_DOMAIN_KERNEL);
		}
		tsup_user_page(l2, va, kpa(kva + off));
	}
	tsup_user_flush();
	return (void *)kva;
}

void
tmpfs_env_user_unmap(void)
{
	tsup_user_unmap(TMPFS_UBASE);
	tsup_user_flush();
}

struct lwp *
curlwp_get(void)
{
	return curlwp;
}

void *
ukva(vaddr_t uaddr)
{
	// For 0x18010 the offset is 0x8010, which is byte 0x10 of page 8.
	const vaddr_t off = uaddr - TMPFS_UBASE;
	return upage[off / PAGE_SIZE] + off % PAGE_SIZE;
}

uint32_t
ustr(const char *s)
{
	const size_t n = strlen(s) + 1;
	// Going back to the start overwrites the oldest strings, so an address from here is good for
	// the next call or so and must not be kept.
	if (ustr_next + n >= UBUF)
		ustr_next = TMPFS_UBASE;	// strings are short-lived
	memcpy(ukva(ustr_next), s, n);
	const uint32_t at = (uint32_t)ustr_next;
	ustr_next += n;
	return at;
}

struct proc *
tmpfs_env_become(uid_t uid, gid_t gid)
{
	struct proc *p = tsup_proc_spawn(&proc0, uid, gid, "tmpfs");
	p->p_fd = fd_init(nullptr);
	p->p_cwdi = cwdinit();
	// Not the kernel's: uios of the calls then go through copyin/copyout.
	p->p_vmspace = user_vmspace;
	tsup_proc_become(p);
	return p;
}

struct proc *
tmpfs_env_boot(uid_t uid, int64_t size_max, uint64_t nodes_max)
{
	KASSERT(!booted);
	booted = true;
	uvm_env_boot();
	user_setup();
	user_vmspace = uvm_env_vmspace();
	lwpinit();
	kthread_sysinit();
	tsup_proc_start(true);

	tsup_vfs_start();
	ubc_init();
	curlwp->l_fd = proc0.p_fd;
	KASSERT(tmpfs_modcmd(0, nullptr) == 0);
	struct vfsops *ops = vfs_getopsbyname("tmpfs");
	struct mount *mp = vfs_mountalloc(ops, nullptr);
	struct tmpfs_mount_args args = {TMPFS_MOUNT_ARGS_VERSION, nodes_max, size_max, 0, 0, 0755};
	size_t len = sizeof(args);
	// ustr writes the path into the user pages, so user_setup must have run by now.
	KASSERT(VFS_MOUNT(mp, (const char *)(uintptr_t)ustr("/"), &args, &len) == 0);
	mp->mnt_flag |= MNT_ROOTFS;
	tmpfs_env_rootmount = mp;
	tsup_vfs_setroot(mp);
	return tmpfs_env_become(uid, uid == 0 ? 0 : 100);
}
