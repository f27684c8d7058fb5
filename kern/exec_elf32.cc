// The native executable format: 32-bit little-endian ARM ELF carrying the
// system's note. Program headers become mapping commands; the auxiliary
// vector follows the environment on the new stack.

#include "sys/types.h"
#include "uvm/uvm_mmap.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/exec.h"
#include "sys/resource.h"
#include "sys/exec_elf.h"
#include "sys/syscallvar.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "lib/libkern/libkern.h"
#include "sys/core.h"
#include "sys/module.h"

// Turns an ELF program into mapping commands and an auxiliary vector. exec_elf32_makecmds checks
// the header, lets the format's probe look for the system's note, then has elf32_load_psection
// queue commands for each loadable segment. If the program names an interpreter, elf32_load_file
// adds that image to the same command set and execution starts there instead. The facts for the
// auxiliary vector wait in an elf_args hung on the exec package, until elf32_copyargs writes them
// to the new stack and frees them.
static const char ELF_NOTE_ZORVEX_NAME[] = "Zorvex";

int
elf32_check_header(const struct Elf32_Ehdr *eh, int type)
{
	if (eh->e_ident[0] != 0x7f || eh->e_ident[1] != 'E' || eh->e_ident[2] != 'L' ||
	    eh->e_ident[3] != 'F')
		return ENOEXEC;
	if (eh->e_ident[4] != ELFCLASS32 || eh->e_machine != EM_ARM || eh->e_type != type)
		return ENOEXEC;
	// Bounds the table sizes that callers allocate from these counts.
	if (eh->e_shnum > ELF_MAXSHNUM || eh->e_phnum > ELF_MAXPHNUM)
		return ENOEXEC;
	return 0;
}

int
zorvex_elf32_signature(struct lwp *l, struct exec_package *epp, const struct Elf32_Ehdr *eh)
{
	int error;

	// Cleared first, so a file without a PaX note ends up with no flags.
	epp->ep_pax_flags = 0;
	// The note is looked for through the section headers, so a program without them is not taken
	// as native.
	if (eh->e_shnum == 0 || eh->e_shnum > ELF_MAXSHNUM)
		return ENOEXEC;
	const size_t shsize = eh->e_shnum * sizeof(struct Elf32_Shdr);
	struct Elf32_Shdr *sh = (struct Elf32_Shdr *)kmem_alloc(shsize, KM_SLEEP);
	if ((error = exec_read_from(l, epp->ep_vp, eh->e_shoff, sh, shsize)) != 0) {
		kmem_free(sh, shsize);
		return error;
	}
	bool native = false;
	char *nb = (char *)kmem_alloc(ELF_MAXNOTESIZE, KM_SLEEP);
	for (u_int i = 0; i < eh->e_shnum; i++) {
		const struct Elf32_Shdr *s = &sh[i];
		// The upper bound is also the size of nb, which the section is read into.
		if (s->sh_type != SHT_NOTE || s->sh_size < ELF_MINNOTESIZE ||
		    s->sh_size > ELF_MAXNOTESIZE)
			continue;
		// A note that cannot be read is passed over; another section may still hold the right one.
		if (exec_read_from(l, epp->ep_vp, s->sh_offset, nb, s->sh_size) != 0)
			continue;
		// Only the first note of a section counts.
		const struct Elf32_Nhdr *np = (const struct Elf32_Nhdr *)nb;
		const char *name = nb + sizeof(*np);
		// The name is padded to four bytes: a length of 7 puts the descriptor 8 bytes on.
		const char *desc = name + ((np->n_namesz + 3) & ~3u);
		if (np->n_namesz > s->sh_size - sizeof(*np))
			continue;
		switch (np->n_type) {
		case ELF_NOTE_TYPE_ZORVEX_TAG:
			// The length and the comparison both include the NUL, so the name counts as 7 bytes.
			if (np->n_namesz == sizeof(ELF_NOTE_ZORVEX_NAME) && np->n_descsz == 4 &&
			    memcmp(name, ELF_NOTE_ZORVEX_NAME, sizeof(ELF_NOTE_ZORVEX_NAME)) == 0)
				native = true;
			break;
		case ELF_NOTE_TYPE_PAX_TAG:
			if (np->n_namesz == 4 && np->n_descsz == 4 && memcmp(name, "PaX", 4) == 0 &&
			    desc + 4 <= nb + s->sh_size)
				memcpy(&epp->ep_pax_flags, desc, 4);
			break;
		default:
			break;
		}
	}
	kmem_free(nb, ELF_MAXNOTESIZE);
	kmem_free(sh, shsize);
	return native ? 0 : ENOEXEC;
}

int
zorvex_elf32_probe(struct lwp *l, struct exec_package *epp, void *eh, char *itp, vaddr_t *pos)
{
	const int error = zorvex_elf32_signature(l, epp, (const struct Elf32_Ehdr *)eh);
	if (error != 0)
		return error;
	// Makes exec_elf32_makecmds prepare the auxiliary vector even for a program without an
	// interpreter.
	epp->ep_flags |= EXEC_FORCEAUX;
	return 0;
}

static u_int
elf_prot(uint32_t flags)
{
	return ((flags & PF_R) != 0 ? VM_PROT_READ : 0) | ((flags & PF_W) != 0 ? VM_PROT_WRITE : 0) |
	    ((flags & PF_X) != 0 ? VM_PROT_EXECUTE : 0);
}

// One loadable segment as mapping commands.
static void
elf32_load_psection(struct exec_vmcmd_set *vcset, struct vnode *vp, const struct Elf32_Phdr *ph,
                    vaddr_t *addr, vsize_t *size, u_int *prot, int flags)
{
	// -1 asks for the linked address; other values are used as given, such as an offset from the
	// interpreter's base.
	if (*addr == (vaddr_t)-1)
		*addr = ph->p_vaddr;
	// The start's distance into its page is taken off both the address and the file offset. With 4
	// KB pages, address 0x11234 gives 0x234, so the mapping starts at 0x11000 and grows by 0x234
	// bytes.
	const vaddr_t diff = ph->p_align > 1 ? (ph->p_vaddr % ph->p_align) & PAGE_MASK : 0;
	*prot |= elf_prot(ph->p_flags);
	*addr -= diff;
	const u_long offset = ph->p_offset - diff;
	*size = ph->p_filesz + diff;
	const vsize_t msize = ph->p_memsz + diff;

	vsize_t psize;
	// A writable segment maps only whole pages of file data and reads the rest in below, while a
	// read-only one maps its last page whole. For size 0x2345 that is 0x2000 mapped and 0x345
	// read, against 0x3000 mapped.
	if (ph->p_align >= PAGE_SIZE)
		psize = (*prot & VM_PROT_WRITE) != 0 ? trunc_page(*size) : round_page(*size);
	else
		psize = *size;
	if (psize > 0) {
		new_vmcmd(vcset, ph->p_align < PAGE_SIZE ? vmcmd_map_readvn : vmcmd_map_pagedvn, psize,
		          *addr, vp, offset, *prot, flags);
		// Base and fixed placement belong to the segment's first command; the ones after it keep
		// just the relative flag.
		flags &= VMCMD_RELATIVE;
	}
	if (psize < *size)
		new_vmcmd(vcset, vmcmd_map_readvn, *size - psize, *addr + psize, vp, offset + psize,
		          *prot, psize > 0 ? flags & VMCMD_RELATIVE : flags);

	// The zero-filled rest, from the page after the file's data.
	const vaddr_t notpsize = round_page(*addr + *size);
	// With address 0x11000, file size 0x2345 and memory size 0x5000, zero pages run from 0x14000
	// to 0x16000.
	const vaddr_t end = round_page(*addr + msize);
	if (end > notpsize) {
		new_vmcmd(vcset, vmcmd_map_zero, end - notpsize, notpsize, nullptr, 0, *prot,
		          flags & VMCMD_RELATIVE);
		*size = msize;
	}
}

// sys/vnode.h needs the generated vnode operations header this library
// lacks.
int vn_marktext(struct vnode *);

// The program interpreter, a shared object: placed as a whole at *last
// (or where the emulation puts new mappings), its first segment the base
// that the later ones are placed relative to.
int
elf32_load_file(struct lwp *l, struct exec_package *epp, const char *path,
                struct exec_vmcmd_set *vcset, u_long *entryoff, struct elf_args *ap,
                vaddr_t *last)
{
	struct proc *p = l->l_proc;
	struct vnode *vp;
	struct exec_vattr va;
	struct Elf32_Ehdr eh;
	struct Elf32_Phdr *ph = nullptr;
	size_t phsize = 0;
	int error;

	if (exec_fileops == nullptr)
		return ENOENT;
	// Decides whether the base address is rounded down or up to the alignment below.
	const bool topdown = p->p_vmspace != nullptr && p->p_vmspace != proc0.p_vmspace &&
	                     (p->p_vmspace->vm_map.flags & VM_MAP_DOWNWARD) != 0;
	// An emulation's probe may have found the interpreter under its root.
	if (epp->ep_interp != nullptr) {
		// Takes a reference of its own, so the release at out balances both ways of getting vp.
		vp = epp->ep_interp;
		exec_fileops->ef_ref(vp);
	} else if ((error = exec_fileops->ef_lookup(l, path, &vp)) != 0) {
		// Returns directly, as there is no vnode to release yet.
		return error;
	}
	if ((error = exec_fileops->ef_getattr(vp, &va)) != 0)
		goto out;
	if (va.va_type != VREG || va.va_noexec) {
		error = EACCES;
		goto out;
	}
	if ((error = exec_fileops->ef_access_exec(vp, l)) != 0)
		goto out;
	// An interpreter with va_nosuid set strips the set-id bits from the program's own attributes,
	// which elf32_copyargs reads later.
	if (va.va_nosuid && epp->ep_vap != nullptr)
		epp->ep_vap->va_mode &= ~(S_ISUID | S_ISGID);

	if ((error = exec_read_from(l, vp, 0, &eh, sizeof(eh))) != 0)
		goto out;
	if ((error = elf32_check_header(&eh, ET_DYN)) != 0 || eh.e_phnum == 0) {
		error = ENOEXEC;
		goto out;
	}
	phsize = eh.e_phnum * sizeof(struct Elf32_Phdr);
	ph = (struct Elf32_Phdr *)kmem_alloc(phsize, KM_SLEEP);
	if ((error = exec_read_from(l, vp, eh.e_phoff, ph, phsize)) != 0)
		goto out;

	{
		// -1 has an address chosen here, -2 keeps the linked address, and anything else is the
		// address to start from.
		vaddr_t addr = *last;
		if (addr == (vaddr_t)-1) {
			const struct Elf32_Phdr *first = nullptr;
			vaddr_t limit = 0;
			// Finds the span from the first loadable segment to the highest end, so that room is
			// sought for the image as a whole.
			for (u_int i = 0; i < eh.e_phnum; i++) {
				if (ph[i].p_type != PT_LOAD)
					continue;
				if (first == nullptr)
					first = &ph[i];
				if ((vaddr_t)ph[i].p_vaddr + ph[i].p_memsz > limit)
					limit = (vaddr_t)ph[i].p_vaddr + ph[i].p_memsz;
			}
			if (first == nullptr) {
				error = ENOEXEC;
				goto out;
			}
			const vsize_t size = round_page(limit) - trunc_page((vaddr_t)first->p_vaddr);
			if (p->p_emul != nullptr && p->p_emul->e_vm_default_addr != nullptr)
				addr = p->p_emul->e_vm_default_addr(p, epp->ep_daddr, size);
			else
				addr = uvm_default_mapaddr(p, epp->ep_daddr, size);
		}

		// Later segments are placed relative to the base's first command
		// (at base_at), which stands for the linked address base_link.
		const struct Elf32_Phdr *base = nullptr;
		vaddr_t base_link = 0, base_at = 0, end = 0;
		for (u_int i = 0; i < eh.e_phnum; i++) {
			const struct Elf32_Phdr *pp = &ph[i];
			if (pp->p_type != PT_LOAD)
				continue;
			const vaddr_t align = pp->p_align > 1 ? pp->p_align : 1;
			const vaddr_t diff = pp->p_align > 1 ? (pp->p_vaddr % pp->p_align) & PAGE_MASK : 0;
			int flags;
			if (base == nullptr) {
				if (addr == (vaddr_t)-2)
					addr = pp->p_vaddr;
				// With alignment 0x8000 and diff 0x234, address 0x40012345 becomes 0x40010234
				// top-down and 0x40018234 otherwise. elf32_load_psection takes diff off again.
				addr = (topdown ? addr / align * align : roundup(addr, align)) + diff;
				base = pp;
				base_link = (vaddr_t)pp->p_vaddr - diff;
				base_at = addr - diff;
				flags = VMCMD_BASE;
			} else {
				// From here addresses are offsets: with base_link 0, a segment linked at 0x21000
				// is placed 0x21000 past the base.
				addr = (vaddr_t)pp->p_vaddr - base_link;
				flags = VMCMD_RELATIVE;
				// Keep the hole between two segments for this image.
				const vaddr_t start = trunc_page(addr - diff);
				if (start > end)
					new_vmcmd(vcset, vmcmd_map_zero, start - end, end, nullptr, 0,
					          VM_PROT_NONE, VMCMD_RELATIVE);
			}
			vsize_t size = 0;
			u_int prot = 0;
			elf32_load_psection(vcset, vp, pp, &addr, &size, &prot, flags);
			// The entry is also kept relative to the base, because the caller adds the address at
			// which the base is mapped.
			if (eh.e_entry >= pp->p_vaddr && eh.e_entry < pp->p_vaddr + pp->p_memsz)
				*entryoff = (u_long)(eh.e_entry - base_link);
			// end is an offset from the base. The first segment's address is absolute, so base_at
			// comes off; later ones are relative already.
			end = round_page(addr + size) - (base == pp ? base_at : 0);
		}
		*last = base_at + end;
	}
out:
	if (ph != nullptr)
		kmem_free(ph, phsize);
	exec_fileops->ef_rele(vp);
	return error;
}

static void
elf32_free_emul_arg(void *arg)
{
	// kmem_free needs the allocated size, so this must match the allocation in
	// exec_elf32_makecmds.
	kmem_free(arg, sizeof(struct elf_args));
}

int
exec_elf32_makecmds(struct lwp *l, struct exec_package *epp)
{
	const struct Elf32_Ehdr *eh = (const struct Elf32_Ehdr *)epp->ep_hdr;
	struct Elf32_Phdr *ph = nullptr;
	char *interp = nullptr;
	struct elf_args *ap = nullptr;
	size_t phsize = 0;
	int error;

	if (epp->ep_hdrvalid < sizeof(struct Elf32_Ehdr))
		return ENOEXEC;
	// Both types are accepted; ET_DYN marks a program that can be placed anywhere.
	const bool pie = elf32_check_header(eh, ET_DYN) == 0;
	if (!pie && elf32_check_header(eh, ET_EXEC) != 0)
		return ENOEXEC;
	if (eh->e_phnum == 0 || eh->e_phnum > ELF_MAXPHNUM)
		return ENOEXEC;
	// The file becomes a running text: no writer may have it open.
	if (epp->ep_vp != nullptr &&
	    (error = vn_marktext(epp->ep_vp)) != 0)
		return error;

	phsize = eh->e_phnum * sizeof(struct Elf32_Phdr);
	ph = (struct Elf32_Phdr *)kmem_alloc(phsize, KM_SLEEP);
	if ((error = exec_read_from(l, epp->ep_vp, eh->e_phoff, ph, phsize)) != 0)
		goto bad;

	// -1 stands for not found yet; the segment loop and the data default below test for it.
	epp->ep_taddr = epp->ep_tsize = (vaddr_t)-1;
	epp->ep_daddr = epp->ep_dsize = (vaddr_t)-1;

	for (u_int i = 0; i < eh->e_phnum; i++) {
		if (ph[i].p_type != PT_INTERP)
			continue;
		// The longest path allowed is MAXINTERP - 1 bytes, so the zeroed buffer always ends it
		// with a NUL.
		if (ph[i].p_filesz >= MAXINTERP) {
			error = ENOEXEC;
			goto bad;
		}
		interp = (char *)kmem_zalloc(MAXINTERP, KM_SLEEP);
		if ((error = exec_read_from(l, epp->ep_vp, ph[i].p_offset, interp, ph[i].p_filesz)) !=
		    0)
			goto bad;
		break;
	}

	vaddr_t pos;
	pos = (vaddr_t)-1;
	{
		// Runs before any command is queued, and may set pos to steer the interpreter's placement.
		// The native probe leaves pos alone but fills ep_pax_flags, which is why p_pax is set
		// afterwards.
		if (epp->ep_esch->es_probe != nullptr &&
		    (error = (*epp->ep_esch->es_probe)(l, epp, (void *)eh, interp, &pos)) != 0)
			goto bad;
		l->l_proc->p_pax = (int)epp->ep_pax_flags;
	}

	if (pie) {
		// Without address-space randomisation: one alignment (at least a
		// page) above the lowest user address.
		vaddr_t align = 0;
		for (u_int i = 0; i < eh->e_phnum; i++) {
			if (ph[i].p_type == PT_LOAD && ph[i].p_align > align)
				align = ph[i].p_align;
		}
		if (align == 0)
			align = PAGE_SIZE;
		const vaddr_t offset = (align > PAGE_SIZE ? align : PAGE_SIZE) + epp->ep_vm_minaddr;
		// Shifts every header, PT_PHDR included, so the rest of the function can treat the program
		// as one linked at a fixed address.
		for (u_int i = 0; i < eh->e_phnum; i++)
			ph[i].p_vaddr += (uint32_t)offset;
		epp->ep_entry = eh->e_entry + offset;
	} else {
		epp->ep_entry = eh->e_entry;
	}

	{
		vaddr_t phdr = 0, computed_phdr = 0, end_text = 0;
		for (u_int i = 0; i < eh->e_phnum; i++) {
			const struct Elf32_Phdr *pp = &ph[i];
			if (pp->p_type == PT_PHDR) {
				phdr = pp->p_vaddr;
				continue;
			}
			if (pp->p_type != PT_LOAD)
				continue;
			vaddr_t addr = (vaddr_t)-1;
			vsize_t size = 0;
			u_int prot = 0;
			elf32_load_psection(&epp->ep_vmcmds, epp->ep_vp, pp, &addr, &size, &prot,
			                    VMCMD_FIXED);
			if ((pp->p_flags & PF_X) != 0) {
				// The largest executable segment is recorded as the text. Among the others, the
				// last one seen becomes the data.
				if (epp->ep_tsize == (vsize_t)-1 || size > epp->ep_tsize) {
					epp->ep_taddr = addr;
					epp->ep_tsize = size;
				}
				end_text = addr + size;
			} else {
				epp->ep_daddr = addr;
				epp->ep_dsize = size;
			}
			// The segment at file offset 0 starts with the ELF header. Mapped at 0x10000 with
			// e_phoff 52, it puts the program headers at 0x10034, used when there is no PT_PHDR.
			if (pp->p_offset == 0)
				computed_phdr = pp->p_vaddr + eh->e_phoff;
		}
		if (interp != nullptr || (epp->ep_flags & EXEC_FORCEAUX) != 0) {
			ap = (struct elf_args *)kmem_zalloc(sizeof(*ap), KM_SLEEP);
			ap->arg_interp = 0;
		}
		// Without a data segment, data starts empty on the page after the text. This must precede
		// the interpreter, whose placement uses ep_daddr.
		if (epp->ep_daddr == (vaddr_t)-1) {
			epp->ep_daddr = round_page(end_text);
			epp->ep_dsize = 0;
		}
		// Saved for AT_ENTRY, because the interpreter's entry replaces ep_entry below.
		const vaddr_t prog_entry = epp->ep_entry;
		if (interp != nullptr) {
			// The next command queued will be the interpreter's base, and its ev_addr then gives
			// the load address.
			const u_int first = epp->ep_vmcmds.evs_used;
			u_long entryoff = 0;
			if ((error = elf32_load_file(l, epp, interp, &epp->ep_vmcmds, &entryoff, ap,
			                             &pos)) != 0)
				goto bad;
			ap->arg_interp = epp->ep_vmcmds.evs_cmds[first].ev_addr;
			epp->ep_entry = ap->arg_interp + entryoff;
			kmem_free(interp, MAXINTERP);
			interp = nullptr;
		}
		if (ap != nullptr) {
			ap->arg_phaddr = phdr != 0 ? phdr : computed_phdr;
			ap->arg_phentsize = eh->e_phentsize;
			ap->arg_phnum = eh->e_phnum;
			ap->arg_entry = prog_entry;
			// From here the package owns ap, along with the function that frees it.
			epp->ep_emul_arg = ap;
			epp->ep_emul_arg_free = elf32_free_emul_arg;
		}
	}
	kmem_free(ph, phsize);
	return (*epp->ep_esch->es_setup_stack)(l, epp);

// Each pointer is null until allocated, so a jump from any stage frees just what exists. Commands
// already queued are dropped as well.
bad:
	if (interp != nullptr)
		kmem_free(interp, MAXINTERP);
	if (ap != nullptr)
		kmem_free(ap, sizeof(*ap));
	if (ph != nullptr)
		kmem_free(ph, phsize);
	kill_vmcmds(&epp->ep_vmcmds);
	return error;
}

int
elf32_copyargs(struct lwp *l, struct exec_package *pack, struct ps_strings *arginfo,
               char **stackp, void *argp)
{
	// Must have room for fourteen entries, the terminator included.
	struct Aux32Info ai[ELF_AUX_ENTRIES], *a = ai;
	int error;

	// Must come first: the vector is written where copyargs leaves *stackp.
	if ((error = copyargs(l, pack, arginfo, stackp, argp)) != 0)
		return error;
	struct elf_args *ap = (struct elf_args *)pack->ep_emul_arg;
	size_t pathlen = 0;
	if (ap != nullptr) {
		kauth_cred_t cred = l->l_cred;
		const struct exec_vattr *vap = pack->ep_vap;
		*a++ = {AT_PHDR, (uint32_t)ap->arg_phaddr};
		*a++ = {AT_PHENT, (uint32_t)ap->arg_phentsize};
		*a++ = {AT_PHNUM, (uint32_t)ap->arg_phnum};
		*a++ = {AT_PAGESZ, PAGE_SIZE};
		*a++ = {AT_BASE, (uint32_t)ap->arg_interp};
		*a++ = {AT_FLAGS, 0};
		*a++ = {AT_ENTRY, (uint32_t)ap->arg_entry};
		// The ids the image will run with, ahead of the credential change.
		*a++ = {AT_EUID, (uint32_t)(vap != nullptr && (vap->va_mode & S_ISUID) != 0
		                                ? vap->va_uid
		                                : kauth_cred_geteuid(cred))};
		*a++ = {AT_RUID, (uint32_t)kauth_cred_getuid(cred)};
		*a++ = {AT_EGID, (uint32_t)(vap != nullptr && (vap->va_mode & S_ISGID) != 0
		                                ? vap->va_gid
		                                : kauth_cred_getegid(cred))};
		*a++ = {AT_RGID, (uint32_t)kauth_cred_getgid(cred)};
		*a++ = {AT_STACKBASE, (uint32_t)l->l_proc->p_stackbase};
		if (pack->ep_path != nullptr) {
			pathlen = strlen(pack->ep_path) + 1;
			// Twelve entries are in place, and the 2 adds this one and AT_NULL. The size thus
			// equals the final vlen below, and the address given here is where the path is copied.
			const size_t vlen = (size_t)((a + 2) - ai) * sizeof(struct Aux32Info);
			*a++ = {AT_SUN_EXECNAME, (uint32_t)((vaddr_t)*stackp + ((vlen + 7) & ~7u))};
		}
		// Its values are in ai by now, and freeing it before the copies leaves nothing to clean up
		// if they fail.
		exec_free_emul_arg(pack);
	}
	*a++ = {AT_NULL, 0};
	const size_t vlen = (size_t)(a - ai) * sizeof(struct Aux32Info);
	if ((error = copyout(ai, *stackp, vlen)) != 0)
		return error;
	*stackp += (vlen + 7) & ~7u;
	// Stays 0 without a path or without elf_args; in the latter case the vector is a lone AT_NULL.
	if (pathlen != 0) {
		if ((error = copyout(pack->ep_path, *stackp, pathlen)) != 0)
			return error;
		*stackp += (pathlen + 3) & ~3u;
	}
	return 0;
}

// The core writer, where the image has the core-dump code.
#pragma weak coredump_elf32

const struct execsw exec_elf32_execsw = {
    sizeof(struct Elf32_Ehdr), exec_elf32_makecmds, zorvex_elf32_probe, &emul_zorvex,
    EXECSW_PRIO_ANY, 1058, elf32_copyargs, nullptr, coredump_elf32, exec_setup_stack,
};

// Its record among the built-in modules.
BUILTIN_EXEC(exec_elf32, exec_elf32_execsw);
