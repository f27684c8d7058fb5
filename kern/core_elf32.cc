// The ELF32 core writer: the header, one load header per region of the
// process's map with trailing zero words trimmed, the notes (the process
// record, then two register notes per LWP, the dumping LWP's first) and
// the regions' data.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/signalvar.h"
#include "sys/exec_elf.h"
#include "sys/uio.h"
#include "sys/core.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_coredump.h"
#include "machine/trap.h"

namespace {

// Writes an ELF32 core as one forward stream: file header, program headers, notes, then memory.
// The map is walked twice, first to count regions and then to fill one load header for each. The
// notes also go through two passes of the same functions, the first with a null io that merely
// adds up their size. The file offsets are worked out from these two results before the program
// headers go out, so the second pass of each must agree with the first; the assertions compare the
// stream's position with the planned offsets.
constexpr size_t NOTE_NAME_MAX = 32;

size_t
roundup4(size_t n)
{
	// 5 becomes 8, and 8 stays 8.
	return (n + 3) & ~(size_t)3;
}

struct countsegs_state {
	int count;
};

int
coredump_countsegs_elf32(struct proc *, void *, struct coredump_segment *us)
{
	((struct countsegs_state *)us->cookie)->count++;
	return 0;
}

// State carried from region to region: nsections is the number of headers that may be filled,
// index the next one, and secoff the file offset where the next region's data will start.
struct writesegs_state {
	struct Elf32_Phdr *psections;
	int nsections;
	int index;
	off_t secoff;
};

// One load header; the data length loses its trailing zero words.
int
coredump_writeseghdrs_elf32(struct proc *p, void *, struct coredump_segment *us)
{
	struct writesegs_state * const ws = (struct writesegs_state *)us->cookie;
	if (ws->index >= ws->nsections)
		return EINVAL; // the map changed between the walks
	// Searches from the top down in pieces of up to 1024 bytes until a non-zero word turns up. If
	// the last such word in a full piece is number 9, w is 10 and the data ends 40 bytes into that
	// piece. A region of zeros brings end down to start, for a file size of 0.
	vaddr_t end = us->realend;
	uint32_t chunk[256];
	while (end > us->start) {
		const size_t n = MIN((size_t)(end - us->start), sizeof(chunk));
		const int error = copyin_proc(p, (const void *)(end - n), chunk, n);
		if (error != 0)
			return error;
		size_t w = n / 4;
		while (w > 0 && chunk[w - 1] == 0)
			w--;
		if (w > 0) {
			end = end - n + w * 4;
			break;
		}
		end -= n;
	}
	struct Elf32_Phdr * const ph = &ws->psections[ws->index++];
	ph->p_type = PT_LOAD;
	ph->p_offset = (uint32_t)ws->secoff;
	ph->p_vaddr = (uint32_t)us->start;
	ph->p_paddr = 0;
	// The file size is the trimmed length, while the memory size covers the whole region; a reader
	// of ELF takes the difference as zeros.
	ph->p_filesz = (uint32_t)(end - us->start);
	ph->p_memsz = (uint32_t)(us->end - us->start);
	ph->p_flags = 0;
	if (us->prot & VM_PROT_READ)
		ph->p_flags |= PF_R;
	if (us->prot & VM_PROT_WRITE)
		ph->p_flags |= PF_W;
	if (us->prot & VM_PROT_EXECUTE)
		ph->p_flags |= PF_X;
	ph->p_align = PAGE_SIZE;
	// No padding is added between regions, because coredump_elf32 writes their data back to back.
	ws->secoff += ph->p_filesz;
	return 0;
}

// Writes one note, or only sizes it when io is null.
int
coredump_writenote_elf32(struct coredump_iostate *io, const char *name, uint32_t type,
    const void *desc, size_t desclen, size_t *size)
{
	// The ELF name length includes the terminating NUL but not the padding after it.
	const size_t namesz = strlen(name) + 1;
	*size += sizeof(struct Elf32_Nhdr) + roundup4(namesz) + desclen;
	if (io == nullptr)
		return 0;
	// Holds the note header and the padded name, so a name with its NUL may take at most
	// NOTE_NAME_MAX bytes. Clearing it first makes the padding bytes zero instead of leftover
	// stack contents.
	char buf[sizeof(struct Elf32_Nhdr) + NOTE_NAME_MAX];
	memset(buf, 0, sizeof(buf));
	struct Elf32_Nhdr nh = {(uint32_t)namesz, (uint32_t)desclen, type};
	memcpy(buf, &nh, sizeof(nh));
	memcpy(buf + sizeof(nh), name, namesz);
	int error = coredump_write(io, UIO_SYSSPACE, buf, sizeof(nh) + roundup4(namesz));
	// The descriptor is neither padded here nor rounded in the size, so its length should be a
	// multiple of four if another note follows.
	if (error == 0)
		error = coredump_write(io, UIO_SYSSPACE, desc, desclen);
	return error;
}

int
coredump_note_elf32(struct lwp *l, struct coredump_iostate *io, size_t *size)
{
	char name[NOTE_NAME_MAX];
	struct reg regs;
	struct fpreg fpregs;

	// The LWP's number after the @ tells a reader whose registers these are.
	snprintf(name, sizeof(name), "%s@%d", ELF_NOTE_ZORVEX_CORE_NAME, l->l_lid);
	if (io != nullptr)
		(void)process_read_regs(l, &regs);
	else
		memset(&regs, 0, sizeof(regs));
	int error = coredump_writenote_elf32(io, name, ELF_NOTE_ZORVEX_REGS, &regs, sizeof(regs), size);
	if (error != 0)
		return error;
	if (io != nullptr)
		(void)process_read_fpregs(l, &fpregs);
	else
		memset(&fpregs, 0, sizeof(fpregs));
	return coredump_writenote_elf32(io, name, ELF_NOTE_ZORVEX_FPREGS, &fpregs, sizeof(fpregs), size);
}

// Adds a signal set to dst without clearing it, so repeated calls build a union.
void
sigset_or(uint32_t *dst, const sigset_t *s)
{
	uint32_t w[4];
	static_assert(sizeof(sigset_t) == sizeof(w));
	memcpy(w, s, sizeof(w));
	for (int i = 0; i < 4; i++)
		dst[i] |= w[i];
}

int
coredump_notes_elf32(struct lwp *l, struct coredump_iostate *io, size_t *size)
{
	struct proc * const p = l->l_proc;
	struct zorvex_elfcore_procinfo cpi;
	kauth_cred_t cred = l->l_cred;

	// In the sizing pass the record stays zero, as only its length matters there.
	memset(&cpi, 0, sizeof(cpi));
	if (io != nullptr) {
		cpi.cpi_version = 1;
		cpi.cpi_cpisize = sizeof(cpi);
		cpi.cpi_signo = p->p_sigctx.ps_signo;
		cpi.cpi_sigcode = p->p_sigctx.ps_code;
		cpi.cpi_siglwp = p->p_sigctx.ps_lwp != nullptr ? p->p_sigctx.ps_lwp->l_lid : 0;
		// Covers the signal sets and the LWP list. It is released before proc_lock is taken, so
		// the two are not held together here.
		mutex_enter(&p->p_lock);
		sigset_or(cpi.cpi_sigpend, &p->p_sigpend.sp_set);
		struct lwp *l2;
		LIST_FOREACH(l2, &p->p_lwps, l_sibling) {
			// The pending set and the mask become unions over the LWPs, so the record does not say
			// which LWP a signal belongs to.
			sigset_or(cpi.cpi_sigpend, &l2->l_sigpend.sp_set);
			sigset_or(cpi.cpi_sigmask, &l2->l_sigmask);
		}
		sigset_or(cpi.cpi_sigignore, &p->p_sigctx.ps_sigignore);
		sigset_or(cpi.cpi_sigcatch, &p->p_sigctx.ps_sigcatch);
		cpi.cpi_nlwps = p->p_nlwps;
		mutex_exit(&p->p_lock);
		cpi.cpi_pid = p->p_pid;
		// Held while following the pointers to the parent, the process group and the session.
		mutex_enter(proc_lock);
		cpi.cpi_ppid = p->p_pptr != nullptr ? p->p_pptr->p_pid : 0;
		cpi.cpi_pgrp = p->p_pgrp != nullptr ? p->p_pgrp->pg_id : 0;
		cpi.cpi_sid = p->p_pgrp != nullptr && p->p_pgrp->pg_session != nullptr
		    ? p->p_pgrp->pg_session->s_sid : 0;
		mutex_exit(proc_lock);
		cpi.cpi_ruid = kauth_cred_getuid(cred);
		cpi.cpi_euid = kauth_cred_geteuid(cred);
		cpi.cpi_svuid = kauth_cred_getsvuid(cred);
		cpi.cpi_rgid = kauth_cred_getgid(cred);
		cpi.cpi_egid = kauth_cred_getegid(cred);
		cpi.cpi_svgid = kauth_cred_getsvgid(cred);
		strlcpy(cpi.cpi_name, p->p_comm, sizeof(cpi.cpi_name));
	}
	int error = coredump_writenote_elf32(io, ELF_NOTE_ZORVEX_CORE_NAME,
	    ELF_NOTE_ZORVEX_CORE_PROCINFO, &cpi, sizeof(cpi), size);
	if (error != 0)
		return error;
	// The other LWPs are suspended: the list does not change.
	if ((error = coredump_note_elf32(l, io, size)) != 0)
		return error;
	struct lwp *l2;
	LIST_FOREACH(l2, &p->p_lwps, l_sibling) {
		// Its registers have already been written, ahead of the others.
		if (l2 == l)
			continue;
		if ((error = coredump_note_elf32(l2, io, size)) != 0)
			return error;
	}
	return 0;
}

} // namespace

int
coredump_elf32(struct lwp *l, void *cookie)
{
	struct coredump_iostate * const io = (struct coredump_iostate *)cookie;
	struct proc * const p = l->l_proc;
	struct countsegs_state cs = {0};
	int error;

	error = uvm_coredump_walkmap(p, nullptr, coredump_countsegs_elf32, &cs);
	if (error != 0)
		return error;
	// One more than the regions, for the note header in the last slot.
	const int npsections = cs.count + 1;
	size_t notesize = 0;
	(void)coredump_notes_elf32(l, nullptr, &notesize);

	struct Elf32_Ehdr eh;
	memset(&eh, 0, sizeof(eh));
	eh.e_ident[0] = 0x7f;
	eh.e_ident[1] = 'E';
	eh.e_ident[2] = 'L';
	eh.e_ident[3] = 'F';
	eh.e_ident[4] = ELFCLASS32;
	eh.e_ident[5] = 1; // little-endian
	eh.e_ident[6] = 1;
	eh.e_type = ET_CORE;
	eh.e_machine = EM_ARM;
	eh.e_version = 1;
	eh.e_phoff = sizeof(eh);
	eh.e_ehsize = sizeof(eh);
	eh.e_phentsize = sizeof(struct Elf32_Phdr);
	eh.e_phnum = (uint16_t)npsections;
	if ((error = coredump_write(io, UIO_SYSSPACE, &eh, sizeof(eh))) != 0)
		return error;

	// An ELF32 file header takes 52 bytes and a program header 32. Three regions make four
	// headers, 128 bytes, so the notes start at 180 and the region data at 180 plus notesize.
	const size_t phsize = sizeof(struct Elf32_Phdr) * (size_t)npsections;
	const off_t notestart = (off_t)(sizeof(eh) + phsize);
	const off_t secstart = notestart + (off_t)notesize;
	struct Elf32_Phdr * const ph = (struct Elf32_Phdr *)kmem_zalloc(phsize, KM_SLEEP);
	// The limit is cs.count, not npsections, so the walk cannot fill the slot kept for the notes.
	struct writesegs_state ws = {ph, cs.count, 0, secstart};
	error = uvm_coredump_walkmap(p, nullptr, coredump_writeseghdrs_elf32, &ws);
	// A region too many is refused in the callback; one too few is caught here.
	if (error == 0 && ws.index != cs.count)
		error = EINVAL;
	if (error == 0) {
		struct Elf32_Phdr * const nh = &ph[cs.count];
		nh->p_type = PT_NOTE;
		nh->p_offset = (uint32_t)notestart;
		nh->p_filesz = (uint32_t)notesize;
		nh->p_flags = PF_R;
		nh->p_align = 4;
		error = coredump_write(io, UIO_SYSSPACE, ph, phsize);
	}
	if (error == 0) {
		KASSERTMSG(coredump_offset(io) == notestart, "coredump: offset %lld != notestart %lld",
		    (long long)coredump_offset(io), (long long)notestart);
		size_t written = 0;
		error = coredump_notes_elf32(l, io, &written);
	}
	if (error == 0)
		KASSERTMSG(coredump_offset(io) == secstart, "coredump: offset %lld != secstart %lld",
		    (long long)coredump_offset(io), (long long)secstart);
	for (int i = 0; error == 0 && i < cs.count; i++) {
		KASSERTMSG(coredump_offset(io) == (off_t)ph[i].p_offset,
		    "coredump: offset %lld != p_offset[%d] %lld", (long long)coredump_offset(io), i,
		    (long long)ph[i].p_offset);
		// A region with no data left takes no room, so the next one has the same offset.
		if (ph[i].p_filesz == 0)
			continue;
		error = coredump_write(io, UIO_USERSPACE, (const void *)(uintptr_t)ph[i].p_vaddr,
		    ph[i].p_filesz);
	}
	// Later failures fall through to this point instead of returning, so the table is freed on
	// those paths too.
	kmem_free(ph, phsize);
	return error;
}
