/*
 * Runs the test interrupt controller as the root pic, reaching its cause and mask registers
 * through the hardware model. An asserted line becomes pending only if its mask bit is set too,
 * and the pic layer then runs its handler. tpic_attach has to come before any line is asserted,
 * and a handler must clear its line's cause bit.
 */
#include "sys/types.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/pic/picvar.h"
#include "tests/arch/arm/tpic.h"
#include "tests/arch/arm/tpic_regs.h"
#include "tests/runner/ktest.h"

struct tpic_run tpic_log[16];
int tpic_nlog;

static uint32_t
tpic_read(uint32_t off)
{
	uint32_t v = 0;
	KT_EXPECT_EQ(hw_reg_read(TPIC_BASE + off, 4, &v), 0);
	return v;
}

static void
tpic_write(uint32_t off, uint32_t v)
{
	KT_EXPECT_EQ(hw_reg_write(TPIC_BASE + off, 4, v), 0);
}

static void
tpic_unblock_irqs(struct pic_softc *pic, size_t irq_base, uint32_t mask)
{
	tpic_write(TPIC_MASK, tpic_read(TPIC_MASK) | mask);
}

static void
tpic_block_irqs(struct pic_softc *pic, size_t irq_base, uint32_t mask)
{
	tpic_write(TPIC_MASK, tpic_read(TPIC_MASK) & ~mask);
}

static int
tpic_find_pending_irqs(struct pic_softc *pic)
{
	// Lines asserted but masked are left out. Their cause bits stay set, so they are found once
	// unblocked.
	return pic_mark_pending_sources(pic, 0, tpic_read(TPIC_CAUSE) & tpic_read(TPIC_MASK));
}

static const struct pic_ops tpic_ops = {
	tpic_unblock_irqs, tpic_block_irqs, tpic_find_pending_irqs, nullptr, nullptr,
};

struct pic_softc tpic = {&tpic_ops, nullptr, {}, {}, 0, 32, 0, 0, "tpic"};

static int
tpic_root_find_pending(void)
{
	return tpic_find_pending_irqs(&tpic);
}

void
tpic_attach(void)
{
	pic_add(&tpic, 0);
	find_pending_irqs = tpic_root_find_pending;
	arm_irq_init();
	// Comes last: an IRQ taken earlier would find no root pic or entry.
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, 0);
}

void
tpic_assert(int irq)
{
	hw_test_hook("arm_tpic_assert", irq);
	hw_intr_point();
}

uint32_t
tpic_mask(void)
{
	return tpic_read(TPIC_MASK);
}

void
tpic_clear(int irq)
{
	tpic_write(TPIC_CAUSE, 1u << irq);
}

int
tpic_handler(void *arg)
{
	const int irq = (int)(uintptr_t)arg - 1;
	// A full log drops the record, but the line is still cleared below, or it would interrupt
	// again at once.
	if (tpic_nlog < (int)__arraycount(tpic_log))
		tpic_log[tpic_nlog++] = {irq, curcpu()->ci_cpl};
	tpic_write(TPIC_CAUSE, 1u << irq);
	return 1;
}
