// The CPU segment of the native core: the integer registers, then the
// floating-point ones, as the register readers give them.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/uio.h"
#include "sys/core.h"
#include "arch/arm/include/trap.h"

namespace {

// Produces the CPU segment of a core dump in two calls that share chdr. The first, without an I/O
// cookie, records the sizes and counts the segment; the second reads the registers and writes the
// segment header and this record, using those sizes.
struct md_core {
	struct reg intreg;
	struct fpreg freg;
};
static_assert(sizeof(struct md_core) == 168);
static_assert(offsetof(struct md_core, freg) == 68);

// The board's word alignment.
constexpr uint16_t
core_align(size_t n)
{
	// Rounds up to a multiple of 4: 12 stays 12, 13 becomes 16.
	return (uint16_t)((n + 3) & ~(size_t)3);
}
static_assert(core_align(sizeof(struct core)) == 56 && core_align(sizeof(struct coreseg)) == 12);

} // namespace

int
cpu_coredump(struct lwp *l, struct coredump_iostate *iocookie, struct core *chdr)
{
	if (iocookie == nullptr) {
		chdr->c_midmag = core_midmag(0, CORE_MID_ARM6, COREMAGIC);
		chdr->c_hdrsize = core_align(sizeof(struct core));
		chdr->c_seghdrsize = core_align(sizeof(struct coreseg));
		chdr->c_cpusize = sizeof(struct md_core);
		chdr->c_nseg++;
		return 0;
	}
	struct md_core md;
	// Cleared so that bytes the readers leave unset do not carry kernel stack contents into the
	// file.
	memset(&md, 0, sizeof(md));
	int error = process_read_regs(l, &md.intreg);
	if (error == 0)
		error = process_read_fpregs(l, &md.freg);
	// Both register sets are read before anything is written, so a failed read adds no partial
	// segment.
	if (error != 0)
		return error;
	struct coreseg cseg;
	cseg.c_midmag = core_midmag(CORE_CPU, CORE_MID_ARM6, CORESEGMAGIC);
	cseg.c_addr = 0;
	// Set by the sizing call, which must therefore come first.
	cseg.c_size = chdr->c_cpusize;
	if ((error = coredump_write(iocookie, UIO_SYSSPACE, &cseg, chdr->c_seghdrsize)) != 0)
		return error;
	return coredump_write(iocookie, UIO_SYSSPACE, &md, sizeof(md));
}
