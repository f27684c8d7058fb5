// PaX: a mapping may be writable or executable but never both, and never
// turns from one into the other; and a random page offset chosen at exec
// moves every placement without a fixed address, with a random number of
// pages taken off the top of the stack.

#include "sys/pax.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/exec.h"
#include "sys/mman.h"
#include "sys/sysctl.h"
#include "sys/arc4random.h"
#include "sys/initstep.h"
#include "uvm/uvm_map.h"

// The enabled switch overrides the global one: at zero, program flags are not even looked at.
int pax_mprotect_enabled = 1;
int pax_mprotect_global = 0;
int pax_aslr_enabled = 1;
int pax_aslr_global = 0;

namespace {

uint32_t
pax_flags(struct lwp *l)
{
	return (uint32_t)l->l_proc->p_pax;
}

// Each mode consults just one flag: global mode looks for the opt-out, the other for the opt-in. A
// program carrying neither is therefore restricted only in global mode.
bool
pax_mprotect_active(struct lwp *l)
{
	if (!pax_mprotect_enabled)
		return false;
	if (pax_mprotect_global)
		return (pax_flags(l) & ELF_NOTE_PAX_NOMPROTECT) == 0;
	return (pax_flags(l) & ELF_NOTE_PAX_MPROTECT) != 0;
}

} // namespace

void
pax_init(void)
{
}
INIT_STEP(pax_init);

// Decides by the protection asked for. Execute without write keeps execute and loses write from
// the maximum; anything else loses execute from both, so write plus execute becomes write alone,
// and a read-only mapping cannot gain execute later.
void
pax_mprotect(struct lwp *l, vm_prot_t *prot, vm_prot_t *maxprot)
{
	if (!pax_mprotect_active(l))
		return;
	if ((*prot & (VM_PROT_WRITE | VM_PROT_EXECUTE)) == VM_PROT_EXECUTE) {
		*prot &= ~VM_PROT_WRITE;
		*maxprot &= ~VM_PROT_WRITE;
	} else {
		*prot &= ~VM_PROT_EXECUTE;
		*maxprot &= ~VM_PROT_EXECUTE;
	}
}

// Same choice as pax_mprotect_active, on the ASLR flags. It is evaluated at every placement, so
// switching it off also stops the shift for processes that already have an offset.
bool
pax_aslr_active(struct lwp *l)
{
	if (!pax_aslr_enabled)
		return false;
	if (pax_aslr_global)
		return (pax_flags(l) & ELF_NOTE_PAX_NOASLR) == 0;
	return (pax_flags(l) & ELF_NOTE_PAX_ASLR) != 0;
}

void
pax_aslr_init(struct lwp *l, struct vmspace *vm)
{
	if (!pax_aslr_active(l))
		return;
	// One offset per address space, in whole pages so that addresses stay aligned: a draw of 5
	// with 4096-byte pages gives 0x5000. Mappings shifted by it keep their distances from one
	// another.
	vm->vm_aslr_delta_mmap = (size_t)(_arc4random() % (1u << PAX_ASLR_DELTA_MMAP_LEN)) *
	    PAGE_SIZE;
}

void
pax_aslr(struct lwp *l, vaddr_t *addr, vaddr_t orig_addr, int f)
{
	if (!pax_aslr_active(l))
		return;
	// Fixed mappings must land where asked, and an anonymous mapping with a requested address
	// keeps it too; a file mapping with such an address is still shifted.
	if ((f & MAP_FIXED) != 0 || (orig_addr != 0 && (f & MAP_ANON) != 0))
		return;
	struct vmspace *vm = l->l_proc->p_vmspace;
	// The shift follows the direction in which the map is filled, away from the end where the
	// search starts.
	if ((vm->vm_map.flags & VM_MAP_DOWNWARD) != 0)
		*addr -= vm->vm_aslr_delta_mmap;
	else
		*addr += vm->vm_aslr_delta_mmap;
}

void
pax_aslr_stack(struct lwp *l, struct exec_package *epp, vsize_t *max_stack_size)
{
	if (!pax_aslr_active(l))
		return;
	// Lowering the top and the maximum size by the same d leaves the lower limit of the stack
	// where it was: with d 0x3000, a maximum of 0x800000 becomes 0x7fd000.
	const vsize_t d = (vsize_t)(_arc4random() % (1u << PAX_ASLR_DELTA_STACK_LEN)) * PAGE_SIZE;
	epp->ep_minsaddr -= d;
	*max_stack_size -= d;
	// The initial size must still fit in the reduced maximum.
	if (epp->ep_ssize > *max_stack_size)
		epp->ep_ssize = *max_stack_size;
}

SYSCTL_SETUP(sysctl_security_pax_setup, "security.pax")
{
	const struct sysctlnode *rnode, *cnode;
	const int rw = CTLFLAG_PERMANENT | CTLFLAG_READWRITE;
	// Immediate nodes carry their value in the node itself, so the length entries pass a constant
	// and no data pointer.
	const int ro = CTLFLAG_PERMANENT | CTLFLAG_IMMEDIATE;

	sysctl_createv(clog, 0, nullptr, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "security",
	    nullptr, nullptr, 0, nullptr, 0, CTL_SECURITY, CTL_EOL);
	// Replaces rnode, first "security", with the new "pax" node, the parent of both groups below.
	sysctl_createv(clog, 0, &rnode, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "pax",
	    "Write-or-execute and layout randomisation", nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL);

	sysctl_createv(clog, 0, &rnode, &cnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "mprotect",
	    "The write-or-execute restriction", nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &cnode, nullptr, rw, CTLTYPE_INT, "enabled",
	    "Whether it exists at all", nullptr, 0, &pax_mprotect_enabled, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &cnode, nullptr, rw, CTLTYPE_INT, "global",
	    "Every program but those that opt out, or only those that ask",
	    nullptr, 0, &pax_mprotect_global, 0, CTL_CREATE, CTL_EOL);

	// Reuses cnode, so the mprotect leaves must be created before this call and the aslr leaves
	// after it.
	sysctl_createv(clog, 0, &rnode, &cnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "aslr",
	    "Address-space layout randomisation", nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &cnode, nullptr, rw, CTLTYPE_INT, "enabled",
	    "Whether it exists at all", nullptr, 0, &pax_aslr_enabled, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &cnode, nullptr, rw, CTLTYPE_INT, "global",
	    "Every program but those that opt out, or only those that ask", nullptr, 0,
	    &pax_aslr_global, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &cnode, nullptr, ro, CTLTYPE_INT, "mmap_len",
	    "Random bits of the mapping offset, in pages", nullptr, PAX_ASLR_DELTA_MMAP_LEN,
	    nullptr, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &cnode, nullptr, ro, CTLTYPE_INT, "stack_len",
	    "Random bits of the stack offset, in pages", nullptr, PAX_ASLR_DELTA_STACK_LEN,
	    nullptr, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &cnode, nullptr, ro, CTLTYPE_INT, "exec_len",
	    "Random bits of the load offset, in pages", nullptr, PAX_ASLR_DELTA_EXEC_LEN,
	    nullptr, 0, CTL_CREATE, CTL_EOL);
}
