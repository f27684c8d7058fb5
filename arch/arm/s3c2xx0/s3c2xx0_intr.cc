// The S3C2xx0 interrupt priority framework: a mask of the main sources per
// level, written into the controller's mask register on every level
// change (the mask model of "machine/intr.h": ci_cpl holds the level).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/evcnt.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"

const char intr_model_owner[] = "mask";

uint32_t s3c2xx0_imask[NIPL];
int s3c2xx0_ilevel[S3C2XX0_NSLOTS];
uint32_t global_intr_mask;
uint32_t intr_mask;
vaddr_t s3c2xx0_intr_mask_reg;
bool s3c2xx0_intr_mask_enables;
vaddr_t intctl_base;
struct s3c2xx0_intr_handler handler[S3C2XX0_NSLOTS];
struct s3c2xx0_softc *s3c2xx0_softc;

namespace {

// With IRQs disabled: the level and its mask, one critical section.
inline void
set_level(int level)
{
	intr_mask = s3c2xx0_imask[level];
	curcpu()->ci_cpl = level;
	if (s3c2xx0_intr_mask_reg != 0)
		bs_reg_write(s3c2xx0_intr_mask_reg, 4, s3c2xx0_intr_mask_word());
}

} // namespace

uint32_t
s3c2xx0_intr_mask_word(void)
{
	const uint32_t allowed = intr_mask & global_intr_mask;
	return s3c2xx0_intr_mask_enables ? allowed : ~allowed;
}

void
s3c2xx0_intr_bootstrap(vaddr_t intctl)
{
	s3c2xx0_intr_mask_reg = intctl + 8;
}

void
s3c2xx0_splx(int level)
{
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	set_level(level);
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, s & (HW_PSR_I | HW_PSR_F));
}

void
s3c2xx0_intr_init(struct s3c2xx0_intr_handler *slots, int count)
{
	for (int i = 0; i < count; i++) {
		slots[i].func = stray_interrupt;
		slots[i].cookie = (void *)(intptr_t)i;
		slots[i].level = IPL_VM;
		snprintf(slots[i].name, sizeof(slots[i].name), "irq %d", i);
		evcnt_attach_dynamic(&slots[i].ev, EVCNT_TYPE_INTR, nullptr, "s3c2xx0",
		    slots[i].name);
	}
	global_intr_mask = ~0u;
	if (curcpu()->ci_cpl <= IPL_SOFTSERIAL)
		(void)_splraise(IPL_VM);
	hw_cpsr_set_if(HW_PSR_I, 0);
}

// The source is allowed below its level and masked from it on; the upper
// levels nest.
void
s3c2xx0_update_intr_masks(int irq, int level)
{
	const uint32_t bit = 1u << irq;
	s3c2xx0_ilevel[irq] = level;
	for (int i = 0; i < level && i < NIPL; i++)
		s3c2xx0_imask[i] |= bit;
	for (int i = level < 0 ? 0 : level; i <= IPL_SCHED; i++)
		s3c2xx0_imask[i] &= ~bit;
	s3c2xx0_imask[IPL_VM] &= s3c2xx0_imask[IPL_SOFTSERIAL];
	s3c2xx0_imask[IPL_SCHED] &= s3c2xx0_imask[IPL_VM];
	s3c2xx0_imask[IPL_HIGH] &= s3c2xx0_imask[IPL_SCHED];
}

int
stray_interrupt(void *cookie)
{
	const int irq = (int)(intptr_t)cookie;
	printf("stray interrupt %d\n", irq);
	// Where a set bit enables, the source stays off until the next level
	// change writes the register again.
	if (s3c2xx0_intr_mask_enables && s3c2xx0_intr_mask_reg != 0 && irq >= 0 && irq < 32)
		bs_reg_write(s3c2xx0_intr_mask_reg, 4,
		    bs_reg_read(s3c2xx0_intr_mask_reg, 4) & ~(1u << irq));
	return 0;
}

// The mask model's entries, which "machine/intr.h" inlines.
int
intr_mask_splraise(int ipl)
{
	const int old = curcpu()->ci_cpl;
	if (ipl > old)
		s3c2xx0_splx(ipl);
	return old;
}

int
intr_mask_spllower(int ipl)
{
	const int old = curcpu()->ci_cpl;
	s3c2xx0_splx(ipl);
	return old;
}

void
intr_mask_splx(int level)
{
	s3c2xx0_splx(level);
}
