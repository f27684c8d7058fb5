// The native core writer: a header, the CPU segment, then one segment per
// non-empty region of the process's map with the bytes it holds.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/signalvar.h"
#include "sys/uio.h"
#include "sys/core.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_coredump.h"
#include "lib/libkern/libkern.h"

namespace {

// Writes the native core in stream order: the main header, whatever cpu_coredump writes for the
// CPU, then a segment header and its bytes for each non-empty region. The segment count goes out
// in the main header before any region does, so one walk of the map counts and a second one
// writes. Both callbacks must therefore skip the same regions.
struct countsegs_state {
	int count;
};

struct writesegs_state {
	struct core *chdr;
};

} // namespace

int
coredump_countsegs_zorvex(struct proc *, void *, struct coredump_segment *us)
{
	if (us->start != us->end)
		((struct countsegs_state *)us->cookie)->count++;
	return 0;
}

int
coredump_writesegs_zorvex(struct proc *, void *iocookie, struct coredump_segment *us)
{
	struct coredump_iostate * const io = (struct coredump_iostate *)iocookie;
	struct writesegs_state * const ws = (struct writesegs_state *)us->cookie;
	if (us->start == us->end)
		return 0;
	const uint32_t flag = (us->flags & UVM_COREDUMP_STACK) != 0 ? CORE_STACK : CORE_DATA;
	struct coreseg cseg;
	cseg.c_midmag = core_midmag(flag, CORE_MID_ARM6, CORESEGMAGIC);
	cseg.c_addr = (uint32_t)us->start;
	// Counts the bytes up to realend, not to end.
	cseg.c_size = (uint32_t)(us->realend - us->start);
	int error = coredump_write(io, UIO_SYSSPACE, &cseg, ws->chdr->c_seghdrsize);
	// A region that holds no bytes still gets its header, because it was counted.
	if (error != 0 || cseg.c_size == 0)
		return error;
	return coredump_write(io, UIO_USERSPACE, (const void *)us->start, cseg.c_size);
}

int
coredump_zorvex(struct lwp *l, void *iocookie)
{
	struct coredump_iostate * const io = (struct coredump_iostate *)iocookie;
	struct proc * const p = l->l_proc;
	struct vmspace * const vm = p->p_vmspace;
	struct core chdr;
	int error;

	memset(&chdr, 0, sizeof(chdr));
	strlcpy(chdr.c_name, p->p_comm, sizeof(chdr.c_name));
	chdr.c_signo = (uint32_t)p->p_sigctx.ps_signo;
	chdr.c_ucode = (uint32_t)p->p_sigctx.ps_code;
	// The vmspace sizes are in pages; ptoa turns them into bytes.
	chdr.c_tsize = (uint32_t)ptoa((vsize_t)vm->vm_tsize);
	chdr.c_dsize = (uint32_t)ptoa((vsize_t)vm->vm_dsize);
	chdr.c_ssize = (uint32_t)ptoa((vsize_t)vm->vm_ssize);

	// With a null io this call comes before the header is written, since c_hdrsize and
	// c_seghdrsize are not set here and have to come from it.
	if ((error = cpu_coredump(l, nullptr, &chdr)) != 0)
		return error;
	struct countsegs_state cs = {0};
	if ((error = uvm_coredump_walkmap(p, nullptr, coredump_countsegs_zorvex, &cs)) != 0)
		return error;
	// Added, not assigned, to keep what cpu_coredump put there.
	chdr.c_nseg += (uint32_t)cs.count;

	if ((error = coredump_write(io, UIO_SYSSPACE, &chdr, chdr.c_hdrsize)) != 0)
		return error;
	if ((error = cpu_coredump(l, io, &chdr)) != 0)
		return error;
	struct writesegs_state ws = {&chdr};
	return uvm_coredump_walkmap(p, io, coredump_writesegs_zorvex, &ws);
}
