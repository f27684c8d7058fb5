#ifndef _ARM_XSCALE_I80321_INTR_H_
#define _ARM_XSCALE_I80321_INTR_H_

// The i80321's interrupt unit (coprocessor 6) and the priority levels of
// the i80321 kernels: levels are recorded in ci_cpl; a source that comes in
// blocked is disabled at the unit and held pending, and the lowering that
// lets it through enables it again, so the level-triggered source
// interrupts once more.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/evcnt.h"
#include "arch/arm/include/intr.h"

enum : int {
	ICU_LEN = 32,
	ICU_IRQ_TMR0 = 9,
	ICU_IRQ_TMR1 = 10,
	ICU_IRQ_I2C0 = 11,
	ICU_IRQ_I2C1 = 12,
	ICU_IRQ_XINT0 = 27,
};
// Sources with no input: never enabled.
constexpr uint32_t ICU_INT_HWMASK = ~0x04400030u;

struct trapframe;

struct intrhand {
	TAILQ_ENTRY(intrhand) ih_list;
	int	(*ih_func)(void *);
	void	*ih_arg;
	int	ih_ipl;
	int	ih_irq;
};

struct intrq {
	TAILQ_HEAD(, intrhand) iq_list;
	struct evcnt iq_ev;
	uint32_t iq_mask;	// sources blocked while its handlers run
	int	 iq_levels;	// bit n: a handler at level n
	int	 iq_ist;
};

extern struct intrq intrq[ICU_LEN];
extern const char *const i80321_irqnames[ICU_LEN];
extern uint32_t i80321_imask[NIPL];
extern uint32_t i80321_ipending;
extern uint32_t intr_enabled;
extern uint32_t intr_steer;

void	i80321_icu_init(void);
void	i80321_intr_init(void);
void	i80321_intr_evcnt_attach(void);
void	*i80321_intr_establish(int irq, int ipl, int (*func)(void *), void *arg);
void	i80321_intr_disestablish(void *cookie);
void	i80321_intr_dispatch(struct trapframe *tf);

int	i80321_splraise(int ipl);
int	i80321_spllower(int ipl);
void	i80321_splx(int ipl);

// The unit's registers.
uint32_t i80321_intctl_read(void);
uint32_t i80321_iintsrc_read(void);

#endif
