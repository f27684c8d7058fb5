// The fast interrupt: a stack of claimants of the FIQ vector, the active
// one's code copied into the vector page's FIQ slot.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/queue.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/machdep.h"
#include "arch/arm/include/trap.h"
#include "arch/arm/include/pmap.h"

enum : size_t {
	FIQ_VECTOR = 0x1c,
	FIQ_CODE_MAX = 256,
};

// Changed with FIQs disabled.
static TAILQ_HEAD(, fiqhandler) fiqhandler_stack = TAILQ_HEAD_INITIALIZER(fiqhandler_stack);

// Returns at once: subs pc, lr, #4.
static const uint32_t fiq_nullhandler[] = {0xe25ef004};

// The FIQ mode's r8-r13. The kernel never runs in FIQ mode here, so the
// banked registers are kept for the handler that will.
static struct fiqregs fiq_bank;

void
fiq_getregs(struct fiqregs *regs)
{
	*regs = fiq_bank;
}

void
fiq_setregs(struct fiqregs *regs)
{
	fiq_bank = *regs;
}

static void
fiq_installhandler(const void *func, size_t size)
{
	vector_page_setprot(VM_PROT_READ | VM_PROT_WRITE);
	memcpy((void *)(vector_page + FIQ_VECTOR), func, size);
	vector_page_setprot(VM_PROT_READ);
	cpu_icache_sync_range(vector_page + FIQ_VECTOR, size);
}

int
fiq_claim(struct fiqhandler *fh)
{
	if (fh->fh_size > FIQ_CODE_MAX)
		return EFBIG;
	const uint32_t psw = hw_cpsr_set_if(HW_PSR_F, HW_PSR_F);
	struct fiqhandler * const ofh = TAILQ_FIRST(&fiqhandler_stack);
	if (ofh != nullptr) {
		if ((ofh->fh_flags & FH_CANPUSH) == 0) {
			hw_cpsr_set_if(HW_PSR_F | HW_PSR_I, psw);
			return EBUSY;
		}
		if (ofh->fh_regs != nullptr)
			fiq_getregs(ofh->fh_regs);
	}
	if (fh->fh_regs != nullptr)
		fiq_setregs(fh->fh_regs);
	TAILQ_INSERT_HEAD(&fiqhandler_stack, fh, fh_list);
	fiq_installhandler(fh->fh_func, fh->fh_size);
	hw_cpsr_set_if(HW_PSR_F | HW_PSR_I, psw & HW_PSR_I);
	return 0;
}

void
fiq_release(struct fiqhandler *fh)
{
	const uint32_t psw = hw_cpsr_set_if(HW_PSR_F, HW_PSR_F);
	if (fh == TAILQ_FIRST(&fiqhandler_stack)) {
		if (fh->fh_regs != nullptr)
			fiq_getregs(fh->fh_regs);
		TAILQ_REMOVE(&fiqhandler_stack, fh, fh_list);
		struct fiqhandler * const nfh = TAILQ_FIRST(&fiqhandler_stack);
		if (nfh != nullptr) {
			if (nfh->fh_regs != nullptr)
				fiq_setregs(nfh->fh_regs);
			fiq_installhandler(nfh->fh_func, nfh->fh_size);
		}
	} else {
		TAILQ_REMOVE(&fiqhandler_stack, fh, fh_list);
	}
	if (TAILQ_EMPTY(&fiqhandler_stack)) {
		fiq_installhandler(fiq_nullhandler, sizeof(fiq_nullhandler));
		hw_cpsr_set_if(HW_PSR_F | HW_PSR_I, HW_PSR_F | (psw & HW_PSR_I));
	} else {
		hw_cpsr_set_if(HW_PSR_F | HW_PSR_I, psw & HW_PSR_I);
	}
}
