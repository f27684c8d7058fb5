// Data and prefetch aborts: page faults, permission, alignment and bus
// faults, from user mode, from the user-memory routines and from kernel
// code touching kernel addresses.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/savar.h"
#include "sys/signalvar.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/machdep.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "arch/arm/include/uaccess.h"

#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "ddb/ddb.h"
#include "ddb/db_break.h"

// The debugger, when the image has it.
#pragma weak kdb_trap
#pragma weak db_watchpoint_hit

enum : vm_prot_t {
	FAULT_READ = VM_PROT_READ,
	FAULT_WRITE = VM_PROT_WRITE,
};

enum : u_int {
	FAULT_TYPE_MASK = 0x0f,
	FAULT_DEBUG = 0x02,		// a debug event: a store the debugger watches
	FAULT_IMPRECISE = 0x400,	// the address is not valid
	FAULT_WNR = 0x800,		// the machine's report of a write
	FAULT_PERM_S = 0x0d,
	FAULT_PERM_P = 0x0f,
};

static constexpr vaddr_t USER_END = 0xC0000000UL;

typedef int abort_handler_t(struct trapframe *, u_int, u_int, struct lwp *, ksiginfo_t *);
static abort_handler_t dab_fatal_entry, dab_align, dab_buserr;

static const struct data_abort {
	abort_handler_t	*func;
	const char	*desc;
} data_aborts[16] = {
	{dab_fatal_entry, "Vector Exception"},
	{dab_align, "Alignment Fault 1"},
	{dab_fatal_entry, "Terminal Exception"},
	{dab_align, "Alignment Fault 3"},
	{dab_buserr, "External Linefetch Abort (S)"},
	{nullptr, "Translation Fault (S)"},
	{dab_buserr, "External Linefetch Abort (P)"},
	{nullptr, "Translation Fault (P)"},
	{dab_buserr, "External Non-Linefetch Abort (S)"},
	{nullptr, "Domain Fault (S)"},
	{dab_buserr, "External Non-Linefetch Abort (P)"},
	{nullptr, "Domain Fault (P)"},
	{dab_buserr, "External Translation Abort (L1)"},
	{nullptr, "Permission Fault (S)"},
	{dab_buserr, "External Translation Abort (L2)"},
	{nullptr, "Permission Fault (P)"},
};

static inline bool
trap_usermode(const struct trapframe *tf)
{
	return (tf->tf_spsr & PSR_MODE) == PSR_USR32_MODE;
}

static inline void
restore_intr_bits(const struct trapframe *tf)
{
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, tf->tf_spsr);
}

static struct vm_map *
process_map(struct proc *p)
{
	return p != nullptr && p->p_vmspace != nullptr ? &p->p_vmspace->vm_map : nullptr;
}

static struct pmap *
process_pmap(struct proc *p)
{
	struct vm_map * const map = process_map(p);
	return map != nullptr ? vm_map_pmap(map) : nullptr;
}

// The credentials of an LWP entering from user mode follow its process's.
void
trap_refresh_creds(struct lwp *l)
{
	if ((l->l_prflag & LPR_CRMOD) != 0)
		lwp_update_creds(l);
}

static int
vm_fault(struct vm_map *map, vaddr_t va, vm_prot_t ftype)
{
	return uvm_fault_internal(map, va, ftype, 0);
}

static bool
fault_fixup(struct pmap *pm, vaddr_t va, vm_prot_t ftype, int user)
{
	return pm != nullptr && pmap_fault_fixup(pm, va, ftype, user) != 0;
}

static void
out_of_swap(struct lwp *l)
{
	struct proc * const p = l->l_proc;
	printf("UVM: pid %d (%s), uid %d killed: out of swap\n", p->p_pid, p->p_comm, -1);
}

// What the instruction at the frame's pc does to memory.
static vm_prot_t
fault_access_type(const struct trapframe *tf, u_int fsr)
{
	const u_int type = fsr & FAULT_TYPE_MASK;
	if (type == FAULT_PERM_S || type == FAULT_PERM_P)
		return FAULT_WRITE;
	if (tf->tf_spsr & PSR_T_bit) {
		const int w = fusword((const void *)(vaddr_t)(tf->tf_pc & ~1u));
		const u_int insn = w < 0 ? 0 : (u_int)w;
		switch (insn & 0xf800) {
		case 0x6000: case 0x7000: case 0x8000: case 0x9000: case 0xc000:
			return FAULT_WRITE;
		}
		switch (insn & 0xfe00) {
		case 0x5000: case 0x5200: case 0x5400:
			return FAULT_WRITE;
		}
		return FAULT_READ;
	}
	const u_int insn = (u_int)fuword((const void *)(vaddr_t)tf->tf_pc);
	if ((insn & 0x0c100000) == 0x04000000 ||	// STR, STRB
	    (insn & 0x0e1000b0) == 0x000000b0 ||	// halfword and doubleword stores
	    (insn & 0x0a100000) == 0x08000000)		// STM, STC
		return FAULT_WRITE;
	if ((insn & 0x0fb00ff0) == 0x01000090)		// SWP, SWPB
		return FAULT_READ | FAULT_WRITE;
	return FAULT_READ;
}

void
dab_fatal(struct trapframe *tf, u_int fsr, u_int far, struct lwp *l, ksiginfo_t *ksi)
{
	const char * const mode = trap_usermode(tf) ? "user" : "kernel";

	if (l != nullptr) {
		printf("Fatal %s mode data abort: '%s'\n", mode, data_aborts[fsr & FAULT_TYPE_MASK].desc);
		printf("trapframe: %p\nFSR=%08x, FAR=", tf, fsr);
		if (fsr & FAULT_IMPRECISE)
			printf("Invalid,  ");
		else
			printf("%08x, ", far);
		printf("spsr=%08x\n", tf->tf_spsr);
	} else {
		printf("Fatal %s mode prefetch abort at 0x%08x\n", mode, tf->tf_pc);
		printf("trapframe: %p, spsr=%08x\n", tf, tf->tf_spsr);
	}
	printf("r0 =%08x, r1 =%08x, r2 =%08x, r3 =%08x\n", tf->tf_r0, tf->tf_r1, tf->tf_r2,
	    tf->tf_r3);
	printf("r4 =%08x, r5 =%08x, r6 =%08x, r7 =%08x\n", tf->tf_r4, tf->tf_r5, tf->tf_r6,
	    tf->tf_r7);
	printf("r8 =%08x, r9 =%08x, r10=%08x, r11=%08x\n", tf->tf_r8, tf->tf_r9, tf->tf_r10,
	    tf->tf_r11);
	printf("r12=%08x, ", tf->tf_r12);
	if (trap_usermode(tf))
		printf("usp=%08x, ulr=%08x", tf->tf_usr_sp, tf->tf_usr_lr);
	else
		printf("ssp=%08x, slr=%08x", tf->tf_svc_sp, tf->tf_svc_lr);
	printf(", pc =%08x\n\n", tf->tf_pc);
	// Type 0, a fault: one taken by a debugger command returns to its
	// prompt instead of stopping the machine again.
	if (kdb_trap != nullptr)
		kdb_trap(0, tf);
	panic("Fatal abort");
}

static int
dab_fatal_entry(struct trapframe *tf, u_int fsr, u_int far, struct lwp *l, ksiginfo_t *ksi)
{
	dab_fatal(tf, fsr, far, l, ksi);
}

static int
dab_align(struct trapframe *tf, u_int fsr, u_int far, struct lwp *l, ksiginfo_t *ksi)
{
	if (!trap_usermode(tf))
		dab_fatal(tf, fsr, far, l, nullptr);
	trap_ksiginfo(ksi, SIGBUS, BUS_ADRALN, far, fsr);
	lwp_getpcb(l)->pcb_tf = tf;
	return 1;
}

static int
dab_buserr(struct trapframe *tf, u_int fsr, u_int far, struct lwp *l, ksiginfo_t *ksi)
{
	struct pcb * const pcb = lwp_getpcb(l);

	if (pcb->pcb_onfault != nullptr)
		onfault_resume(pcb->pcb_onfault, EFAULT);
	if (!trap_usermode(tf))
		dab_fatal(tf, fsr, far, l, nullptr);
	trap_ksiginfo(ksi, SIGBUS, BUS_ADRERR, far, fsr);
	pcb->pcb_tf = tf;
	return 1;
}

// A kernel-mode abort that nothing resolved: the recovery record gets the
// error, or the kernel dies.
[[noreturn]] static void
kernel_fault_failed(struct trapframe *tf, u_int fsr, u_int far, struct lwp *l,
    struct vm_map *map, vm_prot_t ftype, int error)
{
	struct pcb * const pcb = curpcb;
	if (pcb != nullptr && pcb->pcb_onfault != nullptr)
		onfault_resume(pcb->pcb_onfault, error);
	printf("\nuvm_fault(%p, %lx, %x) -> %x\n", map, (u_long)trunc_page((vaddr_t)far),
	    ftype, error);
	dab_fatal(tf, fsr, far, l, nullptr);
}

// The page-fault part of a data abort (the table had no handler for the
// status). Returns with the signal to deliver in ksi, or false.
static bool
data_abort_fault(struct trapframe *tf, u_int fsr, u_int far, struct lwp *l, ksiginfo_t *ksi)
{
	struct cpu_info * const ci = curcpu();
	const bool user = trap_usermode(tf);
	const vaddr_t va = trunc_page((vaddr_t)far);

	if (user)
		lwp_getpcb(l)->pcb_tf = tf;

	struct vm_map *map;
	struct pmap *pm;
	if (user || va < USER_END) {
		map = process_map(l->l_proc);
		pm = process_pmap(l->l_proc);
	} else {
		map = kernel_map;
		pm = kernel_pmap_ptr;
		if (!user && (tf->tf_spsr & PSR_MODE) == 0x1b) {
			// From undefined-instruction mode: the emulation's access
			// to a user instruction is not resolved here.
			trap_ksiginfo(ksi, SIGSEGV, SEGV_ACCERR, far, fsr);
			return true;
		}
	}

	// The machine reports the direction of a kernel access in the status.
	const vm_prot_t ftype = user ? fault_access_type(tf, fsr) :
	    ((fsr & FAULT_WNR) ? FAULT_WRITE : FAULT_READ);

	if (fault_fixup(pm, va, ftype, user))
		return false;

	if (ci->ci_intr_depth > 0) {
		struct pcb * const pcb = curpcb;
		if (pcb != nullptr && pcb->pcb_onfault != nullptr)
			onfault_resume(pcb->pcb_onfault, EINVAL);
		printf("\nNon-emulated page fault with intr_depth > 0\n");
		dab_fatal(tf, fsr, far, l, nullptr);
	}

	struct pcb * const pcb = curpcb;
	struct onfault * const onfault = pcb != nullptr ? pcb->pcb_onfault : nullptr;
	if (pcb != nullptr)
		pcb->pcb_onfault = nullptr;
	// An activation that sleeps for this page tells the VP where.
	struct sadata_vp * const savp = user && (l->l_flag & LW_SA) != 0
	    ? (struct sadata_vp *)l->l_savp : nullptr;
	if (savp != nullptr) {
		savp->savp_faultaddr = (vaddr_t)far;
		l->l_pflag |= LP_SA_PAGEFAULT;
	}
	const int error = vm_fault(map, va, ftype);
	if (savp != nullptr)
		l->l_pflag &= ~LP_SA_PAGEFAULT;
	if (pcb != nullptr)
		pcb->pcb_onfault = onfault;

	if (error == 0) {
		if (user)
			(void)uvm_grow(l->l_proc, va);
		return false;
	}
	if (!user)
		kernel_fault_failed(tf, fsr, far, l, map, ftype, error);
	if (error == ENOMEM) {
		out_of_swap(l);
		trap_ksiginfo(ksi, SIGKILL, 1, far, fsr);
	} else if (error == EACCES) {
		trap_ksiginfo(ksi, SIGSEGV, SEGV_ACCERR, far, fsr);
	} else {
		trap_ksiginfo(ksi, SIGSEGV, SEGV_MAPERR, far, fsr);
	}
	return true;
}

void
data_abort_handler(struct trapframe *tf)
{
	struct lwp * const l = curlwp;
	const u_int far = cpu_faultaddress();
	const u_int fsr = cpu_faultstatus();
	ksiginfo_t ksi;

	curcpu()->ci_data.cpu_ntrap++;
	if ((tf->tf_spsr & (PSR_I_bit | PSR_F_bit)) != (PSR_I_bit | PSR_F_bit))
		restore_intr_bits(tf);

	const bool user = trap_usermode(tf);
	if (user)
		trap_refresh_creds(l);
	const struct data_abort &da = data_aborts[fsr & FAULT_TYPE_MASK];
	bool deliver;
	if (da.func != nullptr)
		deliver = (*da.func)(tf, fsr, far, l, &ksi) != 0;
	else
		deliver = data_abort_fault(tf, fsr, far, l, &ksi);
	if (deliver)
		trap_signal(l, &ksi);
	if (user || deliver)
		userret(l);
}

void
prefetch_abort_handler(struct trapframe *tf)
{
	struct lwp * const l = curlwp;
	ksiginfo_t ksi;

	curcpu()->ci_data.cpu_ntrap++;
	if (trap_usermode(tf))
		trap_refresh_creds(l);
	restore_intr_bits(tf);
	if (!trap_usermode(tf))
		dab_fatal(tf, 0, tf->tf_pc, nullptr, nullptr);
	lwp_getpcb(l)->pcb_tf = tf;

	const vaddr_t pc = tf->tf_pc;
	if (pc >= USER_END || (pc < PAGE_SIZE && vector_page == 0)) {
		trap_ksiginfo(&ksi, SIGSEGV, SEGV_ACCERR, (uint32_t)pc, (uint32_t)pc);
	} else {
		const vaddr_t va = trunc_page(pc);
		if (fault_fixup(process_pmap(l->l_proc), va, FAULT_READ, 1)) {
			userret(l);
			return;
		}
		const int error = vm_fault(process_map(l->l_proc), va, FAULT_READ);
		if (error == 0) {
			userret(l);
			return;
		}
		if (error == ENOMEM) {
			out_of_swap(l);
			trap_ksiginfo(&ksi, SIGKILL, 1, (uint32_t)pc, (uint32_t)pc);
		} else {
			trap_ksiginfo(&ksi, SIGSEGV, SEGV_MAPERR, (uint32_t)pc, (uint32_t)pc);
		}
	}
	trap_signal(l, &ksi);
	userret(l);
}

// A kernel-mode data abort on a kernel address, from the machine: the frame
// is the supervisor state at the faulting host instruction. 0 retries it.
int
kernel_abort(uint32_t fsr, uint32_t far, uint32_t pc)
{
	struct trapframe tf = {};
	ksiginfo_t ksi;

	tf.tf_spsr = (hw_cpsr_read() & ~PSR_MODE) | PSR_SVC32_MODE;
	tf.tf_pc = pc;
	tf.tf_svc_sp = (uint32_t)(vaddr_t)&tf;
	curcpu()->ci_data.cpu_ntrap++;

	// A store into a page the debugger watches: it stops there when the
	// store meets a watchpoint; the machine then makes the store.
	if ((fsr & FAULT_TYPE_MASK) == FAULT_DEBUG) {
		if (db_watchpoint_hit != nullptr && kdb_trap != nullptr &&
		    db_watchpoint_hit((db_addr_t)far))
			(void)kdb_trap(T_WATCHPOINT, &tf);
		return 0;
	}

	struct lwp * const l = curlwp;
	const struct data_abort &da = data_aborts[fsr & FAULT_TYPE_MASK];
	if (da.func != nullptr) {
		(*da.func)(&tf, fsr, far, l, &ksi);
		return 1;
	}
	// A routine that must never sleep in the VM system fails at once.
	struct pcb * const pcb = curpcb;
	if (pcb != nullptr && pcb->pcb_onfault != nullptr &&
	    (pcb->pcb_onfault->of_flags & ONFAULT_BAILOUT) != 0)
		onfault_resume(pcb->pcb_onfault, EFAULT);
	if (data_abort_fault(&tf, fsr, far, l, &ksi))
		dab_fatal(&tf, fsr, far, l, nullptr);
	return 0;
}

// A user-memory routine faulted on a user address: resolve it as a user
// page fault, with the routine's own access direction. 0 retries the
// access; anything else is the error the routine returns.
int
user_access_fault(struct onfault *of, uint32_t fsr, uint32_t far)
{
	struct lwp * const l = curlwp;

	if (curcpu()->ci_intr_depth > 0)
		return EINVAL;
	const u_int type = fsr & FAULT_TYPE_MASK;
	if (data_aborts[type].func != nullptr)
		return EFAULT;
	if (l == nullptr || l->l_proc == nullptr)
		return EFAULT;
	const vaddr_t va = trunc_page((vaddr_t)far);
	const vm_prot_t ftype = (fsr & FAULT_WNR) ? FAULT_WRITE : FAULT_READ;
	if (fault_fixup(process_pmap(l->l_proc), va, ftype, 0))
		return 0;
	struct pcb * const pcb = lwp_getpcb(l);
	struct onfault * const saved = pcb->pcb_onfault;
	pcb->pcb_onfault = nullptr;
	const int error = vm_fault(process_map(l->l_proc), va, ftype);
	pcb->pcb_onfault = saved;
	return error;
}

// A probe: the address may be anything, null included, and the abort path
// answers for it, so the sanitizer's null check must not stand in its way.
__attribute__((no_sanitize("null"))) int
badaddr_read(void *addr, size_t size, void *rptr)
{
	struct onfault of;
	uint32_t v = 0;

	if (size != 1 && size != 2 && size != 4)
		panic("%s: invalid size (%lu)", "badaddr_read", (u_long)size);
	cpu_drain_writebuf();
	struct pcb * const pcb = curpcb;
	of.of_prev = pcb->pcb_onfault;
	of.of_flags = ONFAULT_BAILOUT;
	of.of_error = 0;
	pcb->pcb_onfault = &of;
	if (__builtin_setjmp(of.of_jmpbuf) != 0) {
		// Only the frame survives the resume: nothing kept in registers.
		curpcb->pcb_onfault = of.of_prev;
		return of.of_error != 0 ? of.of_error : EFAULT;
	}
	switch (size) {
	case 1:
		v = *(volatile uint8_t *)addr;
		break;
	case 2:
		v = *(volatile uint16_t *)addr;
		break;
	default:
		v = *(volatile uint32_t *)addr;
		break;
	}
	pcb->pcb_onfault = of.of_prev;
	if (rptr != nullptr) {
		if (size == 1)
			*(uint8_t *)rptr = (uint8_t)v;
		else if (size == 2)
			*(uint16_t *)rptr = (uint16_t)v;
		else
			*(uint32_t *)rptr = v;
	}
	return 0;
}
