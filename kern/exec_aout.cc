// The old a.out executable formats: the header's three layouts become
// mapping commands from the user text address; the native core writer
// dumps such programs.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/exec.h"
#include "sys/exec_aout.h"
#include "sys/resource.h"
#include "sys/syscallvar.h"
#include "sys/core.h"
#include "sys/module.h"
#include "uvm/uvm_extern.h"

// sys/vnode.h needs the generated vnode operations header this library
// lacks.
int vn_marktext(struct vnode *);

namespace {

constexpr u_int PROT_RX = VM_PROT_READ | VM_PROT_EXECUTE;
constexpr u_int PROT_RWX = VM_PROT_READ | VM_PROT_WRITE | VM_PROT_EXECUTE;
constexpr uint64_t AOUT_SPACE_END = (uint64_t)1 << 32;

uint32_t
ntohl32(uint32_t v)
{
	return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}

uint64_t
round_page64(uint64_t v)
{
	return (v + PAGE_SIZE - 1) & ~(uint64_t)PAGE_MASK;
}

// Sizes that wrap the address space are no program; data the process may
// not have is a want of memory.
int
aout_check_sizes(struct lwp *l, const struct exec *ex)
{
	const uint64_t end = AOUT_USRTEXT + round_page64(ex->a_text) +
	    round_page64((uint64_t)ex->a_data + ex->a_bss);
	if (end > AOUT_SPACE_END || end > USRSTACK)
		return ENOEXEC;
	const struct plimit *lim = l->l_proc->p_limit;
	if (lim != nullptr &&
	    (uint64_t)ex->a_data + ex->a_bss > (uint64_t)lim->pl_rlimit[RLIMIT_DATA].rlim_cur)
		return ENOMEM;
	return 0;
}

// The zero-filled pages from the page after the file's data to the end
// of data and bss.
void
aout_bss(struct exec_package *epp, vaddr_t data_end)
{
	const vaddr_t baddr = round_page(data_end);
	const vaddr_t end = epp->ep_daddr + epp->ep_dsize;
	if (end > baddr)
		new_vmcmd(&epp->ep_vmcmds, vmcmd_map_zero, end - baddr, baddr, nullptr, 0, PROT_RWX, 0);
}

} // namespace

int
exec_aout_makecmds(struct lwp *l, struct exec_package *epp)
{
	if (epp->ep_hdrvalid < sizeof(struct exec))
		return ENOEXEC;
	const struct exec *ex = (const struct exec *)epp->ep_hdr;
	int error;
	switch (ntohl32(ex->a_midmag) & AOUT_MIDMAG_MASK) {
	case aout_midmag(MID_ARM6, ZMAGIC):
		error = exec_aout_prep_zmagic(l, epp);
		break;
	case aout_midmag(MID_ARM6, NMAGIC):
		error = exec_aout_prep_nmagic(l, epp);
		break;
	case aout_midmag(MID_ARM6, OMAGIC):
		error = exec_aout_prep_omagic(l, epp);
		break;
	default:
		error = ENOEXEC;
		break;
	}
	if (error != 0)
		kill_vmcmds(&epp->ep_vmcmds);
	return error;
}

// Text and data paged from the file, the header the text's first bytes.
int
exec_aout_prep_zmagic(struct lwp *l, struct exec_package *epp)
{
	const struct exec *ex = (const struct exec *)epp->ep_hdr;
	int error;

	if ((error = aout_check_sizes(l, ex)) != 0)
		return error;
	epp->ep_taddr = AOUT_USRTEXT;
	epp->ep_tsize = ex->a_text;
	epp->ep_daddr = epp->ep_taddr + ex->a_text;
	epp->ep_dsize = (vsize_t)ex->a_data + ex->a_bss;
	epp->ep_entry = ex->a_entry;
	if (epp->ep_vp != nullptr && (error = vn_marktext(epp->ep_vp)) != 0)
		return error;
	new_vmcmd(&epp->ep_vmcmds, vmcmd_map_pagedvn, round_page(ex->a_text), epp->ep_taddr,
	          epp->ep_vp, 0, PROT_RX, 0);
	new_vmcmd(&epp->ep_vmcmds, vmcmd_map_pagedvn, round_page(ex->a_data), epp->ep_daddr,
	          epp->ep_vp, ex->a_text, PROT_RWX, 0);
	if (ex->a_bss != 0)
		new_vmcmd(&epp->ep_vmcmds, vmcmd_map_zero, ex->a_bss, epp->ep_daddr + ex->a_data,
		          nullptr, 0, PROT_RWX, 0);
	return (*epp->ep_esch->es_setup_stack)(l, epp);
}

// Text read after the header, data from the next page boundary.
int
exec_aout_prep_nmagic(struct lwp *l, struct exec_package *epp)
{
	const struct exec *ex = (const struct exec *)epp->ep_hdr;
	int error;

	if ((error = aout_check_sizes(l, ex)) != 0)
		return error;
	epp->ep_taddr = AOUT_USRTEXT;
	epp->ep_tsize = ex->a_text;
	epp->ep_daddr = roundup(epp->ep_taddr + ex->a_text, (vaddr_t)AOUT_LDPGSZ);
	epp->ep_dsize = (vsize_t)ex->a_data + ex->a_bss;
	epp->ep_entry = ex->a_entry;
	new_vmcmd(&epp->ep_vmcmds, vmcmd_map_readvn, ex->a_text, epp->ep_taddr, epp->ep_vp,
	          sizeof(struct exec), PROT_RX, 0);
	new_vmcmd(&epp->ep_vmcmds, vmcmd_map_readvn, ex->a_data, epp->ep_daddr, epp->ep_vp,
	          sizeof(struct exec) + ex->a_text, PROT_RWX, 0);
	aout_bss(epp, epp->ep_daddr + ex->a_data);
	return (*epp->ep_esch->es_setup_stack)(l, epp);
}

// Text and data in one writable region read after the header.
int
exec_aout_prep_omagic(struct lwp *l, struct exec_package *epp)
{
	const struct exec *ex = (const struct exec *)epp->ep_hdr;
	int error;

	if ((error = aout_check_sizes(l, ex)) != 0)
		return error;
	epp->ep_taddr = AOUT_USRTEXT;
	epp->ep_tsize = ex->a_text;
	epp->ep_daddr = epp->ep_taddr + ex->a_text;
	epp->ep_dsize = (vsize_t)ex->a_data + ex->a_bss;
	epp->ep_entry = ex->a_entry;
	new_vmcmd(&epp->ep_vmcmds, vmcmd_map_readvn, (vsize_t)ex->a_text + ex->a_data,
	          epp->ep_taddr, epp->ep_vp, sizeof(struct exec), PROT_RWX, 0);
	aout_bss(epp, epp->ep_daddr + ex->a_data);
	// The text's last page counts as text, not data.
	const vsize_t in_text = round_page((vsize_t)ex->a_text) - ex->a_text;
	epp->ep_dsize = epp->ep_dsize > in_text ? epp->ep_dsize - in_text : 0;
	return (*epp->ep_esch->es_setup_stack)(l, epp);
}

// The core writer, where the image has the core-dump code.
#pragma weak coredump_zorvex

const struct execsw exec_aout_execsw = {
    sizeof(struct exec), exec_aout_makecmds, nullptr, &emul_zorvex, EXECSW_PRIO_ANY, 0,
    copyargs, nullptr, coredump_zorvex, exec_setup_stack,
};

int
exec_aout_modcmd(int cmd, void *)
{
	switch (cmd) {
	case MODULE_CMD_INIT:
		return exec_add(&exec_aout_execsw, 1);
	case MODULE_CMD_FINI:
		return exec_remove(&exec_aout_execsw, 1);
	default:
		return ENOTTY;
	}
}

BUILTIN_MODULE(exec_aout, MODULE_CLASS_MISC, "exec_aout", exec_aout_modcmd, nullptr, nullptr,
               &exec_aout_execsw);
