// What every executable format shares: mapping-command sets and the
// routines that carry them out, reading a file during exec, and the user
// stack's layout.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/exec.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "lib/libkern/libkern.h"
#include "sys/pax.h"
#include "uvm/uvm_pmap.h"

// Builds the list of mapping commands an exec gathers in its package, and supplies the routines
// those commands name. Callers queue work with new_vmcmd, which grows the set on demand; a
// command's ev_proc maps, fills or protects one range of the process, and kill_vmcmds empties the
// set. File access goes through this table, which is null until a file system layer installs one,
// so its users test it first.
const struct exec_fileops *exec_fileops;

enum : u_int { EXEC_DEFAULT_VMCMD_SETSIZE = 9 };

// Capacity goes 0, 9, 18, 36. The old array is freed, so no pointer to a command may be held
// across a call to new_vmcmd.
void
vmcmdset_extend(struct exec_vmcmd_set *evsp)
{
	const u_int ocnt = evsp->evs_cnt;
	const u_int ncnt = ocnt == 0 ? EXEC_DEFAULT_VMCMD_SETSIZE : ocnt * 2;
	struct exec_vmcmd *nvcp =
	    (struct exec_vmcmd *)kmem_alloc(ncnt * sizeof(struct exec_vmcmd), KM_SLEEP);
	if (ocnt != 0) {
		memcpy(nvcp, evsp->evs_cmds, evsp->evs_used * sizeof(struct exec_vmcmd));
		kmem_free(evsp->evs_cmds, ocnt * sizeof(struct exec_vmcmd));
	}
	evsp->evs_cmds = nvcp;
	evsp->evs_cnt = ncnt;
}

// A command with a vnode takes its own reference, which kill_vmcmds drops; the caller's reference
// is untouched.
void
new_vmcmd(struct exec_vmcmd_set *evsp, int (*proc)(struct lwp *, struct exec_vmcmd *),
          vsize_t len, vaddr_t addr, struct vnode *vp, u_long offset, u_int prot, int flags)
{
	if (evsp->evs_used >= evsp->evs_cnt)
		vmcmdset_extend(evsp);
	struct exec_vmcmd *vcp = &evsp->evs_cmds[evsp->evs_used++];
	vcp->ev_proc = proc;
	vcp->ev_len = len;
	vcp->ev_addr = addr;
	if ((vcp->ev_vp = vp) != nullptr && exec_fileops != nullptr)
		exec_fileops->ef_ref(vp);
	vcp->ev_offset = offset;
	vcp->ev_prot = prot;
	vcp->ev_flags = flags;
}

void
kill_vmcmds(struct exec_vmcmd_set *evsp)
{
	if (evsp->evs_cnt == 0)
		return;
	for (u_int i = 0; i < evsp->evs_used; i++) {
		struct exec_vmcmd *vcp = &evsp->evs_cmds[i];
		if (vcp->ev_vp != nullptr && exec_fileops != nullptr)
			exec_fileops->ef_rele(vcp->ev_vp);
	}
	// The size comes from the capacity, not the used count, because that is what was allocated.
	// Clearing the fields lets the set be filled again and makes a second call return at once.
	kmem_free(evsp->evs_cmds, evsp->evs_cnt * sizeof(struct exec_vmcmd));
	evsp->evs_cmds = nullptr;
	evsp->evs_cnt = evsp->evs_used = 0;
}

// Reads from the file into kernel memory; a short read is ENOEXEC.
int
exec_read_from(struct lwp *l, struct vnode *vp, u_long off, void *buf, size_t size)
{
	size_t resid = 0;

	if (exec_fileops == nullptr)
		return ENOEXEC;
	const int error = exec_fileops->ef_read(vp, buf, size, off, &resid);
	if (error != 0)
		return error;
	return resid != 0 ? ENOEXEC : 0;
}

static int
vmcmd_map_anon(struct lwp *l, vaddr_t addr, vsize_t len, u_int prot, u_int maxprot)
{
	if (l->l_proc->p_vmspace == nullptr)
		return ENOMEM;
	struct vm_map *map = &l->l_proc->p_vmspace->vm_map;

	return uvm_map(map, &addr, len, nullptr, UVM_UNKNOWN_OFFSET, 0,
	               UVM_MAPFLAG(prot, maxprot, UVM_INH_COPY, UVM_ADV_NORMAL,
	                           UVM_FLAG_FIXED | UVM_FLAG_COW));
}

// Fills memory that is already mapped writable. The final protection is set last, since ev_prot
// may forbid the writes copyout has to make.
int
vmcmd_readvn(struct lwp *l, struct exec_vmcmd *cmd)
{
	enum : size_t { CHUNK = 4096 };
	char *buf = (char *)kmem_alloc(CHUNK, KM_SLEEP);
	int error = 0;

	// A range that runs past the end of the file (the last page of a
	// paged mapping) leaves the rest of the fresh memory zero.
	for (vsize_t done = 0; done < cmd->ev_len && error == 0;) {
		const size_t n = cmd->ev_len - done < CHUNK ? cmd->ev_len - done : CHUNK;
		size_t resid = 0;
		error = exec_fileops != nullptr
		            ? exec_fileops->ef_read(cmd->ev_vp, buf, n, cmd->ev_offset + done, &resid)
		            : ENOEXEC;
		if (error == 0 && n > resid)
			error = copyout(buf, (void *)(cmd->ev_addr + done), n - resid);
		// Unlike in exec_read_from, a short read is no error. For 5000 bytes from offset 0 of a
		// 4500-byte file, the second pass asks for 904, copies 404 and stops.
		if (resid != 0)
			break;
		done += n;
	}
	kmem_free(buf, CHUNK);
	if (error != 0)
		return error;
	if ((cmd->ev_prot & VM_PROT_EXECUTE) != 0)
		pmap_procwr(l->l_proc, cmd->ev_addr, cmd->ev_len);
	if (cmd->ev_prot != VM_PROT_ALL) {
		struct vm_map *map = &l->l_proc->p_vmspace->vm_map;
		return uvm_map_protect(map, trunc_page(cmd->ev_addr),
		                       round_page(cmd->ev_addr + cmd->ev_len), cmd->ev_prot, false);
	}
	return 0;
}

int
vmcmd_map_readvn(struct lwp *l, struct exec_vmcmd *cmd)
{
	if (cmd->ev_len == 0)
		return 0;
	// Moves the start down to a page boundary and the file offset with it, so each byte keeps its
	// address. With 4 KiB pages, address 0x401234 at offset 0x1234 becomes 0x401000 at 0x1000, and
	// the length grows by 0x234.
	const vaddr_t diff = cmd->ev_addr - trunc_page(cmd->ev_addr);
	cmd->ev_addr -= diff;
	cmd->ev_offset -= diff;
	cmd->ev_len += diff;
	const int error =
	    vmcmd_map_anon(l, cmd->ev_addr, round_page(cmd->ev_len), VM_PROT_ALL, VM_PROT_ALL);
	if (error != 0)
		return error;
	return vmcmd_readvn(l, cmd);
}

// File pages are shared into the image once vnodes have pager objects;
// until then they are read into private memory, which a program cannot
// tell apart.
int
vmcmd_map_pagedvn(struct lwp *l, struct exec_vmcmd *cmd)
{
	if (cmd->ev_len == 0)
		return 0;
	if ((cmd->ev_offset & PAGE_MASK) != 0 || (cmd->ev_addr & PAGE_MASK) != 0 ||
	    (cmd->ev_len & PAGE_MASK) != 0)
		return EINVAL;
	return vmcmd_map_readvn(l, cmd);
}

int
vmcmd_map_zero(struct lwp *l, struct exec_vmcmd *cmd)
{
	const vaddr_t diff = cmd->ev_addr - trunc_page(cmd->ev_addr);
	cmd->ev_addr -= diff;
	cmd->ev_len += diff;
	const int error =
	    vmcmd_map_anon(l, cmd->ev_addr, round_page(cmd->ev_len), cmd->ev_prot, VM_PROT_ALL);
	// Each stack command is counted, so the inaccessible part of the stack is included too.
	if (error == 0 && (cmd->ev_flags & VMCMD_STACK) != 0)
		l->l_proc->p_vmspace->vm_issize += (segsz_t)(round_page(cmd->ev_len) >> PAGE_SHIFT);
	return error;
}

int
exec_setup_stack(struct lwp *l, struct exec_package *epp)
{
	struct proc *p = l->l_proc;
	vsize_t max_stack = MAXSSIZ;
	const uint64_t lim = p->p_limit != nullptr
	                         ? (uint64_t)p->p_limit->pl_rlimit[RLIMIT_STACK].rlim_cur
	                         : (uint64_t)MAXSSIZ;
	epp->ep_minsaddr = USRSTACK;
	epp->ep_ssize = lim < max_stack ? (vsize_t)round_page(lim) : max_stack;
	// Randomisation takes a random number of pages off the top.
	pax_aslr_stack(l, epp, &max_stack);
	// This is the highest address of the stack, which extends downwards from here.
	const vaddr_t bottom = epp->ep_minsaddr;
	const vsize_t ssize = epp->ep_ssize;

	p->p_stackbase = bottom;
	epp->ep_maxsaddr = bottom - max_stack;
	// If max_stack is 64 MiB and ssize 8 MiB, the lower 56 MiB get no access and the upper 8 MiB
	// are readable and writable. The upper bound in the test catches a difference that wrapped
	// because ssize exceeded max_stack.
	const vsize_t noaccess = max_stack - ssize;
	if (noaccess > 0 && noaccess <= MAXSSIZ)
		new_vmcmd(&epp->ep_vmcmds, vmcmd_map_zero, noaccess, epp->ep_maxsaddr, nullptr, 0,
		          VM_PROT_NONE, VMCMD_STACK);
	new_vmcmd(&epp->ep_vmcmds, vmcmd_map_zero, ssize, bottom - ssize, nullptr, 0,
	          VM_PROT_READ | VM_PROT_WRITE, VMCMD_STACK);
	return 0;
}
